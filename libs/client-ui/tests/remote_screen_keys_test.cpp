// The remote-screen window's key mapping, held keys, wheel and positions, as
// tables of toolkit events and the input events they give.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/client_ui/windows/remote_screen/key_mapper.hpp"
#include "ostrel/input-protocol/key_table.hpp"

namespace rs = ostrel::client_ui::remote_screen;
namespace ip = ostrel::input_protocol;
namespace ui = ostrel::ui;

namespace {

// A name the key table lacks makes value() throw, so a misspelt key ends the test instead of being
// compared as some other key.
std::uint8_t code(std::string_view name) {
  return ip::key_name_index(name).value();
}

// The event carries the key's index in the protocol's table, never a character, so an expected
// list built from it is independent of the keyboard layout.
ip::KeyEvent down(std::string_view name) {
  return {.pressed = true, .key = code(name)};
}
ip::KeyEvent up(std::string_view name) {
  return {.pressed = false, .key = code(name)};
}
// The press of a key that gave a character: the position and the Unicode code point travel
// together. It has no pressed flag, and the matching release is a plain up() of the same key.
ip::TextEvent typed(std::string_view name, std::uint32_t ch) {
  return {.key = code(name), .character = ch};
}

// One letter for each modifier, in any order: c, a, s, m. Ctrl sets `command` along with `ctrl`,
// while m sets `mac_cmd` alone, so a case can tell the two apart. AltGr is written "ca", as Ctrl
// and Alt reported together.
ui::Modifiers mods(std::string_view which) {
  ui::Modifiers m;
  m.ctrl = m.command = which.find('c') != std::string_view::npos;
  m.alt = which.find('a') != std::string_view::npos;
  m.shift = which.find('s') != std::string_view::npos;
  m.mac_cmd = which.find('m') != std::string_view::npos;
  return m;
}

// Logical and physical key are the same here; the test of layouts where they differ builds its
// events by hand.
ui::Event press(ui::Key key, std::string_view m = "", bool repeat = false) {
  return ui::event::KeyEvent{
      .key = key, .physical_key = key, .pressed = true, .repeat = repeat, .modifiers = mods(m)};
}
// `m` holds the modifiers left after the release, so letting go of Shift itself is
// release(K::ShiftLeft) with none.
ui::Event release(ui::Key key, std::string_view m = "") {
  return ui::event::KeyEvent{
      .key = key, .physical_key = key, .pressed = false, .modifiers = mods(m)};
}
// The string is UTF-8 and may hold several characters or a control character; the mapper has to
// sort those out.
ui::Event text(std::string t) {
  return ui::event::Text{std::move(t)};
}

// One frame: every event through the mapper, then the end-of-frame flush;
// `held` are the window's modifiers when the frame begins.
std::vector<rs::RemoteInputEvent> frame(const std::vector<ui::Event>& events, bool text_mode,
                                        std::string_view held = "") {
  // Each call has a new mapper, so no pending key or modifier passes from one case to the next.
  // What an earlier frame would have left behind can only come in through `held`.
  rs::KeyMapper mapper(mods(held));
  std::vector<rs::RemoteInputEvent> out;
  for (const auto& e : events) {
    // Events are appended to the one list, so the comparison covers their order across the whole
    // frame, not just which ones were sent.
    mapper.map_event(e, text_mode, out);
  }
  // A press waiting for its text, or a paste waiting for the next event, may be the last thing in
  // the frame. Without the flush Enter alone in text mode, or a lone paste, would send nothing.
  mapper.flush_pending_key(text_mode, out);
  return out;
}

// `want` is the complete output in order: an extra event fails the case as a missing one does, and
// an empty list means nothing may be sent.
struct Case {
  const char* name;
  bool text_mode;
  std::vector<ui::Event> events;
  std::vector<rs::RemoteInputEvent> want;
};

}  // namespace

