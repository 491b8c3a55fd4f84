#include "supporter/stored_account.hpp"

namespace ostrel::agent::supporter {

expected<cc::MeReply, cc::ApiError> read_me_response(base::http::Response& response) {
  return cc::read_json_reply(response, cc::me_reply_reader());
}

expected<cc::ControllerClient, cc::ApiError> fetch_auth_me(
    std::string_view service_origin, std::string_view stored_token,
    const std::filesystem::path& account_file, const local_stores::AccountRecord& stored) {
  if (!cc::is_acceptable_token(stored_token)) {
    return make_unexpected(cc::http_error(401));
  }
  auto client = cc::ControllerClient::create(service_origin);
  if (!client) {
    return make_unexpected(client.error());
  }
  client->set_token(std::string(stored_token));
  auto renewed = cc::renew_session_token(*client);
  if (renewed) {
    local_stores::save_account(account_file, stored.email, client->token());
  } else if (cc::api_error_status(renewed.error()) != std::optional<std::uint16_t>(404)) {
    return make_unexpected(renewed.error());
  }
  auto request = cc::api_get_no_store(*client, "api/v1/auth/me");
  if (!request) {
    return make_unexpected(request.error());
  }
  auto response = cc::send_request(*client, *request);
  if (!response) {
    return make_unexpected(response.error());
  }
  auto me = read_me_response(*response);
  if (!me) {
    return make_unexpected(me.error());
  }
  auto org = cc::checked_id(me->organization_id);
  if (!org) {
    return make_unexpected(org.error());
  }
  auto user = cc::checked_id(me->user_id);
  if (!user) {
    return make_unexpected(user.error());
  }
  client->set_identity(std::move(*org), std::move(*user));
  return std::move(*client);
}

}  // namespace ostrel::agent::supporter
