// The desktop program's GUI backend over the real shared objects: the
// remote-input guard over every action kind (what widens refused within 3 s
// of remote input and taken after, every other form always taken), and the
// routing of actions and commands to the agent
// runtime's queue, the viewer worker's queue and the backend's own steps.
#include "desktop/desktop_backend.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/agent_runtime.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent::desktop {
namespace {

using namespace std::chrono_literals;
namespace a = client_ui::action;
namespace v = client_ui::viewer;

class Backend : public ::testing::Test {
 protected:
  Backend() {
    BackendEnv env;
    env.since_remote_input = [this] { return since; };
    env.relaunch = [this]() -> expected<void, std::string> {
      ++relaunches;
      if (relaunch_fails) {
        return make_unexpected(std::string("no child"));
      }
      return {};
    };
    env.pick_files = [this] { return picked; };
    env.set_host_audio_toggle = [this](std::uint8_t i, bool on) { toggles.emplace_back(i, on); };
    env.write_stderr = [this](std::string_view t) { err += t; };
    env.open_web_link = [this](const std::string& url) {
      links.push_back(url);
      return true;
    };
    env.utc_offset = [] { return std::int64_t{10800}; };
    backend = std::make_unique<DesktopBackend>(
        BackendParts{app, hub, display, queue, update, nullptr}, std::move(env));
  }
  std::vector<RuntimeCommand> runtime_commands() {
    std::vector<RuntimeCommand> out;
    while (auto c = app->pop_runtime_command()) {
      out.push_back(std::move(*c));
    }
    return out;
  }

  std::shared_ptr<AppShared> app = std::make_shared<AppShared>("/tmp/ostrel-test");
  std::shared_ptr<ViewerShared> hub = ViewerShared::create();
  std::shared_ptr<supporter::LocalDisplay> display = std::make_shared<supporter::LocalDisplay>();
  std::shared_ptr<supporter::CommandQueue> queue = std::make_shared<supporter::CommandQueue>();
  std::shared_ptr<UpdateSlot> update = std::make_shared<UpdateSlot>();
  std::unique_ptr<DesktopBackend> backend;
  std::optional<std::chrono::milliseconds> since;
  std::vector<std::filesystem::path> picked;
  std::vector<std::pair<std::uint8_t, bool>> toggles;
  std::vector<std::string> links;
  std::string err;
  int relaunches = 0;
  bool relaunch_fails = false;
};

// Each kind with its switches on and its answers accepting (the forms that
// widen, for the kinds that have one); the kinds without one come back
// unchanged.
client_ui::AppAction widening(std::string_view name) {
  auto action = *client_ui::app_action_of_name(name);
  std::visit(
      [](auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, a::AnswerRequest>) {
          x.request_id = "r1";
          x.always_allow = true;
        } else if constexpr (std::is_same_v<T, a::SetSessionGrant>) {
          x.allow = true;
        } else if constexpr (std::is_same_v<T, a::UpdateGrant>) {
          x.add = true;
        } else if constexpr (std::is_same_v<T, a::SetHostServiceInstalled>) {
          x.install = true;
        } else if constexpr (std::is_same_v<T, a::AnswerPowerRequest>) {
          x.answer = a::PowerAnswer::AcceptedWithReentry;
        } else if constexpr (std::is_same_v<T, a::AnswerKeyPrompt>) {
          x.accept = true;
        } else if constexpr (requires { x.on; }) {
          x.on = true;
        }
      },
      action);
  return action;
}

