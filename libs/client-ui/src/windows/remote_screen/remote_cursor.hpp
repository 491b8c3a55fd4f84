#pragma once

// The remote computer's pointer over the picture: its shape as the texture
// "remote-cursor" (made again only for a new shape), drawn at the remote
// position, or in place of the local pointer while that moves over the
// picture.

#include <optional>

#include "ostrel/client_ui/app_backend.hpp"
#include "remote_screen_state.hpp"

namespace ostrel::ui {
class Context;
class Painter;
}  // namespace ostrel::ui

namespace ostrel::client_ui::remote_screen {

// How long the local pointer must rest before the remote one shows apart
// from it.
inline constexpr double kPointerRestSeconds = 0.3;

// The drawn rectangle of the shape with its hotspot at `at` (points).
ui::Rect cursor_rect(const RemoteCursor& cursor, ui::Pos2 at);

void draw_remote_cursor(RemoteScreenState& state, ui::Context& ctx, const ui::Painter& painter,
                        const std::optional<RemoteCursor>& cursor, ui::Rect picture,
                        ui::Rect visible_area, std::optional<ui::Rect> excluded,
                        bool input_enabled);

}  // namespace ostrel::client_ui::remote_screen
