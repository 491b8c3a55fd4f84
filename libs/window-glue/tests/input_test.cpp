// Window events into the toolkit's input, against a recording window.
#include <gtest/gtest.h>

#include "../src/uri_list.hpp"
#include "fake_window.hpp"
#include "ostrel/window_glue/glue_state.hpp"
#include "ostrel/window_glue/log.hpp"
#include "ostrel/window_glue/platform_output.hpp"

namespace ostrel::window_glue {
namespace {

using test::FakeWindow;
using namespace ui::event;

// Clipboard held in memory. While text is unset get_text returns an error, which is how a test
// plays a clipboard with nothing to paste, and set_image fails without touching text.
class FakeClipboard final : public SystemClipboard {
 public:
  std::optional<std::string> text;
  tl::expected<std::string, std::string> get_text() override {
    if (!text) {
      return tl::make_unexpected(std::string("no text"));
    }
    return *text;
  }
  tl::expected<void, std::string> set_text(const std::string& t) override {
    text = t;
    return {};
  }
  tl::expected<void, std::string> set_image(int, int, const std::vector<std::uint8_t>&) override {
    return tl::make_unexpected(std::string("no images"));
  }
};

// Shared harness: a test feeds window events in with send and drains what they became with take.
// The glue state lives for the whole test, so modifiers set with mods stay held until the next
// mods call.
class GlueInput : public ::testing::Test {
 protected:
  std::shared_ptr<ui::Context> ctx = ui::Context::create();
  std::shared_ptr<FakeClipboard> clip = std::make_shared<FakeClipboard>();
  FakeWindow window;
  // Built from ctx and clip, so it must stay declared after them: members are initialised in
  // declaration order. The fixture keeps its own pointer to the clipboard, so a test can change
  // clip->text after the state exists.
  WindowGlueState state =
      glue_state_new(ctx, ui::root_viewport_id(), 1.0f, std::nullopt, std::nullopt, clip);

  WindowEventResult send(const WindowEvent& e) { return glue_on_window_event(state, window, e); }
  // The parameters run ctrl, shift, alt but the aggregate takes alt first: mods(true, false, true)
  // sends {true, true, false, false}, which is Alt and Ctrl held.
  void mods(bool ctrl, bool shift, bool alt = false) {
    send(we::ModifiersChanged{WindowModifiers{alt, ctrl, shift, false}});
  }
  // Leaving text out means a key event that carries no text of its own. The synthetic flag keeps
  // its default, so a test that needs it sets it afterwards.
  static KeyboardEvent key(LogicalKey logical, std::string code, bool pressed,
                           std::optional<std::string> text = {}) {
    KeyboardEvent k;
    k.logical = std::move(logical);
    k.physical = std::move(code);
    k.pressed = pressed;
    k.text = std::move(text);
    return k;
  }
  // Hands over the events gathered so far and leaves none behind, so the exact counts in the tests
  // cover just what was sent since the previous take.
  std::vector<ui::Event> take() { return glue_take_input(state, window).events; }
};

TEST_F(GlueInput, ClipboardChordsReachTheToolkitAsTheTableSays) {
  // The CRLF is there on purpose: the pasted text must arrive with a bare line feed.
  clip->text = "a\r\nb";
  mods(true, false);
  send(we::Key{key(LogicalKey::character("v"), "KeyV", true)});
  auto ev = take();
  // Order matters as well as number: the paste comes first and the V key event after it.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(std::get<Paste>(ev[0]).text, "a\nb");
  const auto& k = std::get<KeyEvent>(ev[1]);
  EXPECT_EQ(k.key, ui::Key::V);
  EXPECT_TRUE(k.modifiers.ctrl);
  // Holding Ctrl must set command too, so a shortcut written against command answers to Ctrl here.
  EXPECT_TRUE(k.modifiers.command);
  // Shift+Insert pastes without a key event; an empty clipboard adds nothing.
  mods(false, true);
  send(we::Key{key(LogicalKey::named("Insert"), "Insert", true)});
  ev = take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Paste>(ev[0]));
  // An unset text makes get_text fail instead of returning an empty string. The chord is still
  // swallowed: neither a Paste nor an Insert key event comes out.
  clip->text.reset();
  send(we::Key{key(LogicalKey::named("Insert"), "Insert", true)});
  EXPECT_TRUE(take().empty());
  // Ctrl+C and Ctrl+Insert copy (and the key follows); Shift+Delete cuts alone.
  mods(true, false);
  send(we::Key{key(LogicalKey::character("c"), "KeyC", true)});
  send(we::Key{key(LogicalKey::named("Insert"), "Insert", true)});
  ev = take();
  // The two presses give Copy, key, Copy, key, which is why the copies are looked for at 0 and 2.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<Copy>(ev[0]));
  EXPECT_TRUE(std::holds_alternative<Copy>(ev[2]));
  mods(false, true);
  send(we::Key{key(LogicalKey::named("Delete"), "Delete", true)});
  ev = take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Cut>(ev[0]));
}

