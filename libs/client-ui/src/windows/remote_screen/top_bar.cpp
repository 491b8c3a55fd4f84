/*
 * Draws the remote-screen window's top bar and its actions menu, and turns clicks into changes of
 * the shared RemoteScreenState. Some clicks act at once on the state; others only leave a request
 * or a queued audio command, which viewer_window_ui carries out right after session_toolbar
 * returns, in the same frame. Within the bar the order matters: the left group is drawn first
 * because its real width decides where the information may start. The end button comes last, and
 * its measured width is kept in the state to lay out the next frame.
 */
#include "top_bar.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "../../pages/host/host_widgets.hpp"
#include "chat_entry.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/windows/remote_screen/status_texts.hpp"
#include "ostrel/client_ui/windows/remote_screen/top_bar_layout.hpp"
#include "ostrel/client_ui/windows/remote_screen/window_size.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/ui.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::remote_screen {

using i18n::tr;

namespace {

// Below this bar width the view controls show their icons only.
constexpr float kCompactWidth = 1000.0f;
constexpr float kMenuWidth = 220.0f;
// The playback volume goes up to one and a half times the host's level.
constexpr float kMaxVolume = 1.5f;

// One view control in either form. The icon-only form passes on just the label, so the separate
// hover text belongs to the wide form. The caller reads clicked() from the response and changes
// the state itself.
ui::Response view_button(ui::Ui& ui, bool compact, Icon icon, std::string_view label,
                         std::string_view hover, bool selected, bool enabled) {
  const ui::Color32 accent = current_palette().accent;
  if (compact) {
    return menu_choice_icon_button(ui, icon, label, selected, enabled, accent);
  }
  ui::Response r = menu_choice_button(ui, icon, label, selected, enabled, accent);
  r.on_hover_text(hover);
  return r;
}

// Draws the controls from the state as it stands and applies a click at once, so a button drawn
// before the click shows its new look in the next frame. The two size modes share one flag,
// actual_size, and so exclude each other.
void left_group(RemoteScreenState& state, ui::Ui& ui, bool compact, ui::Id viewport, double now,
                float menu_height_limit) {
  ui.spacing_mut().item_spacing.x = 6.0f;
  ui.spacing_mut().button_padding = {9.0f, 4.0f};
  if (view_button(ui, compact, icons::fit, tr("Ekrana sığdır"), tr("Görüntüyü pencereye sığdır"),
                  !state.actual_size, true)
          .clicked()) {
    state.actual_size = false;
  }
  // Not offered in full screen, which always fits the picture; entering full screen clears the
  // flag for the same reason.
  if (view_button(ui, compact, icons::actual_size, tr("Gerçek boyut"),
                  tr("Uzak ekranı piksel piksel göster"), state.actual_size, !state.full_screen)
          .clicked()) {
    state.actual_size = true;
  }
  // Copied before the click, so label, icon and selection agree for this whole frame even when the
  // state flips below.
  const bool full = state.full_screen;
  const std::string_view full_label = full ? tr("Tam ekrandan çık") : tr("Tam ekran");
  if (view_button(ui, compact, full ? icons::exit_fullscreen : icons::fullscreen, full_label,
                  full_label, full, true)
          .clicked()) {
    state.full_screen = !full;
    // Starts the settle time: for 0.8 seconds from here viewer_window neither asks the host for a
    // new picture size nor resizes the window, as sizes measured during the change would not last.
    state.full_screen_change_time = now;
    state.release_all_requested = true;
    if (state.full_screen) {
      state.actual_size = false;
    }
    ui.ctx().send_viewport_cmd_to(viewport, ui::vc::Fullscreen{state.full_screen});
  }
  // The session's chat, with its unread count.
  if (state.session) {
    chat_badge_button(ui, state.extras.get(), SessionKey{1, *state.session},
                      [&](ui::Ui& u, Icon icon, std::string_view label, std::string_view hover,
                          bool selected, bool enabled) {
                        return view_button(u, compact, icon, label, hover, selected, enabled);
                      });
  }
  const ui::Id menu = ui.make_persistent_id("actions-menu");
  // The selected look comes from actions_menu_open as the previous frame left it; this frame's
  // value is known only at the end of the function.
  const ui::Response actions = menu_choice_button(
      ui, icons::more, tr("İşlemler"), state.actions_menu_open, true, current_palette().accent);
  if (actions.clicked()) {
    ui.ctx().toggle_popup(menu);
  }
  // Drawn in this frame (a choice closes it only after).
  state.actions_menu_shown = ui.ctx().is_popup_open(menu);
  bool chosen = false;
  // A menu taller than the room below the bar scrolls.
  ui::popup_below_widget(
      ui, menu, actions, ui::PopupCloseBehavior::CloseOnClickOutside, [&](ui::Ui& body) {
        // The entries' width and room for the scroll bar.
        body.set_width(kMenuWidth + 14.0f);
        ui::ScrollArea::vertical()
            .id_salt(std::string_view("actions-menu-scroll"))
            .max_height(menu_height_limit)
            .show(body, [&](ui::Ui& inner) { chosen = session_actions_menu(state, inner); });
      });
  // An entry was activated, so the menu has done its work. The sound and recording entries do not
  // count as a choice and leave it open.
  if (chosen) {
    ui.ctx().close_popup();
  } else if (state.actions_menu_shown && ui.ctx().input().key_pressed(ui::Key::Escape)) {
    // Escape closes the menu as it does every other menu (the keys stay
    // with this window while the menu is open).
    ui.ctx().toggle_popup(menu);
    // The release of this Escape arrives in a later frame, when the menu is closed and keys go to
    // the host again. The flag lets keep_escape_release drop it, so the host gets no release
    // without a press.
    state.escape_release_kept = true;
  }
  // Read again after drawing, since a choice, Escape or a click outside may have closed the popup.
  // In that closing frame actions_menu_shown is still true while this is false: the first holds
  // back the layers over the picture, the second decides where the next frame's keys go.
  state.actions_menu_open = ui.ctx().is_popup_open(menu);
}

// The end button's fill in both palettes, and its darker hover and press.
constexpr ui::Color32 kEndFill = ui::Color32::from_rgb(0xB5, 0x30, 0x41);
constexpr ui::Color32 kEndHover = ui::Color32::from_rgb(0x9C, 0x27, 0x36);
constexpr ui::Color32 kEndPressed = ui::Color32::from_rgb(0x86, 0x20, 0x2D);

// "Sonlandır": filled in red with the stop icon, both white (near white in
// the dark palette). Its height is its row's at most: on the second row of
// a narrow bar the row is 28 points high, and a taller button ran under the
// picture.
ui::Response end_button(ui::Ui& ui, float row_height) {
  const ui::Color32 label =
      current_palette().dark ? ui::Color32::from_rgb(0xF8, 0xFA, 0xFD) : ui::Color32::white();
  // A 48-point row gives a 32-point button, a 28-point row gives 28.
  const float height = std::clamp(row_height, 0.0f, 32.0f);
  ui::Button button(icons::stop.source(), ui::RichText(tr("Sonlandır"))
                                              .with_font(inter_semibold(kSmallButton.label_size))
                                              .with_color(label));
  button.image_size({15.0f, 15.0f}).image_tint(label).min_size({0.0f, height});
  ui::Response r =
      ui.scope([&](ui::Ui& scope) {
          // The padding and the interaction height are changed inside a scope, so they apply to
          // this button and not to what the row draws afterwards.
          scope.spacing_mut().button_padding = {kSmallButton.padding_x, 4.0f};
          scope.spacing_mut().interact_size.y = height;
          return add_coloured_button(
              scope, {kEndFill, kEndHover, kEndFill, kEndHover, kEndPressed, 4.0f}, true, button);
        }).inner;
  r.on_hover_text(tr("Bu uzak bağlantıyı kapat"));
  return r;
}

void info_icon(ui::Ui& ui, Icon icon, ui::Color32 colour) {
  ui.add(ui::Image(icon.source()).fit_to_exact_size({14.0f, 14.0f}).tint(colour));
}

std::string file_part(std::string_view path) {
  // Both separators are accepted, whichever system wrote the path: "C:\a\b.wav" and "/a/b.wav"
  // both give "b.wav". A name without a separator comes back whole.
  const auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The sound, the microphone, the recording and the last recording.
void audio_entries(RemoteScreenState& state, ui::Ui& ui) {
  using audio::AudioCommand;
  using audio::RecordingStatus;
  const audio::AudioBlock& a = state.audio;
  const Palette& palette = current_palette();
  const ui::Color32 accent = palette.accent;
  if (a.remote_audio) {
    // Sound counts as on only when it is neither muted here nor switched off at the host. The
    // label tells the two apart, and a mute on this side is named first.
    const bool on = !a.sound_muted && a.remote_sound_on;
    const std::string_view label = a.sound_muted       ? tr("Ses kapalı")
                                   : a.remote_sound_on ? tr("Ses")
                                                       : tr("Ses (paylaşılmıyor)");
    ui::Response r = icon_text_toggle(ui, on ? icons::volume : icons::volume_off, label, on, true,
                                      accent, kMenuWidth);
    r.on_hover_text(tr("Uzak bilgisayarın sesini aç/kapat"));
    if (r.clicked()) {
      // Only queued: the bar has no backend, so viewer_window_ui sends the queue and clears it
      // once the bar is drawn. The switch changes when a later audio snapshot reports it.
      state.audio_commands.push_back({AudioCommand::SetSoundMuted, !a.sound_muted, 0.0f});
    }
    // The playback volume while the host's sound plays here, its percentage
    // beside it.
    if (on) {
      ui.add_space(6.0f);
      // Rounded rather than cut, so a float just below a whole percentage does not show one less;
      // 1.5 gives 150%.
      const std::string percent =
          std::to_string(static_cast<int>(std::lround(state.volume * 100.0f))) + "%";
      ui::Response level;
      ui.allocate_ui_with_layout(
          {kMenuWidth, 30.0f}, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& row) {
            row.spacing_mut().item_spacing.x = 6.0f;
            // The slider takes 220 - 52 = 168 points. With the spacing of 6 that leaves 46 for the
            // percentage, so a wider text needs a larger deduction here.
            level = level_slider(row, tr("Ses düzeyi"), state.volume, kMaxVolume,
                                 kMenuWidth - 52.0f, a.remote_audio, true);
            row.add(ui::Label(
                ui::RichText(percent).with_font(inter_semibold(12.5f)).with_color(palette.text)));
          });
      if (level.changed()) {
        state.audio_commands.push_back({AudioCommand::SetVolume, false, state.volume});
        if (a.sound_muted) {
          state.audio_commands.push_back({AudioCommand::SetSoundMuted, false, 0.0f});
        }
      }
    }
  }
  if (a.remote_voice) {
    ui::Response r = icon_text_toggle(ui, a.mic_on ? icons::mic : icons::mic_off,
                                      a.mic_on ? tr("Mikrofon açık") : tr("Mikrofon"), a.mic_on,
                                      true, palette.success, kMenuWidth);
    r.on_hover_text(a.remote_mic_on ? tr("Sesli görüşme: karşı tarafın mikrofonu açık. Yankı "
                                         "için kulaklık önerilir.")
                                    : tr("Sesli görüşme: mikrofonunuzu açın/kapatın. Yankı için "
                                         "kulaklık önerilir."));
    if (r.clicked()) {
      state.audio_commands.push_back({AudioCommand::SetMicrophone, !a.mic_on, 0.0f});
    }
  }
  // With none of the three abilities there is no recording entry at all. With sound or voice but
  // no recording, the entry stays visible but disabled, and its text says why.
  if (!a.remote_audio && !a.remote_voice && !a.remote_rec) {
    return;
  }
  const std::string file = a.status_text ? file_part(*a.status_text) : std::string();
  std::string_view title = tr("Kayıt");
  std::string detail;
  bool active = false;
  // Chooses the entry's title, its hover text and whether a click stops or starts: active means
  // stop.
  switch (a.status) {
    case RecordingStatus::AwaitingNotice:
      title = tr("Kayıt bekleniyor");
      detail = tr("Karşı tarafa kayıt bildirimi gösteriliyor…");
      // Already active while the peer is being notified, so a click in this phase asks to stop
      // instead of asking for a second start.
      active = true;
      break;
    case RecordingStatus::Recording:
      title = tr("Kaydı durdur");
      detail = i18n::interpolate_placeholders(tr("Kaydediliyor: {file}"),
                                              {{"file", a.status_text.value_or("")}});
      active = true;
      break;
    case RecordingStatus::Saved:
      detail = i18n::interpolate_placeholders(tr("Son kayıt: {file}"),
                                              {{"file", a.status_text.value_or("")}});
      break;
    case RecordingStatus::Failed:
      // A recording that failed says why; it is never shown as saved.
      detail = i18n::tr_composite(a.status_text.value_or(""));
      break;
    default:
      detail = a.remote_rec ? tr("Oturumu bu bilgisayara kaydet (karşı taraf bildirim görür)")
                            : tr("Karşı cihaz kayıt bildirimini gösteremiyor (eski sürüm); kayıt "
                                 "yapılamaz.");
      break;
  }
  ui::Response r =
      icon_text_toggle(ui, icons::record, title, active, a.remote_rec, palette.danger, kMenuWidth);
  r.on_hover_text_any(detail);
  if (r.clicked() && a.remote_rec) {
    state.audio_commands.push_back({AudioCommand::SetRecording, !active, 0.0f});
  }
  // Hidden while a recording waits or runs, so the earlier file is not mistaken for the current
  // one.
  if (!active && state.last_recording) {
    ui::Response last =
        icon_text_toggle(ui, icons::folder, tr("Son kayıt"), false, true, accent, kMenuWidth);
    last.on_hover_text(i18n::interpolate_placeholders(
        tr("Son kaydı klasörde göster: {file}"), {{"file", file_part(*state.last_recording)}}));
    if (last.clicked()) {
      // A request for viewer_window_ui, which takes it out of the state and passes it on as a
      // RevealRecording action.
      state.recording_to_reveal = state.last_recording;
    }
  }
}

}  // namespace

