#include "ostrel/client_ui/windows/prompts/notice_window.hpp"

#include <algorithm>
#include <cmath>

#include "../../pages/host/host_widgets.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "prompt_frame.hpp"

namespace ostrel::client_ui::host {

namespace {

using i18n::tr;

constexpr float kMargin = 16.0f;

ui::Id known_frame_id() {
  return ui::Id::new_(std::string_view("ostrel-window-frame"));
}

// One notice: its icon and its text, wrapped in the rest of the row.
void notice_line(ui::Ui& ui, Icon icon, ui::Color32 tint, std::string_view text,
                 ui::Color32 colour) {
  ui.horizontal([&](ui::Ui& row) {
    icon_image(row, icon, 15.0f, tint);
    row.add(ui::Label(ui::RichText(std::string(text)).with_font(inter(13.5f)).with_color(colour))
                .wrap_mode(ui::TextWrapMode::Wrap));
  });
}

}  // namespace

SessionNotices session_notices(const AppView& app) {
  SessionNotices n;
  if (!app.host_session) {
    return n;
  }
  n.recording = app.session_recorded;
  // Switched on but not opened, nothing of this computer is heard.
  n.microphone = app.voice_active && app.audio_switches[1] && !app.microphone_unavailable;
  // The own-code card's error (no code could be had) is no notice of the
  // session: the card shows it.
  if (app.agent_notice != app.guest_code_error) {
    n.notice = app.agent_notice;
  }
  return n;
}

SessionNotices session_notices(const ui::Context& ctx, const AppView& app) {
  SessionNotices n = session_notices(app);
  if (n.notice) {
    const auto seen = notice_seen(ctx, *n.notice);
    if (seen && seen->dismissed) {
      n.notice.reset();
    }
  }
  return n;
}

bool rect_on_screen(const ui::ViewportInfo& window, ui::Rect rect, std::optional<ui::Id> beside) {
  if (!window.mapped.value_or(true) || window.minimized.value_or(false) || !window.inner_rect) {
    return false;
  }
  const ui::Rect on_screen = rect.translate(window.inner_rect->min);
  if (!window.windows_above) {
    return true;
  }
  return std::none_of(
      window.windows_above->begin(), window.windows_above->end(), [&](const auto& above) {
        const ui::Rect common = above.second.intersect(on_screen);
        return above.first != beside && common.width() > 0.0f && common.height() > 0.0f;
      });
}

ui::ViewportId notice_window_id() {
  return ui::Id::new_("ostrel-session-notice");
}

std::string notice_window_title() {
  return title_case_label(tr("Oturum bildirimi · ostrel"));
}

float notice_window_first_height(SessionNotices notices) {
  const int lines =
      (notices.recording ? 1 : 0) + (notices.microphone ? 1 : 0) + (notices.notice ? 2 : 0);
  return lines > 1 ? 84.0f + 28.0f * static_cast<float>(lines - 1) : 84.0f;
}

ui::Pos2 notice_window_position(std::optional<ui::Rect> monitor, ui::Vec2 size, ui::Margin frame) {
  if (!monitor) {
    return {24.0f, 16.0f};
  }
  const float outer_w = size.x + frame.left + frame.right;
  const float outer_h = size.y + frame.top + frame.bottom;
  const float x = std::max(monitor->min.x, monitor->max.x - outer_w - kMargin);
  const float y = std::max(monitor->min.y, monitor->max.y - outer_h - kMargin);
  return {std::floor(x), std::floor(y)};
}

void note_window_frame(ui::Context& ctx, const std::optional<ui::ViewportInfo>& info) {
  if (const auto f = window_frame(info)) {
    ctx.data_insert(known_frame_id(), *f);
  }
}

std::optional<ui::Margin> window_frame(const std::optional<ui::ViewportInfo>& info) {
  if (!info || !info->outer_rect || !info->inner_rect) {
    return std::nullopt;
  }
  const ui::Rect o = *info->outer_rect;
  const ui::Rect i = *info->inner_rect;
  ui::Margin m;
  m.left = std::max(i.min.x - o.min.x, 0.0f);
  m.right = std::max(o.max.x - i.max.x, 0.0f);
  m.top = std::max(i.min.y - o.min.y, 0.0f);
  m.bottom = std::max(o.max.y - i.max.y, 0.0f);
  if (m == ui::Margin{}) {
    return std::nullopt;  // a new window before the window manager framed it
  }
  return m;
}

void notice_window_body(ui::Ui& ui, SessionNotices notices, AppActions& actions) {
  const Palette& p = current_palette();
  ui.spacing_mut().item_spacing.y = 6.0f;
  if (notices.recording) {
    notice_line(ui, icons::record, host_rose(),
                tr("Bu oturum destek veren kişi tarafından kaydediliyor."), host_rose());
  }
  if (notices.microphone) {
    notice_line(ui, icons::mic, p.success, tr("Mikrofonunuz açık: destekçi sizi duyabilir."),
                p.text);
  }
  if (notices.notice) {
    notice_line(ui, icons::alert, host_accent(), i18n::tr_composite(*notices.notice), p.text);
  }
  ui.horizontal([&](ui::Ui& row) {
    if (pointer_clicked(link_button(row, tr("Göster"), true))) {
      actions.emplace_back(action::ShowMainWindow{});
    }
    if (notices.notice && pointer_clicked(link_button(row, tr("Kapat"), true))) {
      dismiss_notice(row.ctx(), *notices.notice);
      row.ctx().request_repaint();
    }
  });
}

void session_notice_window(ui::Context& ctx, NoticeWindowState& s, SessionNotices notices,
                           std::optional<ui::Rect> monitor, AppActions& actions) {
  if (s.drawn && *s.drawn != notices) {
    // Other lines: measured anew.
    s.measured_height.reset();
  }
  if (!s.drawn) {
    s.applied_height = notice_window_first_height(notices);
  }
  const ui::Vec2 size{kNoticeWindowWidth, s.applied_height};
  // The frame round it: its own once it is on the screen, else the last
  // one the window manager put round one of the program's windows.
  note_window_frame(ctx, ctx.viewport_info(ui::root_viewport_id()));
  note_window_frame(ctx, ctx.viewport_info(notice_window_id()));
  const ui::Margin frame = ctx.data_get<ui::Margin>(known_frame_id()).value_or(ui::Margin{});
  ui::ViewportBuilder b;
  b.with_title(notice_window_title())
      .with_inner_size(size)
      .with_position(notice_window_position(monitor, size, frame))
      .with_window_level(ui::WindowLevel::AlwaysOnTop)
      .with_app_id("ostrel-client")
      .with_active(false);
  b.resizable = false;
  b.minimize_button = false;
  b.maximize_button = false;
  b.taskbar = false;
  const ui::ViewportId id = notice_window_id();
  ctx.show_viewport_immediate(id, b, [&](ui::Context& c, ui::ViewportClass) {
    ui::CentralPanel().frame(prompt_window_frame()).show(c, [&](ui::Ui& ui) {
      const float top = ui.cursor().min.y;
      notice_window_body(ui, notices, actions);
      // The frame's margins (10 above, 10 below) around the content.
      s.measured_height = ui.min_rect().max.y - top + 20.0f;
      const float want = std::clamp(std::ceil(*s.measured_height), 48.0f, 400.0f);
      if (want != s.applied_height) {
        s.applied_height = want;
        c.send_viewport_cmd(ui::vc::InnerSize{{kNoticeWindowWidth, want}});
        c.request_repaint();
      }
      // Taller or shorter, or once its frame is known, it keeps its corner
      // of the monitor's work area, frame and all.
      const std::pair<ui::Vec2, ui::Margin> key{{kNoticeWindowWidth, want}, frame};
      if (s.placed_for != key) {
        s.placed_for = key;
        // A move places the inside past the frame's top and left widths;
        // a window manager that puts the frame itself where a move asks
        // would put it that far past its place, off the bottom of the
        // screen. Asking the place less those widths keeps the frame in
        // the work area either way: at its place, or that much further in.
        const ui::Pos2 place = notice_window_position(monitor, key.first, frame);
        c.send_viewport_cmd(ui::vc::OuterPosition{{place.x - frame.left, place.y - frame.top}});
        c.request_repaint();
      }
    });
  });
  s.drawn = notices;
}

bool notice_window_shows_recording(const ui::Context& ctx, const NoticeWindowState& s) {
  if (!s.drawn || !s.drawn->recording) {
    return false;
  }
  const auto info = ctx.viewport_info(notice_window_id());
  if (!info || !info->inner_rect) {
    return false;
  }
  const ui::Rect whole = ui::Rect::from_min_size({0.0f, 0.0f}, info->inner_rect->size());
  return rect_on_screen(*info, whole);
}

}  // namespace ostrel::client_ui::host