TEST_F(GlueInput, TextEventsFollowTheModifierRule) {
  // AltGr (Ctrl+Alt) gives text; Ctrl alone does not.
  mods(true, false, true);
  // The key event sits at index 0 and the text at index 1. The logical key is the character the
  // layout gives, while the code still names the physical Q key.
  send(we::Key{key(LogicalKey::character("@"), "KeyQ", true, "@")});
  auto ev = take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(std::get<Text>(ev[1]).text, "@");
  mods(true, false);
  send(we::Key{key(LogicalKey::character("q"), "KeyQ", true)});
  ev = take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<KeyEvent>(ev[0]));
  // Control characters and private-use characters give no text; releases neither.
  mods(false, false);
  send(we::Key{key(LogicalKey::named("Enter"), "Enter", true)});
  send(we::Key{key(LogicalKey::character("\xEE\x80\x80"), "KeyA", true)});
  send(we::Key{key(LogicalKey::character("a"), "KeyA", false, "a")});
  ev = take();
  // One key event for each of the three sends; a single stray text event would raise the count to
  // four.
  ASSERT_EQ(ev.size(), 3u);
  for (const auto& e : ev) {
    EXPECT_TRUE(std::holds_alternative<KeyEvent>(e));
  }
  // A layout's character (z on the German Y key) keys by its logical name.
  send(we::Key{key(LogicalKey::character("z"), "KeyY", true, "z")});
  ev = take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(std::get<KeyEvent>(ev[0]).key, ui::Key::Z);
  EXPECT_EQ(std::get<KeyEvent>(ev[0]).physical_key, ui::Key::Y);
  EXPECT_EQ(std::get<Text>(ev[1]).text, "z");
}

// With text_input off, both input method events vanish and the press of "a" yields no Text, so
// four sends leave two events: the press and the release.
TEST_F(GlueInput, AWindowWithTextInputOffGetsKeysOnly) {
  state.text_input = false;
  mods(false, false);
  send(we::Key{key(LogicalKey::character("a"), "KeyA", true, "a")});
  send(we::Ime{we::Ime::Kind::Preedit, "ka", std::nullopt});
  send(we::Ime{we::Ime::Kind::Commit, "か", std::nullopt});
  send(we::Key{key(LogicalKey::character("a"), "KeyA", false)});
  const auto ev = take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_TRUE(std::get<KeyEvent>(ev[0]).pressed);
  EXPECT_EQ(std::get<KeyEvent>(ev[0]).key, ui::Key::A);
  EXPECT_FALSE(std::get<KeyEvent>(ev[1]).pressed);
}

