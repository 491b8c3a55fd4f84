// The application object's per-frame update and drawing step against the
// recording fake backend: the order of the update's steps, the drawing
// step's command order (the preferred size before a connect), the tray
// actions, the close button with and without the background setting, the
// language retitle, the invite code's wipe and the theme's dark flag.
#include <gtest/gtest.h>

#include "../src/shell/client_app.hpp"
#include "../src/shell/peer_label_dialog.hpp"
#include "../src/shell/theme_choice.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {
namespace {

using Names = std::vector<std::string>;

// Stands in for the tray icon and appends each set of texts it is given to a vector of the test.
// The tray does not own that vector, which has to exist whenever set_texts is called.
class RecordingTray : public TrayPort {
 public:
  explicit RecordingTray(std::vector<TrayTexts>* seen) : seen_(seen) {}
  void set_texts(const TrayTexts& texts) override { seen_->push_back(texts); }

 private:
  std::vector<TrayTexts>* seen_;
};

class Shell : public ::testing::Test {
 protected:
  // The interface language belongs to the whole process and the tests compare Turkish texts. It is
  // set before and after each test, so one that switches to English or German leaves nothing
  // behind for the next.
  void SetUp() override { i18n::set_ui_language(i18n::Language::Turkish); }
  void TearDown() override { i18n::set_ui_language(i18n::Language::Turkish); }

  // Builds the application object around a fake backend; with_tray gives
  // it a recording tray icon.
  void make(bool with_tray = true, bool background = false) {
    auto owned = std::make_unique<test::FakeBackend>();
    // The raw pointer is taken before the application object becomes the owner of the backend. It
    // is valid as long as that object lives; a second make() in the same test replaces both, so a
    // test must not keep the old pointer across it.
    backend = owned.get();
    backend->app.language = 0;
    ClientAppSetup setup;
    setup.background = background;
    // Without a tray the factory stays empty, which is how the tests get an application that has
    // no icon to hide behind.
    if (with_tray) {
      setup.platform.make_tray = [this](const TrayTexts& texts, const AppIcon&,
                                        std::shared_ptr<TrayQueue> queue) {
        // The texts given at creation go into the same vector as the later updates, so its last
        // element is what the icon shows now. The queue is kept so that a test can push actions as
        // the icon would.
        tray_texts.push_back(texts);
        tray_queue = std::move(queue);
        return std::make_unique<RecordingTray>(&tray_texts);
      };
    }
    setup.platform.start_theme_poller = [this](std::function<void()>) { ++poller_starts; };
    setup.platform.system_theme_state = [this] { return poller_state; };
    // Looks up the fixture's `workspace` at each drawing instead of copying it, so a test can set
    // or replace it after make() has built the application.
    setup.workspace = [this](ui::Ui& ui, WorkspaceFrame& frame) {
      if (workspace) {
        workspace(ui, frame);
      }
    };
    // Two by two pixels at four bytes each make the 16 bytes.
    setup.icon = std::make_shared<AppIcon>(AppIcon{std::vector<std::uint8_t>(16, 255), 2, 2});
    app = std::make_unique<ClientApp>(std::move(owned), std::move(setup));
    body = [this](ui::Context& ctx) { app->frame(ctx); };
    // One whole frame runs before the test's own, and its backend calls are then cleared. The call
    // lists that the tests compare therefore hold just the steps they run themselves. What a test
    // needs in that first frame, such as the system theme, has to be set before make().
    h.frame(body);
    backend->clear_calls();
  }
  // Runs the update half of the frame without the drawing half, so that the recorded calls and
  // window commands belong to that half alone; draw_only() is its counterpart.
  void update_only() {
    h.frame([this](ui::Context& ctx) { app->update(ctx); });
  }
  void draw_only() {
    h.frame([this](ui::Context& ctx) { app->draw(ctx); });
  }
  template <class C>
  std::size_t sent() const {
    // Counts the window commands of the last frame and not of the whole test: a second update that
    // changes nothing brings the count back to zero.
    return h.commands_of<C>().size();
  }

