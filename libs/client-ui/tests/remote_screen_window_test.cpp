// The remote-screen windows in headless frames against the recording fake:
// the waiting text, the picture's upload in place (once per new frame), the
// close that ends the session with one command, the window of an ended
// session gone in the same frame, and the input: typed keys, the paste
// chord after its text, a click at its mapped position, the wheel and the
// release of held keys on focus loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "../src/windows/remote_screen/picture.hpp"
#include "ostrel/client_ui/windows/remote_screen/key_mapper.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/input-protocol/key_table.hpp"
#include "remote_screen/window_harness.hpp"

namespace ostrel::client_ui {
namespace {

namespace ip = input_protocol;
namespace rs = remote_screen;
using test::RemoteWindowHarness;
using ui::test::Headless;

constexpr std::uint64_t kSession = 7;

std::uint8_t code(std::string_view name) {
  return ip::key_name_index(name).value();
}

std::size_t end_commands(const ViewerCommands& commands, std::uint64_t session) {
  return static_cast<std::size_t>(
      std::count_if(commands.begin(), commands.end(), [&](const auto& c) {
        const auto* end = std::get_if<viewer::EndSession>(&c);
        return end != nullptr && end->session == session;
      }));
}

std::optional<ui::TextureManager::Meta> picture_texture(ui::Context& ctx) {
  auto textures = ctx.tex_manager();
  for (std::uint64_t id = 1; id < 4096; ++id) {
    if (auto meta = textures->meta(ui::TextureId{id}); meta && meta->name == "remote-screen") {
      return meta;
    }
  }
  return std::nullopt;
}

class RemoteScreenWindow : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::Language::Turkish); }

  // A connected session whose 1024 x 626 picture fills the picture area
  // below the 48-point bar of a 1024 x 674 window exactly (one remote
  // pixel per point), after its first frames.
  void open_with_picture(RemoteWindowHarness& h) {
    h.connect(kSession);
    h.picture(kSession, 1024, 626, 1);
    h.frames(3);
    h.backend.inputs.clear();
    h.backend.calls.clear();
  }
  std::vector<ip::InputEvent> inputs(const RemoteWindowHarness& h) const {
    std::vector<ip::InputEvent> out;
    for (const auto& [session, event] : h.backend.inputs) {
      EXPECT_EQ(session, kSession);
      out.push_back(event);
    }
    return out;
  }
  ui::ViewportId id = remote_screen_viewport_id(kSession);
};

TEST_F(RemoteScreenWindow, WaitsForThePictureThenShowsItUploadedOncePerFrame) {
  RemoteWindowHarness h;
  h.connect(kSession);
  h.frames(2);
  ASSERT_EQ(h.shown, std::vector{id});
  EXPECT_TRUE(h.find(id, "Görüntü bekleniyor…"));
  EXPECT_FALSE(picture_texture(h.harness.ctx()));

  h.picture(kSession, 320, 200, 1);
  h.frame();
  const auto meta = picture_texture(h.harness.ctx());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->width, 320);
  EXPECT_EQ(meta->height, 200);
  EXPECT_EQ(h.backend.count("note_picture_shown"), 1u);
  EXPECT_FALSE(h.find(id, "Görüntü bekleniyor…"));
  // The same frame again costs nothing; a new one goes into the same
  // texture.
  h.frames(3);
  EXPECT_EQ(h.backend.count("note_picture_shown"), 1u);
  h.picture(kSession, 320, 200, 2, {200, 10, 10, 255});
  h.frame();
  EXPECT_EQ(h.backend.count("note_picture_shown"), 2u);
  std::size_t pictures = 0;
  for (std::uint64_t t = 1; t < 4096; ++t) {
    const auto m = h.harness.ctx().tex_manager()->meta(ui::TextureId{t});
    pictures += m && m->name == "remote-screen" ? 1 : 0;
  }
  EXPECT_EQ(pictures, 1u);
}

TEST_F(RemoteScreenWindow, ClosingTheWindowEndsTheSessionWithOneCommand) {
  RemoteWindowHarness h;
  open_with_picture(h);
  h.window_info.close_requests = 1;
  h.frame();
  EXPECT_EQ(end_commands(h.commands, kSession), 1u);
  // The session ends later; meanwhile the window stays closed and nothing
  // is sent again.
  h.frames(5);
  EXPECT_EQ(end_commands(h.commands, kSession), 1u);
  EXPECT_TRUE(h.shown.empty());
}