TEST_F(GlueInput, KeysTheInputMethodTookAndSyntheticPressesGiveNothing) {
  state.ime_allowed = true;
  // "Process" marks a press the input method has taken. The release that follows has the logical
  // key "a", so the physical code KeyA is what ties the two together and lets the release be
  // dropped as well.
  auto r = send(we::Key{key(LogicalKey::named("Process"), "KeyA", true)});
  EXPECT_FALSE(r.repaint);
  r = send(we::Key{key(LogicalKey::character("a"), "KeyA", false)});
  EXPECT_FALSE(r.repaint);
  EXPECT_TRUE(take().empty());
  KeyboardEvent synthetic = key(LogicalKey::character("a"), "KeyA", true);
  // A synthetic press still asks for a repaint but gives no key event, whereas the synthetic
  // release further down does give one.
  synthetic.synthetic = true;
  r = send(we::Key{synthetic});
  EXPECT_TRUE(r.repaint);
  EXPECT_TRUE(take().empty());
  synthetic.pressed = false;
  send(we::Key{synthetic});
  EXPECT_EQ(take().size(), 1u);
  // Turning the input method off clears what it had taken.
  state.ime_allowed = true;
  send(we::Key{key(LogicalKey::named("Process"), "KeyB", true)});
  ui::PlatformOutput out;
  // A default output asks for no input method, so applying it turns the input method off and
  // empties ime_consumed_keys. If KeyB stayed in that set, its release below would be swallowed.
  apply_platform_output(state, window, true, out);
  EXPECT_TRUE(state.ime_consumed_keys.empty());
  send(we::Key{key(LogicalKey::character("b"), "KeyB", false)});
  EXPECT_EQ(take().size(), 1u);
}

TEST_F(GlueInput, PreeditRangesBecomeCharacterRanges) {
  std::vector<std::string> logged;
  // The sink holds a reference to the local vector, so it has to be replaced before the test
  // returns.
  set_log_sink([&](LogLevel, const std::string& l) { logged.push_back(l); });
  // The start lies after the end, so the range is refused and the preedit arrives without a
  // cursor.
  send(we::Ime{we::Ime::Kind::Preedit, "abcd", std::make_pair(3u, 1u)});
  // The bytes are a at 0, ç at 1 and 2, b at 3, so byte offset 3 becomes character offset 2. The
  // literal is split because b is a hex digit and would otherwise be read as part of the escape.
  send(we::Ime{we::Ime::Kind::Preedit,
               "a\xC3\xA7"
               "b",
               std::make_pair(3u, 3u)});
  send(we::Ime{we::Ime::Kind::Preedit, "ab", std::make_pair(0u, 0u)});
  send(we::Ime{we::Ime::Kind::Preedit, "a\xC3\xA7", std::make_pair(2u, 2u)});
  send(we::Ime{we::Ime::Kind::Commit, "ç", std::nullopt});
  set_log_sink({});
  const auto ev = take();
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_FALSE(std::get<Ime>(ev[0]).cursor.has_value());
  EXPECT_EQ(std::get<Ime>(ev[1]).cursor, (std::make_pair<std::size_t, std::size_t>(2, 2)));
  EXPECT_FALSE(std::get<Ime>(ev[2]).cursor.has_value());
  // Byte 2 lies inside the two-byte character: invalid.
  EXPECT_FALSE(std::get<Ime>(ev[3]).cursor.has_value());
  EXPECT_EQ(std::get<Ime>(ev[4]).kind, Ime::Kind::Commit);
  // The reversed range and the one that splits a character are logged. The range at 0,0 also ends
  // up without a cursor, but quietly.
  EXPECT_EQ(logged.size(), 2u);
}