// In text mode a press waits for the event after it. One printable character turns it into a typed
// event: A then "a" gives KeyA with 'a'. Ctrl or Alt alone, or the mac command, makes it a plain
// press, but Ctrl and Alt together still wait, since AltGr types characters. With no text, a key
// such as Enter is sent plain, while a letter or dead key is dropped and only its release goes
// out.
TEST(RemoteScreenKeyMapper, KeysAndTypedText) {
  using K = ui::Key;
  const std::vector<Case> cases{
      {"text mode: a letter travels as its character",
       true,
       {press(K::A), text("a"), release(K::A)},
       {typed("KeyA", 'a'), up("KeyA")}},
      {"text mode: a character from another key position",
       true,
       {press(K::Num2, "s"), text("\""), release(K::Num2, "s")},
       {typed("Digit2", '"'), up("Digit2")}},
      {"text mode: Ctrl+A is a plain key press",
       true,
       {press(K::ControlLeft, "c"), press(K::A, "c"), text("a"), release(K::A, "c"),
        release(K::ControlLeft)},
       {down("ControlLeft"), down("KeyA"), up("KeyA"), up("ControlLeft")}},
      {"text mode: Ctrl+A without a text event",
       true,
       {press(K::ControlLeft, "c"), press(K::A, "c")},
       {down("ControlLeft"), down("KeyA")}},
      {"text mode: AltGr+Q types the at sign",
       true,
       {press(K::AltRight, "ca"), press(K::Q, "ca"), text("@")},
       {down("AltRight"), typed("KeyQ", '@')}},
      {"text mode: mac command sends the key", true, {press(K::C, "m"), text("c")}, {down("KeyC")}},
      {"text mode: a dead key's press is dropped, its release sent",
       true,
       {press(K::Quote), release(K::Quote)},
       {up("Quote")}},
      {"text mode: a dead key at the end of the frame gives nothing",
       true,
       {press(K::Backtick)},
       {}},
      {"text mode: Alt+F is not a character", true, {press(K::F, "a")}, {down("KeyF")}},
      {"text mode: keys without a character are sent at the end of the frame",
       true,
       {press(K::Enter), press(K::F5), press(K::ArrowUp)},
       {down("Enter"), down("F5"), down("ArrowUp")}},
      {"text mode: a control character gives the plain key",
       true,
       {press(K::A), text("\x7f")},
       {down("KeyA")}},
      {"text mode: a C1 control gives the plain key",
       true,
       {press(K::A), text("\xc2\x85")},
       {down("KeyA")}},
      {"text mode: two characters give the plain key",
       true,
       {press(K::A), text("ab")},
       {down("KeyA")}},
      {"text mode: a text without a pending key gives nothing", true, {text("x")}, {}},
      {"text mode: a non-ASCII character", true, {press(K::I), text("ı")}, {typed("KeyI", 0x131)}},
      {"text mode: modifiers are sent at once",
       true,
       {press(K::ShiftLeft, "s"), release(K::ShiftLeft)},
       {down("ShiftLeft"), up("ShiftLeft")}},
      {"text mode: the next key settles the pending one",
       true,
       {press(K::A), press(K::B), text("b")},
       {typed("KeyB", 'b')}},
      {"text mode: another event settles the pending key",
       true,
       {press(K::Enter), ui::event::PointerMoved{{1, 1}}, text("\r")},
       {down("Enter")}},
      {"text mode off: presses and releases at once",
       false,
       {press(K::A), text("a"), release(K::A), press(K::ControlLeft, "c"), press(K::Z, "c")},
       {down("KeyA"), up("KeyA"), down("ControlLeft"), down("KeyZ")}},
      {"auto-repeat of shift is dropped, of other keys sent",
       false,
       {press(K::ShiftLeft, "s"), press(K::ShiftLeft, "s", true), press(K::ShiftRight, "s", true),
        press(K::A, "s", true)},
       {down("ShiftLeft"), down("KeyA")}},
      {"keys without a position or beyond F12 are not sent",
       false,
       {press(K::Plus), press(K::Colon), press(K::Pipe), press(K::Questionmark), press(K::F13),
        press(K::Copy), press(K::BrowserBack)},
       {}},
      {"names of the punctuation and the super keys",
       false,
       {press(K::OpenBracket), press(K::CloseBracket), press(K::Backtick), press(K::Equals),
        press(K::SuperLeft), press(K::SuperRight), press(K::IntlBackslash)},
       {down("BracketLeft"), down("BracketRight"), down("Backquote"), down("Equal"),
        down("MetaLeft"), down("MetaRight"), down("IntlBackslash")}},
  };
  // The checks are EXPECT, so one wrong row does not hide the rows after it; the name tells which
  // row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(frame(c.events, c.text_mode), c.want) << c.name;
  }
}

