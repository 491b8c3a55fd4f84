#pragma once

#include <functional>
#include <string_view>

namespace ostrel::audio {

// Where the audio code records its usage events (event, outcome); the
// program passes its usage uploader, tests a recorder.
using UsageSink = std::function<void(std::string_view event, std::string_view outcome)>;

}  // namespace ostrel::audio