ui::Id actions_menu_id(std::uint64_t session) {
  return ui::Id::new_("ostrel-remote-actions").with(session);
}

// Each entry is drawn only if the session has what it needs, and reads the flags viewer_window_ui
// refreshed earlier in the frame. The result tells left_group to close the popup, so an entry that
// should close the menu must set activated.
bool session_actions_menu(RemoteScreenState& state, ui::Ui& ui) {
  const ui::Color32 accent = current_palette().accent;
  bool activated = false;
  {
    ui::Response r = icon_text_toggle(ui, icons::folder, tr("Dosyalar"), state.files_panel_open,
                                      !state.files_disabled, accent, kMenuWidth);
    r.on_hover_text(tr("Dosya gönder ve al"));
    r.on_disabled_hover_text(tr("Dosya aktarımı · dosya izni kapalı"));
    // The right is tested again beside the click, so the panel cannot be opened from here while
    // files are off.
    if (r.clicked() && !state.files_disabled) {
      state.files_panel_open = !state.files_panel_open;
      activated = true;
    }
  }
  // Tests the right the host granted, not whether input is on right now. Otherwise the entry would
  // vanish once view-only is on and could not turn it off again.
  if (state.control_allowed) {
    ui::Response r = icon_text_toggle(ui, icons::eye, tr("Yalnızca izle"), state.view_only, true,
                                      accent, kMenuWidth);
    r.on_hover_text(state.view_only
                        ? tr("Fare ve klavyeyi yeniden aç")
                        : tr("Yanlışlıkla tıklamamak için fare, klavye ve panoyu bu pencerede "
                             "kapat"));
    if (r.clicked()) {
      state.view_only = !state.view_only;
      // True only when view-only was just switched on. viewer_window_ui then releases what is
      // still held on the host, once, since no later input would do it.
      state.view_only_just_enabled = state.view_only;
      activated = true;
    }
  }
  // The session's tools: the chat, the terminal and the forwards (these two
  // open the session's tools window).
  if (state.session) {
    if (chat_toggle_button(ui, state.extras.get(), SessionKey{1, *state.session}, kMenuWidth)) {
      activated = true;
    }
    if (tools::session_tools_menu(ui, *state.session, state.extras.get(),
                                  [&](ui::Ui& u, Icon icon, std::string_view label,
                                      std::string_view hover, bool checked, bool enabled) {
                                    ui::Response r = icon_text_toggle(u, icon, label, checked,
                                                                      enabled, accent, kMenuWidth);
                                    r.on_hover_text(hover);
                                    return r;
                                  })) {
      // The tools have a window of their own, so the files panel gives way to it.
      state.files_panel_open = false;
      activated = true;
    }
  }
  // viewer_window_ui clears this flag whenever input is off, so the entry also disappears in
  // view-only mode.
  if (state.sas_available) {
    ui::Response r =
        icon_text_toggle(ui, icons::key, "Ctrl+Alt+Del", false, true, accent, kMenuWidth);
    r.on_hover_text(tr("Güvenli dikkat dizisini gönder (kilit ekranı, Görev Yöneticisi)"));
    if (r.clicked()) {
      state.sas_requested = true;
      activated = true;
    }
  }
  // An empty value means the session has no such setting and hides the entry; false means it is
  // there but off. The click only asks for the change, and viewer_window_ui sends the opposite of
  // the current value.
  if (state.data_saver) {
    const bool on = *state.data_saver;
    ui::Response r =
        icon_text_toggle(ui, icons::gauge, tr("Veri tasarrufu"), on, true, accent, kMenuWidth);
    r.on_hover_text(on ? tr("Açık: görüntü en çok 30 kare/sn ve 3 Mbit/sn. Kapatmak için "
                            "tıklayın.")
                       : tr("Mobil veri için görüntüyü 30 kare/sn ve 3 Mbit/sn ile sınırla"));
    if (r.clicked()) {
      state.data_saver_toggle_requested = true;
      activated = true;
    }
  }
  // Either flag shows the entry, so a Mac host that cannot be restarted still gets the menu with
  // its note.
  if (state.restart_offered || state.restart_unsupported) {
    ui::Response r = icon_text_toggle(ui, icons::power, tr("Yeniden Başlat"), state.power_menu_open,
                                      true, accent, kMenuWidth);
    r.on_hover_text(tr("Uzak bilgisayarı yeniden başlatma menüsü"));
    if (r.clicked()) {
      state.power_menu_open = !state.power_menu_open;
      activated = true;
    }
  }
  // Its clicks are left out of the result on purpose: the menu must stay open while the volume is
  // dragged.
  audio_entries(state, ui);
  return activated;
}

