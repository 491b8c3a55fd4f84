#pragma once

// The remote-screen window's input rules that need no window: the toolkit's
// keys and typed text turned into key events of the 105-key table, the
// clipboard shortcuts the toolkit swallows rebuilt as keys, the wheel's
// steps, picture positions, and the held keys a missed key-up leaves behind.
// The events produced are the input channel's own (`InputEvent`).

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/input-protocol/input_event.hpp"
#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/input.hpp"

namespace ostrel::client_ui::remote_screen {

using RemoteInputEvent = input_protocol::InputEvent;

// The 105-key table's name of a toolkit key; none for keys without a
// physical position (plus, colon, ...), the clipboard keys and F13 and up.
std::optional<std::string_view> key_code_name(ui::Key key);

enum class ClipboardChord : std::uint8_t { None, Copy, Cut, Paste };

// The key names a chord is typed with, by whether shift is held.
std::vector<std::string_view> clipboard_chord_keys(ClipboardChord chord, bool shift);

// Lives for one frame: a key press is held back until it is known whether a
// typed character follows it in the same frame, and a clipboard chord until
// the next event or the end of the frame. It starts from the modifiers the
// window holds when the frame begins (a Shift pressed in an earlier frame
// still chooses Insert for a paste), and each key event brings its own.
class KeyMapper {
 public:
  KeyMapper() = default;
  explicit KeyMapper(ui::Modifiers held) : last_modifiers_(held) {}
  void map_event(const ui::Event& event, bool text_mode, std::vector<RemoteInputEvent>& out);
  void flush_pending_key(bool text_mode, std::vector<RemoteInputEvent>& out);
  void emit_clipboard_chord(std::vector<RemoteInputEvent>& out);

 private:
  struct PendingKey {
    std::uint8_t code = 0;
    ui::Modifiers modifiers;
  };
  void map_text(std::string_view text, std::vector<RemoteInputEvent>& out);
  void map_key(const ui::event::KeyEvent& key, bool text_mode, std::vector<RemoteInputEvent>& out);

  ui::Modifiers last_modifiers_;
  std::optional<PendingKey> pending_key_;
  ClipboardChord pending_chord_ = ClipboardChord::None;
};

// A key sent as pressed and not yet released, with its press time in
// seconds of the toolkit's clock.
struct HeldKey {
  std::uint8_t code = 0;
  double pressed_at = 0.0;
  friend bool operator==(const HeldKey&, const HeldKey&) = default;
};

// The held-key bookkeeping of an event about to be sent: a release removes
// its key, a press or typed character adds it once.
void note_sent_key(const RemoteInputEvent& event, double now, std::vector<HeldKey>& held);

// How long a held Alt, Shift or Ctrl may go without the toolkit reporting its
// modifier before its release is sent anyway (a key-up lost to a focus
// change).
inline constexpr double kStaleModifierSeconds = 0.25;

// Releases held Alt, Shift and Ctrl keys pressed at least 0.25 s ago whose
// modifier is no longer down, and drops them from the held list. Meta keys
// are left alone.
std::vector<RemoteInputEvent> release_stale_modifiers(std::vector<HeldKey>& held, double now,
                                                      ui::Modifiers current);

// One wheel event of the toolkit as wheel steps for the host: points count
// 1, lines 40 and pages 800, the sign turned, each axis clamped to +-2400;
// none when both axes are 0.
std::optional<input_protocol::Wheel> wheel_steps(ui::WheelUnit unit, ui::Vec2 delta);

// A position as fractions of the picture rectangle, 0..65535 on both axes
// (outside positions are clamped to the edges).
std::pair<std::uint16_t, std::uint16_t> picture_position(ui::Pos2 pos, ui::Rect picture);

}  // namespace ostrel::client_ui::remote_screen
