/*
 * Turns the session's audio snapshots into the window's recording state and draws the toast for a
 * saved recording. The snapshot step compares the status it kept from the last call with the new
 * one, and a recording that ends saved arms the toast. The drawing step then moves the toast from
 * new to showing to gone, by time or by a click. Both work on the same window record, and a click
 * on the folder button only leaves the path there for other code to act on.
 */
#include "recording_toast.hpp"

#include <string>

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/ui.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::remote_screen {

using audio::RecordingStatus;
using i18n::tr;

namespace {

// The toast shows for this long.
constexpr double kToastSeconds = 12.0;

// Cuts after the last separator of either kind: "a/b\c.wav" gives "c.wav". A path without one
// comes back whole, and one that ends in a separator gives an empty name.
std::string file_part(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The dialog's body: the saved file and the two buttons; true when one of
// them was clicked.
bool show_in_folder_dialog(ui::Ui& ui, const std::string& path,
                           std::optional<std::string>& to_reveal) {
  const Palette& palette = current_palette();
  ui.spacing_mut().item_spacing.y = 10.0f;
  ui.horizontal([&](ui::Ui& row) {
    const auto [tile, response] = row.allocate_exact_size({32.0f, 32.0f}, ui::Sense::hover());
    (void)response;
    row.painter().circle_filled(tile.center(), 16.0f, at_alpha(palette.success, 34));
    paint_icon(row, icons::check, ui::Rect::from_center_size(tile.center(), {16.0f, 16.0f}),
               palette.success);
    row.vertical([&](ui::Ui& text) {
      text.spacing_mut().item_spacing.y = 1.0f;
      text.set_max_width(320.0f);
      text.add(ui::Label(ui::RichText(tr("Kayıt kaydedildi"))
                             .with_font(inter_semibold(13.5f))
                             .with_color(palette.text)));
      text.add(ui::Label(ui::RichText("ostrel Kayıtlar · " + file_part(path))
                             .with_font(inter(11.5f))
                             .with_color(palette.text_secondary)))
          .on_hover_text(path);
    });
  });
  bool done = false;
  ui.horizontal([&](ui::Ui& row) {
    if (theme_button(row, icons::folder, tr("Klasörde göster"), ButtonTone::Primary, true,
                     kSmallButton, 32.0f)
            .clicked()) {
      // The full path goes out, not the short name shown in the label; a later click replaces a
      // path not yet taken.
      to_reveal = path;
      done = true;
    }
    if (theme_button(row, std::nullopt, tr("Kapat"), ButtonTone::Neutral, true, kSmallButton, 32.0f)
            .clicked()) {
      done = true;
    }
  });
  return done;
}

}  // namespace

void apply_audio_snapshot(RemoteScreenState& state, const audio::AudioBlock& snapshot, double now) {
  const RecordingStatus old = state.audio.status;
  const RecordingStatus status = snapshot.status;
  // Only a recording that ends saved is shown as saved; one that failed
  // says why in the menu and never reaches the toast or "Son kayıt".
  if (status == RecordingStatus::Saved && snapshot.status_text) {
    // The old status tells a recording that ended just now from one that was already saved.
    // AwaitingNotice counts too, because the Recording phase may fall between two snapshots.
    const bool finished =
        old == RecordingStatus::AwaitingNotice || old == RecordingStatus::Recording;
    if (finished) {
      state.saved_toast = SavedToast{*snapshot.status_text, ToastState::New, now};
    }
    // A session first seen as Saved fills the last recording without a toast; further Saved
    // snapshots then leave it alone.
    if (finished || !state.last_recording) {
      state.last_recording = snapshot.status_text;
    }
  }
  // The start time is set once, at the first snapshot that says Recording, and cleared by any
  // other status, so the next recording counts from its own start.
  if (status != RecordingStatus::Recording) {
    state.recording_started.reset();
  } else if (!state.recording_started) {
    state.recording_started = now;
  }
  // A volume of zero or less leaves the slider at its last value.
  if (snapshot.volume > 0.0f) {
    state.volume = snapshot.volume;
  }
  // Must stay last: the comparison above needs the previous status, which this overwrites.
  state.audio = snapshot;
}

void recording_saved_toast(RemoteScreenState& state, ui::Context& ctx, double now) {
  SavedToast& toast = state.saved_toast;
  if (toast.state == ToastState::New) {
    toast.state = ToastState::Showing;
    // The 12 seconds count from the first drawing, not from the snapshot, so a toast that had to
    // wait still gets its full time.
    toast.since = now;
    // Anchored at the window's bottom by its size, which its first pass
    // measures: that pass is not shown.
    ctx.request_discard("the saved recording's toast measures itself");
  }
  if (toast.state != ToastState::Showing) {
    return;
  }
  if (now - toast.since > kToastSeconds) {
    toast.state = ToastState::Gone;
    return;
  }
  // Without input no new frame might come, and the toast would outstay its time; this wakes the
  // window about four times a second.
  ctx.request_repaint_after(0.25);
  const Palette& palette = current_palette();
  bool done = false;
  ui::Area(ui::Id::new_("ostrel-recording-saved").with(state.session.value_or(0)))
      // Below the menus (which open over it).
      .order(ui::Order::Middle)
      .anchor({ui::Align::Center, ui::Align::Max}, {0.0f, -24.0f})
      .show(ctx, [&](ui::Ui& ui) {
        ui::Frame::none()
            .with_fill(palette.surface)
            .with_stroke(ui::Stroke{1.0f, palette.border})
            .with_corner_radius(16.0f)
            .with_inner_margin(ui::Margin{14.0f, 14.0f, 10.0f, 10.0f})
            .with_shadow({{0.0f, 4.0f}, 16.0f, 0.0f, palette.shadow_soft})
            .show(ui, [&](ui::Ui& inner) {
              done = show_in_folder_dialog(inner, toast.path, state.recording_to_reveal);
            });
      });
  // The click is noted inside the nested closures and applied after them; the next call then
  // returns early.
  if (done) {
    toast.state = ToastState::Gone;
  }
}

}  // namespace ostrel::client_ui::remote_screen
