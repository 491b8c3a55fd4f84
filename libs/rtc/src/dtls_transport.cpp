/*
 * Runs a DTLS 1.2 session through OpenSSL without a socket. handle_datagram lends each received
 * datagram to a custom read BIO, and a custom write BIO passes outgoing datagrams to the output
 * callback. start must come first; then handle_datagram advances the handshake and later delivers
 * application data, while handle_timeout resends lost handshake messages once deadline_ has
 * passed. Completing the handshake stores the peer's fingerprint and, if a profile was agreed, the
 * SRTP keys. After a failure or a close, further datagrams are ignored.
 */
#include "dtls_transport.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace ostrel::rtc {

namespace {

constexpr const char* kCiphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA";
constexpr const char* kSrtpProfiles = "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80";

int out_write(BIO* b, const char* data, int len) {
  auto* out = static_cast<DtlsTransport::Output*>(BIO_get_data(b));
  if (out && len > 0) {
    (*out)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data),
                                         static_cast<std::size_t>(len)));
  }
  // The full length is reported even if nothing was passed on, so OpenSSL sees no write error;
  // handshake datagrams lost on the way are covered by retransmission.
  return len;
}

long out_ctrl(BIO*, int cmd, long, void*) {
  switch (cmd) {
    // OpenSSL flushes after writing handshake messages and takes a result of 0 as a stalled write,
    // so this must return 1.
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU:
    case BIO_CTRL_DGRAM_GET_MTU:
      return DtlsTransport::kMtu;
    case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
      return DtlsTransport::kMtu;
    default:
      return 0;
  }
}

int out_create(BIO* b) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised. Both methods
  // use this function.
  BIO_set_init(b, 1);
  return 1;
}

// The datagram being handled is read in place: one read gives all of it
// (datagram semantics); between datagrams a read asks to retry.
int in_read(BIO* b, char* out, int len) {
  auto* in = static_cast<DtlsTransport::Incoming*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (!in || in->size == 0) {
    // The retry flag makes SSL_get_error report SSL_ERROR_WANT_READ; without it the empty read
    // would count as a failure and end the handshake.
    BIO_set_retry_read(b);
    return -1;
  }
  const std::size_t n = std::min<std::size_t>(in->size, static_cast<std::size_t>(std::max(len, 0)));
  std::memcpy(out, in->data, n);
  in->data = nullptr;
  in->size = 0;  // the rest of a datagram that did not fit is dropped
  return static_cast<int>(n);
}

long in_ctrl(BIO* b, int cmd, long, void*) {
  auto* in = static_cast<DtlsTransport::Incoming*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_PENDING:
      return in ? static_cast<long>(in->size) : 0;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

BIO_METHOD* in_method() {
  // One method table serves all transports and lives as long as the process.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ostrel-dtls-in");
    BIO_meth_set_read(m, in_read);
    BIO_meth_set_ctrl(m, in_ctrl);
    BIO_meth_set_create(m, out_create);
    return m;
  }();
  return method;
}

// OpenSSL reads the outcome of an I/O call from the thread's error queue,
// which must be empty before the call (other code on this thread may have
// left something there).
void clean_error_queue() {
  if (ERR_peek_error() != 0) {
    ERR_clear_error();
  }
}

BIO_METHOD* out_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ostrel-dtls-out");
    BIO_meth_set_write(m, out_write);
    BIO_meth_set_ctrl(m, out_ctrl);
    BIO_meth_set_create(m, out_create);
    return m;
  }();
  return method;
}

// Retransmission back-off: 400 ms first, doubling up to 4 s.
unsigned int timer_cb(SSL*, unsigned int previous_us) {
  // OpenSSL passes 0 for the first timer, so the waits are 400, 800, 1600, 3200 and then 4000 ms.
  if (previous_us == 0) {
    return 400'000;
  }
  return std::min(previous_us * 2, 4'000'000u);
}

int accept_any(int, X509_STORE_CTX*) {
  // The certificate is self-signed; it is bound by its fingerprint, which
  // the stack compares with the remote description after the handshake.
  return 1;
}

}  // namespace

