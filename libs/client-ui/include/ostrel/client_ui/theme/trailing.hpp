#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/ui_action.hpp"
#include "ostrel/ui/ui.hpp"

// The controls at the right end of section headers and settings rows. None
// acts by itself: each appends a request to the list it is given or sets a
// flag of its caller, and restores the spacing in force before it.
namespace ostrel::client_ui {

// Section headers.
// "Yeniden Başlat": appends RestartApplication.
void restart_now_button(ui::Ui& ui, AppActions& actions);
// The refresh icon button "Yenile": appends RefreshConnections.
void refresh_connections_button(ui::Ui& ui, AccountRequests& requests);
// "Giriş yap": sets the caller's sign-in flag.
void journal_sign_in_button(ui::Ui& ui, bool& sign_in);
// "Ekle": appends AddThisComputer (no value), then sets the busy flag.
void add_this_computer_button(ui::Ui& ui, bool enabled, AccountRequests& requests, bool& busy);
// The "Ekli" pill.
void linked_pill(ui::Ui& ui);
// The number of entries as a pill, then an info icon with the explanation.
void device_count_controls(ui::Ui& ui, std::size_t count, std::string_view explanation);
// "Güvenlik" (when the origin leaves an address, appends OpenWebLink with
// the web panel's security page) and "Çıkış yap" (appends SignOut).
void security_page(ui::Ui& ui, std::string_view server_origin, AccountRequests& requests);
// The web panel address of a page: the origin trimmed of white space and of
// every trailing "/", then "/?" and the query; none when no origin is left.
std::optional<std::string> web_panel_link(std::string_view server_origin, std::string_view query);

// Settings rows.
// A 40 x 24 switch named by its row's label; each change appends the action
// `make` builds from the value shown after it. The hover text, when given,
// shows while the pointer is over the switch.
void setting_switch(ui::Ui& ui, std::string_view label, bool& value, bool enabled,
                    const std::function<AppAction(bool)>& make, AppActions& actions,
                    std::optional<std::string_view> hover = std::nullopt);
// "Klasörü aç": appends OpenShareFolder.
void open_share_folder_button(ui::Ui& ui, AppActions& actions);
// "v" and the version in monospace 13, `text_secondary`.
void version_label(ui::Ui& ui, std::string_view version);
// The copy button and the code; a click copies it and keeps it shown as
// copied until 1.5 seconds of input time later.
void diagnostic_code_button(ui::Ui& ui, std::string_view code, double& copied_until);

enum class PermissionState : std::uint8_t { NotGranted = 0, Granted = 1, NotRequired = 2 };
void permission_chip(ui::Ui& ui, PermissionState state, bool optional,
                     const std::optional<AppAction>& grant, AppActions& actions);

// The colour a count badge is painted in: in the dark palette the accent
// becomes the accent fill, the danger colour the badge fill, any other
// colour 30 % darker.
ui::Color32 count_badge_color(ui::Color32 color, bool dark);
// The badge's rectangle for a text width: 17 high, max(text + 9, 17) wide,
// centred 3 points left of and below the button's top-right corner.
ui::Rect count_badge_rect(ui::Rect button, float text_width);
// The unread counter on a button's top-right corner; nothing for 0.
void count_badge(ui::Ui& ui, const ui::Response& button, std::uint64_t count, ui::Color32 color);

}  // namespace ostrel::client_ui
