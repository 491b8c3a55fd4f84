// The remote-screen windows in headless frames against the recording fake:
// the waiting text, the picture's upload in place (once per new frame), the
// close that ends the session with one command, the window of an ended
// session gone in the same frame, the session's clipboard sync switched on
// once, and the input: typed keys, the paste chord after its text, a click
// at its mapped position, the wheel and the release of held keys on focus
// loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "../src/pages/panes/session_panes.hpp"
#include "../src/windows/remote_screen/chat_entry.hpp"
#include "../src/windows/remote_screen/picture.hpp"
#include "draw_colours.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/windows/remote_screen/key_mapper.hpp"
#include "ostrel/client_ui/windows/remote_screen/window_size.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/input-protocol/key_table.hpp"
#include "ostrel/session-extras/state.hpp"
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

TEST(RemoteScreenPicture, FitPlacesThePictureAndSnapsWholeMagnifications) {
  struct Case {
    ui::Rect area;
    std::uint64_t w, h;
    float ppp;
    ui::Rect rect;
    bool nearest;
    std::pair<std::uint64_t, std::uint64_t> display;
  };
  const auto r = [](float x, float y, float w, float h) {
    return ui::Rect::from_min_size({x, y}, {w, h});
  };
  const std::vector<Case> cases = {
      // 2.02 snaps down to 2 and draws with nearest filtering.
      {r(0, 0, 202, 101), 100, 50, 1.0f, r(1, 1, 200, 100), true, {100, 50}},
      // 2.05 stays as it is, filtered.
      {r(0, 0, 205, 102.5f), 100, 50, 1.0f, r(0, 0, 205, 102), false, {100, 50}},
      // One to one.
      {r(0, 48, 640, 480), 640, 480, 1.0f, r(0, 48, 640, 480), false, {640, 480}},
      // Smaller than the picture: the display size is the drawn size.
      {r(0, 0, 320, 180), 3840, 2160, 2.0f, r(0, 0, 320, 180), false, {640, 360}},
  };
  for (const auto& c : cases) {
    const auto place = rs::fit_picture(c.area, c.w, c.h, c.ppp);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->rect, c.rect) << c.w << "x" << c.h << " in " << c.area.width();
    EXPECT_EQ(place->nearest_filter, c.nearest) << c.area.width();
    EXPECT_EQ(place->display_size, c.display) << c.area.width();
  }
  EXPECT_FALSE(rs::fit_picture(r(0, 0, 100, 100), 0, 10, 1.0f));
}

TEST(RemoteScreenPicture, TheCpuDownscaleRunsOnlyBelowHalfSize) {
  using Target = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  using Size = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(rs::upload_target(3840, 2160, Target({1600, 900}), false), (Size{1600, 900}));
  EXPECT_EQ(rs::upload_target(3840, 2160, Target({2000, 1125}), false), (Size{3840, 2160}));
  EXPECT_EQ(rs::upload_target(3840, 2160, Target({1600, 900}), true), (Size{3840, 2160}));
  EXPECT_EQ(rs::upload_target(3840, 2160, std::nullopt, false), (Size{3840, 2160}));
}