// The constructor cannot report an error. If a setup step fails there is no ssl_, and start then
// returns at once without leaving State::New.
DtlsTransport::DtlsTransport(const Certificate& cert, Output output, AppData app_data)
    : output_(std::move(output)), app_data_(std::move(app_data)) {
  ctx_ = SSL_CTX_new(DTLS_method());
  if (!ctx_) {
    return;
  }
  SSL_CTX_set_min_proto_version(ctx_, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx_, DTLS1_2_VERSION);
  // The flags make a server ask for a client certificate and fail the handshake if none arrives,
  // so either role ends up with a peer certificate to fingerprint.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, accept_any);
  // in_read drops whatever does not fit, so OpenSSL has to take a whole datagram in one read.
  SSL_CTX_set_read_ahead(ctx_, 1);
  // SSL_CTX_set_tlsext_use_srtp returns 0 on success, unlike the calls before it, hence the
  // opposite test.
  if (SSL_CTX_use_certificate(ctx_, static_cast<X509*>(cert.x509())) != 1 ||
      SSL_CTX_use_PrivateKey(ctx_, static_cast<EVP_PKEY*>(cert.key())) != 1 ||
      SSL_CTX_set_cipher_list(ctx_, kCiphers) != 1 ||
      SSL_CTX_set_tlsext_use_srtp(ctx_, kSrtpProfiles) != 0) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    return;
  }
  SSL_CTX_set1_groups_list(ctx_, "P-256:X25519:P-384");
  ssl_ = SSL_new(ctx_);
  if (!ssl_) {
    return;
  }
  rbio_ = BIO_new(in_method());
  BIO* wbio = BIO_new(out_method());
  if (!rbio_ || !wbio) {
    // The BIOs are not attached to ssl_ yet, so SSL_free would not release them. BIO_free accepts
    // null.
    BIO_free(rbio_);
    BIO_free(wbio);
    SSL_free(ssl_);
    ssl_ = nullptr;
    rbio_ = nullptr;
    return;
  }
  // The BIOs keep the addresses of these two members, so the object must stay at the same place in
  // memory while ssl_ exists.
  BIO_set_data(rbio_, &incoming_);
  BIO_set_data(wbio, &output_);
  // ssl_ owns both BIOs from here on and SSL_free releases them; rbio_ is then only a borrowed
  // pointer.
  SSL_set_bio(ssl_, rbio_, wbio);
  // Makes OpenSSL use the MTU set below instead of asking the BIO for one.
  SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
  SSL_set_mtu(ssl_, kMtu);
  DTLS_set_link_mtu(ssl_, kMtu);
  DTLS_set_timer_cb(ssl_, timer_cb);
}

DtlsTransport::~DtlsTransport() {
  if (ssl_) {
    SSL_free(ssl_);
  }
  if (ctx_) {
    SSL_CTX_free(ctx_);
  }
}

void DtlsTransport::start(bool client, Time now) {
  if (!ssl_ || state_ != State::New) {
    return;
  }
  client_ = client;
  state_ = State::Handshaking;
  // A client sends its first message from within this call, so the output callback may run before
  // start returns. A server only takes its role and waits for a datagram.
  if (client) {
    SSL_set_connect_state(ssl_);
    clean_error_queue();
    const int r = SSL_do_handshake(ssl_);
    // With no reply yet, the usual result is SSL_ERROR_WANT_READ, which is not a failure.
    if (r <= 0 && SSL_get_error(ssl_, r) == SSL_ERROR_SSL) {
      fail();
      return;
    }
  } else {
    SSL_set_accept_state(ssl_);
  }
  after_call(now);
}

void DtlsTransport::fail() {
  // Errors left in the thread's queue could be mistaken for the outcome of a later OpenSSL call on
  // another connection.
  ERR_clear_error();
  state_ = State::Failed;
  deadline_.reset();
}

void DtlsTransport::after_call(Time now) {
  if (state_ != State::Handshaking) {
    deadline_.reset();
    return;
  }
  timeval tv{};
  if (DTLSv1_get_timeout(ssl_, &tv) == 1) {
    // OpenSSL rounds a remainder under 15 ms down to zero; wait at least
    // 1 ms so that a caller on a faster clock does not spin.
    const auto remaining = std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
    deadline_ = now + std::max<std::chrono::microseconds>(remaining, std::chrono::milliseconds(1));
  } else {
    deadline_.reset();
  }
}

void DtlsTransport::handle_datagram(std::span<const std::uint8_t> data, Time now) {
  if (!ssl_ || state_ == State::New || state_ == State::Closed || state_ == State::Failed) {
    return;
  }
  // This points into the caller's buffer without a copy, so it has to be reset before returning.
  incoming_ = Incoming{data.data(), data.size()};
  clean_error_queue();
  if (state_ == State::Handshaking) {
    const int r = SSL_do_handshake(ssl_);
    if (r == 1) {
      on_handshake_done();
    } else {
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_SSL || e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN) {
        incoming_ = {};
        fail();
        return;
      }
    }
  }
  // Not an else branch: on_handshake_done may just have set this state, and the same datagram can
  // hold application data behind the last handshake record.
  if (state_ == State::Connected) {
    read_app_data();
  }
  // Whatever the records did not consume is dropped (one datagram at a time).
  incoming_ = {};
  after_call(now);
}

