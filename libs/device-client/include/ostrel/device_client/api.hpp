#pragma once

// What every call of both service clients (this device client and the
// controller client) shares: the error type ApiError, the request builder,
// sending with the server-clock feed, the bounded body read, the mapping of
// unsuccessful statuses with the Retry-After delay, and reading a reply
// document.
//
//   ApiRequest req(http::Method::Get, *url);
//   req.with_bearer(token).with_header("X-ostrel-Capabilities", "...");
//   auto resp = send_json_request(http_client, req, clock);   // Transport on failure
//   if (!resp) return unexpected(resp.error());
//   if (resp->status() < 200 || resp->status() > 299) return unexpected(http_status_error(*resp));
//   auto body = read_reply_body(*resp, kReplyBodyLimit);      // InvalidResponse above the limit
//   auto doc = read_reply_document(*body, kMyReader);         // InvalidResponse when unreadable

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/base/json_read.hpp"
#include "ostrel/base/json_write.hpp"
#include "ostrel/base/url.hpp"

namespace ostrel::device_client {

// Every reply of the device API is read with this limit (256 KiB).
inline constexpr std::size_t kReplyBodyLimit = 262'144;
// The longest delay taken from a Retry-After header.
inline constexpr std::chrono::seconds kMaxRetryAfter{300};
// Time limits of the HTTP client of both service clients.
inline constexpr std::chrono::milliseconds kRequestTimeLimit{10'000};
inline constexpr std::chrono::milliseconds kShortRequestTimeLimit{5'000};
inline constexpr std::chrono::milliseconds kConnectTimeLimit{5'000};

enum class ApiErrorKind : std::uint8_t {
  InvalidUrl,
  InvalidResponse,
  Crypto,
  Transport,
  OriginMismatch,
  AutoApprovalSuspended,
  Http,
};

// The one error type of both service clients: a small copyable value.
struct ApiError {
  ApiErrorKind kind = ApiErrorKind::Transport;
  // Http only: the status and the Retry-After delay (0 to 300 s).
  std::uint16_t status = 0;
  std::optional<std::chrono::seconds> retry_after;

  static constexpr ApiError invalid_url() { return {ApiErrorKind::InvalidUrl}; }
  static constexpr ApiError invalid_response() { return {ApiErrorKind::InvalidResponse}; }
  static constexpr ApiError crypto() { return {ApiErrorKind::Crypto}; }
  static constexpr ApiError transport() { return {ApiErrorKind::Transport}; }
  static constexpr ApiError origin_mismatch() { return {ApiErrorKind::OriginMismatch}; }
  static constexpr ApiError auto_approval_suspended() {
    return {ApiErrorKind::AutoApprovalSuspended};
  }
  static ApiError http(std::uint16_t status, std::optional<std::chrono::seconds> retry_after);

  // The display form, e.g. "server connection failed" or
  // "server rejected request (HTTP 503)".
  std::string text() const;
  // The debug form: the variant name, and for Http its members:
  // "Http { status: 503, retry_after: Some(7) }".
  std::string debug() const;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

std::string_view api_error_kind_name(ApiErrorKind kind);
// Display form.
std::ostream& operator<<(std::ostream& os, const ApiError& e);
// Debug form (what tests print).
void PrintTo(const ApiError& e, std::ostream* os);

// A request of a service client: method, endpoint, headers, optional JSON
// body and optional time limit of its own.
class ApiRequest {
 public:
  ApiRequest(base::http::Method method, const base::Url& endpoint);

  // Authorization: Bearer <token>, never printed by the HTTP layer.
  ApiRequest& with_bearer(std::string_view token);
  // The object as the body (members in ascending byte order of their names)
  // and Content-Type: application/json unless a content type is set already.
  // A body that cannot be written makes the request fail before sending
  // (InvalidResponse, an argument check).
  ApiRequest& with_json_body(const base::json::SortedObject& body);
  // A body already written as JSON (fixed-order records).
  ApiRequest& with_json_text(std::string json);
  // A header of the call's own. A value holding a control character other
  // than tab fails the request when it is sent (Transport).
  ApiRequest& with_header(std::string name, std::string value);
  // The time limit of this request alone, replacing the client's.
  ApiRequest& with_time_limit(std::chrono::milliseconds limit);

  const base::http::Request& http() const { return request_; }
  bool body_failed() const { return body_failed_; }

 private:
  base::http::Request request_;
  bool body_failed_ = false;
};

// Builds the HTTP client with the settings both service clients use:
// 10 s per request, 5 s to connect, no proxies, no redirects, the system
// trust store. Transport when it cannot be built.
expected<base::http::Client, ApiError> make_api_http_client(const base::Clock* clock = nullptr);

// Sends the request and waits for the response head. A successful status
// (200 to 299) feeds the Date header and the sending instant to the server
// clock (observe_server_date); other statuses never reach it. Transport when
// no response arrives; InvalidResponse when the JSON body could not be written.
// The clock must be the one the HTTP client notes its sending instants with.
expected<base::http::Response, ApiError> send_json_request(
    const base::http::Client& client, const ApiRequest& request,
    const base::Clock& clock = base::system_clock());

// Reads at most limit + 1 bytes of the body: Transport when reading fails or
// runs out of time, InvalidResponse for more than limit bytes.
expected<std::string, ApiError> read_reply_body(base::http::Response& response,
                                                std::size_t limit = kReplyBodyLimit);

// The Http error of an unsuccessful response: its status and its Retry-After delay.
ApiError http_status_error(const base::http::Response& response);

// The Retry-After delay: none for no header, an empty value, a value with
// anything but visible ASCII, spaces and tabs, a lone "+" or "-", anything
// but digits after one optional leading "+" (so an HTTP-date, inner or outer
// spaces and a minus sign give none) and a number beyond 64 bits; otherwise
// the number of seconds, at most 300.
std::optional<std::chrono::seconds> retry_after_delay(std::optional<std::string_view> value);

// Reads a reply document: one value of the reader's shape followed only by
// JSON white space. Every failure is InvalidResponse (the reader's message
// goes nowhere).
template <class T>
expected<T, ApiError> read_reply_document(std::string_view body,
                                          const base::json::Reader<T>& reader) {
  auto doc = base::json::read(body, reader);
  if (!doc)
    return unexpected(ApiError::invalid_response());
  return std::move(*doc);
}

// Steps 5 to 7 of a call whose statuses have no meaning of their own: send,
// map an unsuccessful status, read the body with the reply limit and read it
// as the document.
template <class T>
expected<T, ApiError> call_for_document(const base::http::Client& client, const ApiRequest& request,
                                        const base::Clock& clock,
                                        const base::json::Reader<T>& reader) {
  auto response = send_json_request(client, request, clock);
  if (!response)
    return unexpected(response.error());
  if (response->status() < 200 || response->status() > 299) {
    return unexpected(http_status_error(*response));
  }
  auto body = read_reply_body(*response, kReplyBodyLimit);
  if (!body)
    return unexpected(body.error());
  return read_reply_document(*body, reader);
}

}  // namespace ostrel::device_client
