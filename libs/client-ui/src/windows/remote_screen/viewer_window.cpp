#include "viewer_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "files_panel.hpp"
#include "input_capture.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/windows/remote_screen/status_texts.hpp"
#include "ostrel/client_ui/windows/transfer/transfer_panel.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/ui.hpp"
#include "overlays.hpp"
#include "picture.hpp"
#include "recording_toast.hpp"
#include "remote_cursor.hpp"
#include "top_bar.hpp"

namespace ostrel::client_ui::remote_screen {

namespace ip = input_protocol;
using i18n::tr;

namespace {

// Within this long after a full-screen change the window neither asks for
// a picture size nor resizes itself (the window system is still moving).
constexpr double kFullScreenSettleSeconds = 0.8;
constexpr double kSizeStableSeconds = 0.5;
constexpr double kWindowSettleSeconds = 0.3;
// The host's reports about the remote screen show for this long.
constexpr double kNoticeSeconds = 6.0;

using Size16 = std::pair<std::uint16_t, std::uint16_t>;

std::uint16_t request_axis(float points, float ppp) {
  return static_cast<std::uint16_t>(std::clamp(std::floor(points * ppp), 64.0f, 8192.0f));
}

// The picture-size request: the host captures at the window's size, so a
// small window costs less.
void request_picture_size(RemoteScreenState& state, AppBackend& backend, std::uint64_t session,
                          ui::Rect area, float ppp, double now) {
  const Size16 candidate =
      state.actual_size ? Size16{0, 0}
                        : Size16{request_axis(area.width(), ppp), request_axis(area.height(), ppp)};
  const auto differs = [](Size16 a, Size16 b) {
    return std::abs(int{a.first} - int{b.first}) >= 2 ||
           std::abs(int{a.second} - int{b.second}) >= 2;
  };
  if (!state.size_measurement || differs(state.size_measurement->first, candidate)) {
    state.size_measurement = std::pair{candidate, now};
  }
  const Size16 measured = state.size_measurement->first;
  if (now - state.full_screen_change_time < kFullScreenSettleSeconds ||
      now - state.size_measurement->second < kSizeStableSeconds || state.auto_resize_pending) {
    if (now - state.size_measurement->second < kSizeStableSeconds) {
      backend.view_size_supported(session);  // keeps the query order stable
    }
    return;
  }
  if (state.sent_size == measured) {
    return;
  }
  if (state.sent_size) {
    const Size16 last = *state.sent_size;
    const bool native_last = last == Size16{0, 0};
    const bool native_now = measured == Size16{0, 0};
    if (native_last == native_now) {
      const auto small = [](int a, int b) { return std::abs(a - b) * 100 < b * 5; };
      if (small(measured.first, last.first) && small(measured.second, last.second)) {
        return;
      }
    }
  }
  backend.post_view_size(session, measured.first, measured.second);
  state.sent_size = measured;
}

// The window's size: fitted to the picture once its size settled (fit
// mode); enlarged to the picture's own size in actual-size mode, and given
// its earlier size back when the picture is fitted again.
void fit_window(RemoteScreenState& state, ui::Context& ctx, const ViewerWindowFrame& frame,
                ui::Vec2 window, float ppp, double now, bool picture_changed) {
  if (now - state.full_screen_change_time < kFullScreenSettleSeconds || state.full_screen) {
    state.window_size_track.reset();
    state.auto_resize_pending = false;
    return;
  }
  if (!state.picture_texture.valid()) {
    return;
  }
  std::optional<SizePoints> monitor = frame.monitor;
  if (const auto size = ctx.input().viewport.monitor_size) {
    monitor = SizePoints{size->x, size->y};
  }
  const std::pair<std::uint64_t, std::uint64_t> picture{state.uploaded.source_width,
                                                        state.uploaded.source_height};
  const bool fit_agreed = frame.backend.view_size_supported(frame.session);
  if (state.actual_size) {
    // The host sends its native size once it was asked for it.
    if (picture_changed ||
        (fit_agreed && state.sent_size != std::pair<std::uint16_t, std::uint16_t>{0, 0})) {
      ctx.request_repaint_after(0.2);
      return;
    }
    if (state.actual_size_fit == picture) {
      return;
    }
    state.actual_size_fit = picture;
    if (!state.saved_window_size) {
      state.saved_window_size = window;
    }
    // One picture pixel a physical pixel: the picture's size in points.
    const float p = std::max(ppp, 0.5f);
    float width = static_cast<float>(picture.first) / p;
    float height = static_cast<float>(picture.second) / p + toolbar_height(width);
    if (monitor) {
      width = std::min(width, monitor->width * 0.94f);
      height = std::min(height, monitor->height * 0.94f);
    }
    width = std::max(width, kMinimumInnerSize.width);
    height = std::max(height, kMinimumInnerSize.height);
    ctx.send_viewport_cmd_to(frame.viewport, ui::vc::InnerSize{ui::Vec2{width, height}});
    return;
  }
  if (state.actual_size_fit) {
    state.actual_size_fit.reset();
    if (const auto saved = std::exchange(state.saved_window_size, std::nullopt)) {
      ctx.send_viewport_cmd_to(frame.viewport, ui::vc::InnerSize{*saved});
      state.window_size_track.reset();
      state.auto_resize_pending = false;
      return;
    }
  }
  if (!state.window_size_track || std::abs(state.window_size_track->first.x - window.x) > 0.5f ||
      std::abs(state.window_size_track->first.y - window.y) > 0.5f) {
    state.window_size_track = std::pair{window, now};
    ctx.request_repaint_after(0.35);
    return;
  }
  if (now - state.window_size_track->second < kWindowSettleSeconds) {
    return;
  }
  if (state.auto_resize_pending) {
    state.auto_resize_pending = false;
    state.window_size_track = std::pair{window, std::numeric_limits<double>::infinity()};
    return;
  }
  const auto proposal = fit_window_to_picture(window.x, window.y, picture.first, picture.second,
                                              ppp, monitor, fit_agreed);
  if (proposal) {
    ctx.send_viewport_cmd_to(frame.viewport,
                             ui::vc::InnerSize{ui::Vec2{proposal->width, proposal->height}});
    state.window_size_track = std::pair{ui::Vec2{proposal->width, proposal->height}, now};
    state.auto_resize_pending = true;
  }
}

void draw_waiting(ui::Ui& ui, ui::Rect area, const std::string& text) {
  const Palette& palette = current_palette();
  const ui::Color32 colour = palette.dark ? ui::Color32::from_rgb(0x8E, 0x9B, 0xAE)
                                          : ui::Color32::from_rgb(0x53, 0x67, 0x80);
  const auto galley = ui.painter().layout(text, inter_medium(16.0f), colour,
                                          std::max(area.width() - 48.0f, 200.0f));
  const ui::Pos2 at = area.center() - galley->size() * 0.5f;
  ui.painter().galley(at, *galley, colour);
  // The text is the window's content while it waits: describe it so that
  // it can be found.
  ui.allocate_rect(ui::Rect::from_min_size(at, galley->size()), ui::Sense::hover())
      .widget_info([&] {
        ui::WidgetInfo info;
        info.type = ui::WidgetType::Label;
        info.label = text;
        return info;
      });
}

// While files hover over the window, the picture says whether they can be
// sent; a drop on it sends them through the session's transfer.
void files_over_picture(ui::Context& ctx, ui::Ui& ui, const ViewerWindowFrame& frame,
                        ui::Rect picture_area) {
  // The version 1 share folders take no drops.
  const file_transfer::TransfersView* transfers =
      frame.share == nullptr ? frame.transfers : nullptr;
  const bool can_send = transfers != nullptr && !frame.files_off && transfers->connected &&
                        transfer::peer_accepts_files(*transfers);
  // A card over the picture, clear of the window's edges.
  transfer::draw_transfer_drop_overlay(ui, picture_area.shrink(12.0f), can_send, can_send);
  // The files side panel never shows the transfer panel while it can send
  // (it gives way to the transfer's pane or window), so a drop is taken
  // here alone.
  const auto& dropped = ctx.input().raw.dropped_files;
  if (dropped.empty() || !can_send || frame.commands == nullptr || frame.actions == nullptr) {
    return;
  }
  file_transfer::command::SendPaths send;
  for (const auto& f : dropped) {
    send.paths.emplace_back(f.path);
  }
  transfer::TransferActions actions;
  actions.emplace_back(file_transfer::TransferCommand(std::move(send)));
  transfer::forward_transfer_actions(SessionKey{1, frame.session}, std::move(actions),
                                     *frame.actions, *frame.commands);
}

// The release of the Escape that closed the actions menu is not the
// host's; a new press of it is again.
void keep_escape_release(RemoteScreenState& state) {
  auto& events = state.frame_events;
  for (auto it = events.begin(); it != events.end(); ++it) {
    const auto* key = std::get_if<ui::event::KeyEvent>(&*it);
    if (key == nullptr || key->key != ui::Key::Escape) {
      continue;
    }
    if (!key->pressed) {
      events.erase(it);
    }
    state.escape_release_kept = false;
    return;
  }
}

}  // namespace

std::string waiting_text(const std::optional<std::string>& status_text,
                         const std::optional<PowerPrintView>& power) {
  const bool power_text =
      power && power_status_text(power->power_state, power->reconnects_without_asking,
                                 power->seconds_in_state);
  if (status_text && !status_text->empty() && !power_text) {
    return i18n::tr_composite(*status_text);
  }
  return std::string(i18n::tr("Görüntü bekleniyor…"));
}

bool viewer_window_ui(ui::Context& ctx, RemoteScreenState& state, const ViewerWindowFrame& frame) {
  AppBackend& backend = frame.backend;
  const std::uint64_t session = frame.session;
  const ui::InputState& input = ctx.input();
  const double now = input.time;
  const float ppp = std::max(ctx.pixels_per_point(), 0.01f);
  const bool interactive = frame.control_allowed && !state.view_only;
  state.control_allowed = frame.control_allowed;
  // The clipboard follows the session while its window is open: without
  // the switch the session neither sends the pasted text nor takes the
  // host's clipboard. The rights the host granted still decide each way.
  if (!state.clipboard_sync_on) {
    backend.set_clipboard_sync(session, true);
    state.clipboard_sync_on = true;
  }
  // 1. The window's close button.
  bool close = input.viewport.close_requests > 0;
  // 2. The picture.
  const std::optional<RemotePicture> picture = backend.latest_picture(session);
  if (picture) {
    if (!state.first_picture_time) {
      state.first_picture_time = now;
    }
    ctx.request_repaint_after(1.0);
    if (upload_remote_screen(state, ctx, *picture)) {
      const bool focused = input.focused;
      backend.note_picture_shown(session,
                                 focused ? std::optional(picture->sequence) : std::nullopt);
    }
  } else if (state.picture_texture.valid()) {
    state.picture_texture = {};
    state.cursor_texture = {};
    state.pointer_tracking.reset();
    state.uploaded = {};
  }
  // The keys go to the remote computer, not to the window's own controls
  // (Tab, Enter and Space would move and click them): they are taken out
  // of the frame's events before anything is drawn.
  // An open side panel keeps them too: its controls take typing (the
  // input capture sends no keys while a panel is shown).
  const bool keys_to_remote = interactive && !frame.embedded && state.picture_texture.valid() &&
                              !state.actions_menu_open && !state.files_panel_open && !close;
  state.frame_events.assign(input.events.begin(), input.events.end());
  if (state.escape_release_kept) {
    keep_escape_release(state);
  }
  if (keys_to_remote) {
    std::erase_if(ctx.input_mut().events, is_keyboard_event);
    if (const auto focused = ctx.focused_id()) {
      ctx.surrender_focus(*focused);
    }
  }
  // 5. What the host reported: a report shows for six seconds, and the
  // window comes back when it is due to go.
  const RemoteNotices notices = backend.remote_notices(session);
  const auto recent = [&](const std::optional<double>& age) {
    if (!age || *age >= kNoticeSeconds) {
      return false;
    }
    ctx.request_repaint_after(kNoticeSeconds - *age);
    return true;
  };
  state.input_blocked_notice = recent(notices.input_blocked_age);
  // 6. and 7. The session's flags.
  state.trust_verdict = backend.known_device(session);
  state.files_disabled = frame.files_off;
  if (state.files_disabled) {
    state.files_panel_open = false;
  }
  state.sas_available = interactive && backend.sas_available(session);
  state.data_saver = backend.data_saver(session);
  state.extras = backend.session_extras(session);
  // 8. The sound, voice and recording; only a saved recording becomes the
  // last one.
  apply_audio_snapshot(state, backend.audio_state(session), now);
  // 10. The restart: offered when the session may restart the host, a note
  // instead on a Mac.
  const std::optional<PowerPrintView> power = backend.power_print(session);
  state.restart_offered = interactive && power && power->power_available;
  state.restart_unsupported = interactive && power && power->mac_host && !power->power_available;
  if (!state.restart_offered && !state.restart_unsupported) {
    state.power_menu_open = false;
  }

  bool end = false;
  ui::CentralPanel().frame(ui::Frame::none()).show(ctx, [&](ui::Ui& ui) {
    const ui::Rect area = ui.max_rect();
    // 3. The ground.
    const Palette& palette = current_palette();
    ui.painter().rect_filled(
        area, ui::CornerRadius{},
        palette.dark ? ui::Color32::from_rgb(0x07, 0x09, 0x0D) : ui::Color32::black());
    // 4. The top bar.
    const ui::Rect bar =
        ui::Rect::from_min_size(area.min, {area.width(), toolbar_height(area.width())});
    const ui::Rect picture_area = ui::Rect::from_min_max({area.min.x, bar.max.y}, area.max);
    // 11. The bar.
    end = session_toolbar(state, ui, bar, interactive, frame.viewport, now);
    // 12. The requests the bar took.
    if (std::exchange(state.view_only_just_enabled, false)) {
      release_all(state, backend, session);
    }
    if (state.view_only) {
      backend.set_window_focus(session, false);
    }
    if (std::exchange(state.sas_requested, false) && state.sas_available) {
      backend.send_input(session, ip::SecureAttention{});
    }
    if (std::exchange(state.data_saver_toggle_requested, false) && state.data_saver) {
      backend.set_data_saver(session, !*state.data_saver);
    }
    for (const auto& command : state.audio_commands) {
      backend.audio_command(session, command);
    }
    state.audio_commands.clear();
    if (auto path = std::exchange(state.recording_to_reveal, std::nullopt);
        path && frame.actions != nullptr) {
      frame.actions->push_back(action::RevealRecording{std::move(*path)});
    }
    // 13. What lies over the picture: the open actions menu covers it all.
    AppActions no_actions;
    ViewerCommands no_commands;
    // Layers drawn later lie above the menu: while it shows, they wait.
    std::optional<ui::Rect> covered;
    if (state.actions_menu_shown) {
      covered = area;
    } else {
      covered = remote_files_panel(state, ctx, bar, session, frame.transfers, frame.share,
                                   frame.actions != nullptr ? *frame.actions : no_actions,
                                   frame.commands != nullptr ? *frame.commands : no_commands);
    }
    if (state.actions_menu_open) {
      covered = area;
    }
    // 14. While the full-screen change settles the window repaints often.
    if (now - state.full_screen_change_time < kFullScreenSettleSeconds) {
      ctx.request_repaint_after(0.1);
    }
    // 15. The window's size, the picture-size request, the picture.
    const std::pair<std::uint64_t, std::uint64_t> size{state.uploaded.source_width,
                                                       state.uploaded.source_height};
    const bool picture_changed = state.last_drawn && state.last_drawn->second != size;
    fit_window(state, ctx, frame, area.size(), ppp, now, picture_changed);
    std::optional<ui::Rect> drawn;
    ui::Rect visible = picture_area;
    if (state.picture_texture.valid()) {
      request_picture_size(state, backend, session, picture_area, ppp, now);
      if (state.actual_size) {
        // One picture pixel a screen pixel, in an area that scrolls only
        // through its bars: the wheel over the picture is the remote
        // computer's.
        const ui::Vec2 native{static_cast<float>(state.uploaded.source_width) / ppp,
                              static_cast<float>(state.uploaded.source_height) / ppp};
        if (keys_to_remote && input.hover_pos && picture_area.contains(*input.hover_pos)) {
          ctx.input_mut().scroll_delta = {};
        }
        state.nearest_filter = false;
        state.display_target.reset();
        ui::Ui region = ui.new_child(picture_area, ui::Layout::top_down(ui::Align::Min));
        const auto scrolled =
            ui::ScrollArea::both().auto_shrink(false, false).show(region, [&](ui::Ui& inner) {
              const auto [rect, response] = inner.allocate_exact_size(native, ui::Sense::hover());
              (void)response;
              drawn = rect;
              inner.painter().image(state.picture_texture.id(), rect,
                                    ui::Rect::from_min_max({0, 0}, {1, 1}), ui::Color32::white());
            });
        visible = scrolled.inner_rect;
      } else if (const auto place = fit_picture(picture_area, state.uploaded.source_width,
                                                state.uploaded.source_height, ppp)) {
        drawn = place->rect;
        state.nearest_filter = place->nearest_filter;
        state.display_target = place->display_size;
      }
      if (drawn && !state.actual_size) {
        ui.painter()
            .with_clip_rect(picture_area)
            .image(state.picture_texture.id(), *drawn, ui::Rect::from_min_max({0, 0}, {1, 1}),
                   ui::Color32::white());
      }
    } else {
      state.nearest_filter = false;
      draw_waiting(ui, picture_area, waiting_text(frame.status_text, power));
    }
    // 16. A picture that moved forgets what was held; the frame's input
    // still goes, mapped onto where the picture is now (a key typed in the
    // frame the host's picture changed size is not lost).
    if (drawn && (!state.last_drawn || state.last_drawn->first != *drawn ||
                  state.last_drawn->second != size)) {
      if (interactive) {
        release_all(state, backend, session);
      }
      state.pointer_tracking.reset();
    }
    state.last_drawn = drawn ? std::optional(std::pair{*drawn, size}) : std::nullopt;
    if (!frame.embedded && interactive && !close && !end && drawn) {
      capture_remote_input(state, ctx, state.frame_events, *drawn, visible, covered, backend,
                           session);
    }
    // What the next frame's key mapper starts from.
    state.window_modifiers = input.modifiers;
    // 17. The focus once, then the remote pointer.
    if (drawn) {
      if (!std::exchange(state.focused_once, true) && !frame.embedded) {
        ctx.send_viewport_cmd_to(frame.viewport, ui::vc::Focus{});
      }
      // On the lock screen or a secure desktop the host's pointer is not
      // the one the picture shows.
      if (!notices.secure_screen) {
        draw_remote_cursor(state, ctx, ui.painter(), backend.remote_cursor(session), *drawn,
                           visible, covered, interactive && !frame.embedded);
      }
    }
    // 18. The popups over the picture.
    ViewerCommands ignored;
    float below_popups = picture_area.min.y + 16.0f;
    if (!state.actions_menu_shown) {
      below_popups = extras_overlays(state, ctx, ui.painter(), picture_area, power, session,
                                     frame.commands != nullptr ? *frame.commands : ignored);
      // 19. A recording that was just saved.
      recording_saved_toast(state, ctx, now);
    }
    // Files dragged over the picture go to the remote computer when they
    // are dropped there.
    files_over_picture(ctx, ui, frame, picture_area);
    // 20. One notice at most: the refused Ctrl+Alt+Del, the lock screen,
    // a window run as administrator in front. A notice stands below the
    // popup column, never over it.
    if (interactive && recent(notices.sas_refused_age)) {
      top_toast(ui, picture_area,
                tr("Ctrl+Alt+Del gönderilemedi: uzak bilgisayarda İzinler → Yönetici "
                   "pencereleri hizmeti kurulu olmalı (kurulum Windows'un izin ayarını da "
                   "açar)."),
                below_popups);
    } else if (notices.secure_screen) {
      lock_notice(ui, picture_area);
    } else if (interactive && recent(notices.input_refused_age)) {
      top_toast(ui, picture_area,
                tr("Uzak bilgisayarda yönetici olarak açılmış bir pencere önde; Windows "
                   "uzaktan kontrolü engelliyor. Bu pencereleri kontrol etmek için uzak "
                   "bilgisayarda İzinler → Yönetici pencereleri hizmetini kurun."),
                below_popups);
    }
  });
  return close || end;
}

}  // namespace ostrel::client_ui::remote_screen
