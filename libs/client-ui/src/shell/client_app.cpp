// The main window's update and drawing steps (see client_app.hpp).

#include "client_app.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ostrel/client_ui/pages/supporter/account_page.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/viewport.hpp"
#include "peer_label_dialog.hpp"
#include "prompt_windows.hpp"
#include "session_windows.hpp"
#include "theme_choice.hpp"
#include "workspace_hook.hpp"

namespace ostrel::client_ui {

namespace {

using i18n::tr;

// A request is announced once it has been pending this long.
constexpr double kRequestSettle = 0.4;
// A minimise the window system did not carry out is undone after this.
constexpr double kMinimiseGrace = 2.0;

constexpr float kToolbarAllowance = 48.0f;
constexpr float kNarrowToolbarAllowance = 74.0f;

bool viewer_idle(const ViewerView& viewer) {
  const bool sessions_ended =
      std::all_of(viewer.sessions.begin(), viewer.sessions.end(),
                  [](const auto& s) { return s.phase == ViewerPhase::Ended; });
  const bool displayed_ended = !viewer.displayed || viewer.displayed->phase == ViewerPhase::Ended;
  return sessions_ended && displayed_ended;
}

// No hosted session, no pending request, no busy work on either side and
// every viewer session ended.
bool program_idle(const AppView& app, const ViewerView& viewer) {
  return !app.host_session && app.pending_requests.empty() && !app.busy && !viewer.signing_in &&
         viewer_idle(viewer);
}

bool any_window_focused(const ui::Context& ctx) {
  for (const auto id : ctx.viewport_ids()) {
    if (auto info = ctx.viewport_info(id); info && info->focused.value_or(false)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void ClientApp::send_root(ui::Context& ctx, ui::ViewportCommand cmd) {
  ctx.send_viewport_cmd_to(ui::root_viewport_id(), std::move(cmd));
}

ClientApp::ClientApp(std::unique_ptr<AppBackend> backend, ClientAppSetup setup)
    : backend_(std::move(backend)), setup_(std::move(setup)) {
  if (!setup_.wake) {
    setup_.wake = std::make_shared<GuiWake>();
  }
  if (!setup_.workspace) {
    setup_.workspace = main_workspace();
  }
}

ClientApp::~ClientApp() = default;

TrayTexts ClientApp::tray_texts(bool background) const {
  return TrayTexts{std::string(tr("ostrel'i aç")), std::string(tr("Arka planda çalış")),
                   std::string(tr("Çıkış")), std::string(tr(kMainWindowTitle)), background};
}

void ClientApp::start(ui::Context& ctx) {
  if (started_) {
    return;
  }
  started_ = true;
  // 1. Fonts.
  install_fonts(ctx);
  // 2. The repaint hook goes through the wake object, which outlives the
  // context: threads that still run after the loop find it detached.
  std::weak_ptr<ui::Context> weak = ctx.shared_from_this();
  setup_.wake->attach(
      [weak] {
        if (auto c = weak.lock()) {
          c->request_repaint();
        }
      },
      [weak](double seconds) {
        if (auto c = weak.lock()) {
          c->request_repaint_after(seconds);
        }
      });
  backend_->install_repaint_hook([wake = setup_.wake] { wake->wake(); });
  backend_->install_repaint_after_hook(
      [wake = setup_.wake](double seconds) { wake->wake_after(seconds); });
  // 3. The background setting of the moment.
  const AppView app = backend_->app_state();
  // 4. The tray queue and the language of the moment.
  tray_queue_ = std::make_shared<TrayQueue>(setup_.wake);
  tray_language_ = i18n::current_language();
  title_language_ = tray_language_;
  // 5.-7. The tray icon with its menu.
  tray_shown_ = tray_texts(app.run_in_background);
  if (setup_.platform.make_tray && setup_.icon) {
    tray_ = setup_.platform.make_tray(tray_shown_, *setup_.icon, tray_queue_);
  }
  // 8. The brand texture.
  if (setup_.icon && setup_.icon->width > 0) {
    ui::ColorImage image;
    image.width = static_cast<int>(setup_.icon->width);
    image.height = static_cast<int>(setup_.icon->height);
    image.rgba = setup_.icon->rgba;
    (void)ctx.load_texture("ostrel-brand", std::move(image), ui::TextureOptions::linear());
  }
  // 9. The window's state.
  window_ = MainWindowState{};
  window_.hidden_in_tray = setup_.background;
}

void ClientApp::frame(ui::Context& ctx) {
  start(ctx);
  const double time = ctx.input().time;
  if (ctx.drawing_skipped()) {
    // A frame of the drawing step's rhythm alone: the update runs, and when
    // it changed what the drawing step shows, the toolkit draws this frame
    // at once (the same time, so only the drawing runs then).
    frame_time_ = time;
    const DrawnFacts before = drawn_facts();
    update(ctx);
    if (drawn_facts() != before) {
      ctx.request_repaint();
    }
    updated_only_ = true;
    rerun_pending_ = false;
    return;
  }
  if ((rerun_pending_ || updated_only_) && time == frame_time_) {
    // The toolkit runs this frame again (a pass was thrown away; its window
    // commands still go out) or draws a frame whose update already ran:
    // only the drawing runs, since the update already ran.
    draw(ctx);
  } else {
    frame_time_ = time;
    update(ctx);
    draw(ctx);
  }
  updated_only_ = false;
  rerun_pending_ = ctx.will_discard();
}

ClientApp::DrawnFacts ClientApp::drawn_facts() const {
  return DrawnFacts{window_.page,           window_.hidden_in_tray,  window_.close_sent,
                    window_.minimise_state, window_.attention,       window_.monitor_rect,
                    window_.chat_session,   window_.transfer_session};
}

void ClientApp::show_main(ui::Context& ctx) {
  window_.hidden_in_tray = false;
  window_.minimise_state = 0;
  send_root(ctx, ui::vc::Visible{true});
  send_root(ctx, ui::vc::Minimized{false});
}

void ClientApp::bring_to_front(ui::Context& ctx) {
  show_main(ctx);
  send_root(ctx, ui::vc::Focus{});
}

void ClientApp::close_main(ui::Context& ctx) {
  window_.close_sent = true;
  send_root(ctx, ui::vc::Close{});
}

bool ClientApp::dark_flag(ui::Context& ctx, std::uint8_t choice) {
  ThemeInputs in;
  in.choice = choice;
  in.toolkit_theme = ctx.input().raw.system_theme;
  const auto decision = theme_dark_flag(in, [&] {
    if (!theme_poller_started_) {
      theme_poller_started_ = true;
      if (setup_.platform.start_theme_poller) {
        setup_.platform.start_theme_poller([wake = setup_.wake] { wake->wake(); });
      }
    }
    return setup_.platform.system_theme_state ? setup_.platform.system_theme_state() : 0;
  });
  return decision;
}

void ClientApp::update(ui::Context& ctx) {
  const double now = ctx.input().time;
  // 1. Quit.
  if (backend_->is_exiting() && !window_.close_sent) {
    close_main(ctx);
    return;
  }
  // 2. Copies.
  const AppView app = backend_->app_state();
  // 3. Theme.
  set_theme_dark(ctx, dark_flag(ctx, app.theme_choice));
  // 4. Language.
  const auto language = i18n::resolve_language(static_cast<i18n::Language>(app.language));
  // The agent's runtime applies a changed language to the process itself, so
  // the retitle follows the language the window was last titled in, not
  // whether this call changed it.
  i18n::set_ui_language(language);
  if (language != title_language_) {
    title_language_ = language;
    send_root(ctx, ui::vc::Title{std::string(tr(kMainWindowTitle))});
    ctx.request_repaint();
  }
  // 5. Tray texts.
  if (tray_) {
    TrayTexts texts = tray_shown_;
    texts.background_checked = app.run_in_background;
    if (i18n::current_language() != tray_language_) {
      tray_language_ = i18n::current_language();
      texts = tray_texts(app.run_in_background);
    }
    if (texts != tray_shown_) {
      tray_shown_ = texts;
      tray_->set_texts(texts);
    }
  }
  // 6. Show request.
  if (backend_->take_show_request()) {
    bring_to_front(ctx);
  }
  // 7. Received files.
  if (auto notice = backend_->take_received_files_notice(); notice && !any_window_focused(ctx)) {
    send_root(ctx, ui::vc::RequestUserAttention{ui::UserAttentionType::Informational});
    backend_->show_transfer_notification(i18n::tr_composite(*notice));
  }
  // 8. Update hand-off.
  if (app.update_ready && !window_.close_sent) {
    const ViewerView viewer = backend_->viewer_state();
    if (program_idle(app, viewer) && backend_->take_update_handoff()) {
      close_main(ctx);
      return;
    }
  }
  // 9. Tray actions.
  if (tray_queue_) {
    for (const auto action : tray_queue_->take_all()) {
      switch (action) {
        case TrayAction::Open:
          bring_to_front(ctx);
          break;
        case TrayAction::ToggleBackground:
          backend_->route_app_action(action::SetRunInBackground{!app.run_in_background});
          break;
        case TrayAction::Quit:
          close_main(ctx);
          break;
      }
    }
  }
  // 10. Close button.
  const auto root_info = ctx.viewport_info(ui::root_viewport_id());
  const bool close_asked = root_info && root_info->close_requests > 0;
  if (close_asked && !window_.close_sent && !backend_->is_exiting() && app.run_in_background &&
      tray_) {
    send_root(ctx, ui::vc::CancelClose{});
    const ViewerView viewer = backend_->viewer_state();
    if (!viewer.displayed) {
      window_.hidden_in_tray = true;
      send_root(ctx, ui::vc::Visible{false});
      if (window_.page == kPageInvite) {
        wipe_invite_form(ctx, window_.invite);
        backend_->route_viewer_command(viewer::DismissInvitation{});
      }
      wipe_invite_form(ctx, window_.settings_invite, settings_invite_code_field_id());
    } else {
      send_root(ctx, ui::vc::Minimized{true});
      window_.minimise_state = 1;
      window_.minimise_at = now;
    }
  }
  // 11. Minimise follow-up.
  const std::optional<bool> iconic = root_info ? root_info->minimized : std::nullopt;
  if (!iconic) {
    if (window_.minimise_state == 1) {
      ctx.request_repaint_after(0.25);
    }
  } else if (window_.minimise_state == 1) {
    if (*iconic) {
      window_.minimise_state = 2;
    } else if (now - window_.minimise_at >= kMinimiseGrace) {
      show_main(ctx);
      ctx.request_repaint();
    } else {
      ctx.request_repaint_after(0.25);
    }
  } else if (window_.minimise_state == 2 && !*iconic) {
    show_main(ctx);
    ctx.request_repaint();
  }
  // 12. Forget requests no longer pending.
  std::erase_if(incoming_.first_seen, [&](const auto& kv) {
    return std::none_of(app.pending_requests.begin(), app.pending_requests.end(),
                        [&](const auto& r) { return r.request_id == kv.first; });
  });
  std::erase_if(incoming_.announced,
                [&](const auto& kv) { return !incoming_.first_seen.contains(kv.first); });
  // 13. New requests: announced once each, when due.
  bool announced_now = false;
  bool any_due = false;
  bool settling = false;
  for (const auto& r : app.pending_requests) {
    const auto [it, fresh] = incoming_.first_seen.try_emplace(r.request_id, now);
    const bool expired =
        r.expires_at != 0 && app.server_time != 0 && r.expires_at <= app.server_time;
    const bool due = now - it->second >= kRequestSettle && !expired;
    settling = settling || (!expired && now - it->second < kRequestSettle);
    any_due = any_due || due;
    if (due && !incoming_.announced[r.request_id]) {
      incoming_.announced[r.request_id] = true;
      announced_now = true;
    }
  }
  if (announced_now) {
    window_.attention = true;
    send_root(ctx, ui::vc::RequestUserAttention{ui::UserAttentionType::Critical});
    if (window_.hidden_in_tray || window_.minimise_state != 0) {
      show_main(ctx);
    }
  }
  // 14. Attention reset.
  if ((app.host_session || !any_due) && window_.attention) {
    window_.attention = false;
    send_root(ctx, ui::vc::RequestUserAttention{ui::UserAttentionType::Reset});
  }
  // 15. Request settle.
  if (!app.host_session && settling) {
    ctx.request_repaint_after(0.1);
  }
  // 16. Monitor rectangle: the monitor that shows the main window, where it
  // lies among the monitors, while a prompt or a session notice may open
  // (kept when the report has none).
  if (prompts_may_show(app)) {
    if (auto monitor = reported_monitor(root_info)) {
      window_.monitor_rect = monitor;
    }
  }
  // 17.-21. The prompt windows and the session windows land with their
  // views; nothing of them is drawn yet.
  // 22. Page request.
  if (auto request = std::exchange(window_.page_request, std::nullopt)) {
    if (request->window == SessionWindowKind::Chat) {
      window_.chat_session = request->session;
      window_.page = kPageChat;
    } else {
      window_.transfer_session = request->session;
      window_.page = kPageTransfer;
    }
    if (request->bring_to_front) {
      bring_to_front(ctx);
    }
    ctx.request_repaint();
  }
  // 23. Tray keep-alive.
  if (window_.hidden_in_tray) {
    ctx.request_repaint_after(1.0);
  }
}

void ClientApp::draw(ui::Context& ctx) {
  // 1. Copies.
  const AppView app = backend_->app_state();
  const ViewerView viewer = backend_->viewer_state();
  const double now = ctx.input().time;
  // 2. Notices (the pages' account notice among them, so that its close
  // works).
  std::optional<std::string> viewer_notice;
  if (!viewer.notice.empty()) {
    viewer_notice = viewer.notice;
  }
  track_seen_notices(ctx, {app.agent_notice, viewer_notice, viewer.page_notice}, now);
  // 3. Busy.
  const bool busy = !program_idle(app, viewer);
  // 4. Closed: nothing more.
  if (window_.close_sent) {
    return;
  }
  // 5. Content, unless the window is known to be out of sight.
  const auto root_info = ctx.viewport_info(ui::root_viewport_id());
  const bool out_of_sight = window_.hidden_in_tray || window_.minimise_state == 2 ||
                            (root_info && root_info->minimized.value_or(false));
  const std::uint8_t page_before = window_.page;
  AppActions actions;
  ViewerCommands commands;
  if (!out_of_sight) {
    const auto& palette = current_palette();
    ui::CentralPanel()
        .frame(ui::Frame::none().with_fill(palette.background))
        .show(ctx, [&](ui::Ui& ui) {
          WorkspaceFrame frame{app,  viewer,           *backend_, window_,
                               busy, tray_ != nullptr, actions,   commands};
          setup_.workspace(ui, frame);
        });
  }
  // 6. Leaving the invite page or the settings page wipes its code, leaving
  // the account page its passwords and code.
  if (page_before == kPageInvite && window_.page != kPageInvite) {
    wipe_invite_form(ctx, window_.invite);
    backend_->route_viewer_command(viewer::DismissInvitation{});
  }
  if (page_before == kPageSettings && window_.page != kPageSettings) {
    wipe_invite_form(ctx, window_.settings_invite, settings_invite_code_field_id());
  }
  if (page_before == kPageAccount && window_.page != kPageAccount && window_.account_page) {
    supporter::wipe_account_secrets(ctx, *window_.account_page);
  }
  // 7. Pane selection.
  std::optional<std::pair<SessionWindowKind, SessionKey>> pane;
  if (window_.page == kPageChat && window_.chat_session) {
    pane = std::pair{SessionWindowKind::Chat, *window_.chat_session};
  } else if (window_.page == kPageTransfer && window_.transfer_session) {
    pane = std::pair{SessionWindowKind::Transfer, *window_.transfer_session};
  }
  set_pane_view(ctx, pane);
  // 8. The windows beside the main window: prompts, remote screens, chat
  // and transfer windows, session tools.
  {
    WindowsFrame windows{app, viewer, *backend_, window_, actions, commands, now};
    show_prompt_windows(ctx, windows);
    show_remote_screen_windows(ctx, windows);
    show_chat_transfer_windows(ctx, windows);
    show_tools_windows(ctx, windows);
  }
  // 9. Host actions, in order.
  for (auto& action : actions) {
    if (std::holds_alternative<action::ShowMainWindow>(action)) {
      bring_to_front(ctx);
      continue;
    }
    const bool restart = std::holds_alternative<action::RestartApplication>(action);
    backend_->route_app_action(std::move(action));
    if (restart && backend_->is_exiting()) {
      close_main(ctx);
    }
  }
  // 10. Peer-label dialog.
  if (!out_of_sight) {
    peer_label_dialog(ctx, commands, viewer.account_name.has_value());
  }
  // 11. Viewer commands, in order.
  for (auto& command : commands) {
    if (open_peer_label_dialog(ctx, command)) {
      continue;
    }
    if (starts_viewer_session(command) && root_info && root_info->monitor_size) {
      const auto size = preferred_picture_size(*root_info->monitor_size);
      backend_->route_viewer_command(viewer::PreferredSize{size.first, size.second});
    }
    if (const auto* focus = std::get_if<viewer::FocusSession>(&command)) {
      // A files-only session has no remote screen: its window is the
      // transfer window (opened when it is not).
      const auto session =
          std::find_if(viewer.sessions.begin(), viewer.sessions.end(),
                       [&](const ViewerSessionInfo& s) { return s.session == focus->session; });
      if (session != viewer.sessions.end() && session->files_only) {
        queue_session_window_request(ctx, {SessionWindowAction::PopOut, SessionWindowKind::Transfer,
                                           SessionKey{1, focus->session}});
      } else {
        ctx.send_viewport_cmd_to(remote_screen_viewport_id(focus->session), ui::vc::Focus{});
      }
    }
    backend_->route_viewer_command(std::move(command));
  }
  // 12. The drawing step's own rhythm: a frame that comes for it alone
  // skips drawing while nothing else changed (the toolkit decides).
  ctx.request_refresh_after(0.08);
}

std::pair<std::uint16_t, std::uint16_t> preferred_picture_size(ui::Vec2 monitor) {
  const float width = std::min(monitor.x * 0.92f, 1920.0f);
  const float allowance = width < 820.0f ? kNarrowToolbarAllowance : kToolbarAllowance;
  const float height = std::min(monitor.y * 0.92f, 1080.0f) - allowance;
  auto clamp16 = [](float v) {
    return static_cast<std::uint16_t>(std::clamp(std::floor(v), 0.0f, 65535.0f));
  };
  return {clamp16(width), clamp16(height)};
}

ui::ViewportId remote_screen_viewport_id(std::uint64_t session) {
  return ui::Id::new_("ostrel-remote-screen").with(session);
}

}  // namespace ostrel::client_ui
