#include "ostrel/controller_client/guest.hpp"

#include <mutex>

#include "link.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/local_stores/capability.hpp"

namespace ostrel::controller_client {

namespace http = base::http;
namespace json = base::json;

namespace {

std::mutex& devkey_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& devkey_slot() {
  static std::optional<std::string> slot;
  return slot;
}

bool is_devkey(std::string_view key) {
  if (key.size() != 43) {
    return false;
  }
  for (unsigned char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

}  // namespace

void set_controller_devkey(std::string_view key) {
  if (!is_devkey(key)) {
    return;
  }
  std::lock_guard lock(devkey_mutex());
  devkey_slot() = std::string(key);
}

std::optional<std::string> controller_devkey() {
  std::lock_guard lock(devkey_mutex());
  return devkey_slot();
}

const json::Reader<GrantedReply>& granted_reply_reader() {
  static const auto r = json::object<GrantedReply>(
      json::UnknownMembers::Skip, json::member("access_token", &GrantedReply::access_token),
      json::member("organization_id", &GrantedReply::organization_id),
      json::member("user_id", &GrantedReply::user_id),
      json::member("session_id", &GrantedReply::session_id),
      json::member("device_id", &GrantedReply::device_id));
  return r;
}

const json::Reader<HostReply>& host_reply_reader() {
  static const auto r =
      json::object<HostReply>(json::UnknownMembers::Skip, json::member("name", &HostReply::name));
  return r;
}

bool is_acceptable_grant(const GrantedReply& reply) {
  return link::is_valid_id(reply.organization_id) && link::is_valid_id(reply.session_id) &&
         link::is_valid_id(reply.device_id) && reply.user_id == kGuestUserId &&
         reply.access_token.size() == 68 &&
         reply.access_token.starts_with(build::guest_ticket_prefix);
}

expected<GuestAccess, ApiError> guest_connect(std::string_view base_url, std::string_view code,
                                              std::string_view version,
                                              const ControllerClient* account, GuestMode mode) {
  auto client = ControllerClient::create(base_url);
  if (!client) {
    return make_unexpected(client.error());
  }
  auto url = join_path(*client, "api/v1/guest/connect");
  if (!url) {
    return make_unexpected(url.error());
  }
  ApiRequest request(http::Method::Post, *url);
  if (account != nullptr) {
    if (account->origin_text() != client->origin_text()) {
      return make_unexpected(invalid_url_error());
    }
    request.with_bearer(account->token());
  }
  json::SortedObject body;
  body.add("code", code);
  body.add("files", true);
  if (mode == GuestMode::Files) {
    body.add("mode", "files");
  } else if (mode == GuestMode::View) {
    body.add("mode", "view");
  }
  body.add("platform", "windows");
  body.add("version", version);
  auto text = sorted_body(body);
  if (!text) {
    return make_unexpected(text.error());
  }
  request.with_json_text(std::move(*text));
  if (mode != GuestMode::View) {
    request.with_header(std::string(kGuestCapabilitiesHeader),
                        std::string(local_stores::kOptionalFeatureCapabilities));
  }
  if (auto name = link::computer_name_header()) {
    request.with_header(std::string(kComputerNameHeader), std::move(*name));
  }
  if (auto key = controller_devkey()) {
    request.with_header(std::string(kDevkeyHeader), std::move(*key));
  }
  auto response = send_request(*client, request);
  if (!response) {
    return make_unexpected(response.error());
  }
  auto granted = read_json_reply(*response, granted_reply_reader());
  if (!granted) {
    return make_unexpected(granted.error());
  }
  if (!is_acceptable_grant(*granted)) {
    return make_unexpected(invalid_response_error());
  }
  client->set_token(std::move(granted->access_token));
  client->set_identity(std::move(granted->organization_id), std::move(granted->user_id));
  client->set_guest(std::move(granted->session_id), std::string(code));
  return GuestAccess{std::move(*client), std::move(granted->device_id)};
}

expected<std::optional<std::string>, ApiError> get_guest_host(const ControllerClient& client) {
  if (!client.guest_session_id()) {
    return std::optional<std::string>();
  }
  auto request = api_get_no_store(client, "api/v1/guest/host");
  if (!request) {
    return make_unexpected(request.error());
  }
  auto response = send_request(client, *request);
  if (!response) {
    return make_unexpected(response.error());
  }
  if (response->status() == 404) {
    return std::optional<std::string>();
  }
  auto host = read_json_reply(*response, host_reply_reader());
  if (!host) {
    return make_unexpected(host.error());
  }
  return link::sanitize_display_name(host->name);
}

expected<bool, ApiError> guest_account_sign_in(const ControllerClient& account,
                                               std::string_view ticket) {
  json::SortedObject body;
  body.add("ticket", ticket);
  auto text = sorted_body(body);
  if (!text) {
    return make_unexpected(text.error());
  }
  auto response = api_post_json(account, "api/v1/guest/account", *text);
  if (!response) {
    return make_unexpected(response.error());
  }
  switch (response->status()) {
    case 204:
      return true;
    case 400:
    case 404:
    case 405:
      return false;
    default:
      return make_unexpected(http_error(static_cast<std::uint16_t>(response->status())));
  }
}

}  // namespace ostrel::controller_client
