#pragma once

// Blocking HTTP/1.1 client on libcurl.
//
// One Client is built once and shared by every thread that calls the same
// service: each call uses its own transfer over a connection cache that all
// calls of the client share. The client never uses a proxy (neither a
// configured one nor http_proxy, https_proxy, ALL_PROXY from the
// environment), never follows a redirect (a 3xx comes back as the status),
// adds no headers of its own (no User-Agent, no Accept, no Expect) and checks
// TLS peers against the system trust store (which honours SSL_CERT_FILE and
// SSL_CERT_DIR when they are set at the time the client is built).
//
// A call is two steps, so that the caller decides after seeing the status
// how much of the body it wants:
//
//   auto client = http::Client::create();                  // once
//   auto response = client->send(http::Request(http::Method::Post, url)
//                                    .with_bearer(token)
//                                    .with_body(json, "application/json"));
//   if (!response) ...                                     // TransportError
//   response->status(); response->date(); response->sent_at();
//   auto body = response->read_body(262144);               // limit + 1 read at most
//
// Error replies that are judged on their first bytes only take those with
// read_body_prefix(n): the transfer stops after n bytes, whatever follows,
// and a transfer that breaks off mid-body still gives the bytes that came.
//
// Header values holding a control character other than tab make send() fail
// with TransportError::Kind::InvalidHeader before anything goes out. Headers
// marked sensitive (with_bearer) are never printed: describe() shows them as
// "<redacted>", and nothing in this layer logs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"

namespace ostrel::base::http {

enum class Method { Get, Post, Put, Patch, Delete };

std::string_view method_name(Method m);

// Why a request did not produce a response (or its body could not be read).
// The kind is for diagnostics and tests; the service clients map every kind
// to their own transport error.
struct TransportError {
  enum class Kind {
    TimedOut,       // connect or whole-request time limit ran out
    ResolveFailed,  // host name could not be resolved
    ConnectFailed,  // no TCP connection
    TlsFailed,      // handshake or certificate check failed
    SendFailed,     // the request could not be written
    ReceiveFailed,  // the response could not be read or was malformed
    InvalidHeader,  // a header name or value was refused before sending
    InvalidUrl,     // the URL could not be used (syntax, scheme)
    Internal,       // the HTTP library could not be set up
  };
  Kind kind = Kind::Internal;
  // The library's own message, for diagnostics; never holds header values.
  std::string detail;
};

std::string_view kind_name(TransportError::Kind k);

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;
};

// True when the value may be sent: no control character other than tab
// (bytes 0x00 to 0x1F except 0x09, and 0x7F).
bool is_valid_header_value(std::string_view value);
// True when the name is a non-empty HTTP token.
bool is_valid_header_name(std::string_view name);

class Request {
 public:
  Request(Method method, std::string url);

  // Adds a header. Names are compared without regard to case; a repeated
  // name sends both. Validation happens when the request is sent.
  Request& with_header(std::string name, std::string value);
  // A header that is never printed or logged (credentials).
  Request& with_sensitive_header(std::string name, std::string value);
  // Authorization: Bearer <token>, marked sensitive.
  Request& with_bearer(std::string_view token);
  // The body bytes; no Content-Type is added.
  Request& with_body(std::string bytes);
  // The body bytes and a Content-Type header, unless the request already
  // carries one.
  Request& with_body(std::string bytes, std::string_view content_type);
  // Time limit of this request alone (connect to the end of the body),
  // replacing the client's.
  Request& with_timeout(std::chrono::milliseconds limit);

  Method method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::vector<Header>& headers() const { return headers_; }
  bool has_header(std::string_view name) const;
  const std::optional<std::string>& body() const { return body_; }
  std::optional<std::chrono::milliseconds> timeout() const { return timeout_; }

  // One line per header, sensitive values shown as "<redacted>"; for logs.
  std::string describe() const;

 private:
  Method method_;
  std::string url_;
  std::vector<Header> headers_;
  std::optional<std::string> body_;
  std::optional<std::chrono::milliseconds> timeout_;
};

// Why read_body() gave no body.
struct BodyError {
  enum class Kind {
    OverLimit,  // more than the limit arrived (reading stopped at limit + 1)
    Transport,  // reading failed or the time limit ran out; see transport
  };
  Kind kind = Kind::Transport;
  TransportError transport;
};

