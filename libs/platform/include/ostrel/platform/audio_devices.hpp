#pragma once

// The audio device layer: the default output device (whose sound can also
// be captured, "loopback") and the default input device, their default
// configurations, and streams that call back with device samples. The
// callbacks run on the layer's own threads; they must not block.
//
// On Linux the layer is PulseAudio (libpulse; PipeWire systems serve it
// through pipewire-pulse): the default output device is the default sink,
// loopback records the sink's monitor source, the default input device is
// the default source. Every stream is opened at the device's own rate and
// channel count; PulseAudio converts the device's sample format to the
// nearest of the four formats below (24-bit samples to signed 32-bit, 8-bit
// and companded ones to signed 16-bit), so its devices never report Other.
// Without a sound server there is no default device (NoDevice).
//
//   auto devices = platform::system_audio_devices();
//   auto sink = devices->default_device(platform::AudioEndpoint::Output);
//   auto stream = devices->build_input_stream(*sink, true, on_block, on_error);
//   (*stream)->play();                  // callbacks run until the stream is destroyed

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

enum class AudioSampleFormat : std::uint8_t {
  F32,    // 32-bit float
  I16,    // signed 16-bit
  U16,    // unsigned 16-bit (offset 0x8000)
  I32,    // signed 32-bit
  Other,  // anything else: the callers refuse it
};

// Bytes of one sample (0 for Other).
std::size_t audio_sample_bytes(AudioSampleFormat format);

struct AudioConfig {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  AudioSampleFormat format = AudioSampleFormat::F32;
  friend bool operator==(const AudioConfig&, const AudioConfig&) = default;
};

enum class AudioEndpoint : std::uint8_t {
  Output,  // the default output device (playback, and its loopback)
  Input,   // the default input device (a microphone)
};

enum class AudioDeviceError : std::uint8_t {
  NoDevice,          // no default device of that kind (or no sound server)
  ConfigUnreadable,  // its default configuration cannot be read
  BuildFailed,       // the stream cannot be built
  StartFailed,       // the stream cannot be started
};

struct AudioDevice {
  std::string id;  // the layer's name of the device
  // Where a loopback stream of an output device records from (its monitor).
  std::string loopback_id;
  AudioConfig config;  // the default configuration
};

// Interleaved samples of the stream's format, whole samples only, in native
// byte order.
using AudioInputCallback = std::function<void(std::span<const std::uint8_t> block)>;
using AudioOutputCallback = std::function<void(std::span<std::uint8_t> block)>;
// The stream broke while running (the device went away, the server ended).
using AudioErrorCallback = std::function<void()>;

// A built stream; destroying it closes it, and no callback runs once the
// destructor has returned.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual expected<void, AudioDeviceError> play() = 0;
};

class AudioDevices {
 public:
  virtual ~AudioDevices() = default;
  virtual expected<AudioDevice, AudioDeviceError> default_device(AudioEndpoint endpoint) = 0;
  // A stream from an input device, or with loopback the sound of an output
  // device, in the device's default configuration.
  virtual expected<std::unique_ptr<AudioStream>, AudioDeviceError> build_input_stream(
      const AudioDevice& device, bool loopback, AudioInputCallback on_block,
      AudioErrorCallback on_error) = 0;
  virtual expected<std::unique_ptr<AudioStream>, AudioDeviceError> build_output_stream(
      const AudioDevice& device, AudioOutputCallback on_block, AudioErrorCallback on_error) = 0;
};

// The PulseAudio layer at a server address ("unix:/run/user/1000/pulse/native");
// without one, libpulse's own choice (PULSE_SERVER, then the user's server).
// The layer never starts a server of its own.
std::shared_ptr<AudioDevices> pulse_audio_devices(std::optional<std::string> server = {});

// The process's layer: PulseAudio at libpulse's default server.
std::shared_ptr<AudioDevices> system_audio_devices();

}  // namespace ostrel::platform
