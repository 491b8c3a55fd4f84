/*
 * Joins the audio library to this computer's devices, clock, usage events and recordings folder
 * for the viewer side. The media worker receives the folder as a callback and reveal_recording
 * asks the same function, so both agree on where recordings lie.
 */
#include "audio/viewer_audio.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "ostrel/audio/recording.hpp"
#include "ostrel/platform/audio_devices.hpp"
#include "ostrel/platform/file_manager.hpp"
#include "ostrel/platform/user_videos.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

std::shared_ptr<audio::AudioControl> new_audio_control() {
  return std::make_shared<audio::AudioControl>();
}

std::optional<audio::MediaWorkerHandle> spawn_viewer_media_worker(
    std::shared_ptr<audio::AudioControl> control, audio::AudioFeatures features,
    std::string_view peer_name) {
  return audio::spawn_media_worker(
      std::move(control), features, peer_name,
      audio::MediaWorkerEnvironment{platform::system_audio_devices(), &base::system_clock(),
                                    [](std::string_view event, std::string_view outcome) {
                                      record_usage_event(event, outcome);
                                    },
                                    [] { return recordings_folder(); }});
}

expected<std::filesystem::path, std::error_code> recordings_folder() {
  const auto videos = platform::user_videos_dir();
  if (!videos) {
    return make_unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  // The videos folder itself may be missing on a fresh account.
  if (::mkdir(videos->c_str(), 0700) != 0 && errno != EEXIST) {
    // mkdir creates only the last path component, so a missing parent arrives here as an error,
    // while an entry that already exists goes on to ensure_recordings_folder.
    return make_unexpected(std::error_code(errno, std::generic_category()));
  }
  return audio::ensure_recordings_folder(*videos);
}

// The path is only tested for belonging to the folder; what the file manager gets is the folder
// itself, so the caller's path is never opened.
Result<> reveal_recording(const std::filesystem::path& path) {
  auto folder = recordings_folder();
  if (!folder) {
    return make_unexpected(AnyError(TextError{folder.error().message()}));
  }
  if (!audio::is_recording_in_folder(path, *folder)) {
    return make_unexpected(AnyError(TextError{std::string(audio::kNotARecordingText)}));
  }
  if (auto opened = platform::open_folder_in_file_manager(*folder); !opened) {
    return make_unexpected(AnyError(TextError{opened.error().text}));
  }
  return {};
}

}  // namespace ostrel::agent
