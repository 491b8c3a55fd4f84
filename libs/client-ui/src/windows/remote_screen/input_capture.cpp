#include "input_capture.hpp"

#include <algorithm>
#include <variant>

#include "ostrel/input-protocol/key_table.hpp"
#include "ostrel/ui/context.hpp"

namespace ostrel::client_ui::remote_screen {

namespace ip = input_protocol;

namespace {

bool inside(ui::Rect r, ui::Pos2 p) {
  return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
}

ui::Pos2 clamp_into(ui::Rect r, ui::Pos2 p) {
  return {std::clamp(p.x, r.min.x, r.max.x), std::clamp(p.y, r.min.y, r.max.y)};
}

// The release of a key the host holds (the key mapper sends releases at
// once).
bool releases_held_key(const RemoteScreenState& state, const ui::Event& event) {
  const auto* key = std::get_if<ui::event::KeyEvent>(&event);
  if (key == nullptr || key->pressed) {
    return false;
  }
  const auto name = key_code_name(key->physical_key.value_or(key->key));
  const auto code = name ? input_protocol::key_name_index(*name) : std::nullopt;
  return code && std::any_of(state.held_keys.begin(), state.held_keys.end(),
                             [&](const HeldKey& h) { return h.code == *code; });
}

}  // namespace

void release_all(RemoteScreenState& state, AppBackend& backend, std::uint64_t session) {
  backend.send_input(session, ip::ReleaseAll{});
  state.held_buttons.clear();
  state.held_keys.clear();
}

bool is_keyboard_event(const ui::Event& event) {
  return std::holds_alternative<ui::event::Copy>(event) ||
         std::holds_alternative<ui::event::Cut>(event) ||
         std::holds_alternative<ui::event::Paste>(event) ||
         std::holds_alternative<ui::event::Text>(event) ||
         std::holds_alternative<ui::event::KeyEvent>(event);
}

void capture_remote_input(RemoteScreenState& state, ui::Context& ctx,
                          std::span<const ui::Event> events, ui::Rect picture,
                          ui::Rect visible_area, std::optional<ui::Rect> panel, AppBackend& backend,
                          std::uint64_t session) {
  const ui::InputState& input = ctx.input();
  const double now = input.time;
  const bool focused = input.focused;
  const bool text_mode = backend.text_input(session);
  backend.set_window_focus(session, focused);

  if (std::exchange(state.release_all_requested, false)) {
    release_all(state, backend, session);
  }
  const bool empty = !(picture.width() > 0.0f) || !(picture.height() > 0.0f);
  auto over_picture = [&](ui::Pos2 p) {
    if (!inside(visible_area, p) || !inside(picture, p) || (panel && inside(*panel, p))) {
      return false;
    }
    const auto layer = ctx.layer_id_at(p);
    return !layer || *layer == ui::LayerId::background();
  };
  auto send_mapped = [&] {
    for (const auto& event : state.scratch) {
      note_sent_key(event, now, state.held_keys);
      backend.send_input(session, event);
    }
    state.scratch.clear();
  };

  // A panel that takes the keyboard lets go of the keys the host holds, as
  // a focus loss does: their releases would otherwise go to the panel and
  // the host would repeat them until they were pressed again.
  if (panel && !state.keys_to_panel && !state.held_keys.empty()) {
    release_all(state, backend, session);
  }
  state.keys_to_panel = panel.has_value();
  KeyMapper mapper(state.window_modifiers);
  state.scratch.clear();
  for (const ui::Event& event : events) {
    // While a panel has the keyboard its keys stay here, except the release
    // of a key the host still holds.
    if (!(panel && is_keyboard_event(event)) || releases_held_key(state, event)) {
      mapper.map_event(event, text_mode, state.scratch);
      send_mapped();
    }
    if (const auto* moved = std::get_if<ui::event::PointerMoved>(&event)) {
      if (!empty && over_picture(moved->pos)) {
        const auto [x, y] = picture_position(moved->pos, picture);
        backend.send_input(session, ip::PointerMove{x, y});
      }
    } else if (const auto* button = std::get_if<ui::event::PointerButtonEvent>(&event)) {
      const auto code = static_cast<std::uint8_t>(button->button);
      const bool held = std::find(state.held_buttons.begin(), state.held_buttons.end(), code) !=
                        state.held_buttons.end();
      std::optional<ui::Pos2> at;
      if (button->pressed) {
        if (!empty && over_picture(button->pos)) {
          at = button->pos;
        }
      } else if (held && !empty) {
        at = inside(picture, button->pos) ? button->pos : clamp_into(picture, button->pos);
      }
      if (!button->pressed && !held) {
        continue;
      }
      std::erase(state.held_buttons, code);
      if (!at) {
        continue;
      }
      if (button->pressed) {
        state.held_buttons.push_back(code);
      }
      const auto [x, y] = picture_position(*at, picture);
      backend.send_input(session, ip::PointerButton{code, button->pressed, x, y});
    } else if (const auto* wheel = std::get_if<ui::event::MouseWheel>(&event)) {
      if (!empty && input.latest_pos && over_picture(*input.latest_pos)) {
        if (auto steps = wheel_steps(wheel->unit, wheel->delta)) {
          backend.send_input(session, *steps);
        }
      }
    } else if (const auto* paste = std::get_if<ui::event::Paste>(&event)) {
      // The text goes first; the paste chord the mapper holds follows as keys.
      if (!panel) {
        backend.set_outgoing_clipboard(session, paste->text);
      }
    } else if (const auto* focus = std::get_if<ui::event::WindowFocused>(&event)) {
      if (!focus->focused && state.was_focused) {
        release_all(state, backend, session);
      }
      state.was_focused = focus->focused;
    }
  }
  mapper.flush_pending_key(text_mode, state.scratch);
  send_mapped();
  // A focus loss the events did not carry.
  if (!focused && state.was_focused) {
    release_all(state, backend, session);
  }
  state.was_focused = focused;
  for (const auto& release : release_stale_modifiers(state.held_keys, now, input.modifiers)) {
    backend.send_input(session, release);
  }
}

}  // namespace ostrel::client_ui::remote_screen