TEST_F(GlueInput, PointerEventsInPoints) {
  // Two pixels to a point: the move to (100, 50) must come out as (50, 25) and the 20 pixel scroll
  // as 10 points.
  window.scale = 2.0f;
  // A button before any movement over the window adds nothing.
  send(we::MouseInput{true, MouseButton::Left});
  EXPECT_TRUE(take().empty());
  // Raw motion is refused while no cursor position is known; the same call returns true once
  // CursorMoved has arrived.
  EXPECT_FALSE(glue_on_raw_mouse_motion(state, 1, 1));
  send(we::CursorMoved{{100, 50}});
  send(we::MouseInput{true, MouseButton::Back});
  // This button adds no event, so the seven inputs from CursorMoved to CursorLeft give six events.
  send(we::MouseInput{true, MouseButton::Other});
  send(we::MouseWheelPixels{{0, 20}, ui::WheelPhase::Moved});
  send(we::MouseWheelLines{{0, 1}, ui::WheelPhase::None});
  EXPECT_TRUE(glue_on_raw_mouse_motion(state, 3, 4));
  send(we::CursorLeft{});
  auto ev = take();
  ASSERT_EQ(ev.size(), 6u);
  EXPECT_EQ(std::get<PointerMoved>(ev[0]).pos, (ui::Pos2{50, 25}));
  EXPECT_EQ(std::get<PointerButtonEvent>(ev[1]).button, ui::PointerButton::Extra1);
  EXPECT_EQ(std::get<MouseWheel>(ev[2]).delta, (ui::Vec2{0, 10}));
  EXPECT_EQ(std::get<MouseWheel>(ev[2]).unit, ui::WheelUnit::Point);
  EXPECT_EQ(std::get<MouseWheel>(ev[3]).unit, ui::WheelUnit::Line);
  EXPECT_TRUE(std::holds_alternative<MouseMoved>(ev[4]));
  EXPECT_TRUE(std::holds_alternative<PointerGone>(ev[5]));
}

TEST_F(GlueInput, TakenInputHasTheScreenAndKeepsTheState) {
  window.scale = 1.5f;
  send(we::Focused{true});
  send(we::DroppedFile{"/tmp/a.txt"});
  ui::RawInput in = glue_take_input(state, window);
  ASSERT_TRUE(in.screen_rect.has_value());
  // The screen rectangle is in points, so 800 pixels at a scale of 1.5 are about 533.3 wide. The
  // tolerance absorbs the float division.
  EXPECT_NEAR(in.screen_rect->width(), 800 / 1.5f, 1e-3);
  EXPECT_EQ(in.dropped_files.size(), 1u);
  EXPECT_TRUE(in.focused);
  EXPECT_EQ(in.viewports[ui::root_viewport_id()].native_pixels_per_point, 1.5f);
  // A minimized window reports no screen rectangle. The second take also shows what is handed over
  // once (dropped files) and what persists (focus).
  window.minimized = true;
  in = glue_take_input(state, window);
  EXPECT_FALSE(in.screen_rect.has_value());
  EXPECT_TRUE(in.dropped_files.empty());
  EXPECT_TRUE(in.focused);
  ASSERT_TRUE(in.time.has_value());
}

TEST_F(GlueInput, PointerShapesAndCustomBitmaps) {
  // The pointer has to be over the window first, as icons are not applied while it is outside.
  send(we::CursorMoved{{10, 10}});
  ui::PlatformOutput out;
  out.cursor_icon = ui::CursorIcon::None;
  apply_platform_output(state, window, true, out);
  EXPECT_FALSE(window.cursor_visible);
  out.cursor_icon = ui::CursorIcon::Default;
  apply_platform_output(state, window, true, out);
  EXPECT_TRUE(window.cursor_visible);
  EXPECT_EQ(window.icon, ui::CursorIcon::Default);
  // Named icons are applied only when they change.
  window.calls.clear();
  apply_platform_output(state, window, true, out);
  EXPECT_TRUE(window.calls.empty());
  // Leaving and coming back applies the icon again.
  send(we::CursorLeft{});
  apply_platform_output(state, window, true, out);
  send(we::CursorMoved{{10, 10}});
  apply_platform_output(state, window, true, out);
  // One call for two applies: nothing is set while the pointer is away, and the unchanged icon is
  // set once more after it returns.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"cursor"}));
  // One native cursor per bitmap object; a changed hot spot on the same
  // object does not rebuild it, new bytes do.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(32 * 32 * 4, 200);
  out.cursor_bitmap = ui::CursorBitmap{bytes, 32, 32, 1, 1};
  apply_platform_output(state, window, true, out);
  out.cursor_bitmap->hotspot_x = 5;
  apply_platform_output(state, window, true, out);
  EXPECT_EQ(window.custom_cursors_made, 1);
  // The copy holds equal bytes in a new object, so the second native cursor shows that the cache
  // goes by object identity and not by content.
  out.cursor_bitmap->rgba = std::make_shared<const std::vector<std::uint8_t>>(*bytes);
  apply_platform_output(state, window, true, out);
  EXPECT_EQ(window.custom_cursors_made, 2);
  // Without event-loop access (an immediate viewport) the named icon applies.
  window.calls.clear();
  // The bitmap is still set in out; passing false is what makes the glue fall back to cursor_icon.
  apply_platform_output(state, window, false, out);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"cursor"}));
}

