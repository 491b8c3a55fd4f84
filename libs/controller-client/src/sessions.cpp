#include "ostrel/controller_client/sessions.hpp"

#include "link.hpp"

namespace ostrel::controller_client {

namespace json = base::json;

std::string_view relay_end_reason_name(RelayEndReason r) {
  return r == RelayEndReason::RelayCertificate ? "relay_certificate" : "relay_clock";
}

std::optional<RelayEndReason> parse_relay_end_reason(std::string_view text) {
  if (text == "relay_certificate") {
    return RelayEndReason::RelayCertificate;
  }
  if (text == "relay_clock") {
    return RelayEndReason::RelayClock;
  }
  return std::nullopt;
}

std::vector<std::string> requested_capabilities(GuestMode mode) {
  switch (mode) {
    case GuestMode::Full:
      return {"view_screen",     "control_input",   "read_files", "write_files",   "read_clipboard",
              "write_clipboard", "remote_terminal", "tcp_tunnel", "restart_device"};
    case GuestMode::Files:
      return {"read_files", "write_files", "remote_terminal", "tcp_tunnel"};
    case GuestMode::View:
      break;
  }
  return {"view_screen"};
}

std::vector<std::string> without_optional_features(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (n != "remote_terminal" && n != "tcp_tunnel" && n != "restart_device") {
      out.push_back(n);
    }
  }
  return out;
}

const json::Reader<CreatedReply>& created_reply_reader() {
  static const auto r = json::object<CreatedReply>(
      json::UnknownMembers::Skip, json::member("session_id", &CreatedReply::session_id));
  return r;
}

const json::Reader<SessionStatus>& session_status_reader() {
  static const auto r = json::object<SessionStatus>(
      json::UnknownMembers::Skip, json::member("session_id", &SessionStatus::session_id),
      json::member("organization_id", &SessionStatus::organization_id),
      json::member("controller_id", &SessionStatus::controller_id),
      json::member("target_device_id", &SessionStatus::target_device_id),
      json::member("state", &SessionStatus::state),
      json::member("version", &SessionStatus::version),
      json::member("expires_at", &SessionStatus::expires_at),
      json::member_or("granted_capabilities", &SessionStatus::granted_capabilities,
                      std::vector<std::string>{}),
      json::member_or("end_reason", &SessionStatus::end_reason, std::string()));
  return r;
}

const json::Reader<DeclineReply>& decline_reply_reader() {
  static const auto r = json::object<DeclineReply>(json::UnknownMembers::Skip,
                                                   json::member("reason", &DeclineReply::reason));
  return r;
}

namespace {

std::string session_path(std::string_view session_id, std::string_view tail = {}) {
  std::string path = "api/v1/sessions/";
  path += session_id;
  path += tail;
  return path;
}

}  // namespace

expected<std::string, ApiError> create_session(const ControllerClient& client,
                                               std::string_view target_device_id,
                                               const std::vector<std::string>& capabilities) {
  if (client.guest_session_id()) {
    return *client.guest_session_id();
  }
  if (!link::is_valid_id(target_device_id)) {
    return make_unexpected(invalid_response_error());
  }
  json::SortedObject body;
  body.add_with("requested_capabilities", [&](json::Writer& w) {
    w.begin_array();
    for (const auto& c : capabilities) {
      w.value(c);
    }
    w.end_array();
  });
  body.add("target_device_id", target_device_id);
  auto text = sorted_body(body);
  if (!text) {
    return make_unexpected(text.error());
  }
  auto response = api_post_json(client, "api/v1/sessions", *text);
  if (!response) {
    return make_unexpected(response.error());
  }
  auto created = read_json_reply(*response, created_reply_reader());
  if (!created) {
    return make_unexpected(created.error());
  }
  return checked_id(created->session_id);
}

expected<SessionStatus, ApiError> get_session_status(const ControllerClient& client,
                                                     std::string_view session_id) {
  if (!link::is_valid_id(session_id)) {
    return make_unexpected(invalid_response_error());
  }
  auto request = api_get_no_store(client, session_path(session_id));
  if (!request) {
    return make_unexpected(request.error());
  }
  auto response = send_request(client, *request);
  if (!response) {
    return make_unexpected(response.error());
  }
  auto status = read_json_reply(*response, session_status_reader());
  if (!status) {
    return make_unexpected(status.error());
  }
  if (status->session_id != session_id || status->organization_id != client.organization_id() ||
      status->controller_id != client.user_id()) {
    return make_unexpected(invalid_response_error());
  }
  return std::move(*status);
}

expected<std::optional<std::string>, ApiError> get_session_decline(const ControllerClient& client,
                                                                   std::string_view session_id) {
  if (!link::is_valid_id(session_id)) {
    return make_unexpected(invalid_response_error());
  }
  auto request = api_get_no_store(client, session_path(session_id, "/decline"));
  if (!request) {
    return make_unexpected(request.error());
  }
  auto response = send_request(client, *request);
  if (!response) {
    return make_unexpected(response.error());
  }
  if (response->status() < 200 || response->status() > 299) {
    return std::optional<std::string>();
  }
  auto decline = read_json_reply(*response, decline_reply_reader());
  if (!decline) {
    return make_unexpected(decline.error());
  }
  if (decline->reason == kDeclineUnavailable) {
    return std::optional<std::string>(std::string(kDeclineUnavailable));
  }
  return std::optional<std::string>();
}

expected<void, ApiError> end_session(const ControllerClient& client, std::string_view session_id,
                                     std::optional<RelayEndReason> reason) {
  json::SortedObject body;
  if (reason) {
    body.add("reason", relay_end_reason_name(*reason));
  }
  if (!link::is_valid_id(session_id)) {
    return make_unexpected(invalid_response_error());
  }
  auto text = sorted_body(body);
  if (!text) {
    return make_unexpected(text.error());
  }
  auto response = api_post_json(client, session_path(session_id, "/end"), *text);
  if (!response) {
    return make_unexpected(response.error());
  }
  if (response->status() < 200 || response->status() > 299) {
    return make_unexpected(http_error(static_cast<std::uint16_t>(response->status())));
  }
  return {};
}

expected<void, ApiError> end_session_plain(const ControllerClient& client,
                                           std::string_view session_id) {
  return end_session(client, session_id, std::nullopt);
}

}  // namespace ostrel::controller_client
