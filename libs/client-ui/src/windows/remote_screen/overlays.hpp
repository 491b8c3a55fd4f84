#pragma once

// What lies over the picture: the column of popups at its top (the restart
// dialog or the note that a Mac cannot be restarted, the restart's status,
// the host's print offer and the print step's line) and the toasts they use.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/geometry.hpp"
#include "remote_screen_state.hpp"

namespace ostrel::ui {
class Context;
class Painter;
class Ui;
}  // namespace ostrel::ui

namespace ostrel::client_ui::remote_screen {

// A toast centred between left and right with its top at `top`; its
// bottom edge.
float status_toast(const ui::Painter& painter, float left, float right, float top,
                   std::string_view text, ui::Color32 outline);

// A toast at the top of the picture area (or from `top` down, below the
// popup column) outlined in the warning colour: the window's warnings about
// the remote computer.
void top_toast(ui::Ui& ui, ui::Rect area, std::string_view text,
               std::optional<float> top = std::nullopt);

// The picture area dimmed under the note that the remote computer shows its
// lock screen or a secure desktop.
void lock_notice(ui::Ui& ui, ui::Rect area);

// The popup column over the picture area (toasts painted with `painter`);
// the restart and print answers go to `commands` for the session. Where the
// column ends: the top of what goes below it.
float extras_overlays(RemoteScreenState& state, ui::Context& ctx, const ui::Painter& painter,
                      ui::Rect area, const std::optional<PowerPrintView>& power,
                      std::uint64_t session, ViewerCommands& commands);

}  // namespace ostrel::client_ui::remote_screen
