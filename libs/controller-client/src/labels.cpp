#include "ostrel/controller_client/labels.hpp"

#include "ostrel/controller_client/book.hpp"
#include "reply.hpp"
#include "text.hpp"

namespace ostrel::controller_client {

namespace json = base::json;

namespace {

bool is_dropped_label_char(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string sanitize_label_text(std::string_view text) {
  std::vector<char32_t> kept;
  for (char32_t c : decode_utf8(text)) {
    if (is_dropped_label_char(c)) {
      continue;
    }
    if (kept.size() == kLabelTextLimit) {
      break;
    }
    kept.push_back(c);
  }
  std::size_t b = 0;
  std::size_t e = kept.size();
  while (b < e && is_unicode_white_space(kept[b])) {
    ++b;
  }
  while (e > b && is_unicode_white_space(kept[e - 1])) {
    --e;
  }
  std::string out;
  for (std::size_t i = b; i < e; ++i) {
    append_utf8(out, kept[i]);
  }
  return out;
}

const json::Reader<LabelsReply>& labels_reply_reader() {
  static const auto group = json::object<LabelsReply::Group>(
      json::UnknownMembers::Skip,
      json::member_or("name", &LabelsReply::Group::name, std::string()));
  static const auto device = json::object<DeviceLabel>(
      json::UnknownMembers::Skip, json::member_or("device", &DeviceLabel::device, std::string()),
      json::member_or("code", &DeviceLabel::code, std::string()),
      json::member_or("alias", &DeviceLabel::alias, std::string()),
      json::member_or("group_name", &DeviceLabel::group_name, std::string()));
  static const auto r = json::object<LabelsReply>(
      json::UnknownMembers::Skip,
      json::member_or("groups", &LabelsReply::groups, std::vector<LabelsReply::Group>{},
                      json::array_of(group)),
      json::member_or("devices", &LabelsReply::devices, std::vector<DeviceLabel>{},
                      json::array_of(device)));
  return r;
}

DeviceLabelSet clean_labels(LabelsReply reply) {
  DeviceLabelSet set;
  for (const auto& g : reply.groups) {
    std::string name = sanitize_label_text(g.name);
    if (!name.empty()) {
      set.groups.push_back(std::move(name));
    }
  }
  for (auto& d : reply.devices) {
    if (!is_connection_code(d.code)) {
      d.code.clear();
    }
    d.alias = sanitize_label_text(d.alias);
    d.group_name = sanitize_label_text(d.group_name);
    set.devices.push_back(std::move(d));
  }
  return set;
}

expected<DeviceLabelSet, ApiError> get_labels(const ControllerClient& client) {
  auto reply = get_json_reply(client, "api/v1/zelkor-labels", labels_reply_reader());
  if (!reply) {
    return make_unexpected(reply.error());
  }
  return clean_labels(std::move(*reply));
}

expected<void, ApiError> post_labels(const ControllerClient& client, const json::SortedObject& body,
                                     std::string_view code) {
  if (!is_connection_code(code)) {
    return make_unexpected(invalid_response_error());
  }
  auto bytes = post_for_reply_text(client, "api/v1/zelkor-labels", body);
  if (!bytes) {
    return make_unexpected(bytes.error());
  }
  if (!json::validate(*bytes)) {
    return make_unexpected(invalid_response_error());
  }
  return {};
}

expected<void, ApiError> set_device_alias(const ControllerClient& client, std::string_view code,
                                          std::string_view alias) {
  json::SortedObject body;
  body.add("action", "alias");
  body.add("alias", sanitize_label_text(alias));
  body.add("code", code);
  return post_labels(client, body, code);
}

expected<void, ApiError> set_device_group(const ControllerClient& client, std::string_view code,
                                          std::string_view group_name) {
  std::string name = sanitize_label_text(group_name);
  json::SortedObject body;
  body.add("action", "group");
  body.add("code", code);
  if (name.empty()) {
    body.add("group", "");
  } else {
    body.add("group_name", name);
  }
  return post_labels(client, body, code);
}

}  // namespace ostrel::controller_client
