/*
 * Wraps one libsrtp context per direction and encrypts or decrypts RTP and RTCP packets in place,
 * in the caller's vector. create() checks the profile and the exact length of the joined key and
 * salt, then builds a context that takes any SSRC in the chosen direction. The protect and
 * unprotect calls run on that context until the destructor frees it. libsrtp is initialised once
 * per process, before the first context is created, and its status codes are folded into
 * SrtpError.
 */
#include "ostrel/rtc/media/srtp.hpp"

#include <srtp2/srtp.h>

#include <cstring>
#include <mutex>

namespace ostrel::rtc::media {

namespace {

bool init_library() {
  static std::once_flag once;
  static bool ok = false;
  // Threads that arrive together wait here until one of them has run srtp_init, then read the same
  // result. A failed initialisation is remembered and not tried again.
  std::call_once(once, [] { ok = srtp_init() == srtp_err_status_ok; });
  return ok;
}

SrtpError map(srtp_err_status_t s) {
  switch (s) {
    case srtp_err_status_auth_fail:
      return SrtpError::Auth;
    case srtp_err_status_replay_fail:
    case srtp_err_status_replay_old:
      return SrtpError::Replay;
    default:
      return SrtpError::Failed;
  }
}

srtp_t ctx(void* p) {
  return static_cast<srtp_t>(p);
}

}  // namespace

bool prepare_srtp() {
  return init_library();
}

std::string_view display_text(SrtpError e) {
  switch (e) {
    case SrtpError::Profile:
      return "unknown SRTP profile or key";
    case SrtpError::Setup:
      return "SRTP session could not be created";
    case SrtpError::Auth:
      return "SRTP authentication failed";
    case SrtpError::Replay:
      return "SRTP replay";
    case SrtpError::Failed:
      return "SRTP failure";
  }
  return "SRTP failure";
}

expected<std::unique_ptr<SrtpSession>, SrtpError> SrtpSession::create(
    std::uint16_t profile, std::span<const std::uint8_t> key_salt, Direction direction) {
  if (!init_library()) {
    return make_unexpected(SrtpError::Setup);
  }
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  std::size_t need = 0;
  if (profile == kSrtpAes128CmSha1_80) {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    // A 16-byte AES key followed by a 14-byte salt; the GCM profile below has a 12-byte salt,
    // hence 28.
    need = 30;
  } else if (profile == kSrtpAeadAes128Gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
    need = 28;
  } else {
    return make_unexpected(SrtpError::Profile);
  }
  if (key_salt.size() != need) {
    return make_unexpected(SrtpError::Profile);
  }
  std::vector<std::uint8_t> key(key_salt.begin(), key_salt.end());
  policy.ssrc.type = direction == Direction::Outbound ? ssrc_any_outbound : ssrc_any_inbound;
  policy.key = key.data();
  policy.window_size = 1024;
  // Lets a packet with the same sequence number be protected twice, which libsrtp would otherwise
  // refuse as a replay.
  policy.allow_repeat_tx = 1;
  policy.next = nullptr;
  srtp_t session = nullptr;
  if (srtp_create(&session, &policy) != srtp_err_status_ok) {
    return make_unexpected(SrtpError::Setup);
  }
  return std::unique_ptr<SrtpSession>(new SrtpSession(session));
}

SrtpSession::~SrtpSession() {
  srtp_dealloc(ctx(ctx_));
}

expected<void, SrtpError> SrtpSession::protect_rtp(std::vector<std::uint8_t>& p) {
  const std::size_t n = p.size();
  // The authentication tag is written behind the payload in the same buffer, so the room must
  // exist before the call. len goes in as the plain size and comes back as the protected size, to
  // which the vector is cut; a failure restores the old size.
  p.resize(n + SRTP_MAX_TRAILER_LEN);
  int len = static_cast<int>(n);
  const auto s = srtp_protect(ctx(ctx_), p.data(), &len);
  if (s != srtp_err_status_ok) {
    p.resize(n);
    return make_unexpected(map(s));
  }
  p.resize(static_cast<std::size_t>(len));
  return {};
}

expected<void, SrtpError> SrtpSession::protect_rtcp(std::vector<std::uint8_t>& p) {
  const std::size_t n = p.size();
  // Besides the tag, SRTCP appends a 4-byte word holding the encryption flag and the packet index.
  p.resize(n + SRTP_MAX_TRAILER_LEN + 4);
  int len = static_cast<int>(n);
  const auto s = srtp_protect_rtcp(ctx(ctx_), p.data(), &len);
  if (s != srtp_err_status_ok) {
    p.resize(n);
    return make_unexpected(map(s));
  }
  p.resize(static_cast<std::size_t>(len));
  return {};
}

expected<void, SrtpError> SrtpSession::unprotect_rtp(std::vector<std::uint8_t>& p) {
  int len = static_cast<int>(p.size());
  const auto s = srtp_unprotect(ctx(ctx_), p.data(), &len);
  if (s != srtp_err_status_ok) {
    return make_unexpected(map(s));
  }
  p.resize(static_cast<std::size_t>(len));
  return {};
}

expected<void, SrtpError> SrtpSession::unprotect_rtcp(std::vector<std::uint8_t>& p) {
  int len = static_cast<int>(p.size());
  const auto s = srtp_unprotect_rtcp(ctx(ctx_), p.data(), &len);
  if (s != srtp_err_status_ok) {
    return make_unexpected(map(s));
  }
  p.resize(static_cast<std::size_t>(len));
  return {};
}

}  // namespace ostrel::rtc::media