TEST(RemoteScreenKeyMapper, PhysicalKeyWinsOverTheLogicalOne) {
  // A German layout: the key labelled Z sits where the Y of the table is.
  const ui::Event z =
      ui::event::KeyEvent{.key = ui::Key::Z, .physical_key = ui::Key::Y, .pressed = true};
  EXPECT_EQ(frame({z}, false), std::vector<rs::RemoteInputEvent>{down("KeyY")});
  // `physical_key` stays unset here, as when the position is unknown; the mapper then falls back
  // to the logical key.
  const ui::Event logical_only = ui::event::KeyEvent{.key = ui::Key::Z, .pressed = true};
  EXPECT_EQ(frame({logical_only}, false), std::vector<rs::RemoteInputEvent>{down("KeyZ")});
}

// The toolkit reports a paste, copy or cut instead of the key strokes, so the mapper rebuilds
// them. A chord brings its own ControlLeft even if one is already down, which is why the Ctrl+V
// row has two presses and one release. It is held back until the next event: a release lets it out
// first, a key press discards it.
TEST(RemoteScreenKeyMapper, ClipboardChords) {
  using K = ui::Key;
  // The pasted text appears in no expected list; only key strokes are sent for it.
  const ui::Event paste = ui::event::Paste{"x"};
  const ui::Event copy = ui::event::Copy{};
  const ui::Event cut = ui::event::Cut{};
  const std::vector<Case> cases{
      {"Ctrl+V",
       true,
       {press(K::ControlLeft, "c"), paste},
       {down("ControlLeft"), down("ControlLeft"), down("KeyV"), up("KeyV"), up("ControlLeft")}},
      {"paste alone",
       false,
       {paste},
       {down("ControlLeft"), down("KeyV"), up("KeyV"), up("ControlLeft")}},
      {"Shift+Insert pastes with Insert",
       false,
       {press(K::ShiftLeft, "s"), paste},
       {down("ShiftLeft"), down("Insert"), up("Insert")}},
      {"copy", false, {copy}, {down("ControlLeft"), down("KeyC"), up("KeyC"), up("ControlLeft")}},
      {"copy with shift is still Ctrl+C",
       false,
       {press(K::ShiftLeft, "s"), copy},
       {down("ShiftLeft"), down("ControlLeft"), down("KeyC"), up("KeyC"), up("ControlLeft")}},
      {"cut", false, {cut}, {down("ControlLeft"), down("KeyX"), up("KeyX"), up("ControlLeft")}},
      {"Shift+Delete cuts with Delete",
       false,
       {press(K::ShiftRight, "s"), cut},
       {down("ShiftRight"), down("Delete"), up("Delete")}},
      {"the chord comes before the next event's own keys",
       false,
       {paste, release(K::ControlLeft)},
       {down("ControlLeft"), down("KeyV"), up("KeyV"), up("ControlLeft"), up("ControlLeft")}},
      {"a key press cancels a pending chord", false, {paste, press(K::B)}, {down("KeyB")}},
      {"the chord settles a pending key first",
       true,
       {press(K::V, "c"), paste},
       {down("KeyV"), down("ControlLeft"), down("KeyV"), up("KeyV"), up("ControlLeft")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame(c.events, c.text_mode), c.want) << c.name;
  }
}

// The choice between Insert and Ctrl+V is made from the modifiers at the moment of the paste: a
// Shift release before it changes the chord, one after it does not.
TEST(RemoteScreenKeyMapper, ClipboardChordsFollowTheModifiersHeldSinceAnEarlierFrame) {
  // The window glue gives Shift+Insert and Shift+Delete as a paste or cut
  // alone; Shift itself was pressed, and sent, in an earlier frame.
  using K = ui::Key;
  const ui::Event paste = ui::event::Paste{"x"};
  const ui::Event cut = ui::event::Cut{};
  const ui::Event copy = ui::event::Copy{};
  // `want` leaves out the press of Shift, because that went out in the earlier frame that `held`
  // stands for.
  struct HeldCase {
    const char* name;
    std::string_view held;
    std::vector<ui::Event> events;
    std::vector<rs::RemoteInputEvent> want;
  };
  const std::vector<HeldCase> cases{
      {"Shift held: a paste is Insert", "s", {paste}, {down("Insert"), up("Insert")}},
      {"Shift held: a cut is Delete", "s", {cut}, {down("Delete"), up("Delete")}},
      {"Shift held: a copy is still Ctrl+C",
       "s",
       {copy},
       {down("ControlLeft"), down("KeyC"), up("KeyC"), up("ControlLeft")}},
      {"nothing held: a paste is Ctrl+V",
       "",
       {paste},
       {down("ControlLeft"), down("KeyV"), up("KeyV"), up("ControlLeft")}},
      {"Shift let go in this frame before the paste: Ctrl+V",
       "s",
       {release(K::ShiftLeft), paste},
       {up("ShiftLeft"), down("ControlLeft"), down("KeyV"), up("KeyV"), up("ControlLeft")}},
      {"Shift let go in this frame after the paste: still Insert",
       "s",
       {paste, release(K::ShiftLeft)},
       {down("Insert"), up("Insert"), up("ShiftLeft")}},
  };
  for (const HeldCase& c : cases) {
    EXPECT_EQ(frame(c.events, false, c.held), c.want) << c.name;
    // No row presses a key that could wait for text, so both modes must give the same list.
    EXPECT_EQ(frame(c.events, true, c.held), c.want) << c.name << " (text mode)";
  }
}

TEST(RemoteScreenHeldKeys, SentKeysAreTracked) {
  std::vector<rs::HeldKey> held;
  rs::note_sent_key(down("KeyA"), 1.0, held);
  rs::note_sent_key(down("KeyA"), 2.0, held);  // a repeat keeps the first time
  // A typed event counts as a press: its key stays held until the release arrives.
  rs::note_sent_key(typed("KeyB", 'b'), 3.0, held);
  // Events that are not keys leave the list alone.
  rs::note_sent_key(ip::PointerMove{1, 2}, 4.0, held);
  EXPECT_EQ(held, (std::vector<rs::HeldKey>{{code("KeyA"), 1.0}, {code("KeyB"), 3.0}}));
  rs::note_sent_key(up("KeyA"), 5.0, held);
  // KeyZ was never held, so its release must change nothing.
  rs::note_sent_key(up("KeyZ"), 5.0, held);
  EXPECT_EQ(held, (std::vector<rs::HeldKey>{{code("KeyB"), 3.0}}));
}

TEST(RemoteScreenHeldKeys, StaleModifiersAreReleased) {
  struct StaleCase {
    const char* name;
    std::string_view key;
    double now;
    std::string_view current;  // the toolkit's modifiers now
    bool released;
  };
  const std::vector<StaleCase> cases{
      {"alt up, too early", "AltLeft", 10.2, "", false},
      {"alt up after 0.25 s", "AltLeft", 10.25, "", true},
      {"alt still down", "AltRight", 11.0, "a", false},
      {"shift up", "ShiftRight", 11.0, "", true},
      {"shift down", "ShiftLeft", 11.0, "s", false},
      {"ctrl up", "ControlRight", 11.0, "a", true},
      {"ctrl down", "ControlLeft", 11.0, "c", false},
      {"meta is left alone", "MetaLeft", 20.0, "", false},
      {"other keys are left alone", "KeyA", 20.0, "", false},
  };
  for (const StaleCase& c : cases) {
    // KeyQ is a bystander that must survive every row, showing that only the stale entry is taken
    // out.
    std::vector<rs::HeldKey> held{{code(c.key), 10.0}, {code("KeyQ"), 10.0}};
    // The call both returns the releases to send and removes those keys from `held`, so a later
    // call would not release them again.
    const auto out = rs::release_stale_modifiers(held, c.now, mods(c.current));
    if (c.released) {
      EXPECT_EQ(out, std::vector<rs::RemoteInputEvent>{up(c.key)}) << c.name;
      EXPECT_EQ(held, (std::vector<rs::HeldKey>{{code("KeyQ"), 10.0}})) << c.name;
    } else {
      EXPECT_TRUE(out.empty()) << c.name;
      EXPECT_EQ(held.size(), 2u) << c.name;
    }
  }
}

// A line is 40 steps, a page 800, a point 1, with the sign turned round. Results are rounded,
// halves away from zero (2.5 gives 3), and limited to 2400 either way, so 1e30 lines must be
// clamped before becoming an integer. If both axes come to zero, or the delta is not a number,
// there is no event at all rather than a wheel of zero.
TEST(RemoteScreenWheel, FactorsAndClamp) {
  struct WheelCase {
    ui::WheelUnit unit;
    ui::Vec2 delta;
    std::optional<ip::Wheel> want;
  };
  using U = ui::WheelUnit;
  const std::vector<WheelCase> cases{
      {U::Line, {0, 1}, ip::Wheel{0, -40}},        {U::Line, {0, -1}, ip::Wheel{0, 40}},
      {U::Line, {-0.5f, 0}, ip::Wheel{20, 0}},     {U::Page, {0, 1}, ip::Wheel{0, -800}},
      {U::Page, {0, 3}, ip::Wheel{0, -2400}},      {U::Point, {3.4f, -2.5f}, ip::Wheel{-3, 3}},
      {U::Point, {0, 1e9f}, ip::Wheel{0, -2400}},  {U::Line, {-1e30f, 0}, ip::Wheel{2400, 0}},
      {U::Point, {0.2f, -0.4f}, std::nullopt},     {U::Point, {0, 0}, std::nullopt},
      {U::Line, {std::nanf(""), 0}, std::nullopt},
  };
  for (const WheelCase& c : cases) {
    EXPECT_EQ(rs::wheel_steps(c.unit, c.delta), c.want)
        << int(c.unit) << " " << c.delta.x << "," << c.delta.y;
  }
}

// Each axis runs from 0 to 65535 over the picture, rounded to nearest: x 150 is (150 - 100) / 200
// = 0.25, times 65535 is 16383.75, so 16384. Points outside the picture are clamped to its edge,
// so x 50 gives 0 and y 500 gives 65535 instead of wrapping in 16 bits.
TEST(RemoteScreenPointer, PositionsAreFractionsOfThePicture) {
  const ui::Rect picture = ui::Rect::from_min_size({100, 50}, {200, 100});
  using P = std::pair<std::uint16_t, std::uint16_t>;
  const std::vector<std::pair<ui::Pos2, P>> cases{
      {{100, 50}, {0, 0}},         {{300, 150}, {65535, 65535}}, {{200, 100}, {32768, 32768}},
      {{150, 75}, {16384, 16384}}, {{50, 500}, {0, 65535}},      {{1000, -10}, {65535, 0}},
  };
  for (const auto& [pos, want] : cases) {
    EXPECT_EQ(rs::picture_position(pos, picture), want) << pos.x << "," << pos.y;
  }
}
