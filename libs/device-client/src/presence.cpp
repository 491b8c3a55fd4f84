#include "ostrel/device_client/presence.hpp"

#include <algorithm>

#include "call_steps.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/device_client/guest.hpp"
#include "ostrel/device_client/offer.hpp"

namespace ostrel::device_client {

namespace json = base::json;
namespace http = base::http;

namespace {

bool is_connection_code(std::string_view code) {
  return code.size() == 9 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct PresenceReply {
  std::vector<PresenceItem> devices;
};

const json::Reader<PresenceReply>& presence_reader() {
  static const json::Reader<PresenceItem> item = json::object<PresenceItem>(
      json::UnknownMembers::Skip, json::member("id", &PresenceItem::id),
      json::member("state", &PresenceItem::state),
      json::member_or("last_seen", &PresenceItem::last_seen, std::uint64_t{0}),
      json::member_or("name", &PresenceItem::name, std::string()),
      json::member_or("wake_device", &PresenceItem::wake_device, std::string()),
      json::member_or("alias", &PresenceItem::alias, std::string()),
      json::member_or("group", &PresenceItem::group, std::string()));
  static const json::Reader<PresenceReply> reader = json::object<PresenceReply>(
      json::UnknownMembers::Skip,
      json::member_or("devices", &PresenceReply::devices, std::vector<PresenceItem>(),
                      json::array_of(item)));
  return reader;
}

std::string cleaned(const std::string& text) {
  auto name = sanitize_display_name(text);
  return name ? std::move(*name) : std::string();
}

}  // namespace

expected<void, ApiError> send_heartbeat(const DeviceClient& client,
                                        const DeviceCredential& credential) {
  auto request = detail::authenticated_request(client, credential, http::Method::Post,
                                               "api/v1/devices/self/heartbeat");
  if (!request) {
    return unexpected(request.error());
  }
  auto response = client.send(*request);
  if (!response) {
    return unexpected(response.error());
  }
  if (!detail::is_success(response->status())) {
    return unexpected(http_status_error(*response));
  }
  return {};
}

expected<std::vector<PresenceItem>, ApiError> fetch_presence(const DeviceClient& client,
                                                             const DeviceCredential& credential,
                                                             std::span<const std::string> codes) {
  std::vector<std::string_view> selected;
  for (const std::string& code : codes) {
    if (selected.size() == kMaxPresenceCodes) {
      break;
    }
    if (is_connection_code(code)) {
      selected.push_back(code);
    }
  }
  auto request = detail::authenticated_request(client, credential, http::Method::Post,
                                               "api/v1/devices/presence");
  if (!request) {
    return unexpected(request.error());
  }
  json::SortedObject body;
  body.add_with("ids", [&](json::Writer& w) {
    w.begin_array();
    for (const auto code : selected) {
      w.value(code);
    }
    w.end_array();
  });
  request->with_json_body(body);
  auto reply = client.call_for_document(*request, presence_reader());
  if (!reply) {
    return unexpected(reply.error());
  }
  std::vector<PresenceItem> out;
  for (PresenceItem& item : reply->devices) {
    if (!is_connection_code(item.id) ||
        std::find(selected.begin(), selected.end(), item.id) == selected.end()) {
      continue;
    }
    if (item.state != "online" && item.state != "offline") {
      item.state = "unknown";
    }
    item.name = cleaned(item.name);
    item.alias = cleaned(item.alias);
    item.group = cleaned(item.group);
    if (!is_valid_id(item.wake_device)) {
      item.wake_device.clear();
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace ostrel::device_client