// Draws from left to right in order of importance, with the picture's size last because it is the
// one item that may be left out. It only reads the state, so it can be drawn at any point after
// the flags are refreshed.
void session_info_panel(const RemoteScreenState& state, ui::Ui& ui, bool input_enabled,
                        double now) {
  const Palette& palette = current_palette();
  ui.spacing_mut().item_spacing.x = 5.0f;
  // The peer's device key, with room left for the time and the notices.
  host::trust_verdict_badge(ui, state.trust_verdict, 160.0f);
  // The microphone and the recording.
  if (state.audio.mic_on) {
    ui.add(ui::Image(icons::mic.source()).fit_to_exact_size({15.0f, 15.0f}).tint(palette.success))
        .on_hover_text(tr("Mikrofon açık"));
    ui.add_space(4.0f);
  }
  if (state.audio.status == audio::RecordingStatus::Recording) {
    // Without a known start the badge shows zero. The max below keeps a negative difference from
    // becoming a huge number in the unsigned cast.
    const double since = state.recording_started ? now - *state.recording_started : 0.0;
    recording_badge(ui, static_cast<std::uint64_t>(std::max(0.0, since)))
        .on_hover_text(i18n::interpolate_placeholders(
            tr("Kaydediliyor: {file}"),
            {{"file", file_part(state.audio.status_text.value_or(""))}}));
    ui.add_space(6.0f);
    // Keeps the badge's time moving when nothing else causes a new frame.
    ui.ctx().request_repaint_after(1.0);
  }
  // The time counts from the first picture, not from the start of the connection: a first picture
  // at 100 and now at 165 show 1:05. Until a picture has come there is no clock.
  if (state.first_picture_time) {
    info_icon(ui, icons::clock, palette.text_muted);
    ui.add(ui::Label(ui::RichText(connection_time_text(now - *state.first_picture_time))
                         .with_font(inter(12.0f))
                         .with_color(palette.text_muted)))
        .on_hover_text(tr("Bağlantı süresi"));
    ui.add_space(9.0f);
  }
  // Shown while input is off on this side or not granted, and also for six seconds after the host
  // reports blocked input. The hover text names view-only first, as the user can turn that off
  // here.
  if (!input_enabled || state.input_blocked_notice) {
    info_icon(ui, icons::pointer, palette.danger);
    ui.add(ui::Label(ui::RichText(tr("Fare ve klavye kapalı"))
                         .with_font(inter_semibold(12.5f))
                         .with_color(palette.danger)))
        .on_hover_text(state.view_only
                           ? tr("“Yalnızca izle” açık; İşlemler menüsünden kapatabilirsiniz.")
                           : tr("Karşı taraf fare ve klavye izni vermiyor."));
    ui.add_space(9.0f);
  }
  // A width of zero stands for no picture; viewer_window_ui resets this record when the picture
  // goes away.
  if (state.uploaded.source_width != 0) {
    const std::string size = std::to_string(state.uploaded.source_width) + " × " +
                             std::to_string(state.uploaded.source_height);
    const auto galley = ui.painter().layout_no_wrap(size, inter(12.0f), palette.text_muted);
    // The 19 points are the 14-point icon and the 5-point spacing, so a text 80 points wide needs
    // 99. The whole item is dropped rather than cut off.
    if (ui.available_width() >= galley->size().x + 19.0f) {
      info_icon(ui, icons::monitor, palette.text_muted);
      ui.add(ui::Label(galley));
    }
  }
}

