#include "ostrel/controller_client/peer_labels.hpp"

#include <mutex>
#include <shared_mutex>

#include "text.hpp"

namespace ostrel::controller_client {

namespace {

std::shared_mutex& labels_mutex() {
  static std::shared_mutex m;
  return m;
}
std::shared_ptr<const PeerLabels>& labels_slot() {
  static std::shared_ptr<const PeerLabels> slot;
  return slot;
}

std::optional<std::string> trimmed_field(const PeerLabels& labels, std::string_view code,
                                         std::string DeviceLabel::*field) {
  if (code.empty()) {
    return std::nullopt;
  }
  for (const auto& d : labels.devices) {
    if (d.code == code) {
      std::vector<char32_t> cps = decode_utf8(d.*field);
      std::size_t b = 0;
      std::size_t e = cps.size();
      while (b < e && is_unicode_white_space(cps[b])) {
        ++b;
      }
      while (e > b && is_unicode_white_space(cps[e - 1])) {
        --e;
      }
      if (b == e) {
        return std::nullopt;
      }
      std::string out;
      for (std::size_t i = b; i < e; ++i) {
        append_utf8(out, cps[i]);
      }
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

void peer_labels_publish(PeerLabels labels) {
  auto next = std::make_shared<const PeerLabels>(std::move(labels));
  std::unique_lock lock(labels_mutex());
  labels_slot() = std::move(next);
}

void peer_labels_clear() {
  std::unique_lock lock(labels_mutex());
  labels_slot().reset();
}

std::shared_ptr<const PeerLabels> peer_labels_snapshot() {
  {
    std::shared_lock lock(labels_mutex());
    if (labels_slot()) {
      return labels_slot();
    }
  }
  return std::make_shared<const PeerLabels>();
}

std::optional<std::string> peer_alias(const PeerLabels& labels, std::string_view code) {
  return trimmed_field(labels, code, &DeviceLabel::alias);
}

std::optional<std::string> peer_company(const PeerLabels& labels, std::string_view code) {
  return trimmed_field(labels, code, &DeviceLabel::group_name);
}

}  // namespace ostrel::controller_client
