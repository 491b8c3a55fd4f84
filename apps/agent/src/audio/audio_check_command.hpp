#pragma once

// --audio-check on this computer's audio devices.

#include <string>

#include "errors/any_error.hpp"

namespace ostrel::agent {

// The self-check's one line (without the line feed); it never fails.
Result<std::string> run_audio_check_command();

}  // namespace ostrel::agent
