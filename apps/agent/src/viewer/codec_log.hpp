#pragma once

// The H.264 library's own messages (one for every unit it cannot decode)
// go to the program's standard error through a limit, not straight from
// the library: a host that sends broken units cannot flood the viewer's
// output. At most kCodecLogLines lines in any kCodecLogWindow; the first
// line after lines were held back says how many.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/clock.hpp"

class ISVCDecoder;

namespace ostrel::agent {

inline constexpr std::size_t kCodecLogLines = 10;
inline constexpr std::chrono::seconds kCodecLogWindow{60};

// The limit itself, on the caller's clock.
class CodecLogLimit {
 public:
  CodecLogLimit(std::size_t lines, std::chrono::nanoseconds window)
      : lines_(lines), window_(window) {}

  // The lines to write for one message at `now`: none while over the limit;
  // "… held back" before the message once a new window begins after some
  // were held back.
  std::vector<std::string> admit(std::string_view message, base::MonoTime now);

 private:
  std::size_t lines_;
  std::chrono::nanoseconds window_;
  base::MonoTime window_start_{};
  bool started_ = false;
  std::size_t written_ = 0;
  std::uint64_t held_back_ = 0;
};

// Sends the decoder's messages (warnings and errors) through the
// process-wide limit to the log sink. Before the decoder is initialised.
void route_codec_log(ISVCDecoder* decoder);

// Where the limited lines go: standard error unless replaced (tests); an
// empty function restores it.
void set_codec_log_sink(std::function<void(std::string_view line)> sink);

}  // namespace ostrel::agent