TEST(RemoteScreenPicture, ABigPictureInASmallWindowIsUploadedAtItsShownSize) {
  RemoteWindowHarness h({640, 400});
  h.connect(kSession);
  h.picture(kSession, 3840, 2160, 1);
  // The first frame learns where the picture goes; the next new frame is
  // averaged down to that size.
  h.frame();
  h.picture(kSession, 3840, 2160, 2);
  h.frame();
  // Below the two-row bar of a window narrower than 820 points.
  const auto place = rs::fit_picture(ui::Rect::from_min_max({0, 74}, {640, 400}), 3840, 2160, 1.0f);
  ASSERT_TRUE(place);
  ASSERT_LT(place->display_size.first * 2, 3840u);
  const auto meta = picture_texture(h.harness.ctx());
  ASSERT_TRUE(meta);
  EXPECT_EQ(static_cast<std::uint64_t>(meta->width), place->display_size.first);
  EXPECT_EQ(static_cast<std::uint64_t>(meta->height), place->display_size.second);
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

TEST_F(RemoteScreenWindow, ASessionConnectingAgainKeepsItsWindow) {
  RemoteWindowHarness h;
  open_with_picture(h);
  ASSERT_EQ(h.shown, std::vector{id});
  // The link is lost, or the restarted host is waited for: the session
  // authenticates again and its window stays.
  h.backend.viewer.sessions.back().phase = ViewerPhase::Authenticating;
  h.frames(2);
  EXPECT_EQ(h.shown, std::vector{id});
  EXPECT_EQ(end_commands(h.commands, kSession), 0u);
  h.backend.viewer.sessions.back().phase = ViewerPhase::Connected;
  h.frame();
  EXPECT_EQ(h.shown, std::vector{id});
  h.backend.viewer.sessions.back().phase = ViewerPhase::Ended;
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

TEST_F(RemoteScreenWindow, TheWindowSwitchesTheSessionsClipboardSyncOnOnce) {
  RemoteWindowHarness h;
  h.connect(kSession);
  h.frames(3);
  // Waiting for the first picture already counts: the host's clipboard
  // may change before it.
  using Sync = std::vector<std::pair<std::uint64_t, bool>>;
  EXPECT_EQ(h.backend.clipboard_sync, (Sync{{kSession, true}}));
  h.picture(kSession, 1024, 626, 1);
  h.frames(3);
  h.frame({ui::event::Paste{"merhaba"}});
  EXPECT_EQ(h.backend.clipboard_sync, (Sync{{kSession, true}}));
  // The switch comes before the pasted text it lets through.
  const auto sync_at =
      std::find(h.backend.calls.begin(), h.backend.calls.end(), "set_clipboard_sync");
  const auto text_at =
      std::find(h.backend.calls.begin(), h.backend.calls.end(), "set_outgoing_clipboard");
  ASSERT_NE(text_at, h.backend.calls.end());
  EXPECT_LT(sync_at, text_at);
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

TEST_F(RemoteScreenWindow, ActualSizeShowsPixelForPixelAndEnlargesTheWindow) {
  RemoteWindowHarness h({1024, 674});
  h.connect(kSession);
  h.picture(kSession, 1600, 1000, 1);
  h.frames(3);
  std::optional<ui::Vec2> asked;
  const auto take = [&] {
    auto commands = h.harness.ctx().take_pending_commands(id);
    const auto& own = h.outputs[id].commands;
    commands.insert(commands.end(), own.begin(), own.end());
    for (const auto& c : commands) {
      if (const auto* size = std::get_if<ui::vc::InnerSize>(&c)) {
        asked = size->size;
      }
    }
  };
  const auto button = h.find(id, "Gerçek boyut");
  ASSERT_TRUE(button);
  for (const auto& e : std::vector<ui::Event>{Headless::move(button->rect.center()),
                                              Headless::press(button->rect.center()),
                                              Headless::release(button->rect.center())}) {
    h.frame({e});
    take();
  }
  for (int i = 0; i < 3 && !asked; ++i) {
    h.frame();
    take();
  }
  EXPECT_EQ(h.find(id, "Gerçek boyut")->info.selected, std::optional(true));
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, (ui::Vec2{1600.0f, 1048.0f}));
  // The window is still 1024 wide here: the picture starts at the area's
  // corner at its own size, so a point 400 x 250 into it is a quarter of
  // the remote screen on both axes.
  h.backend.inputs.clear();
  h.click_at({400.0f, 48.0f + 250.0f});
  std::vector<ip::InputEvent> buttons;
  for (const auto& e : inputs(h)) {
    if (std::holds_alternative<ip::PointerButton>(e)) {
      buttons.push_back(e);
    }
  }
  EXPECT_EQ(buttons, (std::vector<ip::InputEvent>{ip::PointerButton{0, true, 16384, 16384},
                                                  ip::PointerButton{0, false, 16384, 16384}}));
}

TEST_F(RemoteScreenWindow, TheRestartDialogAsksTheHostAndAMacGetsTheNote) {
  {
    RemoteWindowHarness h({1024, 674});
    PowerPrintView power;
    power.power_available = true;
    h.backend.power_prints[kSession] = power;
    open_with_picture(h);
    ASSERT_TRUE(h.click(id, "İşlemler"));
    ASSERT_TRUE(h.click(id, "Yeniden Başlat"));
    ASSERT_TRUE(h.click(id, "Güvenli modda yeniden başlat"));
    ASSERT_EQ(h.commands.size(), 1u);
    EXPECT_EQ(h.commands[0], ViewerCommand(viewer::RequestRestart{kSession, 1}));
    // The dialog closed with the choice.
    h.frame();
    EXPECT_FALSE(h.find(id, "Normal modda yeniden başlat"));
  }
  {
    RemoteWindowHarness h({1024, 674});
    PowerPrintView power;
    power.mac_host = true;
    h.backend.power_prints[kSession] = power;
    open_with_picture(h);
    ASSERT_TRUE(h.click(id, "İşlemler"));
    ASSERT_TRUE(h.click(id, "Yeniden Başlat"));
    EXPECT_FALSE(h.find(id, "Normal modda yeniden başlat"));
    ASSERT_TRUE(h.click(id, "Kapat"));
    h.frame();
    EXPECT_FALSE(h.find(id, "Kapat"));
    EXPECT_TRUE(h.commands.empty());
  }
  {
    // Without the restart right the menu has no entry.
    RemoteWindowHarness h({1024, 674});
    h.backend.power_prints[kSession] = PowerPrintView{};
    open_with_picture(h);
    ASSERT_TRUE(h.click(id, "İşlemler"));
    EXPECT_FALSE(h.find(id, "Yeniden Başlat"));
  }
}

TEST_F(RemoteScreenWindow, TheRestartsWaitingIsFoundLikeALabel) {
  struct Case {
    std::uint8_t state;
    bool reconnects;
    bool picture;
    std::string_view shown;
  };
  const std::vector<Case> cases = {
      {3, true, true,
       "Yeniden başlatılıyor… bağlantı bekleniyor. Bilgisayar açılıp ostrel başlayınca otomatik "
       "olarak yeniden bağlanılacak."},
      {3, false, false,
       "Yeniden başlatılıyor… bağlantı bekleniyor. Bu bilgisayarda sizin için otomatik izin yok: "
       "açıldıktan sonra karşı tarafın bağlantıyı yeniden kabul etmesi gerekecek."},
      {2, false, true, "Uzak bilgisayardaki kişinin onayı bekleniyor…"},
  };
  for (const Case& c : cases) {
    RemoteWindowHarness h({1024, 674});
    PowerPrintView power;
    power.power_available = true;
    power.power_state = c.state;
    power.reconnects_without_asking = c.reconnects;
    h.backend.power_prints[kSession] = power;
    h.connect(kSession);
    if (c.picture) {
      h.picture(kSession, 1024, 626, 1);
    }
    h.frames(3);
    const auto node = h.find(id, c.shown);
    ASSERT_TRUE(node) << c.shown;
    // Where the toast is painted: at the top of the picture area.
    EXPECT_GT(node->rect.min.y, 40.0f) << c.shown;
    EXPECT_LT(node->rect.max.y, 300.0f) << c.shown;
  }
  // Idle, nothing of it is described.
  RemoteWindowHarness h({1024, 674});
  h.backend.power_prints[kSession] = PowerPrintView{};
  open_with_picture(h);
  EXPECT_FALSE(h.find(id,
                      "Yeniden başlatılıyor… bağlantı bekleniyor. Bilgisayar açılıp ostrel "
                      "başlayınca otomatik olarak yeniden bağlanılacak."));
}

TEST_F(RemoteScreenWindow, APrintOfferIsAnsweredFromItsPopup) {
  for (const bool accept : {true, false}) {
    RemoteWindowHarness h({1024, 674});
    PowerPrintView power;
    power.print_offer = "rapor.pdf";
    h.backend.power_prints[kSession] = power;
    open_with_picture(h);
    ASSERT_TRUE(h.click(id, accept ? "Yazdır" : "Reddet"));
    ASSERT_EQ(h.commands.size(), 1u);
    EXPECT_EQ(h.commands[0], ViewerCommand(viewer::AnswerPrintOffer{kSession, accept}));
  }
}

TEST_F(RemoteScreenWindow, SoundMicrophoneAndRecordingGoToTheSessionsAudio) {
  RemoteWindowHarness h({1024, 674});
  audio::AudioBlock a;
  a.remote_audio = a.remote_sound_on = a.remote_voice = a.remote_rec = true;
  h.backend.audio_blocks[kSession] = a;
  open_with_picture(h);
  // The menu stays open while these are switched.
  ASSERT_TRUE(h.click(id, "İşlemler"));
  for (const char* entry : {"Ses", "Mikrofon", "Kayıt"}) {
    ASSERT_TRUE(h.click(id, entry)) << entry;
  }
  h.frame();
  ASSERT_EQ(h.backend.audio_commands.size(), 3u);
  EXPECT_EQ(h.backend.audio_commands[0].second.kind, audio::AudioCommand::SetSoundMuted);
  EXPECT_TRUE(h.backend.audio_commands[0].second.flag);
  EXPECT_EQ(h.backend.audio_commands[1].second.kind, audio::AudioCommand::SetMicrophone);
  EXPECT_TRUE(h.backend.audio_commands[1].second.flag);
  EXPECT_EQ(h.backend.audio_commands[2].second.kind, audio::AudioCommand::SetRecording);
  EXPECT_TRUE(h.backend.audio_commands[2].second.flag);
}

TEST_F(RemoteScreenWindow, AFailedRecordingIsNeverTheLastSavedOne) {
  RemoteWindowHarness h({1024, 674});
  audio::AudioBlock a;
  a.remote_rec = true;
  a.status = audio::RecordingStatus::Failed;
  a.status_text = "/home/ayse/Videos/ostrel/yarim.mp4";
  h.backend.audio_blocks[kSession] = a;
  open_with_picture(h);
  ASSERT_TRUE(h.click(id, "İşlemler"));
  EXPECT_FALSE(h.find(id, "Son kayıt"));
  // A saved one becomes the last recording; a failure after it keeps it.
  h.backend.audio_blocks[kSession].status = audio::RecordingStatus::Saved;
  h.backend.audio_blocks[kSession].status_text = "/home/ayse/Videos/ostrel/tam.mp4";
  h.frame();
  h.backend.audio_blocks[kSession].status = audio::RecordingStatus::Failed;
  h.backend.audio_blocks[kSession].status_text = "Disk dolu";
  h.frame();
  ASSERT_TRUE(h.click(id, "Son kayıt"));
  h.frame();
  // While a new recording runs, its entry stops it.
  h.backend.audio_blocks[kSession].status = audio::RecordingStatus::Recording;
  h.frame();
  EXPECT_TRUE(h.find(id, "Kaydı durdur"));
  EXPECT_FALSE(h.find(id, "Son kayıt"));
  ASSERT_EQ(h.actions.size(), 1u);
  EXPECT_EQ(h.actions[0], AppAction(action::RevealRecording{"/home/ayse/Videos/ostrel/tam.mp4"}));
}

TEST_F(RemoteScreenWindow, FilesInTheMenuShowTheSessionsTransferPaneOnceItIsConnected) {
  RemoteWindowHarness h({1024, 674});
  file_transfer::TransfersView view;
  view.connected = true;
  h.backend.viewer.session_transfers.emplace_back(kSession, view);
  open_with_picture(h);
  ASSERT_TRUE(h.click(id, "İşlemler"));
  ASSERT_TRUE(h.click(id, "Dosyalar"));
  // Carried out with the session windows' requests in the next frame.
  h.frame();
  ASSERT_TRUE(h.window.page_request);
  EXPECT_EQ(h.window.page_request->session, (SessionKey{1, kSession}));
  EXPECT_EQ(h.window.page_request->window, SessionWindowKind::Transfer);
  EXPECT_TRUE(h.window.page_request->bring_to_front);
  EXPECT_FALSE(h.find(id, "Dosya aktarımı"));
}

TEST_F(RemoteScreenWindow, FilesFocusTheSessionsTransferWindowWhenItIsPoppedOut) {
  RemoteWindowHarness h({1024, 674});
  file_transfer::TransfersView view;
  view.connected = true;
  h.backend.viewer.session_transfers.emplace_back(kSession, view);
  open_with_picture(h);
  // The transfer pane's pop-out.
  const SessionKey key{1, kSession};
  queue_session_window_request(
      h.harness.ctx(),
      SessionWindowRequest{SessionWindowAction::PopOut, SessionWindowKind::Transfer, key});
  h.frames(2);
  const ui::ViewportId transfer = transfer_window_id(key);
  ASSERT_NE(std::find(h.shown.begin(), h.shown.end(), transfer), h.shown.end());
  h.sent.clear();
  ASSERT_TRUE(h.click(id, "İşlemler"));
  ASSERT_TRUE(h.click(id, "Dosyalar"));
  h.frame();
  // The window comes forward; the main window's page stays as it was.
  const auto& commands = h.sent[transfer];
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const ui::ViewportCommand& c) {
    return std::holds_alternative<ui::vc::Focus>(c);
  }));
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const ui::ViewportCommand& c) {
    const auto* m = std::get_if<ui::vc::Minimized>(&c);
    return m != nullptr && !m->on;
  }));
  EXPECT_FALSE(h.window.page_request);
}