  test::FrameHarness h;
  test::FakeBackend* backend = nullptr;
  std::unique_ptr<ClientApp> app;
  test::FrameHarness::Body body;
  std::function<void(ui::Ui&, WorkspaceFrame&)> workspace;
  std::vector<TrayTexts> tray_texts;
  std::shared_ptr<TrayQueue> tray_queue;
  int poller_starts = 0;
  std::uint8_t poller_state = 0;
};

TEST_F(Shell, StartInstallsTheHookAndMakesTheTrayWithTheSettingOfTheMoment) {
  // Builds its own client because make() never calls start(), and clears the calls that would show
  // the order checked here.
  auto owned = std::make_unique<test::FakeBackend>();
  auto* fake = owned.get();
  fake->app.run_in_background = true;
  std::vector<TrayTexts> made;
  ClientAppSetup setup;
  setup.platform.make_tray = [&](const TrayTexts& t, const AppIcon&, std::shared_ptr<TrayQueue>) {
    made.push_back(t);
    return std::make_unique<RecordingTray>(&made);
  };
  setup.icon = std::make_shared<AppIcon>(AppIcon{std::vector<std::uint8_t>(16, 255), 2, 2});
  ClientApp client(std::move(owned), std::move(setup));
  client.start(h.ctx());
  // Both repaint hooks are installed before the state is first read. That state then supplies the
  // tray's check mark, the true at the end of the expected texts.
  EXPECT_EQ(fake->calls,
            (Names{"install_repaint_hook", "install_repaint_after_hook", "app_state"}));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0], (TrayTexts{"ostrel'i aç", "Arka planda çalış", "Çıkış",
                                "ostrel - Uzaktan Kontrol", true}));
  EXPECT_TRUE(client.has_tray());
  EXPECT_EQ(client.window().page, kPageHome);
  // The hook reaches the context through the wake object.
  ASSERT_TRUE(fake->repaint_hook);
  fake->repaint_hook();
  // So does the one for a frame a little later: the context's next frame
  // is due then.
  ASSERT_TRUE(fake->repaint_after_hook);
  // An empty frame uses up the immediate repaint that the first hook asked for, so the delay read
  // below comes from the second hook.
  h.frame([](ui::Context&) {});
  fake->repaint_after_hook(0.25);
  const auto delay = h.ctx().repaint_delay();
  ASSERT_TRUE(delay);
  // The lower bound rules out an immediate repaint and the upper one a frame later than the 0.25
  // seconds asked for; the exact value is not demanded.
  EXPECT_GT(*delay, 0.1);
  EXPECT_LE(*delay, 0.25);
}