// The router refuses what the action says widens (client_ui::access_change)
// for 3 s after remote input, with the notice and nothing carried out, and
// takes it afterwards; what widens nothing is always taken.
TEST_F(Backend, TheGuardRefusesWhatWidensForThreeSecondsAfterRemoteInput) {
  // The backend's own kinds that would act on the world are left out of
  // the routing part (their effects are tested below).
  const std::set<std::string_view> own = {"check_for_updates", "restart_application", "send_files"};
  struct Moment {
    std::optional<std::chrono::milliseconds> since;
    bool recent;
  };
  const std::vector<Moment> moments = {
      {std::nullopt, false}, {2000ms, true}, {3000ms, true}, {3001ms, false}, {4000ms, false}};
  std::size_t widening_kinds = 0;
  for (const auto name : client_ui::app_action_names()) {
    if (own.contains(name)) {
      continue;
    }
    const auto wide = widening(name);
    const auto plain = *client_ui::app_action_of_name(name);
    widening_kinds += client_ui::widens_remote_access(wide) ? 1 : 0;
    for (const auto& m : moments) {
      for (const auto* form : {&wide, &plain}) {
        SCOPED_TRACE(std::string(name) + (form == &wide ? " widening" : " plain") + " at " +
                     (m.since ? std::to_string(m.since->count()) + " ms" : "no input"));
        since = m.since;
        app->set_agent_notice("");
        const bool refused = client_ui::widens_remote_access(*form) && m.recent;
        backend->route_app_action(*form);
        EXPECT_EQ(app->snapshot().agent_notice.value_or("").starts_with("Bu izni yalnızca"),
                  refused);
        if (refused) {
          EXPECT_TRUE(runtime_commands().empty());
          EXPECT_TRUE(toggles.empty());
        }
        runtime_commands();
        toggles.clear();
      }
    }
  }
  EXPECT_GE(widening_kinds, 15u);
  // The microphone switched on from the session banner, as a remote pointer
  // could.
  since = 1000ms;
  backend->route_app_action(a::SetAudioSwitch{1, true});
  EXPECT_TRUE(toggles.empty());
  since = 4000ms;
  backend->route_app_action(a::SetAudioSwitch{1, true});
  EXPECT_EQ(toggles, (std::vector<std::pair<std::uint8_t, bool>>{{1, true}}));
}

TEST_F(Backend, ActionsGoToTheRuntimeQueueInOrderAndTheBackendKeepsItsOwn) {
  backend->route_app_action(a::SetThemeChoice{2});
  backend->route_app_action(a::SetAudioSwitch{1, true});
  backend->route_app_action(a::SetLanguage{1});
  backend->route_app_action(a::OpenWebLink{"https://example.org/"});
  backend->route_app_action(a::ShowMainWindow{});
  const auto queued = runtime_commands();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(runtime_command_name(queued[0]), "set_theme");
  EXPECT_EQ(std::get<command::SetTheme>(queued[0]).choice, 2);
  EXPECT_EQ(runtime_command_name(queued[1]), "set_language");
  EXPECT_EQ(toggles, (std::vector<std::pair<std::uint8_t, bool>>{{1, true}}));
  EXPECT_EQ(links, std::vector<std::string>{"https://example.org/"});
}

TEST_F(Backend, ARelaunchClosesTheProgramOrSaysItFailed) {
  relaunch_fails = true;
  backend->route_app_action(a::RestartApplication{});
  EXPECT_EQ(relaunches, 1);
  EXPECT_FALSE(backend->is_exiting());
  EXPECT_EQ(err, "relaunch failed: no child\n");
  EXPECT_EQ(app->snapshot().agent_notice.value_or(""),
            "ostrel yeniden başlatılamadı. Uygulamayı kapatıp yeniden açın.");
  relaunch_fails = false;
  backend->route_app_action(a::RestartApplication{});
  EXPECT_TRUE(backend->is_exiting());
}

TEST_F(Backend, FilesWithoutPathsComeFromThePickerAndACancelSendsNothing) {
  backend->route_viewer_command(v::ChooseFilesToSend{4});
  EXPECT_TRUE(queue->take_all().empty());
  picked = {"/tmp/a.txt"};
  backend->route_viewer_command(v::ChooseFilesToSend{4});
  const auto batch = queue->take_all();
  ASSERT_EQ(batch.size(), 1u);
  const auto& t = std::get<supporter::SessionTransfer>(batch[0]);
  EXPECT_EQ(t.session, 4u);
  EXPECT_EQ(std::get<file_transfer::command::SendPaths>(t.command).paths,
            std::vector<std::filesystem::path>{"/tmp/a.txt"});
}