TEST_F(RemoteScreenWindow, BeforeTheTransferIsConnectedFilesShowTheSidePanel) {
  RemoteWindowHarness h({1024, 674});
  h.backend.viewer.session_transfers.emplace_back(kSession, file_transfer::TransfersView{});
  open_with_picture(h);
  ASSERT_TRUE(h.click(id, "İşlemler"));
  ASSERT_TRUE(h.click(id, "Dosyalar"));
  h.frame();
  const auto title = h.find(id, "Dosya aktarımı");
  ASSERT_TRUE(title);
  EXPECT_FALSE(h.window.page_request);
  // Under the bar's right end.
  EXPECT_GT(title->rect.min.y, 48.0f);
  EXPECT_GT(title->rect.min.x, 1024.0f - 12.0f - 340.0f);
  // A click in the panel is not the remote computer's.
  h.backend.inputs.clear();
  h.click_at(title->rect.center());
  EXPECT_TRUE(h.backend.inputs.empty());
  // Its close button closes it.
  ASSERT_TRUE(h.click(id, "Kapat"));
  h.frame();
  EXPECT_FALSE(h.find(id, "Dosya aktarımı"));
  // Open again, it gives way to the transfer pane once the transfer connects.
  ASSERT_TRUE(h.click(id, "İşlemler"));
  ASSERT_TRUE(h.click(id, "Dosyalar"));
  h.frame();
  ASSERT_TRUE(h.find(id, "Dosya aktarımı"));
  h.backend.viewer.session_transfers[0].second.connected = true;
  h.frames(3);
  EXPECT_FALSE(h.find(id, "Dosya aktarımı"));
  ASSERT_TRUE(h.window.page_request);
  EXPECT_EQ(h.window.page_request->window, SessionWindowKind::Transfer);
}

