#pragma once

#include <functional>
#include <optional>
#include <span>

#include "ostrel/rtc/stack.hpp"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace ostrel::rtc {

// DTLS 1.2 over OpenSSL with memory input and a datagram-per-record output
// callback. Retransmission deadlines are kept on the caller's clock: after
// every call the remaining OpenSSL timer is added to the caller's `now`.
class DtlsTransport {
 public:
  enum class State : std::uint8_t { New, Handshaking, Connected, Closed, Failed };
  using Output = std::function<void(std::span<const std::uint8_t>)>;
  using AppData = std::function<void(std::span<const std::uint8_t>)>;

  DtlsTransport(const Certificate& cert, Output output, AppData app_data);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  bool ok() const { return ssl_ != nullptr; }
  // Client (setup active) sends its ClientHello at once; a server waits.
  void start(bool client, Time now);
  bool started() const { return state_ != State::New; }
  bool client() const { return client_; }
  void handle_datagram(std::span<const std::uint8_t> data, Time now);
  void handle_timeout(Time now);
  std::optional<Time> next_timeout() const { return deadline_; }
  // One application record (an SCTP packet). False when not connected.
  bool write(std::span<const std::uint8_t> data);
  void close();

  State state() const { return state_; }
  // Set once when the handshake completes; cleared by take_connected().
  bool take_connected() { return std::exchange(connected_event_, false); }
  bool take_closed() { return std::exchange(closed_event_, false); }
  std::optional<Fingerprint> remote_fingerprint() const { return remote_fp_; }
  std::optional<SrtpKeys> srtp_keys() const { return srtp_; }

  static constexpr int kMtu = 1200;

  // The datagram being handled, which OpenSSL reads in place.
  struct Incoming {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
  };

 private:
  void after_call(Time now);
  void on_handshake_done();
  void read_app_data();
  void fail();

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* rbio_ = nullptr;
  Incoming incoming_;
  Output output_;
  AppData app_data_;
  State state_ = State::New;
  bool client_ = false;
  bool connected_event_ = false;
  bool closed_event_ = false;
  std::optional<Time> deadline_;
  std::optional<Fingerprint> remote_fp_;
  std::optional<SrtpKeys> srtp_;
};

}  // namespace ostrel::rtc
