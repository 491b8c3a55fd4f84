#pragma once

// What a remote-screen window keeps between frames: one record per viewer
// session, owned by the shell's map of remote-screen windows and handed by
// reference to every piece of the window.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/audio/audio_control.hpp"
#include "ostrel/client_ui/windows/remote_screen/key_mapper.hpp"
#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/input.hpp"
#include "ostrel/ui/textures.hpp"

namespace ostrel::session_extras {
class ExtrasShared;
}

namespace ostrel::client_ui::remote_screen {

// What the picture texture holds.
struct UploadedFrame {
  std::uint64_t sequence = 0;
  std::uint64_t source_width = 0;
  std::uint64_t source_height = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  ui::TextureOptions options;
};

// The toast that says a recording was saved: new (shown from this frame),
// showing since a time, or gone.
enum class ToastState : std::uint8_t { New = 0, Showing = 1, Gone = 2 };
struct SavedToast {
  std::string path;
  ToastState state = ToastState::Gone;
  double since = 0.0;
};

struct RemoteScreenState {
  // The session the record is bound to; another number resets it.
  std::optional<std::uint64_t> session;
  std::optional<double> first_picture_time;
  // The size (physical pixels) the picture was drawn at in the last frame.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> display_target;
  ui::TextureHandle picture_texture;
  ui::TextureHandle cursor_texture;
  std::uint32_t cursor_image_id = 0;
  // The local pointer over the picture and when it last moved.
  std::optional<std::pair<ui::Pos2, double>> pointer_tracking;
  UploadedFrame uploaded;
  // A downscaled picture's pixels, kept so that the texture's upload reads
  // from memory that lives until the renderer took it.
  std::vector<std::uint8_t> downscaled;
  std::vector<std::uint8_t> held_buttons;
  std::vector<HeldKey> held_keys;
  // The end button's width in the last frame.
  std::optional<float> toolbar_measure;
  double full_screen_change_time = -std::numeric_limits<double>::infinity();
  // Where the picture was drawn in the last frame (points), and the
  // picture's size then.
  std::optional<std::pair<ui::Rect, std::pair<std::uint64_t, std::uint64_t>>> last_drawn;
  // The picture-size request: the candidate and since when it is stable,
  // and the last size sent (width, height; 0 x 0 the native size).
  std::optional<std::pair<std::pair<std::uint16_t, std::uint16_t>, double>> size_measurement;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> sent_size;
  // The window's size and since when, for the fit to the picture.
  std::optional<std::pair<ui::Vec2, double>> window_size_track;
  bool auto_resize_pending = false;
  // Actual-size mode: the picture size the window was last enlarged for,
  // and the window's size before, restored when the picture is fitted again.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> actual_size_fit;
  std::optional<ui::Vec2> saved_window_size;

  bool view_only = false;
  bool view_only_just_enabled = false;
  bool was_focused = false;
  bool actual_size = false;
  bool full_screen = false;
  bool files_panel_open = false;
  bool nearest_filter = false;
  bool release_all_requested = false;
  bool input_blocked_notice = false;
  bool files_disabled = false;
  bool sas_available = false;
  bool sas_requested = false;
  bool data_saver_toggle_requested = false;
  bool power_menu_open = false;
  bool restart_offered = false;
  bool restart_unsupported = false;
  bool control_allowed = false;
  bool actions_menu_open = false;
  // The actions menu was drawn in this frame: what would open over it (the
  // popups over the picture, the side panel, the saved recording's toast)
  // waits until it is gone.
  bool actions_menu_shown = false;
  // Escape closed the actions menu: its release, which may come in a later
  // frame, stays here (the host never had its press).
  bool escape_release_kept = false;
  // "Dosyalar" was chosen: the shell shows the session's transfer pane.
  bool files_requested = false;
  // The file name typed in the files side panel's share-folder pane.
  std::string share_fetch_name;
  // The window asked once for the keyboard focus.
  bool focused_once = false;
  // The session's clipboard sync was switched on (once, when the window
  // first drew the session).
  bool clipboard_sync_on = false;
  // The session's sound, voice and recording as of this frame, the last
  // recording saved (a failed one never counts), and what the controls
  // asked for: audio commands and a recording to show in its folder.
  audio::AudioBlock audio;
  std::optional<std::string> last_recording;
  // When the running recording was first seen (toolkit time).
  std::optional<double> recording_started;
  SavedToast saved_toast;
  // The playback volume the slider shows (the session's own once set).
  float volume = 1.0f;
  std::vector<audio::AudioCommand> audio_commands;
  std::optional<std::string> recording_to_reveal;
  // The peer's device-key verdict (0 new device, 1 verified, 2 none).
  std::uint8_t trust_verdict = 2;
  // Unknown: the session does not offer the data saver.
  std::optional<bool> data_saver;
  // The session's tools record as of this frame (none: the session offers
  // no tools); the actions menu lists the terminal and the forwards from it.
  std::shared_ptr<session_extras::ExtrasShared> extras;

  // The window's modifiers as the last frame left them: what the next
  // frame's key mapper starts from.
  ui::Modifiers window_modifiers;
  // A panel or menu over the picture had the keyboard in the last frame.
  bool keys_to_panel = false;

  // One frame's window events and the input events made of them, kept so
  // that a frame reuses their room.
  std::vector<ui::Event> frame_events;
  std::vector<RemoteInputEvent> scratch;
};

}  // namespace ostrel::client_ui::remote_screen