TEST_F(RemoteScreenWindow, WithoutATransferTheSidePanelSaysThereIsNoFilePermission) {
  RemoteWindowHarness h({1024, 674});
  open_with_picture(h);
  ASSERT_TRUE(h.click(id, "İşlemler"));
  ASSERT_TRUE(h.click(id, "Dosyalar"));
  h.frame();
  EXPECT_TRUE(h.find(id, "Dosya aktarımı"));
  EXPECT_TRUE(h.find(id,
                     "Bu oturumda dosya izni yok. Karşı taraf bağlantıyı onaylarken dosya "
                     "iznini de vermeli."));
  EXPECT_FALSE(h.window.page_request);
}

TEST_F(RemoteScreenWindow, TheInformationGroupStandsRightOfTheBarsButtons) {
  RemoteWindowHarness h({1024, 674});
  open_with_picture(h);
  h.frames(1);
  const auto menu = h.find(id, "İşlemler");
  const auto size = h.find(id, "1024 × 626");
  ASSERT_TRUE(menu);
  ASSERT_TRUE(size);
  EXPECT_GE(size->rect.min.x, menu->rect.max.x);
}

TEST_F(RemoteScreenWindow, TheMenuOpensTheSessionsToolsOnlyWhenTheSessionOffersThem) {
  RemoteWindowHarness h({1024, 674});
  open_with_picture(h);
  // No tools record: neither entry.
  ASSERT_TRUE(h.click(id, "İşlemler"));
  EXPECT_FALSE(h.find(id, "Terminal"));
  EXPECT_FALSE(h.find(id, "Port Yönlendirme"));
  ASSERT_TRUE(h.click(id, "İşlemler"));
  // A session that offers the terminal only.
  auto extras = session_extras::ExtrasShared::create();
  extras->set_viewer_features({true, true, false});
  extras->set_session_grants("Host PC", true, false);
  h.backend.viewer_extras[kSession] = extras;
  h.frames(1);
  ASSERT_TRUE(h.click(id, "İşlemler"));
  EXPECT_FALSE(h.find(id, "Port Yönlendirme"));
  ASSERT_TRUE(h.click(id, "Terminal"));
  const auto requests = tools::take_tools_window_requests(h.harness.ctx());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].first, kSession);
  EXPECT_EQ(requests[0].second, tools::ToolsTab::Terminal);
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

constexpr std::string_view kSasRefused =
    "Ctrl+Alt+Del gönderilemedi: uzak bilgisayarda İzinler → Yönetici pencereleri hizmeti "
    "kurulu olmalı (kurulum Windows'un izin ayarını da açar).";
constexpr std::string_view kLocked =
    "Uzak bilgisayar kilitli veya güvenli ekranda (Ctrl+Alt+Del / UAC). Kilit ekranını görüp "
    "şifre girebilmek için uzak bilgisayarda İzinler → Yönetici pencereleri hizmeti kurulu "
    "olmalı. Kilit açılınca görüntü devam edecek.";
constexpr std::string_view kElevated =
    "Uzak bilgisayarda yönetici olarak açılmış bir pencere önde; Windows uzaktan kontrolü "
    "engelliyor. Bu pencereleri kontrol etmek için uzak bilgisayarda İzinler → Yönetici "
    "pencereleri hizmetini kurun.";

TEST_F(RemoteScreenWindow, TheHostsReportsShowOneNoticeOverThePicture) {
  struct Case {
    const char* name;
    RemoteNotices notices;
    bool view_only;
    std::optional<std::string_view> shown;
  };
  const std::vector<Case> cases = {
      {"nothing reported", {}, false, std::nullopt},
      {"Ctrl+Alt+Del refused", {std::nullopt, 1.0, std::nullopt, false}, false, kSasRefused},
      {"Ctrl+Alt+Del refused long ago",
       {std::nullopt, 6.5, std::nullopt, false},
       false,
       std::nullopt},
      {"lock screen", {std::nullopt, std::nullopt, std::nullopt, true}, false, kLocked},
      {"administrator window", {2.0, std::nullopt, std::nullopt, false}, false, kElevated},
      {"administrator window long ago",
       {6.0, std::nullopt, std::nullopt, false},
       false,
       std::nullopt},
      // The refused sequence comes first, then the lock screen.
      {"all three", {1.0, 1.0, std::nullopt, true}, false, kSasRefused},
      {"lock screen before the window", {1.0, std::nullopt, std::nullopt, true}, false, kLocked},
      // A supporter who only watches is told of the lock screen only.
      {"view only", {1.0, 1.0, std::nullopt, false}, true, std::nullopt},
      {"view only, lock screen", {1.0, 1.0, std::nullopt, true}, true, kLocked},
  };
  for (const Case& c : cases) {
    RemoteWindowHarness h({1024, 674});
    h.backend.notices[kSession] = c.notices;
    h.connect(kSession, c.view_only);
    h.picture(kSession, 1024, 626, 1);
    h.frames(3);
    for (const std::string_view text : {kSasRefused, kLocked, kElevated}) {
      EXPECT_EQ(h.find(id, text).has_value(), c.shown == text) << c.name << ": " << text;
    }
  }
}

TEST_F(RemoteScreenWindow, OnTheLockScreenTheRemotePointerIsNotDrawn) {
  RemoteWindowHarness h({1024, 674});
  RemoteCursor cursor;
  cursor.rgba = std::make_shared<const std::vector<std::uint8_t>>(16 * 16 * 4, 255);
  cursor.width = cursor.height = 16;
  cursor.image_id = 3;
  cursor.visible = true;
  h.backend.cursors[kSession] = cursor;
  h.backend.notices[kSession].secure_screen = true;
  open_with_picture(h);
  const auto cursor_texture = [&] {
    for (std::uint64_t t = 1; t < 4096; ++t) {
      const auto m = h.harness.ctx().tex_manager()->meta(ui::TextureId{t});
      if (m && m->name == "remote-cursor") {
        return true;
      }
    }
    return false;
  };
  EXPECT_FALSE(cursor_texture());
  h.backend.notices[kSession].secure_screen = false;
  h.frames(2);
  EXPECT_TRUE(cursor_texture());
  EXPECT_FALSE(h.find(id, kLocked));
}