TEST_F(Backend, ViewerCommandsGoToTheWorkerInOrder) {
  backend->route_viewer_command(v::PreferredSize{1256, 658});
  backend->route_viewer_command(v::ConnectByCode{"123456789", v::ConnectMode::ViewOnly});
  backend->route_viewer_command(v::SavePeerLabel{"123456789", "Kavrin", true});
  backend->route_viewer_command(v::EndSession{9});
  backend->route_viewer_command(v::Agent{a::SetLanguage{2}});
  // Printing on an unknown session does nothing.
  backend->route_viewer_command(v::PrintFile{77, "a.pdf"});
  const auto batch = queue->take_all();
  ASSERT_EQ(batch.size(), 4u);
  EXPECT_EQ(std::get<supporter::SetViewSize>(batch[0]).width, 1256);
  EXPECT_EQ(std::get<supporter::ConnectByCode>(batch[1]).mode, supporter::ConnectMode::ViewOnly);
  EXPECT_EQ(std::get<supporter::LabelRequest>(batch[2]).kind,
            supporter::LabelRequest::Kind::Company);
  EXPECT_EQ(std::get<supporter::CloseSession>(batch[3]).session, 9u);
  EXPECT_EQ(runtime_commands().size(), 1u);
}

TEST_F(Backend, AnUnknownSessionAnswersItsNotFoundValues) {
  EXPECT_FALSE(backend->latest_picture(5));
  EXPECT_FALSE(backend->text_input(5));
  EXPECT_FALSE(backend->view_size_supported(5));
  EXPECT_FALSE(backend->sas_available(5));
  EXPECT_FALSE(backend->data_saver(5));
  EXPECT_EQ(backend->known_device(5), 2);
  EXPECT_EQ(backend->audio_state(5), audio::AudioBlock{});
  EXPECT_EQ(backend->session_extras(5), nullptr);
  EXPECT_EQ(backend->utc_offset_seconds(), 10800);
  EXPECT_EQ(backend->chat_page_shared(), backend->chat_page_shared());
}

TEST_F(Backend, TheHostsReportsReachTheWindowWithTheirAges) {
  base::ManualClock clock;
  auto s = ViewerShared::create_session_hub(hub, clock);
  hub->insert_session(3, s);
  EXPECT_EQ(backend->remote_notices(3), client_ui::RemoteNotices{});
  // 1 input refused, 2 Ctrl+Alt+Del failed, 10 control withdrawn.
  s->apply_cursor_events({input_protocol::Notice{1}, input_protocol::Notice{10}});
  clock.advance(2s);
  s->apply_cursor_events({input_protocol::Notice{2}, input_protocol::VideoPaused{true}});
  clock.advance(1s);
  auto n = backend->remote_notices(3);
  EXPECT_EQ(n.input_refused_age, std::optional<double>(3.0));
  EXPECT_EQ(n.sas_refused_age, std::optional<double>(1.0));
  EXPECT_EQ(n.input_blocked_age, std::optional<double>(3.0));
  EXPECT_TRUE(n.secure_screen);
  // 11 gives the control back; the picture comes back.
  s->apply_cursor_events({input_protocol::Notice{11}, input_protocol::VideoPaused{false}});
  n = backend->remote_notices(3);
  EXPECT_EQ(n.input_blocked_age, std::nullopt);
  EXPECT_FALSE(n.secure_screen);
  EXPECT_EQ(backend->remote_notices(4), client_ui::RemoteNotices{});
}

TEST_F(Backend, APrintNeedsTheRightToReadTheHostsFiles) {
  auto s = ViewerShared::create_session_hub(hub);
  hub->insert_session(3, s);
  const std::string no_right =
      "Bu oturumda dosya izni yok. Karşı taraf bağlantıyı onaylarken dosya iznini de vermeli.";
  // Without the right neither the offer nor a file of the host's folder is
  // fetched (no copy request), and the window's line says why.
  s->power_print()->store_print_offer("Fatura.pdf");
  backend->route_viewer_command(v::AnswerPrintOffer{3, true});
  backend->route_viewer_command(v::PrintFile{3, "scan.png"});
  EXPECT_FALSE(s->copy_request()->take());
  const auto view = backend->power_print(3);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->print_offer, std::nullopt);
  EXPECT_EQ(view->status_text, std::optional<std::string>(no_right));
  // With it the file is asked for.
  s->power_print()->set_read_granted(true);
  backend->route_viewer_command(v::PrintFile{3, "scan.png"});
  EXPECT_TRUE(s->copy_request()->take());
}

