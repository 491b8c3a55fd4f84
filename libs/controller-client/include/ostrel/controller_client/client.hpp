#pragma once

// The common ground of every controller call: the client record that a
// signed-in account or a guest connection holds, the server URL rule, the
// HTTP settings, the two request helpers and the reply reader.
//
//   auto client = ControllerClient::create("https://support.example/");
//   auto req = api_get_no_store(*client, "api/v1/auth/me");      // unsent GET
//   auto resp = send_request(*client, *req);                      // Transport on failure
//   auto me = read_json_reply(*resp, me_reader());                // Http / Transport /
//   InvalidResponse
//
// Replies are read strictly: at most 262,144 bytes, one JSON document,
// no member given twice; a status outside 200 to 299 is an Http error
// (without retry delay) and its body is not read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/controller_client/api_error.hpp"

namespace ostrel::controller_client {

// Reply bodies above this are refused as invalid.
inline constexpr std::size_t kReplyLimit = 262144;

class ControllerClient {
 public:
  // Checks the server URL (check_server_url) and builds the HTTP client.
  // InvalidUrl for a refused URL, Transport when the HTTP client cannot be
  // built. Token and identity are empty, no guest fields.
  static expected<ControllerClient, ApiError> create(std::string_view server_url);

  // The checked server URL; its path is "/".
  const base::Url& origin() const { return origin_; }
  // The origin's text form, ending with "/".
  const std::string& origin_text() const { return origin_.href(); }
  const std::string& token() const { return token_; }
  const std::string& organization_id() const { return organization_id_; }
  const std::string& user_id() const { return user_id_; }
  const std::optional<std::string>& guest_session_id() const { return guest_session_id_; }
  const std::optional<std::string>& guest_code() const { return guest_code_; }
  const base::http::Client& http() const { return http_; }
  bool is_guest() const { return guest_session_id_.has_value(); }

  // Filled by the sign-ins, the renewal and guest access.
  void set_token(std::string token) { token_ = std::move(token); }
  void set_identity(std::string organization_id, std::string user_id) {
    organization_id_ = std::move(organization_id);
    user_id_ = std::move(user_id);
  }
  void set_guest(std::string session_id, std::string code) {
    guest_session_id_ = std::move(session_id);
    guest_code_ = std::move(code);
  }

 private:
  ControllerClient(base::Url origin, base::http::Client http)
      : origin_(std::move(origin)), http_(std::move(http)) {}

  base::Url origin_;
  std::string token_;
  std::string organization_id_;
  std::string user_id_;
  std::optional<std::string> guest_session_id_;
  std::optional<std::string> guest_code_;
  base::http::Client http_;
};

// The server URL rule: https, or http to a literal loopback IP address
// (127.x.y.z or ::1); no user name, password, query or fragment; path "/".
// InvalidUrl otherwise.
expected<base::Url, ApiError> check_server_url(std::string_view text);

// The HTTP client of both service clients: 10 s per request and per body
// read, 5 s to connect, no redirects, no proxy, system trust, no user agent.
expected<base::http::Client, ApiError> build_api_http_client();

using device_client::ApiRequest;

// origin joined with a relative path ("api/v1/sessions/<id>/end", a query
// may be part of it); InvalidUrl when the join fails.
expected<base::Url, ApiError> join_path(const ControllerClient& client, std::string_view path);

// A GET of the joined path with the bearer header and Cache-Control
// "no-store"; not sent.
expected<ApiRequest, ApiError> api_get_no_store(const ControllerClient& client,
                                                std::string_view path);

// A POST of the JSON text (compact, members in ascending byte order) with
// the bearer header and Content-Type "application/json", sent; the
// response whatever its status.
expected<base::http::Response, ApiError> api_post_json(const ControllerClient& client,
                                                       std::string_view path,
                                                       std::string json_body);

// Sends a built request on the client's connection pool through the shared
// sender (the server clock learns from the Date of a successful reply);
// Transport on failure.
expected<base::http::Response, ApiError> send_request(const ControllerClient& client,
                                                      const ApiRequest& request);
// The same on an HTTP client of its own (registration).
expected<base::http::Response, ApiError> send_on(const base::http::Client& http,
                                                 const ApiRequest& request);

// The body of a successful reply: at most kReplyLimit bytes (InvalidResponse
// beyond, Transport when reading fails). The status is not looked at.
expected<std::string, ApiError> read_reply_text(base::http::Response& response);

// The reading rule of every JSON reply: status, body limit, strict parse.
template <class T>
expected<T, ApiError> read_json_reply(base::http::Response& response,
                                      const base::json::Reader<T>& reader) {
  if (response.status() < 200 || response.status() > 299) {
    return make_unexpected(http_error(static_cast<std::uint16_t>(response.status())));
  }
  auto text = read_reply_text(response);
  if (!text) {
    return make_unexpected(text.error());
  }
  auto value = base::json::read(*text, reader);
  if (!value) {
    return make_unexpected(invalid_response_error());
  }
  return std::move(*value);
}

// Reads a JSON document from text with a reader: InvalidResponse when it
// is not one (for the readers' own tests and fuzzing).
template <class T>
expected<T, ApiError> parse_reply(std::string_view text, const base::json::Reader<T>& reader) {
  if (text.size() > kReplyLimit) {
    return make_unexpected(invalid_response_error());
  }
  auto value = base::json::read(text, reader);
  if (!value) {
    return make_unexpected(invalid_response_error());
  }
  return std::move(*value);
}

// The identifier when it passes the identifier rule; InvalidResponse otherwise.
expected<std::string, ApiError> checked_id(std::string_view id);

// Compact JSON text of an object whose members stand in ascending byte
// order; InvalidResponse when a text in it is not valid UTF-8 (an argument
// that breaks a rule).
expected<std::string, ApiError> sorted_body(const base::json::SortedObject& object);

}  // namespace ostrel::controller_client
