#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/theme/appearance_rows.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/ui.hpp"

// The settings page: its heading, the tab strip and the cards of each tab.
// It draws from plain values of the frame's copies and appends requests.
namespace ostrel::client_ui {

enum class SettingsTab : std::uint8_t {
  General = 0,
  Access = 1,
  Unattended = 2,
  Devices = 3,
  Diagnostics = 4,
};
// The tab a stored byte shows: any value not listed is the general tab.
SettingsTab settings_tab_of(std::uint8_t byte);

// What the page shows, copied from the frame's state.
struct SettingsView {
  // The computer has a workspace (it is bound) and whether that workspace
  // is an account's (not the guests' workspace).
  bool has_workspace = false;
  bool in_account = false;
  bool host_session = false;
  // A remote supporter moves this computer's pointer now.
  bool remote_control = false;
  std::string device_id;
  // General.
  bool background = false;
  // Running in the notification area is possible (the tray is there).
  bool background_available = false;
  bool autostart = false;
  ThemeChoice theme = ThemeChoice::System;
  i18n::Language language = i18n::Language::System;
  // Access.
  bool accept_incoming = true;
  bool own_account = false;
  bool file_sharing = false;
  // Tabs' warnings.
  std::size_t grant_count = 0;
  bool grants_save_failed = false;
  bool trust_store_unreadable = false;
  // Diagnostics.
  std::string diagnostic_code;
  std::string version;
};

// What the page keeps between frames.
struct SettingsPageState {
  std::uint8_t tab = 0;
  double id_copied_until = 0.0;
  double code_copied_until = 0.0;
};

// The heading's three texts (source texts).
struct SettingsHeading {
  std::string_view caption;
  std::string_view title;
  std::string_view description;
  friend bool operator==(const SettingsHeading&, const SettingsHeading&) = default;
};
SettingsHeading settings_heading(bool has_workspace, bool host_session);

// One tab of the strip: id, translated label (the grants' count after
// "Otomatik İzinler" when there are any) and translated warning.
struct SettingsTabSpec {
  std::uint8_t id = 0;
  std::string label;
  std::optional<std::string> warning;
  friend bool operator==(const SettingsTabSpec&, const SettingsTabSpec&) = default;
};
std::vector<SettingsTabSpec> settings_tab_specs(const SettingsView& view);

// A text of 12 bytes or more without spaces in runs of four joined by
// spaces; any other text unchanged.
std::string group_long_code(std::string_view text);

void welcome_intro_ui(ui::Ui& ui, const SettingsView& view);
// The strip; a click makes the tab current (the byte changes in the frame).
void draw_settings_tabs(ui::Ui& ui, const SettingsView& view, std::uint8_t& tab);

// The page: heading, the tabs, the cards of the selected tab. `tab_body`, when given and it returns
// true, has drawn the selected tab's cards itself (the pages that draw from the frame's copies,
// such as the unattended users). `invite_entry`, when given, draws the invitation code's paste
// field in the account card of a computer outside an account.
void draw_settings_page(ui::Ui& ui, const SettingsView& view, SettingsPageState& state,
                        AppActions& actions,
                        const std::function<bool(ui::Ui&, SettingsTab)>& tab_body = {},
                        const std::function<void(ui::Ui&)>& invite_entry = {});

}  // namespace ostrel::client_ui