TEST_F(Backend, AVersionOneSessionCarriesItsShareFoldersAndRightsToTheWindow) {
  struct Case {
    std::uint64_t key;
    FileChannelInfo files;
    std::optional<std::pair<std::string, std::uint8_t>> notice;
    std::optional<client_ui::ShareFolderInfo> want;
  };
  using K = client_ui::ShareStatusKind;
  const std::vector<Case> cases = {
      // The version 1 channel only: the rights and the last copy's line.
      {1,
       {1, true, false},
       std::pair{std::string("Dosya aktarılıyor…"), kNoticeProgress},
       client_ui::ShareFolderInfo{true, false, "Dosya aktarılıyor…", K::Progress}},
      {2,
       {1, false, true},
       std::pair{std::string("Önceki aktarım sürüyor."), kNoticeProblem},
       client_ui::ShareFolderInfo{false, true, "Önceki aktarım sürüyor.", K::Failure}},
      {3, {1, true, true}, std::nullopt, client_ui::ShareFolderInfo{true, true}},
      // The transfer engine, or no file channel: no share-folder pane.
      {4, {2, true, true}, std::nullopt, std::nullopt},
      {5, {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = ViewerShared::create_session_hub(hub);
    hub->insert_session(c.key, s);
    s->set_active_session("Ofis", "Bağlandı", true, ConnectPhase::Connected);
    s->set_file_channel(c.files);
    if (c.notice) {
      s->set_notice(c.notice->first, c.notice->second);
    }
  }
  display->change([](supporter::SupporterState& st) {
    st.view.shared_files = {"rapor.pdf", "fatura.png"};
  });
  const auto view = backend->viewer_state();
  ASSERT_EQ(view.sessions.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(view.sessions[i].session, cases[i].key);
    EXPECT_EQ(view.sessions[i].share_folder, cases[i].want) << cases[i].key;
  }
  EXPECT_EQ(view.shared_files, (std::vector<std::string>{"rapor.pdf", "fatura.png"}));
}

// What the session windows read of each session's rights: input (the
// control flag), a picture (a files-only session has no remote-screen
// window) and file transfer (off when a host with the transfer engine
// granted no file right).
TEST_F(Backend, TheViewerCopyCarriesEachSessionsControlPictureAndFileRights) {
  struct Case {
    bool control;
    FileChannelInfo files;
    std::optional<bool> table_files_only;  // none: no transfer table
    bool view_only;
    bool files_only;
    bool files_off;
  };
  const std::vector<Case> cases = {
      {true, {2, true, true}, false, false, false, false},
      {false, {2, true, false}, false, true, false, false},
      {false, {2, false, true}, true, true, true, false},
      {true, {2, false, false}, std::nullopt, false, false, true},
      // The version 1 pane shows a session without file rights itself.
      {true, {1, false, false}, std::nullopt, false, false, false},
      // The channel not known yet.
      {true, {}, std::nullopt, false, false, false},
  };
  std::vector<std::shared_ptr<file_transfer::TransferTable>> tables;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto s = ViewerShared::create_session_hub(hub);
    hub->insert_session(i + 1, s);
    s->set_active_session("Ofis", "Bağlandı", c.control, ConnectPhase::Connected);
    s->set_file_channel(c.files);
    if (c.table_files_only) {
      tables.push_back(std::make_shared<file_transfer::TransferTable>());
      s->attach_transfer_table(tables.back(), *c.table_files_only);
    }
  }
  const auto view = backend->viewer_state();
  ASSERT_EQ(view.sessions.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(view.sessions[i].session, i + 1);
    EXPECT_EQ(view.sessions[i].view_only, cases[i].view_only);
    EXPECT_EQ(view.sessions[i].files_only, cases[i].files_only);
    EXPECT_EQ(view.sessions[i].files_off, cases[i].files_off);
  }
}

TEST_F(Backend, AFileAskedForByNameIsCopiedFromTheHostsShareFolder) {
  auto s = ViewerShared::create_session_hub(hub);
  hub->insert_session(3, s);
  s->set_active_session("Ofis", "Bağlandı", true, ConnectPhase::Connected);
  // Without the transfer engine: the session's copy request.
  backend->route_viewer_command(v::RequestRemoteFile{3, "rapor.pdf"});
  // A second request while the first waits is dropped, and the line says so.
  backend->route_viewer_command(v::RequestRemoteFile{3, "fatura.png"});
  EXPECT_EQ(s->copy_request()->take(), (CopyRequest{"rapor.pdf", CopyDirection::FromHost}));
  EXPECT_FALSE(s->copy_request()->take());
  const auto view = backend->viewer_state();
  ASSERT_EQ(view.sessions.size(), 1u);
  const auto state = hub->snapshot_state();
  ASSERT_EQ(state.session_notices.size(), 1u);
  EXPECT_EQ(state.session_notices[0].notice, "Önceki aktarım sürüyor.");
  // An unknown session is ignored.
  backend->route_viewer_command(v::RequestRemoteFile{9, "rapor.pdf"});
  EXPECT_FALSE(s->copy_request()->take());
}

TEST_F(Backend, TheViewerCopyCarriesEachSessionsChatCounts) {
  auto offered = ViewerShared::create_session_hub(hub);
  auto quiet = ViewerShared::create_session_hub(hub);
  hub->insert_session(1, offered);
  hub->insert_session(2, quiet);
  offered->set_active_session("Ofis", "Bağlandı", true, ConnectPhase::Connected);
  quiet->set_active_session("Ev", "Bağlandı", true, ConnectPhase::Connected);
  session_extras::ExtrasFeatures features;
  features.chat = true;
  offered->extras()->set_viewer_features(features);
  offered->extras()->push_received_chat("merhaba");
  offered->extras()->push_received_chat("orada mısın?");
  const auto view = backend->viewer_state();
  ASSERT_EQ(view.sessions.size(), 2u);
  EXPECT_EQ(view.sessions[0].session, 1u);
  EXPECT_TRUE(view.sessions[0].chat_offered);
  EXPECT_EQ(view.sessions[0].chat_messages, 2u);
  EXPECT_EQ(view.sessions[0].chat_unread, 2u);
  EXPECT_FALSE(view.sessions[1].chat_offered);
  EXPECT_EQ(view.sessions[1].chat_messages, 0u);
  EXPECT_EQ(view.sessions[1].chat_unread, 0u);
}

TEST_F(Backend, AWindowsFocusReportWakesTheGuiOnlyWhenTheFocusedSessionChanges) {
  hub->insert_session(1, ViewerShared::create_session_hub(hub));
  hub->insert_session(2, ViewerShared::create_session_hub(hub));
  int wakes = 0;
  backend->install_repaint_hook([&] { ++wakes; });
  // The focused window reports every frame.
  for (int i = 0; i < 10; ++i) {
    backend->set_window_focus(1, true);
  }
  EXPECT_EQ(wakes, 1);
  backend->set_window_focus(1, false);
  EXPECT_EQ(wakes, 1);
  backend->set_window_focus(2, true);
  backend->set_window_focus(2, true);
  EXPECT_EQ(wakes, 2);
  // A new picture still wakes it at once.
  hub->publish_picture(std::make_shared<const std::vector<std::uint8_t>>(16, 0), 1, 2, 2, 0, true);
  EXPECT_EQ(wakes, 3);
  backend->install_repaint_hook({});
}

TEST_F(Backend, NoHandOffWithAnEmptySlotEvenWhenReadyIsShown) {
  app->show_update_ready();
  EXPECT_FALSE(backend->take_update_handoff());
  EXPECT_FALSE(backend->is_exiting());
}

TEST_F(Backend, TheStateCopiesCarryTheSettingsAndTheSessions) {
  SettingsView settings;
  settings.background = false;
  settings.theme = local_stores::Theme::Dark;
  app->set_settings_view(settings);
  const auto view = backend->app_state();
  EXPECT_FALSE(view.run_in_background);
  EXPECT_EQ(view.theme_choice, 2);
  EXPECT_FALSE(view.host_session);
  EXPECT_TRUE(backend->viewer_state().sessions.empty());
  EXPECT_TRUE(backend->idle());
}

// The own-code card's lines: the runtime's notice of a code it could not get
// is the card's error (other notices are not), and a computer in an account
// (which has no code) says so.
TEST_F(Backend, TheCodeCardsErrorAndStatusComeFromTheRuntime) {
  auto view = backend->app_state();
  EXPECT_FALSE(view.guest_code_error);
  EXPECT_FALSE(view.guest_code_status);
  app->set_agent_notice(std::string(kCodeUnreachable));
  view = backend->app_state();
  EXPECT_EQ(view.guest_code_error, std::optional<std::string>(kCodeUnreachable));
  app->set_agent_notice("Klasör açılamadı.");
  EXPECT_FALSE(backend->app_state().guest_code_error);
  app->set_device_identity("desktop_guests", "dev-1");
  EXPECT_FALSE(backend->app_state().guest_code_status);
  app->set_device_identity("org_1", "dev-1");
  view = backend->app_state();
  ASSERT_TRUE(view.guest_code_status);
  EXPECT_TRUE(view.guest_code_status->starts_with("Bu bilgisayar bir hesaba bağlı;"));
  EXPECT_EQ(view.server_configured, local_stores::default_server_origin().has_value());
}

// What the host's views need beyond the session's granted rights: the
// rights its lease carries that are not in effect yet (the banner shows a
// row for each), whether a restart can be granted here, and what this
// desktop lacks (missing rows beside the operating system's permissions).
TEST_F(Backend, TheHostCopyCarriesTheLeasesWithheldRightsTheRestartAndWhatIsMissing) {
  app->begin_host_session(HostSessionStart{"s-1", "ctl-1", "", std::nullopt, {0, 1}, {4, 5}, {}});
  app->set_restart_available(false);
  app->set_host_service_status({{0, 2}, {1, 2}, {kLacksSoundServer, 0}}, 0, false, false);
  const auto view = backend->app_state();
  ASSERT_TRUE(view.host_session);
  EXPECT_EQ(view.host_session->granted, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(view.host_session->withheld, (std::vector<std::uint8_t>{4, 5}));
  EXPECT_FALSE(view.restart_available);
  EXPECT_EQ(view.os_permissions,
            (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0, 2}, {1, 2}, {4, 0}}));
  app->set_restart_available(true);
  EXPECT_TRUE(backend->app_state().restart_available);
}