void DtlsTransport::on_handshake_done() {
  state_ = State::Connected;
  connected_event_ = true;
  // This call returns a reference of its own, which X509_free gives back below. If the digest
  // fails, remote_fp_ is not set.
  if (X509* peer = SSL_get1_peer_certificate(ssl_)) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (X509_digest(peer, EVP_sha256(), md, &len) == 1) {
      remote_fp_ = Fingerprint{"sha-256", std::vector<std::uint8_t>(md, md + len)};
    }
    X509_free(peer);
  }
  // Without an agreed SRTP profile srtp_ is not set, but the connection still counts as connected
  // and can carry application data.
  if (const SRTP_PROTECTION_PROFILE* p = SSL_get_selected_srtp_profile(ssl_)) {
    std::size_t key_len = 16;
    // Both offered profiles have a 16-byte key; the salt is 12 bytes for GCM and 14 for the other.
    // The exported block is thus 2 * (16 + 12) = 56 or 2 * (16 + 14) = 60 bytes.
    std::size_t salt_len = p->id == SRTP_AEAD_AES_128_GCM ? 12 : 14;
    std::vector<std::uint8_t> km(2 * (key_len + salt_len));
    static constexpr char kLabel[] = "EXTRACTOR-dtls_srtp";
    // The label is passed without its terminating zero; counting it would give keys that differ
    // from the peer's.
    if (SSL_export_keying_material(ssl_, km.data(), km.size(), kLabel, sizeof kLabel - 1, nullptr,
                                   0, 0) == 1) {
      // client key, server key, client salt, server salt
      std::vector<std::uint8_t> ck(km.begin(), km.begin() + key_len);
      std::vector<std::uint8_t> sk(km.begin() + key_len, km.begin() + 2 * key_len);
      const auto salts = km.begin() + 2 * key_len;
      std::vector<std::uint8_t> cs(salts, salts + salt_len);
      std::vector<std::uint8_t> ss(salts + salt_len, salts + 2 * salt_len);
      ck.insert(ck.end(), cs.begin(), cs.end());
      sk.insert(sk.end(), ss.begin(), ss.end());
      SrtpKeys keys;
      keys.profile = static_cast<std::uint16_t>(p->id);
      // Both ends export the same block, and each protects what it sends with the key of its own
      // role. A client's local key is therefore the server's remote key.
      keys.local_key_salt = client_ ? ck : sk;
      keys.remote_key_salt = client_ ? sk : ck;
      srtp_ = std::move(keys);
    }
  }
}

void DtlsTransport::read_app_data() {
  // Shared by all transports on the thread and larger than any DTLS record. The span given to
  // app_data_ is valid only during the callback, since the next read overwrites it.
  static thread_local std::array<std::uint8_t, 65536> buf;
  while (true) {
    const int n = SSL_read(ssl_, buf.data(), static_cast<int>(buf.size()));
    if (n > 0) {
      app_data_(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
      // Done when neither the datagram nor OpenSSL's buffer holds another
      // record (a further read would only ask to retry).
      if (incoming_.size == 0 && !SSL_has_pending(ssl_)) {
        return;
      }
      continue;
    }
    const int e = SSL_get_error(ssl_, n);
    // The peer has sent its closing alert. SSL_ERROR_WANT_READ, in contrast, just means the
    // datagram is used up, and the state stays as it is.
    if (e == SSL_ERROR_ZERO_RETURN) {
      state_ = State::Closed;
      closed_event_ = true;
    } else if (e == SSL_ERROR_SSL || e == SSL_ERROR_SYSCALL) {
      fail();
    }
    if (e != SSL_ERROR_WANT_READ) {
      ERR_clear_error();
    }
    return;
  }
}

void DtlsTransport::handle_timeout(Time now) {
  // Calling too early or after the handshake does nothing, so the caller may call this on any
  // timer tick.
  if (!deadline_ || now < *deadline_ || state_ != State::Handshaking) {
    return;
  }
  clean_error_queue();
  // A negative result means the resend failed or too many timeouts have passed. It is 0 if the
  // timer has not run out by OpenSSL's own clock, and after_call then only sets a new deadline.
  if (DTLSv1_handle_timeout(ssl_) < 0) {
    fail();
    return;
  }
  after_call(now);
}

// Nothing is queued here: before the handshake is done, or if SSL_write fails, the data is not
// kept and the result is false. On success the output callback has run before the return.
bool DtlsTransport::write(std::span<const std::uint8_t> data) {
  if (state_ != State::Connected) {
    return false;
  }
  clean_error_queue();
  const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
  if (n <= 0) {
    ERR_clear_error();
    return false;
  }
  return true;
}

void DtlsTransport::close() {
  if (state_ == State::Connected) {
    // Sends the closing alert through the output callback without waiting for the peer's answer,
    // which handle_datagram would ignore once the state is Closed. closed_event_ is not set here,
    // as it reports a close by the peer.
    SSL_shutdown(ssl_);
  }
  ERR_clear_error();
  state_ = State::Closed;
  deadline_.reset();
}

}  // namespace ostrel::rtc
