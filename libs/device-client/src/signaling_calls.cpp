/*
 * Fetches a session's signaling exchange for the device and posts the device's answer to it. Both
 * ways end in read_checked_exchange, so an exchange reaches the caller only after its origin,
 * session and lifetime have been checked against server-clock time. A fetch can carry the tag of
 * an earlier exchange and then be told that nothing changed; poll_device_signaling is the same
 * fetch without a tag, reduced to an exchange or nothing.
 */
#include "ostrel/device_client/signaling_calls.hpp"

#include "call_steps.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/device_client/offer.hpp"
#include "ostrel/device_client/server_clock.hpp"

namespace ostrel::device_client {

namespace json = base::json;
namespace http = base::http;

bool is_exchange_tag(std::string_view text) {
  // 64 lowercase hex digits and two quotes make 66. The size is tested first, so front and back
  // are never called on empty text; a weak tag, which starts with W/, is refused.
  if (text.size() != 66 || text.front() != '"' || text.back() != '"') {
    return false;
  }
  for (const char c : text.substr(1, 64)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

namespace {

std::string signaling_path(std::string_view session_id, std::string_view tail = "") {
  std::string path = "api/v1/devices/self/sessions/";
  path += session_id;
  path += "/signaling";
  path += tail;
  return path;
}

// Reads the exchange of a reply that is not 404 or 304 and checks it at the
// server-clock time: valid at the client's origin, for the asked session.
expected<Exchange, ApiError> read_checked_exchange(const DeviceClient& client,
                                                   base::http::Response& response,
                                                   std::string_view session_id) {
  if (!detail::is_success(response.status())) {
    return unexpected(http_status_error(response));
  }
  auto body = read_reply_body(response, kReplyBodyLimit);
  if (!body) {
    return unexpected(body.error());
  }
  auto exchange = read_reply_document(*body, exchange_reader());
  if (!exchange) {
    return unexpected(exchange.error());
  }
  // The time is read after the body has arrived, so a context that expired while the reply was on
  // its way is refused. A clock without a usable time refuses the reply too.
  const auto now = server_clock_now(client.clock());
  if (!now || !exchange->is_valid_with_payload(client.server_origin(), *now) ||
      exchange->context.session_id != session_id) {
    return unexpected(ApiError::invalid_response());
  }
  return std::move(*exchange);
}

}  // namespace

expected<SignalingFetch, ApiError> get_device_signaling(
    const DeviceClient& client, const DeviceCredential& credential, std::string_view session_id,
    std::optional<std::string_view> expected_tag) {
  if (!is_valid_id(session_id) || (expected_tag && !is_exchange_tag(*expected_tag))) {
    return unexpected(ApiError::invalid_response());
  }
  auto request = detail::authenticated_request(client, credential, http::Method::Get,
                                               signaling_path(session_id));
  if (!request) {
    return unexpected(request.error());
  }
  request->with_header("Cache-Control", "no-store");
  if (expected_tag) {
    request->with_header("If-None-Match", std::string(*expected_tag));
  }
  request->with_time_limit(kShortRequestTimeLimit);
  auto response = client.send(*request);
  if (!response) {
    return unexpected(response.error());
  }
  // A 404 is a result here, not an error: it is reported as absence.
  if (response->status() == 404) {
    return SignalingFetch(SignalingAbsent{});
  }
  std::optional<std::string> tag;
  // An ETag of another form is dropped without failing the fetch; the exchange then comes back
  // with no tag to send next time.
  if (const auto& etag = response->etag(); etag && is_exchange_tag(*etag)) {
    tag = *etag;
  }
  // This must come before read_checked_exchange, which expects a body with an exchange. A 304
  // counts only if a tag was sent and the same one comes back.
  if (response->status() == 304) {
    if (expected_tag && tag && *tag == *expected_tag) {
      return SignalingFetch(SignalingUnchanged{});
    }
    return unexpected(ApiError::invalid_response());
  }
  auto exchange = read_checked_exchange(client, *response, session_id);
  if (!exchange) {
    return unexpected(exchange.error());
  }
  return SignalingFetch(SignalingFetched{std::move(*exchange), std::move(tag)});
}

expected<std::optional<Exchange>, ApiError> poll_device_signaling(
    const DeviceClient& client, const DeviceCredential& credential, std::string_view session_id) {
  // No tag is passed, so SignalingUnchanged cannot come back; the last return covers that
  // remaining alternative.
  auto fetched = get_device_signaling(client, credential, session_id);
  if (!fetched) {
    return unexpected(fetched.error());
  }
  if (std::holds_alternative<SignalingAbsent>(*fetched)) {
    return std::optional<Exchange>();
  }
  if (auto* f = std::get_if<SignalingFetched>(&*fetched)) {
    return std::optional<Exchange>(std::move(f->exchange));
  }
  return unexpected(ApiError::invalid_response());
}

expected<Exchange, ApiError> post_signaling_answer(const DeviceClient& client,
                                                   const DeviceCredential& credential,
                                                   std::string_view session_id,
                                                   std::string_view answer_envelope) {
  if (!is_valid_id(session_id) || answer_envelope.size() > kMaxEnvelopeBytes) {
    return unexpected(ApiError::invalid_response());
  }
  auto request = detail::authenticated_request(client, credential, http::Method::Post,
                                               signaling_path(session_id, "/answer"));
  if (!request) {
    return unexpected(request.error());
  }
  json::SortedObject body;
  body.add("envelope", answer_envelope);
  request->with_json_body(body).with_time_limit(kShortRequestTimeLimit);
  auto response = client.send(*request);
  if (!response) {
    return unexpected(response.error());
  }
  // A 404 gets no special treatment here, unlike in get_device_signaling.
  auto exchange = read_checked_exchange(client, *response, session_id);
  if (!exchange) {
    return unexpected(exchange.error());
  }
  // The echoed answer must match byte for byte; otherwise the server holds a different one from
  // the one just sent.
  if (exchange->answer != answer_envelope) {
    return unexpected(ApiError::invalid_response());
  }
  return std::move(*exchange);
}

}  // namespace ostrel::device_client