// A notice set while a session runs belongs to that session: the guard's
// refusal of a remote click and a file that landed are in the copy while
// the session runs (its card shows them) and gone once it ended, so the
// next session's request does not show them.
TEST_F(Backend, ASessionsNoticeDoesNotCarryOverIntoTheNextRequest) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "the guard's notice" : "a file landed");
    app->begin_host_session(HostSessionStart{"s-1", "ctl-1", "", std::nullopt, {0, 1}, {}, {}});
    ASSERT_FALSE(backend->app_state().agent_notice);
    if (which == 0) {
      since = 1000ms;
      backend->route_app_action(a::SetSessionCapability{"ctl-1", 1, true});
    } else {
      app->set_transfer_outcome_notice("“payload-ğüş.bin” alındı ve doğrulandı.");
    }
    const auto during = backend->app_state();
    ASSERT_TRUE(during.host_session);
    ASSERT_TRUE(during.agent_notice);
    app->host_session_ended(std::nullopt, true);
    app->set_pending_requests(
        {PendingRequest{{"s-2", "ctl-1", "Ayşe", {0, 1}, 5000}, std::nullopt}}, std::nullopt);
    const auto after = backend->app_state();
    EXPECT_EQ(after.pending_requests.size(), 1u);
    EXPECT_FALSE(after.agent_notice) << *after.agent_notice;
  }
  // Why the computer left an account is no session's notice: it stays.
  app->begin_host_session(HostSessionStart{"s-3", "ctl-1", "", std::nullopt, {0, 1}, {}, {}});
  app->show_device_removed();
  app->host_session_ended(std::nullopt, true);
  EXPECT_TRUE(backend->app_state().agent_notice);
}

