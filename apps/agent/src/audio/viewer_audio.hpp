#pragma once

// The viewer side's audio: the session's audio record, the media worker of
// each connection on this computer's devices, and the recordings folder
// with the command that shows a recording.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "errors/any_error.hpp"
#include "ostrel/audio/media_worker.hpp"

namespace ostrel::agent {

// What the viewer's offer asks for: computer sound, voice and the recording notice.
inline constexpr std::uint32_t kViewerAudioWishes = 0x10101;

// The audio record of one viewer session (kept across its reconnections).
std::shared_ptr<audio::AudioControl> new_audio_control();

// The media worker of one connection, or none (no feature negotiated, or
// no thread): Part of the viewer session's loop.
std::optional<audio::MediaWorkerHandle> spawn_viewer_media_worker(
    std::shared_ptr<audio::AudioControl> control, audio::AudioFeatures features,
    std::string_view peer_name);

// "ostrel Kayıtlar" in the user's videos folder (created when missing, the
// videos folder too); it must be a real folder.
expected<std::filesystem::path, std::error_code> recordings_folder();

// Shows the folder of a recording in the file manager; the path must be a
// recording file directly in the recordings folder ("kayıt dosyası
// bulunamadı" otherwise).
Result<> reveal_recording(const std::filesystem::path& path);

}  // namespace ostrel::agent
