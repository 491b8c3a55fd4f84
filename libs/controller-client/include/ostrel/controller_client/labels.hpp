#pragma once

// Device labels and groups ("Şirket"): the account's aliases and groups of
// the computers it supports, read at once and changed one computer at a time.

#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/controller_client/client.hpp"

namespace ostrel::controller_client {

// Most characters an alias or group name keeps.
inline constexpr std::size_t kLabelTextLimit = 64;

struct DeviceLabel {
  std::string device;      // as received
  std::string code;        // a valid connection code or empty
  std::string alias;       // cleaned
  std::string group_name;  // cleaned
  friend bool operator==(const DeviceLabel&, const DeviceLabel&) = default;
};

struct DeviceLabelSet {
  std::vector<std::string> groups;  // cleaned, non-empty names
  std::vector<DeviceLabel> devices;
  friend bool operator==(const DeviceLabelSet&, const DeviceLabelSet&) = default;
};

// The labels reply as read (before cleaning).
struct LabelsReply {
  struct Group {
    std::string name;
  };
  std::vector<Group> groups;
  std::vector<DeviceLabel> devices;
};
const base::json::Reader<LabelsReply>& labels_reply_reader();
// The cleaning of get_labels.
DeviceLabelSet clean_labels(LabelsReply reply);

// Drops control, zero-width, direction-control characters and U+FEFF,
// keeps the first 64 characters that remain, trims white space at both ends.
std::string sanitize_label_text(std::string_view text);

expected<DeviceLabelSet, ApiError> get_labels(const ControllerClient& client);
expected<void, ApiError> set_device_alias(const ControllerClient& client, std::string_view code,
                                          std::string_view alias);
expected<void, ApiError> set_device_group(const ControllerClient& client, std::string_view code,
                                          std::string_view group_name);
// Sends a labels change about a code (InvalidResponse, nothing sent, when
// the code is no connection code); the reply must be one JSON value.
expected<void, ApiError> post_labels(const ControllerClient& client,
                                     const base::json::SortedObject& body, std::string_view code);

}  // namespace ostrel::controller_client