// The update step's backend calls, in order, for one state each.
TEST_F(Shell, TheUpdateStepRunsItsStepsInOrder) {
  struct Case {
    std::string name;
    std::function<void(test::FakeBackend&)> set;
    Names calls;
    bool closes;
  };
  // The lists also show what is left out. The viewer's state is read here only once an update is
  // ready, to learn whether the program is idle, and the hand-off is asked for only if it is. A
  // waiting request therefore stops the sequence after viewer_state, and an exit stops it after
  // the first call.
  const std::vector<Case> cases = {
      {"plain frame",
       [](test::FakeBackend&) {},
       {"is_exiting", "app_state", "take_show_request", "take_received_files_notice"},
       false},
      {"exiting: close and nothing else", [](test::FakeBackend& b) { b.exiting = true; },
       Names{"is_exiting"}, true},
      {"received files while no window has the focus",
       [](test::FakeBackend& b) { b.received_files_notice = "a.txt"; },
       {"is_exiting", "app_state", "take_show_request", "take_received_files_notice",
        "show_transfer_notification"},
       false},
      {"update ready, idle, hand-off refused",
       [](test::FakeBackend& b) { b.app.update_ready = true; },
       {"is_exiting", "app_state", "take_show_request", "take_received_files_notice",
        "viewer_state", "take_update_handoff"},
       false},
      {"update ready, idle, handed off: close",
       [](test::FakeBackend& b) {
         b.app.update_ready = true;
         b.handoff_answer = true;
       },
       {"is_exiting", "app_state", "take_show_request", "take_received_files_notice",
        "viewer_state", "take_update_handoff"},
       true},
      {"update ready while a request waits: no hand-off",
       [](test::FakeBackend& b) {
         b.app.update_ready = true;
         b.app.pending_requests.push_back({"r1", "Ayşe", {}, {0}, 0});
       },
       {"is_exiting", "app_state", "take_show_request", "take_received_files_notice",
        "viewer_state"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application for each case, since close_sent and the other window state of the case
    // before would otherwise carry over. The harness itself stays, so the focus is set again after
    // it.
    make();
    h.root_info.focused = false;
    c.set(*backend);
    update_only();
    // Comparing the whole list fails on a wrong order, on a missing call and on an extra one.
    EXPECT_EQ(backend->calls, c.calls);
    EXPECT_EQ(sent<ui::vc::Close>(), c.closes ? 1u : 0u);
    EXPECT_EQ(app->window().close_sent, c.closes);
  }
}

TEST_F(Shell, AShowRequestBringsTheWindowToTheFront) {
  make(true, true);
  EXPECT_TRUE(app->window().hidden_in_tray);
  backend->show_request = true;
  update_only();
  EXPECT_FALSE(app->window().hidden_in_tray);
  EXPECT_EQ(sent<ui::vc::Visible>(), 1u);
  EXPECT_TRUE(h.commands_of<ui::vc::Visible>()[0].on);
  EXPECT_EQ(sent<ui::vc::Focus>(), 1u);
}

// A discarded pass makes the context run the body a second time within one frame. The show request
// can be taken just once, so the window commands it led to in the first pass must survive that
// pass, and the second must not take the request or send them again.
TEST_F(Shell, AFramePassThatIsThrownAwayKeepsTheWindowCommands) {
  make(true, true);
  backend->show_request = true;
  int passes = 0;
  workspace = [&](ui::Ui& ui, WorkspaceFrame&) {
    if (++passes == 1) {
      ui.ctx().request_discard("test");
    }
  };
  h.frame(body);
  EXPECT_EQ(backend->count("take_show_request"), 1u);
  ASSERT_EQ(sent<ui::vc::Visible>(), 1u);
  EXPECT_TRUE(h.commands_of<ui::vc::Visible>()[0].on);
  EXPECT_EQ(sent<ui::vc::Focus>(), 1u);
  // The next frame is a frame of its own again.
  backend->clear_calls();
  h.frame(body);
  EXPECT_EQ(backend->count("take_show_request"), 1u);
  EXPECT_EQ(sent<ui::vc::Visible>(), 0u);
}

TEST_F(Shell, TrayActionsAreTakenInTheOrderTheyCame) {
  make();
  // The toggle sends the opposite of the setting in the backend's state, so with true here the
  // expected action carries false.
  backend->app.run_in_background = true;
  ASSERT_TRUE(tray_queue);
  tray_queue->push(TrayAction::ToggleBackground);
  tray_queue->push(TrayAction::Open);
  tray_queue->push(TrayAction::Quit);
  update_only();
  ASSERT_EQ(backend->actions.size(), 1u);
  EXPECT_EQ(backend->actions[0], AppAction(action::SetRunInBackground{false}));
  EXPECT_EQ(sent<ui::vc::Focus>(), 1u);
  EXPECT_EQ(sent<ui::vc::Close>(), 1u);
  EXPECT_TRUE(app->window().close_sent);
  // After the close nothing more is drawn.
  backend->clear_calls();
  draw_only();
  // The drawing step still reads both states after the close, but passes no action or command on.
  EXPECT_EQ(backend->calls, (Names{"app_state", "viewer_state"}));
}

TEST_F(Shell, TheCloseButtonHidesToTheTrayOnlyWithTheSettingAndATray) {
  // The last three flags are the expected outcome: whether the close is cancelled, whether the
  // window goes into the tray, and whether it is minimised. Hiding needs the setting, a tray and
  // no displayed session. With a displayed session the close is cancelled too, but the window is
  // minimised; without the setting or the tray nothing holds the close back.
  struct Case {
    std::string name;
    bool tray;
    bool background;
    bool displayed;
    bool cancelled;
    bool hidden;
    bool minimised;
  };
  const std::vector<Case> cases = {
      {"background on, tray, nothing displayed: into the tray", true, true, false, true, true,
       false},
      {"background on, tray, a session displayed: minimised", true, true, true, true, false, true},
      {"background off: the close goes ahead", true, false, false, false, false, false},
      {"no tray: the close goes ahead", false, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.tray);
    backend->app.run_in_background = c.background;
    if (c.displayed) {
      backend->viewer.displayed = ViewerSessionInfo{7, "Ali", "123456789", ViewerPhase::Connected};
    }
    h.root_info.close_requests = 1;
    update_only();
    EXPECT_EQ(sent<ui::vc::CancelClose>(), c.cancelled ? 1u : 0u);
    EXPECT_EQ(app->window().hidden_in_tray, c.hidden);
    EXPECT_EQ(app->window().minimise_state, c.minimised ? 1 : 0);
  }
}

TEST_F(Shell, AMinimiseTheWindowSystemDidNotCarryOutIsUndone) {
  make();
  backend->app.run_in_background = true;
  backend->viewer.displayed = ViewerSessionInfo{7, "Ali", "123456789", ViewerPhase::Connected};
  // The window system goes on reporting a window that is not minimised, although the close button
  // has just led to a request for it.
  h.root_info.minimized = false;
  h.root_info.close_requests = 1;
  update_only();
  ASSERT_EQ(app->window().minimise_state, 1);
  h.advance(1.0);
  update_only();
  EXPECT_EQ(app->window().minimise_state, 1);
  // The first second is still within the time allowed. With 2.5 seconds gone in total the
  // application gives up waiting, resets its state and makes the window visible again.
  h.advance(1.5);
  update_only();
  EXPECT_EQ(app->window().minimise_state, 0);
  EXPECT_EQ(sent<ui::vc::Visible>(), 1u);
}

TEST_F(Shell, ALanguageChangeRetitlesTheWindowAndTheTrayInTheSameFrame) {
  make();
  backend->app.language = static_cast<std::uint8_t>(i18n::Language::English);
  update_only();
  const auto titles = h.commands_of<ui::vc::Title>();
  // One title, sent by the very update that first sees the new language; the tray's four texts
  // change with it, and its check mark stays off like the setting.
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].text, "ostrel - Remote Control");
  ASSERT_FALSE(tray_texts.empty());
  EXPECT_EQ(tray_texts.back(), (TrayTexts{"Open ostrel", "Run in the background", "Quit",
                                          "ostrel - Remote Control", false}));
  // The same language again retitles nothing.
  update_only();
  EXPECT_TRUE(h.commands_of<ui::vc::Title>().empty());
  // The check item follows the setting every frame.
  backend->app.run_in_background = true;
  update_only();
  EXPECT_TRUE(tray_texts.back().background_checked);
  // The agent's runtime applies a changed setting's language to the process
  // before the window's next frame sees it: the window is retitled all the same.
  i18n::set_ui_language(i18n::Language::German);
  // The process already speaks German at this point, so comparing the setting with the process
  // language would show no change. The retitle has to depend on what the window last showed.
  backend->app.language = static_cast<std::uint8_t>(i18n::Language::German);
  update_only();
  const auto german = h.commands_of<ui::vc::Title>();
  ASSERT_EQ(german.size(), 1u);
  EXPECT_EQ(german[0].text, "ostrel - Fernsteuerung");
  EXPECT_EQ(tray_texts.back().tooltip, german[0].text);
}