TEST_F(RemoteScreenWindow, TheEndButtonEndsTheSessionOnce) {
  RemoteWindowHarness h;
  open_with_picture(h);
  ASSERT_TRUE(h.click(id, "Sonlandır"));
  h.frames(2);
  EXPECT_EQ(end_commands(h.commands, kSession), 1u);
}

TEST_F(RemoteScreenWindow, AnEndedSessionLosesItsWindowInTheSameFrame) {
  RemoteWindowHarness h;
  open_with_picture(h);
  h.connect(8);
  h.frame();
  EXPECT_EQ(h.shown.size(), 2u);
  h.end(kSession);
  h.frame();
  EXPECT_EQ(h.shown, std::vector{remote_screen_viewport_id(8)});
  EXPECT_EQ(end_commands(h.commands, kSession), 0u);
}

TEST_F(RemoteScreenWindow, FilesOnlyAndUnconnectedSessionsHaveNoWindow) {
  RemoteWindowHarness h;
  h.connect(1);
  h.backend.viewer.sessions.back().files_only = true;
  h.connect(2);
  h.backend.viewer.sessions.back().phase = ViewerPhase::AwaitingConsent;
  h.frame();
  EXPECT_TRUE(h.shown.empty());
}

TEST_F(RemoteScreenWindow, TypedKeysGoInOrderAsTheyWereTyped) {
  struct Case {
    bool text_mode;
    std::vector<ui::Event> events;
    std::vector<ip::InputEvent> expected;
  };
  ui::Modifiers ctrl;
  ctrl.ctrl = ctrl.command = true;
  const std::vector<Case> cases = {
      // Text mode: the key and its character become one typed key.
      {true,
       {Headless::key(ui::Key::A, true), ui::event::Text{"a"}, Headless::key(ui::Key::A, false)},
       {ip::TextEvent{code("KeyA"), 'a'}, ip::KeyEvent{false, code("KeyA")}}},
      // Without text mode every key goes as it is.
      {false,
       {Headless::key(ui::Key::A, true), ui::event::Text{"a"}, Headless::key(ui::Key::A, false)},
       {ip::KeyEvent{true, code("KeyA")}, ip::KeyEvent{false, code("KeyA")}}},
      // A chord: Ctrl then A as keys, without a character.
      {true,
       {ui::event::KeyEvent{ui::Key::A, ui::Key::A, true, false, ctrl},
        ui::event::KeyEvent{ui::Key::A, ui::Key::A, false, false, ctrl}},
       {ip::KeyEvent{true, code("KeyA")}, ip::KeyEvent{false, code("KeyA")}}},
      // A dead key: no character follows in its frame, so only its release.
      {true, {Headless::key(ui::Key::Quote, true)}, {}},
  };
  for (const auto& c : cases) {
    RemoteWindowHarness h;
    h.backend.text_mode = c.text_mode;
    open_with_picture(h);
    // A key that changes twice in one frame's events changes again in the
    // next frame (the toolkit trickles it).
    h.frame(c.events);
    h.frame();
    EXPECT_EQ(inputs(h), c.expected) << "text mode " << c.text_mode;
  }
}

TEST_F(RemoteScreenWindow, APasteSendsTheClipboardTextBeforeTheChord) {
  RemoteWindowHarness h;
  open_with_picture(h);
  h.frame({ui::event::Paste{"merhaba dünya"}});
  ASSERT_EQ(h.backend.clipboard_texts.size(), 1u);
  EXPECT_EQ(h.backend.clipboard_texts[0].second, "merhaba dünya");
  const std::vector<ip::InputEvent> chord = {
      ip::KeyEvent{true, code("ControlLeft")}, ip::KeyEvent{true, code("KeyV")},
      ip::KeyEvent{false, code("KeyV")}, ip::KeyEvent{false, code("ControlLeft")}};
  EXPECT_EQ(inputs(h), chord);
  const auto text_at =
      std::find(h.backend.calls.begin(), h.backend.calls.end(), "set_outgoing_clipboard");
  const auto first_key = std::find(h.backend.calls.begin(), h.backend.calls.end(), "send_input");
  EXPECT_LT(text_at, first_key);
}