// What read_body_prefix() gave: the first bytes of the body, and whether
// reading broke off before the body ended or the prefix was full.
struct BodyPrefix {
  // At most the asked-for number of bytes, as they came; when reading broke
  // off, the bytes that arrived before (possibly none).
  std::string bytes;
  // True when the body is known to have ended within bytes (false when more
  // followed or may follow).
  bool complete = false;
  // Set when reading failed or the time limit ran out before the body ended
  // or the prefix was full; bytes still holds what was read.
  std::optional<TransportError> error;
};

// The head of a response, and the transfer still open for its body. Movable,
// not shared between threads. Dropping it without reading the body closes
// the transfer (the connection is then not reused).
class Response {
 public:
  struct State;

  explicit Response(std::unique_ptr<State> state);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  // The final status (never a 1xx).
  int status() const;
  // The monotonic instant (of the client's clock) noted just before sending.
  MonoTime sent_at() const;

  // Raw values (surrounding white space removed, nothing else checked) of
  // the first header of that name, or none.
  const std::optional<std::string>& date() const;
  const std::optional<std::string>& etag() const;
  const std::optional<std::string>& retry_after() const;
  std::optional<std::string> header(std::string_view name) const;
  // Every header of the final response, in order, names as sent.
  const std::vector<std::pair<std::string, std::string>>& headers() const;

  // Reads the body: at most limit + 1 bytes are taken in, and more than
  // limit bytes is OverLimit. Call once; a second call gives what the first
  // one gave.
  expected<std::string, BodyError> read_body(std::size_t limit);

  // Reads at most the first max_bytes bytes of the body and stops the
  // transfer as soon as it has them: a longer body is not an error (complete
  // is false), and the connection is then not reused. A body cut short (the
  // connection closed before the announced length, a reset, the time limit)
  // gives the bytes that arrived before, with error set; a failure after the
  // prefix is full is not seen. Call once, instead of read_body(); a second
  // call gives what the first one gave. Mixed calls answer from the first
  // one's result: read_body_prefix() after read_body() gives the first
  // max_bytes bytes of a body that was read (nothing, with error set or
  // complete false, when that read failed); read_body() after
  // read_body_prefix() gives the bytes only when complete and within limit.
  BodyPrefix read_body_prefix(std::size_t max_bytes);

  // Reads the body in the pieces it arrives in, handing each to `sink` and
  // keeping none: for a body too large to hold (a download written to a
  // file as it comes). More than `limit` bytes in all is OverLimit and stops
  // the transfer (the piece that would pass the limit is not handed on). A
  // sink that returns false stops the transfer: the result is then
  // Transport with kind ReceiveFailed and the detail "stopped by the
  // reader". The number of bytes handed on when the body ended. Call once,
  // instead of read_body() and read_body_prefix().
  expected<std::uint64_t, BodyError> read_body_into(
      std::uint64_t limit, const std::function<bool(std::span<const std::uint8_t>)>& sink);

 private:
  std::unique_ptr<State> state_;
};

struct ClientOptions {
  // Time limit for setting up the connection (TCP and TLS).
  std::chrono::milliseconds connect_timeout{5000};
  // Time limit of a whole request, from connecting to the end of the body;
  // a request's own limit replaces it.
  std::chrono::milliseconds request_timeout{10000};
  // Clock for sent_at(); the real one when null. Must outlive the client.
  const Clock* clock = nullptr;
  // Replaces the trust roots with this PEM file. For tests and development
  // tools only; the program itself leaves it empty and uses the system store.
  std::optional<std::filesystem::path> ca_file;
};

class Client {
 public:
  // Builds the client (and ignores SIGPIPE process-wide). Fails with
  // Internal when the HTTP library cannot be set up.
  static expected<Client, TransportError> create(ClientOptions options = {});

  // Sends the request and waits for the head of the response. Thread-safe;
  // copies of a client share its connection cache.
  expected<Response, TransportError> send(const Request& request) const;

  const ClientOptions& options() const;

  struct Shared;

 private:
  explicit Client(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace ostrel::base::http