// A reconnect approved by an unattended grant says so in the banner's
// status line for the whole session: the session's later events (the
// picture running, a reconnection) do not take its place; a lost link
// shows as such while it lasts.
TEST_F(Backend, AnUnattendedApprovalStaysInTheBannersStatusLine) {
  const std::string approved = "Otomatik onaylandı (gözetimsiz erişim)";
  std::atomic<bool> verified{false};
  app->begin_host_session(HostSessionStart{"s-1", "ctl-1", "", std::nullopt, {0, 1}, {}, {}});
  app->show_auto_approved();
  EXPECT_EQ(backend->app_state().host_session->status_line, approved);
  app->set_host_status(SessionAuthorized{std::nullopt, true, false}, verified);
  app->set_host_status(SessionAuthorized{3, false, false}, verified);
  app->set_host_status(SessionCaptureStarted{3}, verified);
  EXPECT_EQ(backend->app_state().host_session->status_line, approved);
  app->set_host_status(SessionLinkLost{}, verified);
  EXPECT_EQ(backend->app_state().host_session->status_line,
            "Bağlantı koptu · yeniden bağlanılıyor…");
  app->set_host_status(SessionReconnected{}, verified);
  EXPECT_EQ(backend->app_state().host_session->status_line, approved);
  // A session the person accepted keeps its live line.
  app->host_session_ended(std::nullopt, true);
  app->begin_host_session(HostSessionStart{"s-2", "ctl-1", "", std::nullopt, {0, 1}, {}, {}});
  app->set_host_status(SessionReconnected{}, verified);
  EXPECT_EQ(backend->app_state().host_session->status_line, "Bağlantı yeniden kuruldu");
}