TEST_F(RemoteScreenWindow, AClickGoesToItsMappedPositionOnTheRemoteScreen) {
  RemoteWindowHarness h({1024, 674});
  open_with_picture(h);
  // The picture fills the area below the bar: a point a quarter across
  // and half down maps to a quarter and a half of the remote screen.
  const ui::Pos2 at{256.0f, 48.0f + 313.0f};
  h.click_at(at);
  const std::vector<ip::InputEvent> expected = {ip::PointerMove{16384, 32768},
                                                ip::PointerButton{0, true, 16384, 32768},
                                                ip::PointerButton{0, false, 16384, 32768}};
  EXPECT_EQ(inputs(h), expected);
  // A click on the bar is not the remote computer's.
  h.backend.inputs.clear();
  h.click_at({900.0f, 20.0f});
  EXPECT_TRUE(inputs(h).empty());
}

TEST_F(RemoteScreenWindow, TheWheelGoesAsStepsOverThePicture) {
  RemoteWindowHarness h({1024, 674});
  open_with_picture(h);
  h.frame({Headless::move({500.0f, 300.0f})});
  h.backend.inputs.clear();
  h.frame({ui::event::MouseWheel{ui::WheelUnit::Line, {0.0f, 1.0f}, {}, {}}});
  EXPECT_EQ(inputs(h), (std::vector<ip::InputEvent>{ip::Wheel{0, -40}}));
}

TEST_F(RemoteScreenWindow, LosingTheFocusReleasesHeldKeys) {
  RemoteWindowHarness h;
  open_with_picture(h);
  ui::Modifiers shift;
  shift.shift = true;
  h.modifiers = shift;
  h.frame({Headless::key(ui::Key::ShiftLeft, true, shift)});
  EXPECT_EQ(inputs(h), (std::vector<ip::InputEvent>{ip::KeyEvent{true, code("ShiftLeft")}}));
  h.backend.inputs.clear();
  h.window_focused = false;
  h.frame({ui::event::WindowFocused{false}});
  EXPECT_EQ(inputs(h), (std::vector<ip::InputEvent>{ip::ReleaseAll{}}));
  EXPECT_EQ(h.backend.focus_reports.back(), std::pair(kSession, false));
}

TEST_F(RemoteScreenWindow, TheActionsMenuSendsCtrlAltDelAndTurnsOnViewOnly) {
  RemoteWindowHarness h({1024, 674});
  h.backend.sas = true;
  open_with_picture(h);
  ASSERT_TRUE(h.click(id, "İşlemler"));
  ASSERT_TRUE(h.click(id, "Ctrl+Alt+Del"));
  h.frame();
  EXPECT_EQ(inputs(h), (std::vector<ip::InputEvent>{ip::SecureAttention{}}));
  h.backend.inputs.clear();
  ASSERT_TRUE(h.click(id, "İşlemler"));
  ASSERT_TRUE(h.click(id, "Yalnızca izle"));
  h.frame();
  EXPECT_EQ(inputs(h), (std::vector<ip::InputEvent>{ip::ReleaseAll{}}));
  EXPECT_TRUE(h.find(id, "Fare ve klavye kapalı"));
  // View only: a click in the picture stays here, and the window reports
  // no focus to the session.
  h.backend.inputs.clear();
  h.click_at({256.0f, 361.0f});
  EXPECT_TRUE(inputs(h).empty());
  EXPECT_EQ(h.backend.focus_reports.back(), std::pair(kSession, false));
}

TEST_F(RemoteScreenWindow, FilesInTheMenuShowTheSessionsTransferPane) {
  RemoteWindowHarness h({1024, 674});
  open_with_picture(h);
  ASSERT_TRUE(h.click(id, "İşlemler"));
  ASSERT_TRUE(h.click(id, "Dosyalar"));
  ASSERT_TRUE(h.window.page_request);
  EXPECT_EQ(h.window.page_request->session, (SessionKey{1, kSession}));
  EXPECT_EQ(h.window.page_request->window, SessionWindowKind::Transfer);
}

TEST_F(RemoteScreenWindow, AViewOnlySessionSendsNoInputAndSaysSo) {
  RemoteWindowHarness h({1024, 674});
  h.connect(kSession, /*view_only=*/true);
  h.picture(kSession, 1024, 626, 1);
  h.frames(3);
  h.click_at({256.0f, 361.0f});
  h.frame({Headless::key(ui::Key::A, true)});
  EXPECT_TRUE(h.backend.inputs.empty());
  EXPECT_TRUE(h.find(id, "Fare ve klavye kapalı"));
  EXPECT_FALSE(h.find(id, "Yalnızca izle"));
}

}  // namespace
}  // namespace ostrel::client_ui
