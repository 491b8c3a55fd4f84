#include "ostrel/device_client/guest.hpp"

#include <cstdlib>

#include "call_steps.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/device_client/offer.hpp"

namespace ostrel::device_client {

namespace json = base::json;
namespace http = base::http;

namespace {

// Decodes one code point of valid UTF-8 at pos and advances pos.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  const int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  char32_t cp = b0 & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  }
  pos += extra + 1;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_invisible_format(char32_t c) {
  return c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

std::optional<std::string> sanitize_display_name(std::string_view text) {
  if (!json::is_valid_utf8(text)) {
    return std::nullopt;
  }
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size() && chars < kMaxDisplayNameChars) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (is_control(c) || is_invisible_format(c)) {
      continue;
    }
    if (pending_space) {
      out += ' ';
      ++chars;
      pending_space = false;
      if (chars == kMaxDisplayNameChars) {
        break;
      }
    }
    out.append(text.substr(start, pos - start));
    ++chars;
  }
  while (!out.empty() && out.back() == ' ') {
    out.pop_back();
  }
  if (out.empty()) {
    return std::nullopt;
  }
  return out;
}

std::string percent_encode_unreserved(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

const std::optional<std::string>& computer_name() {
  static const std::optional<std::string> name = []() -> std::optional<std::string> {
    const char* value = std::getenv("COMPUTERNAME");
    if (value == nullptr) {
      return std::nullopt;
    }
    return sanitize_display_name(value);
  }();
  return name;
}

std::optional<std::string> computer_name_header() {
  const auto& name = computer_name();
  if (!name) {
    return std::nullopt;
  }
  return percent_encode_unreserved(*name);
}

namespace {

struct GuestReply {
  std::string organization_id;
  std::string device_id;
};

struct CallerReply {
  std::string name;
  std::string key;
  std::string account;
};

void add_name_header(ApiRequest& request) {
  if (auto header = computer_name_header()) {
    request.with_header(std::string(kComputerNameHeader), std::move(*header));
  }
}

bool is_connection_code(std::string_view code) {
  if (code.size() != 9) {
    return false;
  }
  for (const char c : code) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

bool is_key_text(std::string_view key) {
  if (key.size() != 43) {
    return false;
  }
  for (const char c : key) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_')) {
      return false;
    }
  }
  return true;
}

}  // namespace

expected<local_stores::Binding, ApiError> register_guest_device(const DeviceClient& client,
                                                                const DeviceKey& key) {
  auto url = client.endpoint("api/v1/guest/device");
  if (!url) {
    return unexpected(url.error());
  }
  ApiRequest request(http::Method::Post, *url);
  add_name_header(request);
  json::SortedObject body;
  body.add("public_key", device_public_key_b64(key));
  request.with_json_body(body);
  static const json::Reader<GuestReply> reader = json::object<GuestReply>(
      json::UnknownMembers::Skip, json::member("organization_id", &GuestReply::organization_id),
      json::member("device_id", &GuestReply::device_id));
  auto reply = client.call_for_document(request, reader);
  if (!reply) {
    return unexpected(reply.error());
  }
  if (reply->organization_id != kGuestOrganizationId || !is_valid_id(reply->device_id)) {
    return unexpected(ApiError::invalid_response());
  }
  return local_stores::Binding{std::move(reply->organization_id), std::move(reply->device_id),
                               client.server_origin()};
}

expected<GuestCode, ApiError> request_guest_code(const DeviceClient& client,
                                                 const DeviceCredential& credential,
                                                 std::string_view version,
                                                 std::string_view previous) {
  auto request =
      detail::authenticated_request(client, credential, http::Method::Post, "api/v1/guest/code");
  if (!request) {
    return unexpected(request.error());
  }
  add_name_header(*request);
  json::SortedObject body;
  body.add("version", version);
  body.add("previous", previous);
  request->with_json_body(body);
  static const json::Reader<GuestCode> reader =
      json::object<GuestCode>(json::UnknownMembers::Skip, json::member("code", &GuestCode::code),
                              json::member("expires_at", &GuestCode::expires_at));
  auto code = client.call_for_document(*request, reader);
  if (!code) {
    return unexpected(code.error());
  }
  if (!is_connection_code(code->code)) {
    return unexpected(ApiError::invalid_response());
  }
  return std::move(*code);
}

expected<GuestCode, ApiError> request_guest_code_default(const DeviceClient& client,
                                                         const DeviceCredential& credential,
                                                         std::string_view version) {
  return request_guest_code(client, credential, version, "");
}

expected<GuestCaller, ApiError> get_guest_caller(const DeviceClient& client,
                                                 const DeviceCredential& credential,
                                                 std::string_view session_id) {
  if (!is_valid_id(session_id)) {
    return unexpected(ApiError::invalid_response());
  }
  std::string path = "api/v1/guest/caller?session=";
  path += session_id;
  auto request = detail::authenticated_request(client, credential, http::Method::Get, path);
  if (!request) {
    return unexpected(request.error());
  }
  auto response = client.send(*request);
  if (!response) {
    return unexpected(response.error());
  }
  if (response->status() == 404) {
    return GuestCaller{};
  }
  if (!detail::is_success(response->status())) {
    return unexpected(http_status_error(*response));
  }
  auto body = read_reply_body(*response, kReplyBodyLimit);
  if (!body) {
    return unexpected(body.error());
  }
  static const json::Reader<CallerReply> reader = json::object<CallerReply>(
      json::UnknownMembers::Skip, json::member("name", &CallerReply::name),
      json::member_or("key", &CallerReply::key, std::string()),
      json::member_or("account", &CallerReply::account, std::string()));
  auto reply = read_reply_document(*body, reader);
  if (!reply) {
    return unexpected(reply.error());
  }
  GuestCaller caller;
  caller.name = sanitize_display_name(reply->name);
  if (is_key_text(reply->key)) {
    caller.key = std::move(reply->key);
  }
  if (is_valid_id(reply->account)) {
    caller.account = std::move(reply->account);
  }
  return caller;
}

expected<void, ApiError> claim_guest_code(const DeviceClient& client,
                                          const DeviceCredential& credential,
                                          std::string_view ticket) {
  if (ticket.size() != kGuestTicketBytes || !ticket.starts_with(build::guest_ticket_prefix)) {
    return unexpected(ApiError::invalid_response());
  }
  auto request =
      detail::authenticated_request(client, credential, http::Method::Post, "api/v1/guest/claim");
  if (!request) {
    return unexpected(request.error());
  }
  json::SortedObject body;
  body.add("ticket", ticket);
  request->with_json_body(body);
  auto response = client.send(*request);
  if (!response) {
    return unexpected(response.error());
  }
  if (!detail::is_success(response->status())) {
    return unexpected(http_status_error(*response));
  }
  return {};
}

}  // namespace ostrel::device_client
