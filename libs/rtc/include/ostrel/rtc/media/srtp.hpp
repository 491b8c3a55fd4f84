#pragma once

// SRTP and SRTCP (RFC 3711, RFC 7714) on libsrtp2 with the keys the DTLS
// exporter gave (RFC 5764): one session protects what this side sends, one
// unprotects what it receives (with libsrtp's replay protection).

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"

namespace ostrel::rtc::media {

enum class SrtpError : std::uint8_t {
  Profile,  // an unknown protection profile or a key of the wrong length
  Setup,    // libsrtp refused the session
  Auth,     // authentication failed
  Replay,   // a replayed or too old packet
  Failed    // another libsrtp failure (a packet too short, ...)
};
std::string_view display_text(SrtpError e);

// Runs libsrtp's one-time start (its self-tests take tens of milliseconds)
// now, on the calling thread, so that the first session does not wait for it
// between the DTLS handshake and its first packet. True when the library is
// usable; later calls (and SrtpSession::create) return at once. Any thread.
bool prepare_srtp();

// DTLS-SRTP protection profile ids (RFC 5764, RFC 7714).
inline constexpr std::uint16_t kSrtpAes128CmSha1_80 = 0x0001;
inline constexpr std::uint16_t kSrtpAeadAes128Gcm = 0x0007;

class SrtpSession {
 public:
  enum class Direction : std::uint8_t { Outbound, Inbound };
  // key_salt: the master key followed by the master salt (30 bytes for
  // AES_CM_128_HMAC_SHA1_80, 28 for AEAD_AES_128_GCM).
  static expected<std::unique_ptr<SrtpSession>, SrtpError> create(
      std::uint16_t profile, std::span<const std::uint8_t> key_salt, Direction direction);
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // In place: the packet grows by the tag (and the SRTCP index) or shrinks.
  expected<void, SrtpError> protect_rtp(std::vector<std::uint8_t>& packet);
  expected<void, SrtpError> protect_rtcp(std::vector<std::uint8_t>& packet);
  expected<void, SrtpError> unprotect_rtp(std::vector<std::uint8_t>& packet);
  expected<void, SrtpError> unprotect_rtcp(std::vector<std::uint8_t>& packet);

  // Bytes that protection adds at most.
  static constexpr std::size_t kMaxOverhead = 16 + 4 + 4;

 private:
  explicit SrtpSession(void* ctx) : ctx_(ctx) {}
  void* ctx_;
};

}  // namespace ostrel::rtc::media