// The microphone switched on that cannot be opened reaches the window.
TEST_F(Backend, AMicrophoneThatCannotOpenReachesTheWindow) {
  app->begin_host_session(HostSessionStart{"s-1", "ctl-1", "", std::nullopt, {0, 1}, {}, {}});
  app->set_audio_state("Mikrofon açılamadı (izin veya cihaz yok).",
                       {false, true, false, false, false, true, false, false, true});
  const auto view = backend->app_state();
  EXPECT_TRUE(view.voice_active);
  EXPECT_TRUE(view.audio_switches[1]);
  EXPECT_TRUE(view.microphone_unavailable);
  app->set_audio_state(std::nullopt, {false, true, false, false, false, true, false, false, false});
  EXPECT_FALSE(backend->app_state().microphone_unavailable);
}

TEST(BackendFavourites, FavouritesChangeTheStoreAtOnceAndTheWatchMarksItsCodes) {
  testing::TempDir dir;
  auto app = std::make_shared<AppShared>(dir.path().string());
  auto display = std::make_shared<supporter::LocalDisplay>();
  auto queue = std::make_shared<supporter::CommandQueue>();
  DesktopBackend backend(BackendParts{app, ViewerShared::create(), display, queue,
                                      std::make_shared<UpdateSlot>(), nullptr},
                         BackendEnv{});
  backend.route_viewer_command(v::SaveFavorite{"123456789", "Ofis", false});
  backend.route_viewer_command(v::SaveFavorite{"987654321", std::nullopt, false});
  backend.route_viewer_command(v::SaveFavorite{"123456789", std::nullopt, true});
  // None of them reaches the viewer worker (the account's book has a
  // command of its own).
  EXPECT_TRUE(queue->take_all().empty());
  auto view = backend.viewer_state();
  ASSERT_EQ(view.favourites.size(), 1u);
  EXPECT_EQ(view.favourites[0].code, "987654321");
  EXPECT_EQ(local_stores::load_favorites(dir.path())->favorites.size(), 1u);

  std::vector<std::string> codes;
  for (int i = 0; i < 70; ++i) {
    codes.push_back(std::to_string(100000000 + i));
  }
  codes.insert(codes.begin(), "not a code");
  backend.route_viewer_command(v::WatchPresence{codes});
  EXPECT_TRUE(queue->take_all().empty());
  {
    std::lock_guard lock(app->favorites().mutex);
    ASSERT_EQ(app->favorites().watched.size(), local_stores::kMaxWatched);
    EXPECT_EQ(app->favorites().watched.front(), "100000000");
    EXPECT_TRUE(app->favorites().watch_until.has_value());
  }

  // The recent connections come from the worker's display.
  display->change([](supporter::SupporterState& s) {
    s.view.recent_peers = {RecentPeer{"555555555", "Kasa", 42}};
  });
  view = backend.viewer_state();
  EXPECT_EQ(view.recent_peers, (std::vector<local_stores::RecentPeer>{{"555555555", "Kasa", 42}}));
}