TEST_F(Shell, ANewRequestWhileHiddenShowsTheWindowOnceItIsDue) {
  make(true, true);
  backend->app.pending_requests.push_back({"r1", "Ayşe", {}, {0, 1}, 0});
  update_only();
  // A request that has just arrived is not announced at once: the window stays hidden until half a
  // second later in this test, when the attention request and the window come together.
  EXPECT_EQ(sent<ui::vc::RequestUserAttention>(), 0u);
  EXPECT_TRUE(app->window().hidden_in_tray);
  h.advance(0.5);
  update_only();
  const auto attention = h.commands_of<ui::vc::RequestUserAttention>();
  ASSERT_EQ(attention.size(), 1u);
  EXPECT_EQ(attention[0].type, ui::UserAttentionType::Critical);
  EXPECT_FALSE(app->window().hidden_in_tray);
  EXPECT_EQ(sent<ui::vc::Focus>(), 0u);  // shown, not focused
  // Announced once.
  update_only();
  EXPECT_EQ(sent<ui::vc::RequestUserAttention>(), 0u);
  // The request goes: the attention is reset.
  backend->app.pending_requests.clear();
  update_only();
  ASSERT_EQ(sent<ui::vc::RequestUserAttention>(), 1u);
  EXPECT_EQ(h.commands_of<ui::vc::RequestUserAttention>()[0].type, ui::UserAttentionType::Reset);
}

