#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/ui/ui.hpp"

// The navigation rail's entries and the rail body that lays them out. The
// rail gets plain values (what each entry shows, the chat and transfer
// sessions' counts) and answers with the key of the entry clicked.
namespace ostrel::client_ui {

// The rail's answer when nothing was clicked.
inline constexpr std::uint8_t kNoRailClick = 8;

struct RailItem {
  Icon icon = icons::settings;
  // Shown under the icon; already translated.
  std::string title;
  // The hover text; already translated.
  std::string subtitle;
  std::uint64_t badge = 0;
  std::uint8_t key = kNoRailClick;
};

// A session of the transfer list as the rail sees it.
struct RailTransferSession {
  std::uint64_t running = 0;
  bool files_off = false;
};

struct NavRailModel {
  RailItem first;
  // The unread messages of each chat session.
  std::vector<std::uint64_t> chat_unread;
  std::vector<RailTransferSession> transfers;
  std::vector<RailItem> further;
  RailItem bottom;
  // Drawn instead of the bottom entry's icon (the account's initials).
  std::optional<std::string> bottom_initials;
  std::uint8_t chat_key = 2;
  std::uint8_t file_key = 3;
  std::uint8_t current = 1;
};

// What the chat or file entry shows: the subtitle as a source text (looked
// up when drawn), the badge and the two states.
struct RailPaneEntry {
  std::string_view subtitle;
  std::uint64_t badge = 0;
  bool enabled = false;
  bool selected = false;
  friend bool operator==(const RailPaneEntry&, const RailPaneEntry&) = default;
};
RailPaneEntry chat_rail_entry(const NavRailModel& model);
RailPaneEntry file_rail_entry(const NavRailModel& model);

// One entry: 64 x 50 with its label under the icon (48 x 48 without);
// clickable only when enabled; the badge at the icon's upper right for a
// count above 0 ("9+" from 10 on), in the badge colour.
ui::Response draw_nav_rail(ui::Ui& ui, Icon icon, std::optional<std::string_view> avatar,
                           std::string_view label, std::string_view hover_text, std::uint64_t count,
                           bool selected, bool enabled, bool labelled, ui::Color32 badge_color);

// The rail's entries top to bottom, centred, the bottom entry at the bottom
// edge; the key of the entry clicked (the last drawn when several are), or
// kNoRailClick.
std::uint8_t nav_rail_body(ui::Ui& ui, const NavRailModel& model);

}  // namespace ostrel::client_ui
