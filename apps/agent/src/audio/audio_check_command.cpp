/*
 * Runs the audio library's self-check on the devices the platform layer reports for this computer.
 */
#include "audio/audio_check_command.hpp"

#include "ostrel/audio/audio_check.hpp"
#include "ostrel/platform/audio_devices.hpp"

namespace ostrel::agent {

Result<std::string> run_audio_check_command() {
  return audio::run_audio_check(platform::system_audio_devices());
}

}  // namespace ostrel::agent