TEST_F(Backend, TheJournalCopyListsTheNewestFirstWithItsEvents) {
  const auto before = backend->journal().size();
  push_journal_event(JournalConnected{CodePeer{"123456789"}, true});
  push_journal_event(JournalTransfer{"a.pdf", true, TransferResult::Failed, 0});
  push_journal_event(JournalSessionEnded{GuestSupporter{}, 75});
  const auto all = backend->journal();
  ASSERT_EQ(all.size(), std::min<std::size_t>(before + 3, kJournalCapacity));
  using K = client_ui::JournalKind;
  using F = client_ui::JournalPeer::Form;
  EXPECT_EQ(all[0].kind, K::Ended);
  EXPECT_EQ(all[0].peer.form, F::Guest);
  EXPECT_EQ(all[0].duration, 75u);
  EXPECT_EQ(all[1].kind, K::Transfer);
  EXPECT_EQ(all[1].file_name, "a.pdf");
  EXPECT_TRUE(all[1].sent);
  EXPECT_EQ(all[1].result, 1);
  EXPECT_EQ(all[2].kind, K::Connected);
  EXPECT_EQ(all[2].peer, (client_ui::JournalPeer{F::Code, "123456789"}));
  EXPECT_TRUE(all[2].outgoing);
  EXPECT_GT(all[0].at, 0u);
}

// Each connection as the worker keeps it: the service's text for the state,
// its Unix time, and the row's name from the contact-book entry of its code.
TEST_F(Backend, TheViewerCopyCarriesTheAccountsConnections) {
  display->change([](supporter::SupporterState& s) {
    s.view.book_entries = {{"123456789", "Muhasebe"}};
    s.view.book_connections = {
        {"123456789", "Kapanıyor", "dün", "Masaüstü", "Giden", "Kasa", "closing", "1700000000"},
        {"987654321", "", "bugün", "Tarayıcı", "Gelen", "Ev", "ended", "12x"},
        {"too short"}};
  });
  const auto view = backend->viewer_state();
  ASSERT_EQ(view.account_connections.size(), 2u);
  const auto& c = view.account_connections[0];
  EXPECT_EQ(c.code, "123456789");
  EXPECT_EQ(c.code_label, "Muhasebe");
  EXPECT_EQ(c.state_label, "Kapanıyor");
  EXPECT_EQ(c.at, 1'700'000'000u);
  EXPECT_EQ(c.when, "dün");
  EXPECT_EQ(c.kind, "Masaüstü");
  EXPECT_EQ(c.direction, "Giden");
  EXPECT_EQ(c.peer, "Kasa");
  EXPECT_EQ(c.state, "closing");
  // No book entry for the code: no label; a time that is not a number: 0.
  EXPECT_EQ(view.account_connections[1].code_label, "");
  EXPECT_EQ(view.account_connections[1].at, 0u);
}

}  // namespace
}  // namespace ostrel::agent::desktop
