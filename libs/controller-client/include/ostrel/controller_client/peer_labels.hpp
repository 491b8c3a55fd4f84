#pragma once

// The process-wide published device labels of the signed-in account, as the
// GUI shell reads them: replaced as a whole by the viewer worker, read by
// any thread as a shared snapshot.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/controller_client/labels.hpp"

namespace ostrel::controller_client {

struct PeerLabels {
  std::vector<DeviceLabel> devices;
  std::vector<std::string> groups;
  bool loaded = false;
};

// Replaces the published set.
void peer_labels_publish(PeerLabels labels);
// Removes the published set.
void peer_labels_clear();
// The current set, or an empty one whose loaded flag is false.
std::shared_ptr<const PeerLabels> peer_labels_snapshot();

// The alias (peer_alias) or group name (peer_company) of the first device
// entry with that code, trimmed; none for an empty code, no entry, or an
// empty trimmed text.
std::optional<std::string> peer_alias(const PeerLabels& labels, std::string_view code);
std::optional<std::string> peer_company(const PeerLabels& labels, std::string_view code);

}  // namespace ostrel::controller_client