TEST_F(RemoteScreenWindow, ControlTakenBackShowsMouseAndKeyboardOffForSixSeconds) {
  for (const auto& [age, shown] :
       std::vector<std::pair<double, bool>>{{0.5, true}, {5.9, true}, {6.0, false}}) {
    RemoteWindowHarness h({1024, 674});
    h.backend.notices[kSession].input_blocked_age = age;
    open_with_picture(h);
    EXPECT_EQ(h.find(id, "Fare ve klavye kapalı").has_value(), shown) << age;
  }
}

TEST_F(RemoteScreenWindow, TheInformationGroupStartsWithTheDevicesTrustVerdict) {
  struct Case {
    std::uint8_t verdict;
    std::optional<std::string_view> badge;
  };
  for (const Case& c : {Case{1, "Doğrulandı"}, Case{0, "Yeni cihaz"}, Case{2, std::nullopt}}) {
    RemoteWindowHarness h({1024, 674});
    h.backend.device_verdict = c.verdict;
    open_with_picture(h);
    h.frame();
    for (const std::string_view text : {"Doğrulandı", "Yeni cihaz"}) {
      EXPECT_EQ(h.find(id, text).has_value(), c.badge == text) << int{c.verdict};
    }
    if (c.badge) {
      // It stands first, before the picture's size.
      const auto badge = h.find(id, *c.badge);
      const auto size = h.find(id, "1024 × 626");
      ASSERT_TRUE(size);
      EXPECT_LT(badge->rect.max.x, size->rect.min.x);
    }
  }
}

audio::AudioBlock recording_block(audio::RecordingStatus status, std::string text) {
  audio::AudioBlock a;
  a.remote_rec = true;
  a.status = status;
  a.status_text = std::move(text);
  return a;
}

TEST_F(RemoteScreenWindow, ASavedRecordingShowsItsToastWhichShowsItInItsFolder) {
  RemoteWindowHarness h({1024, 674});
  h.backend.audio_blocks[kSession] =
      recording_block(audio::RecordingStatus::Recording, "/home/ayse/Videos/ostrel/tam.mp4");
  open_with_picture(h);
  EXPECT_FALSE(h.find(id, "Kayıt kaydedildi"));
  h.backend.audio_blocks[kSession].status = audio::RecordingStatus::Saved;
  h.frames(2);
  EXPECT_TRUE(h.find(id, "Kayıt kaydedildi"));
  EXPECT_TRUE(h.find(id, "ostrel Kayıtlar · tam.mp4"));
  ASSERT_TRUE(h.click(id, "Klasörde göster"));
  ASSERT_EQ(h.actions.size(), 1u);
  EXPECT_EQ(h.actions[0], AppAction(action::RevealRecording{"/home/ayse/Videos/ostrel/tam.mp4"}));
  EXPECT_FALSE(h.find(id, "Kayıt kaydedildi"));
}

TEST_F(RemoteScreenWindow, TheSavedToastGoesAfterTwelveSecondsOrWithClose) {
  for (const bool close : {false, true}) {
    RemoteWindowHarness h({1024, 674});
    h.backend.audio_blocks[kSession] = recording_block(audio::RecordingStatus::AwaitingNotice, "");
    open_with_picture(h);
    h.backend.audio_blocks[kSession] =
        recording_block(audio::RecordingStatus::Saved, "/home/ayse/Videos/ostrel/tam.mp4");
    h.frames(2);
    ASSERT_TRUE(h.find(id, "Kayıt kaydedildi"));
    if (close) {
      ASSERT_TRUE(h.click(id, "Kapat"));
    } else {
      h.harness.advance(11.5);
      h.frames(2);
      EXPECT_TRUE(h.find(id, "Kayıt kaydedildi"));
      h.harness.advance(1.0);
      h.frames(2);
    }
    EXPECT_FALSE(h.find(id, "Kayıt kaydedildi")) << close;
    EXPECT_TRUE(h.actions.empty());
  }
}

TEST_F(RemoteScreenWindow, AFailedRecordingIsNeverShownAsSaved) {
  struct Case {
    const char* name;
    std::vector<audio::AudioBlock> blocks;
  };
  const std::vector<Case> cases = {
      {"recording that failed",
       {recording_block(audio::RecordingStatus::Recording, "/home/ayse/Videos/ostrel/a.mp4"),
        recording_block(audio::RecordingStatus::Failed, "Disk dolu")}},
      {"refused before it started",
       {recording_block(audio::RecordingStatus::AwaitingNotice, ""),
        recording_block(audio::RecordingStatus::Failed, "Karşı taraf kaydı reddetti")}},
      // A recording saved before the window opened is the last one, but
      // it was not just saved.
      {"saved before", {recording_block(audio::RecordingStatus::Saved, "/v/eski.mp4")}},
  };
  for (const Case& c : cases) {
    RemoteWindowHarness h({1024, 674});
    h.connect(kSession);
    h.picture(kSession, 1024, 626, 1);
    for (const auto& block : c.blocks) {
      h.backend.audio_blocks[kSession] = block;
      h.frames(2);
    }
    EXPECT_FALSE(h.find(id, "Kayıt kaydedildi")) << c.name;
    ASSERT_TRUE(h.click(id, "İşlemler"));
    const bool saved = c.blocks.back().status == audio::RecordingStatus::Saved;
    EXPECT_EQ(h.find(id, "Son kayıt").has_value(), saved) << c.name;
  }
}

