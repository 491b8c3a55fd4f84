/*
 * Decides what the options menu of a saved computer offers, without drawing anything.
 * device_menu_entries() pairs each label with the command to queue, and latest_known_row() links
 * the row's code to the known device whose key blocking works with.
 */
#include "ostrel/client_ui/pages/supporter/device_menu.hpp"

#include <algorithm>

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::supporter {

namespace {

// Translates the label here, so callers pass the source text.
DeviceMenuEntry entry(Icon icon, std::string_view label, ViewerCommand command) {
  return DeviceMenuEntry{icon, std::string(i18n::tr(label)), std::move(command)};
}

}  // namespace

// Several known rows can carry one code; the one seen last wins, and on a tie the later in the
// list: times 5, 9, 9 give the third. Rows without a code are skipped. The pointer leads into
// known, and is null without a match.
const local_stores::KnownDeviceRow* latest_known_row(
    std::string_view code, const std::vector<local_stores::KnownDeviceRow>& known) {
  const local_stores::KnownDeviceRow* latest = nullptr;
  for (const auto& row : known) {
    if (row.code && *row.code == code && (!latest || row.last_seen >= latest->last_seen)) {
      latest = &row;
    }
  }
  return latest;
}

std::vector<DeviceMenuEntry> device_menu_entries(
    const DeviceMenuRow& row, const std::vector<local_stores::KnownDeviceRow>& known,
    const std::vector<local_stores::BlockedDeviceRow>& blocked) {
  std::vector<DeviceMenuEntry> out;
  out.push_back(entry(icons::tag, "Takma ad ver", viewer::EditPeerLabel{row.code, false}));
  out.push_back(entry(icons::building, "Şirkete ekle", viewer::EditPeerLabel{row.code, true}));
  if (row.is_favourite) {
    out.push_back(entry(icons::star, "Favorilerden çıkar",
                        viewer::SaveFavorite{row.code, std::nullopt, true}));
  } else {
    // An empty name is sent as no name at all.
    std::optional<std::string> name;
    if (!row.name.empty()) {
      name = row.name;
    }
    out.push_back(
        entry(icons::star_fill, "Favorilere ekle", viewer::SaveFavorite{row.code, name, false}));
  }
  if (row.in_recents) {
    out.push_back(entry(icons::x, "Son bağlantılardan kaldır", viewer::ForgetRecentPeer{row.code}));
  }
  const auto* known_row = latest_known_row(row.code, known);
  // Blocking goes by key, not by code, so a computer without a known key gets neither entry.
  if (known_row && known_row->block_key) {
    const auto& key = *known_row->block_key;
    const bool is_blocked =
        std::any_of(blocked.begin(), blocked.end(), [&](const auto& b) { return b.key == key; });
    if (is_blocked) {
      out.push_back(
          entry(icons::check, "Engeli kaldır", viewer::Agent{action::UnblockDevice{key}}));
    } else {
      out.push_back(entry(icons::ban, "Bu Cihazı Engelle",
                          viewer::Agent{action::BlockDevice{key, known_row->name, std::nullopt}}));
    }
  }
  return out;
}

}  // namespace ostrel::client_ui::supporter