bool session_toolbar(RemoteScreenState& state, ui::Ui& ui, ui::Rect bar, bool input_enabled,
                     ui::Id viewport, double now) {
  ui::Context& ctx = ui.ctx();
  // 1. The window's own full-screen state (the system may change it too).
  if (const auto full = ctx.input().viewport.fullscreen; full && *full != state.full_screen) {
    // Follows the same steps as the full-screen button but sends no command, since the window has
    // already changed.
    state.full_screen = *full;
    state.full_screen_change_time = now;
    state.release_all_requested = true;
    if (*full) {
      state.actual_size = false;
    }
  }
  // 3. The bar's ground.
  ui.painter().rect_filled(bar, ui::CornerRadius{}, current_palette().background);
  // Uses the end button's width from the previous frame; before the first one is drawn,
  // top_bar_layout falls back to a fixed width.
  const TopBarLayout layout = top_bar_layout(bar, state.toolbar_measure, ctx.screen_rect().max.y);
  // Independent of the two-row choice, which top_bar_layout makes with a limit of its own.
  const bool compact = bar.width() < kCompactWidth;
  // 4. The left group.
  float left_end = layout.left.min.x;
  ui.allocate_ui_at_rect(
      layout.left, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& group) {
        left_group(state, group, compact, viewport, now, layout.menu_height_limit);
        // The area actually covered by the controls, which varies with the language and the
        // compact form; the layout's rectangle spans the whole bar.
        left_end = group.min_rect().max.x;
      });
  // 5. The information group. On one row it starts after the left group's
  // controls: both begin at the bar's left edge, and the information drawn
  // from there would lie over the buttons.
  ui::Rect info = layout.info;
  if (!layout.two_rows) {
    // With the information spanning 24 to 900, controls ending at 600 move its start to 624.
    // Controls ending at 950 would give 974, which is held at 900 and leaves an empty area. The
    // inner max keeps the clamp's bounds in order, as std::clamp requires.
    info.min.x = std::clamp(left_end + 24.0f, info.min.x, std::max(info.min.x, info.max.x));
  }
  ui.allocate_ui_at_rect(info, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& group) {
    session_info_panel(state, group, input_enabled, now);
  });
  // 6. The end button, right-aligned; its width places the information
  // group in the next frame.
  bool end = false;
  ui.allocate_ui_at_rect(layout.end_button, ui::Layout::right_to_left(ui::Align::Center),
                         [&](ui::Ui& group) {
                           const ui::Response r = end_button(group, layout.end_button.height());
                           end = r.clicked();
                           state.toolbar_measure = r.rect.width();
                         });
  // The bar does not end the session itself; viewer_window_ui joins this with the window's close
  // request and returns it to its own caller.
  return end;
}

}  // namespace ostrel::client_ui::remote_screen