TEST_F(RemoteScreenWindow, TheVolumeSliderSetsThePlaybackVolumeWhileTheSoundPlays) {
  RemoteWindowHarness h({1024, 674});
  audio::AudioBlock a;
  a.remote_audio = a.remote_sound_on = true;
  a.volume = 1.0f;
  h.backend.audio_blocks[kSession] = a;
  open_with_picture(h);
  ASSERT_TRUE(h.click(id, "İşlemler"));
  const auto slider = h.find(id, "Ses düzeyi");
  ASSERT_TRUE(slider);
  // A quarter of the way along its track.
  const ui::Rect r = slider->rect;
  h.click_at({r.min.x + 8.0f + (r.width() - 16.0f) * 0.25f, r.center().y});
  ASSERT_FALSE(h.backend.audio_commands.empty());
  const auto& [session, command] = h.backend.audio_commands.back();
  EXPECT_EQ(session, kSession);
  EXPECT_EQ(command.kind, audio::AudioCommand::SetVolume);
  EXPECT_NEAR(command.value, 0.375f, 0.02f);
  // Muted, or while the host sends no sound, there is no slider.
  for (const auto& [muted, sending] : {std::pair{true, true}, std::pair{false, false}}) {
    h.backend.audio_blocks[kSession].sound_muted = muted;
    h.backend.audio_blocks[kSession].remote_sound_on = sending;
    h.frames(2);
    EXPECT_TRUE(h.find(id, "İşlemler"));
    EXPECT_FALSE(h.find(id, "Ses düzeyi")) << muted << sending;
  }
}

// ---- the chat, the menu's order, the actual size at a scale, and the keys
// while a panel is over the picture --------------------------------------

namespace {

// A tools record whose session offers the chat, the terminal and the
// forwards.
std::shared_ptr<session_extras::ExtrasShared> all_tools() {
  auto extras = session_extras::ExtrasShared::create();
  extras->set_viewer_features({true, true, true});
  extras->set_session_grants("Host PC", true, true);
  return extras;
}

// The labels of a window's last pass that are among `wanted`, in drawing
// order.
std::vector<std::string> labels_among(const RemoteWindowHarness& h, ui::ViewportId id,
                                      const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  const auto it = h.outputs.find(id);
  if (it == h.outputs.end()) {
    return out;
  }
  for (const auto& n : it->second.platform_output.accessibility) {
    if (std::find(wanted.begin(), wanted.end(), n.info.label) != wanted.end() &&
        std::find(out.begin(), out.end(), n.info.label) == out.end()) {
      out.push_back(n.info.label);
    }
  }
  return out;
}

}  // namespace

TEST_F(RemoteScreenWindow, TheActionsMenuListsItsEntriesInOrder) {
  RemoteWindowHarness h({1280, 1000});
  h.backend.sas = true;
  h.backend.data_saver_value = false;
  PowerPrintView power;
  power.power_available = true;
  h.backend.power_prints[kSession] = power;
  audio::AudioBlock a;
  a.remote_audio = a.remote_voice = a.remote_rec = true;
  h.backend.audio_blocks[kSession] = a;
  h.backend.viewer_extras[kSession] = all_tools();
  h.connect(kSession);
  h.picture(kSession, 1280, 952, 1);
  h.frames(3);
  ASSERT_TRUE(h.click(id, "İşlemler"));
  const std::vector<std::string> order{"Dosyalar",
                                       "Yalnızca izle",
                                       "Sohbeti aç",
                                       "Terminal",
                                       "Port Yönlendirme",
                                       "Ctrl+Alt+Del",
                                       "Veri tasarrufu",
                                       "Yeniden Başlat",
                                       "Ses (paylaşılmıyor)",
                                       "Mikrofon",
                                       "Kayıt"};
  EXPECT_EQ(labels_among(h, id, order), order);
}

TEST_F(RemoteScreenWindow, TheMenusChatRowOpensTheChatAndSaysWhenItShows) {
  RemoteWindowHarness h({1024, 674});
  auto extras = session_extras::ExtrasShared::create();
  h.backend.viewer_extras[kSession] = extras;
  open_with_picture(h);
  // No chat offered and nothing received: no row.
  ASSERT_TRUE(h.click(id, "İşlemler"));
  EXPECT_FALSE(h.find(id, "Sohbeti aç"));
  ASSERT_TRUE(h.click(id, "İşlemler"));
  // A message that came from the other side brings it even so.
  extras->push_received_chat("Merhaba\r\nikinci satır");
  ASSERT_TRUE(h.click(id, "İşlemler"));
  ASSERT_TRUE(h.click(id, "Sohbeti aç"));
  // The chat page of the main window, brought forward, in the next frame.
  h.frame();
  ASSERT_TRUE(h.window.page_request);
  EXPECT_EQ(h.window.page_request->window, SessionWindowKind::Chat);
  EXPECT_EQ(h.window.page_request->session, (SessionKey{1, kSession}));
  EXPECT_TRUE(h.window.page_request->bring_to_front);
  // While the chat page shows the session, the row says so.
  set_pane_view(h.harness.ctx(), std::pair{SessionWindowKind::Chat, SessionKey{1, kSession}});
  ASSERT_TRUE(h.click(id, "İşlemler"));
  EXPECT_TRUE(h.find(id, "Sohbet açık"));
  EXPECT_FALSE(h.find(id, "Sohbeti aç"));
}

TEST(RemoteScreenChatRow, TheDetailIsTheFirstLineOfTheLastMessage) {
  i18n::set_ui_language(i18n::Language::Turkish);
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {std::nullopt, "Mesaj yazmak için açın"},         {"Merhaba", "Merhaba"},
      {"Merhaba\r\nikinci satır", "Merhaba"},           {"ilk\nikinci\n", "ilk"},
      {"sonunda satır sonu\r\n", "sonunda satır sonu"}, {"", ""},
  };
  for (const auto& [last, want] : cases) {
    EXPECT_EQ(rs::chat_row_detail(last), want) << last.value_or("(none)");
  }
}