TEST(CursorBitmap, UsableOnlyWithMatchingBytesAndAHotSpotInside) {
  // The byte count n is given separately from the size, so a case can make the two disagree.
  auto b = [](int w, int h, std::size_t n, int hx, int hy) {
    return ui::CursorBitmap{std::make_shared<const std::vector<std::uint8_t>>(n, 0),
                            static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                            static_cast<std::uint16_t>(hx), static_cast<std::uint16_t>(hy)};
  };
  EXPECT_FALSE(cursor_bitmap_usable(b(0, 0, 0, 0, 0)));
  // 32 x 32 pixels of 4 bytes need 4096, so this is one byte short.
  EXPECT_FALSE(cursor_bitmap_usable(b(32, 32, 4095, 0, 0)));
  // The hot spot counts from 0, so 32 is just outside a width of 32; the last case shows that 31
  // is accepted.
  EXPECT_FALSE(cursor_bitmap_usable(b(32, 32, 4096, 32, 0)));
  // The byte count matches here, so it is the width of 2049 that gets refused.
  EXPECT_FALSE(cursor_bitmap_usable(b(2049, 1, 2049 * 4, 0, 0)));
  EXPECT_TRUE(cursor_bitmap_usable(b(32, 32, 4096, 31, 31)));
}

TEST(GlueClipboardTest, PrivateTextWithoutASystemClipboard) {
  // With no system clipboard given, text set through the glue is kept in this object and read back
  // from it. Before the first set it reads as an empty string.
  GlueClipboard c;
  EXPECT_EQ(clipboard_get_text(c), "");
  clipboard_set_text(c, "kod");
  EXPECT_EQ(clipboard_get_text(c), "kod");
  std::vector<std::string> logged;
  set_log_sink([&](LogLevel, const std::string& l) { logged.push_back(l); });
  // The call reports nothing to its caller; the refusal shows up as one log line.
  clipboard_set_image(c, 1, 1, {0, 0, 0, 0});
  set_log_sink({});
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("not supported"), std::string::npos);
}

TEST(GlueUriList, TheLocalPathsOfADraggedList) {
  // Lines may end in CRLF or LF, and percent escapes are decoded to raw bytes. An empty host and
  // localhost count as local. Comments, blank lines, other schemes, other hosts, malformed escapes
  // such as %zz and an encoded NUL are skipped without losing the good lines around them.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n", {"/tmp/a.txt", "/tmp/b.txt"}},
      {"file:///tmp/a.txt\nfile:///tmp/b.txt", {"/tmp/a.txt", "/tmp/b.txt"}},
      {"file:///tmp/%C3%A7izim%20bir.png\r\n", {"/tmp/\xC3\xA7izim bir.png"}},
      {"# a comment\r\nfile://localhost/home/ay%C5%9Fe\r\n",
       {"/home/ay\xC5\x9F"
        "e"}},
      {"http://example.test/a\r\nfile://other-pc/a\r\nfile:///ok\r\n", {"/ok"}},
      {"file:///bad%zz\r\nfile:///nul%00x\r\n\r\n", {}},
      {"", {}},
  };
  for (const auto& [list, want] : cases) {
    EXPECT_EQ(uri_list_paths(list), want) << list;
  }
  std::string many;
  // Five entries over the limit: the surplus is cut off and the list itself is not refused.
  for (std::size_t i = 0; i < kMaxHoveredFiles + 5; ++i) {
    many += "file:///f\r\n";
  }
  EXPECT_EQ(uri_list_paths(many).size(), kMaxHoveredFiles);
}

}  // namespace
}  // namespace ostrel::window_glue
