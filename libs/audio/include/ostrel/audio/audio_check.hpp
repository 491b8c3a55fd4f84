#pragma once

// The audio self-check (--audio-check): without a session or a window,
// whether this computer can do what the audio features need. One line of
// JSON, no spaces, keys in this order:
//
//   {"opus":O,"output_probe":P,"loopback":L,"microphone":M}
//   P: {"ok":true,"rate":R,"channels":C} or {"ok":false,"reason":"X"}
//   L, M: {"started":true,"frames":N,"failed":F} or {"started":false,"reason":"X"}
//
// O: an Opus encoder was made and encoded one silent 20 ms frame; N: the
// 20 ms frames (at 48 kHz) a capture produced in 1.2 s; F: the device
// reported an error meanwhile; X: the DeviceFailure text.

#include <chrono>
#include <string>

#include "ostrel/audio/devices.hpp"

namespace ostrel::audio {

struct AudioCheckOptions {
  // How long each capture runs once it reported that it runs.
  std::chrono::milliseconds capture_time{1200};
};

std::string run_audio_check(const DevicesPtr& devices, const AudioCheckOptions& options = {});
// One capture check's object (the loopback of the default output device, or
// the default input device).
std::string run_capture_check(const DevicesPtr& devices, bool loopback,
                              const AudioCheckOptions& options = {});

}  // namespace ostrel::audio
