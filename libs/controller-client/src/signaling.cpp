#include "ostrel/controller_client/signaling.hpp"

#include "link.hpp"

namespace ostrel::controller_client {

namespace json = base::json;

namespace {

std::string signaling_path(std::string_view session_id, std::string_view tail = {}) {
  std::string path = "api/v1/sessions/";
  path += session_id;
  path += "/signaling";
  path += tail;
  return path;
}

}  // namespace

expected<Exchange, ApiError> check_exchange(const ControllerClient& client, Exchange exchange,
                                            std::string_view session_id, std::uint64_t now) {
  if (!exchange.is_valid_with_payload(client.origin_text(), now) ||
      exchange.context.session_id != session_id ||
      exchange.context.organization_id != client.organization_id() ||
      exchange.context.controller_id != client.user_id()) {
    return make_unexpected(invalid_response_error());
  }
  return exchange;
}

expected<Exchange, ApiError> read_exchange_reply(const ControllerClient& client,
                                                 base::http::Response& response,
                                                 std::string_view session_id) {
  auto exchange = read_json_reply(response, device_client::exchange_reader());
  if (!exchange) {
    return make_unexpected(exchange.error());
  }
  auto now = link::server_now_secs();
  if (!now) {
    return make_unexpected(now.error());
  }
  return check_exchange(client, std::move(*exchange), session_id, *now);
}

expected<Exchange, ApiError> open_signaling_exchange(const ControllerClient& client,
                                                     std::string_view session_id,
                                                     std::string_view controller_key,
                                                     std::string_view expected_exchange_id) {
  if (!expected_exchange_id.empty() && !link::is_valid_id(expected_exchange_id)) {
    return make_unexpected(invalid_response_error());
  }
  if (!link::is_valid_id(session_id)) {
    return make_unexpected(invalid_response_error());
  }
  json::SortedObject body;
  body.add("controller_key", controller_key);
  body.add("expected_exchange_id", expected_exchange_id);
  auto text = sorted_body(body);
  if (!text) {
    return make_unexpected(text.error());
  }
  auto response = api_post_json(client, signaling_path(session_id), std::move(*text));
  if (!response) {
    return make_unexpected(response.error());
  }
  return read_exchange_reply(client, *response, session_id);
}

expected<Exchange, ApiError> get_signaling_exchange(const ControllerClient& client,
                                                    std::string_view session_id) {
  if (!link::is_valid_id(session_id)) {
    return make_unexpected(invalid_response_error());
  }
  auto request = api_get_no_store(client, signaling_path(session_id));
  if (!request) {
    return make_unexpected(request.error());
  }
  auto response = send_request(client, *request);
  if (!response) {
    return make_unexpected(response.error());
  }
  return read_exchange_reply(client, *response, session_id);
}

expected<Exchange, ApiError> post_signaling_offer(const ControllerClient& client,
                                                  std::string_view session_id,
                                                  std::string_view envelope) {
  if (envelope.size() > device_client::kMaxEnvelopeBytes) {
    return make_unexpected(invalid_response_error());
  }
  if (!link::is_valid_id(session_id)) {
    return make_unexpected(invalid_response_error());
  }
  json::SortedObject body;
  body.add("envelope", envelope);
  auto text = sorted_body(body);
  if (!text) {
    return make_unexpected(text.error());
  }
  auto response = api_post_json(client, signaling_path(session_id, "/offer"), std::move(*text));
  if (!response) {
    return make_unexpected(response.error());
  }
  auto exchange = read_exchange_reply(client, *response, session_id);
  if (!exchange) {
    return make_unexpected(exchange.error());
  }
  if (exchange->offer != envelope) {
    return make_unexpected(invalid_response_error());
  }
  return exchange;
}

}  // namespace ostrel::controller_client