TEST_F(RemoteScreenWindow, TheBarsChatButtonCarriesTheUnreadCountAndOpensTheChat) {
  // Wide enough for the labels, and narrower than 1000: the icon only.
  for (const float width : {1248.0f, 900.0f}) {
    RemoteWindowHarness h({width, 674});
    auto extras = session_extras::ExtrasShared::create();
    h.backend.viewer_extras[kSession] = extras;
    open_with_picture(h);
    EXPECT_FALSE(h.find(id, "Sohbet")) << width << ": not without the chat";
    extras->set_viewer_features({true, false, false});
    h.frame();
    const auto button = h.find(id, "Sohbet");
    ASSERT_TRUE(button) << width;
    const auto menu = h.find(id, "İşlemler");
    ASSERT_TRUE(menu);
    EXPECT_LT(button->rect.max.x, menu->rect.min.x) << width << ": before the menu";
    // Three messages came: the hover text counts them.
    for (const char* text : {"bir", "iki", "üç"}) {
      extras->push_received_chat(text);
    }
    h.frame({Headless::move(button->rect.center())});
    h.harness.advance(1.0);
    h.frames(2);
    // With its label the hover text counts them; icon only, the hover text
    // is the label (the badge counts).
    EXPECT_TRUE(h.find(id, width >= 1000.0f ? "3 okunmamış mesaj" : "Sohbet")) << width;

    h.click_at(button->rect.center());
    h.frame();
    ASSERT_TRUE(h.window.page_request) << width;
    EXPECT_EQ(h.window.page_request->window, SessionWindowKind::Chat);
    EXPECT_TRUE(h.backend.inputs.empty()) << width << ": the click is not the remote computer's";
  }
}

TEST_F(RemoteScreenWindow, AtScaleOneAndAHalfTheWindowFitsThePicturesSizeInPoints) {
  // 1.5 pixels a point: a 1920 x 1080 picture is 1280 x 720 points.
  {
    RemoteWindowHarness h({1024, 674});
    h.window_info.native_pixels_per_point = 1.5f;
    h.connect(kSession);
    h.picture(kSession, 1920, 1080, 1);
    h.frames(3);
    std::optional<ui::Vec2> asked;
    const auto take = [&] {
      for (const auto& c : h.sent[id]) {
        if (const auto* size = std::get_if<ui::vc::InnerSize>(&c)) {
          asked = size->size;
        }
      }
      h.sent.clear();
    };
    take();
    asked.reset();
    ASSERT_TRUE(h.click(id, "Gerçek boyut"));
    for (int i = 0; i < 3 && !asked; ++i) {
      h.frame();
      take();
    }
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, (ui::Vec2{1280.0f, 720.0f + 48.0f}));
  }
  // Fit mode: a window near one remote pixel a physical pixel snaps to it.
  {
    RemoteWindowHarness h({1300, 800});
    h.window_info.native_pixels_per_point = 1.5f;
    h.connect(kSession);
    h.picture(kSession, 1920, 1080, 1);
    std::optional<ui::Vec2> asked;
    for (int i = 0; i < 60 && !asked; ++i) {
      h.harness.advance(0.05);
      h.frame();
      for (const auto& c : h.sent[id]) {
        if (const auto* size = std::get_if<ui::vc::InnerSize>(&c)) {
          asked = size->size;
        }
      }
    }
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, (ui::Vec2{1280.0f, 720.0f + 48.0f}));
  }
}

TEST_F(RemoteScreenWindow, AKeyHeldWhenAPanelOpensIsLetGoOnTheHost) {
  RemoteWindowHarness h({1024, 674});
  open_with_picture(h);
  // Alt held in the picture, then the actions menu opens over it.
  ui::Modifiers alt;
  alt.alt = true;
  h.modifiers = alt;
  h.frame({Headless::key(ui::Key::AltLeft, true, alt)});
  ASSERT_EQ(inputs(h), (std::vector<ip::InputEvent>{ip::KeyEvent{true, code("AltLeft")}}));
  h.backend.inputs.clear();
  ASSERT_TRUE(h.click(id, "İşlemler"));
  ASSERT_TRUE(h.find(id, "Dosyalar"));
  // The menu took the keyboard: the host let go of Alt at once, and keys
  // typed into the menu stay here.
  EXPECT_EQ(inputs(h), (std::vector<ip::InputEvent>{ip::ReleaseAll{}}));
  h.backend.inputs.clear();
  h.modifiers = {};
  h.frame({Headless::key(ui::Key::AltLeft, false), Headless::key(ui::Key::B, true)});
  EXPECT_TRUE(inputs(h).empty());
}

TEST_F(RemoteScreenWindow, TheReleaseOfAKeyTheHostHoldsIsNeverKeptByAPanel) {
  RemoteWindowHarness h({1024, 674});
  open_with_picture(h);
  ASSERT_TRUE(h.click(id, "İşlemler"));
  ASSERT_TRUE(h.click(id, "Dosyalar"));
  h.frame();
  ASSERT_TRUE(h.find(id, "Dosya aktarımı"));
  h.backend.inputs.clear();
  // In the frame the side panel closes, a key goes down on the host and the
  // panel opens again before it comes up.
  ASSERT_TRUE(h.click(id, "Kapat"));
  h.frame({Headless::key(ui::Key::Q, true)});
  ASSERT_EQ(inputs(h), (std::vector<ip::InputEvent>{ip::KeyEvent{true, code("KeyQ")}}));
  h.backend.inputs.clear();
  ASSERT_TRUE(h.click(id, "İşlemler"));
  EXPECT_EQ(inputs(h), (std::vector<ip::InputEvent>{ip::ReleaseAll{}}));
}

TEST_F(RemoteScreenWindow, ShiftInsertPastesWithInsertWhenShiftWentDownInAnEarlierFrame) {
  RemoteWindowHarness h({1024, 674});
  open_with_picture(h);
  ui::Modifiers shift;
  shift.shift = true;
  h.modifiers = shift;
  h.frame({Headless::key(ui::Key::ShiftLeft, true, shift)});
  h.frame();
  // The glue gives Shift+Insert as a paste alone, and Shift+Delete as a cut.
  h.frame({ui::event::Paste{"metin"}});
  h.frame({ui::event::Cut{}});
  h.modifiers = {};
  h.frame({Headless::key(ui::Key::ShiftLeft, false)});
  EXPECT_EQ(inputs(h),
            (std::vector<ip::InputEvent>{
                ip::KeyEvent{true, code("ShiftLeft")}, ip::KeyEvent{true, code("Insert")},
                ip::KeyEvent{false, code("Insert")}, ip::KeyEvent{true, code("Delete")},
                ip::KeyEvent{false, code("Delete")}, ip::KeyEvent{false, code("ShiftLeft")}}));
  EXPECT_EQ(h.backend.clipboard_texts,
            (std::vector<std::pair<std::uint64_t, std::string>>{{kSession, "metin"}}));
}

