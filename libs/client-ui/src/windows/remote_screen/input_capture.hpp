#pragma once

// The window's own input turned into the session's input events: pointer
// moves, buttons and the wheel at positions mapped onto the remote screen,
// keys and typed characters through the key mapper, pasted text, and
// release-all when the window loses the focus. Everything goes straight to
// AppBackend::send_input in the order the toolkit delivered it.

#include <cstdint>
#include <optional>
#include <span>

#include "ostrel/client_ui/app_backend.hpp"
#include "remote_screen_state.hpp"

namespace ostrel::ui {
class Context;
}

namespace ostrel::client_ui::remote_screen {

// One frame's capture. picture: where the picture is drawn; visible_area:
// the part of the window below the top bar; panel: a side panel or menu
// over the picture (no presses there, and no keys while it is open);
// events: this frame's events of the window, in order.
void capture_remote_input(RemoteScreenState& state, ui::Context& ctx,
                          std::span<const ui::Event> events, ui::Rect picture,
                          ui::Rect visible_area, std::optional<ui::Rect> panel, AppBackend& backend,
                          std::uint64_t session);

// Whether an event is the keyboard's (keys, typed text, clipboard chords).
bool is_keyboard_event(const ui::Event& event);

// Sends release-all and forgets every held button and key.
void release_all(RemoteScreenState& state, AppBackend& backend, std::uint64_t session);

}  // namespace ostrel::client_ui::remote_screen
