#pragma once

// The host side's audio: the three switches every host session and the GUI
// share, and the audio step of one host session on this computer's devices.

#include <cstdint>
#include <functional>
#include <memory>

#include "ostrel/audio/host_audio.hpp"

namespace ostrel::agent {

// The process-wide switches (share the sound on, microphone off, hear the
// supporter on).
audio::HostAudioSwitches& host_audio_toggles();

// Sets one switch (0 share the sound, 1 microphone, 2 hear the supporter),
// then hands all three to the listener (the shared application state's
// audio switches, which repaints).
void set_host_audio_toggle(std::uint8_t index, bool value);
void set_host_audio_toggle_listener(std::function<void(const audio::HostAudioToggles&)> listener);

// The audio features a host answers: computer sound and voice always, the
// recording notice only in sessions of the desktop program (they have the
// audio step that shows it).
audio::AudioFeatures host_supported_audio_features(bool desktop_session);

// The session's audio step, or none: without a negotiated feature, or when
// the session is not one of the desktop program's. `view_allowed` is the
// session's view-screen lease check, `publish` the shared application
// state's audio fields (host_audio_publisher), `notice_drawn` whether the
// window draws the recording notice now. The supporter hears "notice shown"
// only while the notice is wanted and drawn (none: never); a change of the
// drawing is answered in the next round.
std::unique_ptr<audio::HostAudioStep> make_host_audio_controller(
    audio::AudioFeatures negotiated, bool desktop_session, std::function<bool()> view_allowed,
    std::function<void(const audio::HostAudioState&)> publish,
    std::function<bool()> notice_drawn = {});

}  // namespace ostrel::agent
