#pragma once

// The recording's place in the window: the session's audio copy taken each
// frame (a recording that ends saved starts the toast and becomes the last
// recording; one that failed never does), and the toast over the picture
// that says the recording was saved and offers to show it in its folder.

#include "ostrel/audio/audio_control.hpp"
#include "remote_screen_state.hpp"

namespace ostrel::ui {
class Context;
}

namespace ostrel::client_ui::remote_screen {

// Takes this frame's copy of the session's audio into the window's record.
void apply_audio_snapshot(RemoteScreenState& state, const audio::AudioBlock& snapshot, double now);

// The toast of a saved recording, at the bottom centre of the window, for
// 12 seconds or until one of its buttons is clicked.
void recording_saved_toast(RemoteScreenState& state, ui::Context& ctx, double now);

}  // namespace ostrel::client_ui::remote_screen
