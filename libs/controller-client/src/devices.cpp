#include "ostrel/controller_client/devices.hpp"

#include "link.hpp"

namespace ostrel::controller_client {

namespace json = base::json;

namespace {

constexpr std::size_t kWakeBodyLimit = 256;
constexpr std::string_view kRouteMissing = "404 page not found";

bool is_ascii_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

const json::Reader<DevicePage>& device_page_reader() {
  static const auto device =
      json::object<RemoteDevice>(json::UnknownMembers::Skip, json::member("id", &RemoteDevice::id),
                                 json::member_or("name", &RemoteDevice::name, std::string()),
                                 json::member_or("online", &RemoteDevice::online, false));
  static const auto r = json::object<DevicePage>(
      json::UnknownMembers::Skip,
      json::optional_member("devices", &DevicePage::devices, json::array_of(device)),
      json::member_or("next_cursor", &DevicePage::next_cursor, std::string()));
  return r;
}

expected<std::vector<RemoteDevice>, ApiError> list_devices_page(const ControllerClient& client) {
  std::vector<RemoteDevice> all;
  std::string cursor;
  for (int request_count = 1;; ++request_count) {
    std::string path = "api/v1/devices";
    if (request_count > 1) {
      if (!link::is_valid_id(cursor)) {
        return make_unexpected(invalid_response_error());
      }
      path += "?after=";
      path += cursor;
    }
    auto request = api_get_no_store(client, path);
    if (!request) {
      return make_unexpected(request.error());
    }
    auto response = send_request(client, *request);
    if (!response) {
      return make_unexpected(response.error());
    }
    auto page = read_json_reply(*response, device_page_reader());
    if (!page) {
      return make_unexpected(page.error());
    }
    if (page->devices) {
      for (auto& d : *page->devices) {
        if (!link::is_valid_id(d.id)) {
          return make_unexpected(invalid_response_error());
        }
        all.push_back(std::move(d));
      }
    }
    if (page->next_cursor.empty() || request_count == kMaxDevicePages) {
      return all;
    }
    cursor = std::move(page->next_cursor);
  }
}

WakeOutcome wake_outcome_of_404(std::string_view body) {
  body = body.substr(0, kWakeBodyLimit);
  while (!body.empty() && is_ascii_space(body.front())) {
    body.remove_prefix(1);
  }
  while (!body.empty() && is_ascii_space(body.back())) {
    body.remove_suffix(1);
  }
  return body.starts_with(kRouteMissing) ? WakeOutcome::Unsupported : WakeOutcome::NotFound;
}

expected<WakeOutcome, ApiError> request_device_wake(const ControllerClient& client,
                                                    std::string_view device_id) {
  if (!link::is_valid_id(device_id)) {
    return make_unexpected(invalid_response_error());
  }
  std::string path = "api/v1/devices/";
  path += device_id;
  path += "/wake";
  auto response = api_post_json(client, path, "{}");
  if (!response) {
    return make_unexpected(response.error());
  }
  const int status = response->status();
  if (status >= 200 && status <= 299) {
    return WakeOutcome::Sent;
  }
  switch (status) {
    case 409:
      return WakeOutcome::NoRelay;
    case 412:
      return WakeOutcome::NoAddress;
    case 405:
      return WakeOutcome::Unsupported;
    case 404: {
      // Only the first 256 bytes count, however long the body is; a read
      // that breaks off counts as the bytes read so far.
      const auto head = response->read_body_prefix(kWakeBodyLimit);
      return wake_outcome_of_404(head.bytes);
    }
    default:
      return make_unexpected(http_error(static_cast<std::uint16_t>(status)));
  }
}

}  // namespace ostrel::controller_client