TEST_F(RemoteScreenWindow, FilesDroppedOnThePictureGoToTheRemoteComputer) {
  RemoteWindowHarness h({1024, 674});
  file_transfer::TransfersView view;
  view.connected = true;
  view.peer_receive = true;
  h.backend.viewer.session_transfers.emplace_back(kSession, view);
  open_with_picture(h);
  const auto sends = [&] {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : h.commands) {
      if (const auto* t = std::get_if<viewer::SessionTransfer>(&c)) {
        if (const auto* s = std::get_if<file_transfer::command::SendPaths>(&t->command)) {
          std::vector<std::string> paths;
          for (const auto& p : s->paths) {
            paths.push_back(p.string());
          }
          out.push_back(paths);
        }
      }
    }
    return out;
  };
  // While they hover nothing goes; the drop sends them, and no input.
  h.hovered = {{"/tmp/a.txt", ""}, {"/tmp/b.txt", ""}};
  h.frames(2);
  EXPECT_TRUE(sends().empty());
  h.hovered.clear();
  h.dropped = {{"/tmp/a.txt", "", ""}, {"/tmp/b.txt", "", ""}};
  h.frame();
  EXPECT_EQ(sends(), (std::vector<std::vector<std::string>>{{"/tmp/a.txt", "/tmp/b.txt"}}));
  EXPECT_TRUE(h.backend.inputs.empty());
  // A peer that takes no files, or a transfer not connected: nothing goes.
  for (const bool connected : {true, false}) {
    h.backend.viewer.session_transfers[0].second.connected = connected;
    h.backend.viewer.session_transfers[0].second.peer_receive = !connected;
    h.dropped = {{"/tmp/c.txt", "", ""}};
    h.frame();
  }
  EXPECT_EQ(sends().size(), 1u);
}

}  // namespace
}  // namespace ostrel::client_ui

namespace ostrel::client_ui {
namespace {

constexpr std::uint64_t kBarSession = 7;

// "Sonlandır" stands whole inside the bar at every width: on one row at 820
// points and more, on the second row (a bar 74 high) below; its bottom edge
// ran 2 points into the picture there.
TEST(RemoteScreenBar, TheEndButtonStandsWholeInsideTheBarAtEveryWidth) {
  i18n::set_ui_language(i18n::Language::Turkish);
  struct Case {
    float width;
    float row_top, row_bottom;
  };
  for (const Case& c : {Case{480, 46, 74}, Case{640, 46, 74}, Case{819, 46, 74}, Case{820, 0, 48},
                        Case{1280, 0, 48}}) {
    for (const float scale : {1.0f, 1.5f}) {
      RemoteWindowHarness h({c.width, 600});
      h.window_info.native_pixels_per_point = scale;
      h.connect(kBarSession);
      h.picture(kBarSession, 1920, 1080, 1);
      h.frames(3);
      const auto end = h.find(remote_screen_viewport_id(kBarSession), "Sonlandır");
      ASSERT_TRUE(end) << c.width;
      EXPECT_EQ(rs::toolbar_height(c.width), c.row_bottom) << c.width;
      EXPECT_GE(end->rect.min.y, c.row_top) << c.width << " at " << scale;
      EXPECT_LE(end->rect.max.y, c.row_bottom) << c.width << " at " << scale;
      EXPECT_GE(end->rect.height(), 24.0f) << c.width << " at " << scale;
      EXPECT_LE(end->rect.max.x, c.width - 12.0f) << c.width;
    }
  }
}

// "Sonlandır" is filled in red, its label and stop icon white (near white
// in the dark palette): it was drawn pale pink with red text.
TEST(RemoteScreenBar, TheEndButtonIsFilledRedWithAWhiteLabel) {
  i18n::set_ui_language(i18n::Language::Turkish);
  for (const bool dark : {false, true}) {
    RemoteWindowHarness h({1024, 674});
    set_theme_dark(h.harness.ctx(), dark);
    h.connect(kBarSession);
    h.picture(kBarSession, 1024, 626, 1);
    h.frames(3);
    const ui::ViewportId id = remote_screen_viewport_id(kBarSession);
    const auto end = h.find(id, "Sonlandır");
    ASSERT_TRUE(end) << dark;
    const ui::FullOutput& out = h.outputs.at(id);
    const ui::Color32 label = dark ? ui::Color32::from_rgb(0xF8, 0xFA, 0xFD) : ui::Color32::white();
    EXPECT_TRUE(test::painted_in(out, end->rect, ui::Color32::from_rgb(0xB5, 0x30, 0x41))) << dark;
    EXPECT_TRUE(test::painted_in(out, end->rect, label)) << dark;
    EXPECT_FALSE(test::painted_in(out, end->rect, current_palette().danger_fill)) << dark;
  }
}

// Escape closes the open "İşlemler" menu, and the key stays with the
// window: the host gets nothing.
TEST(RemoteScreenBar, EscapeClosesTheActionsMenu) {
  i18n::set_ui_language(i18n::Language::Turkish);
  RemoteWindowHarness h({1024, 674});
  h.connect(kBarSession);
  h.picture(kBarSession, 1024, 626, 1);
  h.frames(3);
  const ui::ViewportId id = remote_screen_viewport_id(kBarSession);
  ASSERT_TRUE(h.click(id, "İşlemler"));
  h.frame();
  ASSERT_TRUE(h.find(id, "Dosyalar"));
  h.backend.inputs.clear();
  h.frame({Headless::key(ui::Key::Escape, true)});
  h.frame({Headless::key(ui::Key::Escape, false)});
  h.frame();
  EXPECT_FALSE(h.find(id, "Dosyalar"));
  EXPECT_TRUE(h.backend.inputs.empty());
  // Open again with its button; closed, the next Escape is the host's.
  ASSERT_TRUE(h.click(id, "İşlemler"));
  h.frame();
  EXPECT_TRUE(h.find(id, "Dosyalar"));
  ASSERT_TRUE(h.click(id, "İşlemler"));
  h.frame();
  ASSERT_FALSE(h.find(id, "Dosyalar"));
  h.backend.inputs.clear();
  h.frame({Headless::key(ui::Key::Escape, true)});
  h.frame({Headless::key(ui::Key::Escape, false)});
  EXPECT_EQ(h.backend.inputs.size(), 2u);
}

}  // namespace
}  // namespace ostrel::client_ui