// The drawing step: copies first, the workspace's actions and commands in
// order, the preferred size before a command that starts a session.
TEST_F(Shell, TheDrawingStepRoutesInOrderWithThePreferredSizeFirst) {
  // `commands` is what the workspace asks for and `routed` is what reaches the backend, by name.
  // The two differ where the drawing step adds the preferred size or keeps the label dialog's
  // command for itself.
  struct Case {
    std::string name;
    ViewerCommands commands;
    Names routed;
  };
  const std::vector<Case> cases = {
      {"connect by code",
       {viewer::ConnectByCode{"123456789", viewer::ConnectMode::Full}},
       {"preferred_size", "connect_by_code"}},
      {"view only",
       {viewer::ConnectByCode{"123456789", viewer::ConnectMode::ViewOnly}},
       {"preferred_size", "connect_by_code"}},
      {"files only: no size",
       {viewer::ConnectByCode{"123456789", viewer::ConnectMode::FilesOnly}},
       {"connect_by_code"}},
      {"from the book",
       {viewer::ConnectToDevice{"dev-1", "Ofis"}},
       {"preferred_size", "connect_to_device"}},
      {"the label dialog is consumed",
       {viewer::EditPeerLabel{"123456789", false}, viewer::FocusSession{3}},
       {"focus_session"}},
      {"others as they came",
       {viewer::RefreshBook{}, viewer::SignOut{}},
       {"refresh_book", "sign_out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    h.root_info.monitor_size = ui::Vec2{1366, 768};
    workspace = [&](ui::Ui&, WorkspaceFrame& frame) {
      frame.actions.push_back(action::CheckForUpdates{});
      for (const auto& cmd : c.commands) {
        frame.commands.push_back(cmd);
      }
    };
    draw_only();
    // The next make() draws a whole frame, which would still call this lambda after the `c` it
    // refers to has ended its turn.
    workspace = nullptr;
    ASSERT_GE(backend->calls.size(), 2u);
    EXPECT_EQ(backend->calls[0], "app_state");
    EXPECT_EQ(backend->calls[1], "viewer_state");
    EXPECT_EQ(backend->action_names(), Names{"check_for_updates"});
    EXPECT_EQ(backend->command_names(), c.routed);
    // Where a size is expected it is checked in full: the monitor of 1366 by 768 set above gives a
    // picture of 1256 by 658.
    if (!c.routed.empty() && c.routed[0] == "preferred_size") {
      EXPECT_EQ(backend->commands[0], ViewerCommand(viewer::PreferredSize{1256, 658}));
    }
  }
}

TEST_F(Shell, ThePreferredSizeFollowsTheMonitor) {
  // The expected widths match 92 percent of the monitor's, cut to a whole number: 1366 gives 1256
  // and 800 gives 736. For 3840 that would be 3532, but 1920 is expected, so large monitors meet
  // an upper limit.
  EXPECT_EQ(preferred_picture_size({1366, 768}),
            (std::pair<std::uint16_t, std::uint16_t>{1256, 658}));
  EXPECT_EQ(preferred_picture_size({3840, 2160}),
            (std::pair<std::uint16_t, std::uint16_t>{1920, 1032}));
  // A narrow monitor leaves room for the taller toolbar.
  EXPECT_EQ(preferred_picture_size({800, 600}),
            (std::pair<std::uint16_t, std::uint16_t>{736, 478}));
}

TEST_F(Shell, ARestartThatExitsClosesTheWindow) {
  make();
  backend->exit_on_action = "restart_application";
  workspace = [](ui::Ui&, WorkspaceFrame& frame) {
    frame.actions.push_back(action::RestartApplication{});
  };
  // Just the drawing step runs, so the close has to follow from the action it has routed, without
  // waiting for the next update to ask whether the program is exiting.
  draw_only();
  EXPECT_TRUE(app->window().close_sent);
  EXPECT_EQ(sent<ui::vc::Close>(), 1u);
}

TEST_F(Shell, LeavingTheInvitePageWipesTheCodeInThatFrame) {
  make();
  app->window().page = kPageInvite;
  app->window().invite.code = "ABCDefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJK";
  app->window().invite.second = "ofis";
  // The page changes while the workspace is being drawn, so the drawing step has to compare the
  // page after the workspace has run to wipe the code in the same frame.
  workspace = [](ui::Ui&, WorkspaceFrame& frame) { frame.window.page = kPageHome; };
  draw_only();
  EXPECT_TRUE(app->window().invite.code.empty());
  // Clearing a string keeps its buffer. A capacity equal to that of a new string shows that the
  // buffer was given up too; the code is long enough not to fit inside the string object of the
  // usual standard libraries.
  EXPECT_EQ(app->window().invite.code.capacity(), std::string().capacity());
  EXPECT_TRUE(app->window().invite.second.empty());
  EXPECT_EQ(backend->command_names(), Names{"dismiss_invitation"});
}

TEST_F(Shell, TheWipeAlsoClearsTheCodeFieldsOwnCopies) {
  make();
  app->window().page = kPageInvite;
  std::string typed;
  bool leave = false;
  workspace = [&](ui::Ui& ui, WorkspaceFrame& frame) {
    // Leaves the page before the field would be drawn, and just once, so that the test can come
    // back to the page later.
    if (leave) {
      frame.window.page = kPageHome;
      leave = false;
    }
    if (frame.window.page == kPageInvite) {
      ui::TextEdit::singleline(frame.window.invite.code)
          .id(invite_code_field_id())
          .hint_text("Davet kodu")
          .ui(ui);
      typed = frame.window.invite.code;
    }
  };
  ASSERT_TRUE(h.type_into("Davet kodu", "ABCD", body));
  h.advance(2.0);
  h.frame(body, {ui::event::Text{"secret"}});
  h.frame(body);
  // Makes sure that both texts went in; otherwise there would be nothing to wipe and the checks
  // below would pass without showing anything.
  ASSERT_EQ(typed, "ABCDsecret");
  // Leaving the page: our buffer and the field's undo history are gone, so
  // an undo in a field with the same id brings nothing back.
  leave = true;
  h.frame(body);
  EXPECT_TRUE(app->window().invite.code.empty());
  // Back on the page the field is drawn again under the same id, takes the focus by the click and
  // gets the undo shortcut. History left under that id would bring the typed text back into the
  // buffer.
  app->window().page = kPageInvite;
  ASSERT_TRUE(h.click("Davet kodu", body));
  h.key(ui::Key::Z, body, ui::Modifiers{.ctrl = true, .command = true});
  EXPECT_EQ(app->window().invite.code, "");
}

TEST_F(Shell, HidingToTheTrayOnTheInvitePageWipesTheCode) {
  make();
  backend->app.run_in_background = true;
  app->window().page = kPageInvite;
  app->window().invite.code = "ABCDefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJK";
  h.root_info.close_requests = 1;
  update_only();
  // The page is still the invite page here. Hiding the window counts as leaving it, and the update
  // step does the wipe and dismisses the invitation without any drawing.
  EXPECT_TRUE(app->window().hidden_in_tray);
  EXPECT_TRUE(app->window().invite.code.empty());
  EXPECT_EQ(backend->command_names(), Names{"dismiss_invitation"});
}

TEST_F(Shell, TheWindowIsNotDrawnWhileHiddenButTheStepStillRuns) {
  make(true, true);
  int drawn = 0;
  workspace = [&](ui::Ui&, WorkspaceFrame&) { ++drawn; };
  h.frame(body);
  EXPECT_EQ(drawn, 0);
  // The update step reads the viewer's state only when an update is ready, so this single call
  // comes from the drawing step.
  EXPECT_EQ(backend->count("viewer_state"), 1u);  // the drawing step ran
  backend->show_request = true;
  h.frame(body);
  // The update runs before the drawing, so a show request has the window drawn in the same frame
  // that takes it.
  EXPECT_EQ(drawn, 1);
}

TEST(ThemeChoice, TheDarkFlagFollowsTheChoiceTheToolkitAndThePoller) {
  struct Case {
    std::uint8_t choice;
    std::optional<ui::Theme> toolkit;
    std::uint8_t poller;
    bool dark;
    bool asks_poller;
  };
  // Choices 1 and 2 settle the flag alone, light and dark. Choice 0 follows the toolkit's theme if
  // there is one and otherwise the poller, where 2 means dark and both 0 and 1 mean light. An
  // unknown choice such as 9 behaves like 0.
  const std::vector<Case> cases = {
      {1, std::nullopt, 2, false, false},   {2, std::nullopt, 1, true, false},
      {0, ui::Theme::Dark, 1, true, false}, {0, ui::Theme::Light, 2, false, false},
      {0, std::nullopt, 2, true, true},     {0, std::nullopt, 1, false, true},
      {0, std::nullopt, 0, false, true},    {9, std::nullopt, 2, true, true},
  };
  for (const auto& c : cases) {
    bool asked = false;
    // The poller's state is passed as a function so that it is read on demand; `asked` shows that
    // it stays untouched when the choice or the toolkit has already decided.
    const bool dark = theme_dark_flag({c.choice, c.toolkit}, [&] {
      asked = true;
      return c.poller;
    });
    EXPECT_EQ(dark, c.dark) << int(c.choice);
    EXPECT_EQ(asked, c.asks_poller) << int(c.choice);
  }
}

TEST_F(Shell, ThePollerStartsOnceAndOnlyWhenTheSystemThemeIsNeeded) {
  // Set before make(), whose first frame would otherwise find no system theme and could start the
  // poller.
  h.system_theme = ui::Theme::Dark;
  make();
  backend->app.theme_choice = 0;
  update_only();
  EXPECT_EQ(poller_starts, 0);
  // Without arguments theme_dark_flag() gives back the flag that the last update stored, as a
  // number.
  EXPECT_EQ(theme_dark_flag(), 1);
  h.system_theme.reset();
  poller_state = 2;
  // Two updates in need of the poller start it once. Its state of 2 keeps the flag dark now that
  // the toolkit reports no theme.
  update_only();
  update_only();
  EXPECT_EQ(poller_starts, 1);
  EXPECT_EQ(theme_dark_flag(), 1);
  backend->app.theme_choice = 1;
  update_only();
  EXPECT_EQ(theme_dark_flag(), 0);
  EXPECT_EQ(poller_starts, 1);
}

TEST(PeerLabels, TheLabelTextFollowsAliasCompanyAndOwnName) {
  PeerLabels labels;
  // An alias wins and loses its outer spaces; one made of spaces counts as none. Without an alias
  // the company follows the peer's own name in brackets, with "Misafir" in place of a blank name.
  // With neither there is no label, and the caller gets nullopt instead of the plain name.
  labels.devices = {{"d1", "111111111", "  Ofis  ", ""}, {"d2", "222222222", "", "Kavrin"},
                    {"d3", "333333333", "", ""},         {"d4", "444444444", "   ", ""},
                    {"d5", "555555555", "", "Kavrin"},   {"d6", "555555555", "Ev", ""}};
  EXPECT_EQ(peer_label_text(labels, "111111111", "PC"), "Ofis");
  EXPECT_EQ(peer_label_text(labels, "222222222", " Ayşe "), "Ayşe (Kavrin)");
  EXPECT_EQ(peer_label_text(labels, "222222222", "  "), "Misafir (Kavrin)");
  EXPECT_EQ(peer_label_text(labels, "333333333", "PC"), std::nullopt);
  EXPECT_EQ(peer_label_text(labels, "444444444", "PC"), std::nullopt);
  // The first entry of a code decides.
  EXPECT_EQ(peer_label_text(labels, "555555555", "PC"), "PC (Kavrin)");
  EXPECT_EQ(peer_label_text(labels, "", "PC"), std::nullopt);
  EXPECT_EQ(peer_label_action(true, "111111111", "Kavrin"),
            ViewerCommand(viewer::SavePeerLabel{"111111111", "Kavrin", true}));
}

TEST(PeerLabels, RowsSortByRankThenFlagThenTheSecondText) {
  // The last number counts first, lower ahead, which puts d on top. Then the number before it,
  // higher ahead, lifts c over the others in spite of its text "zeta". The rest follow by text:
  // "Alpha", "alpha", "beta".
  const std::vector<LabelRow> rows = {
      {"a", "beta", 0, 1}, {"b", "Alpha", 0, 1}, {"c", "zeta", 1, 1},
      {"d", "al", 0, 0},   {"e", "alpha", 0, 1},
  };
  const auto sorted = sorted_label_rows(rows);
  std::vector<std::string> firsts;
  for (const auto& r : sorted) {
    firsts.push_back(r.first);
  }
  EXPECT_EQ(firsts, (std::vector<std::string>{"d", "c", "b", "e", "a"}));
}

}  // namespace
}  // namespace ostrel::client_ui
