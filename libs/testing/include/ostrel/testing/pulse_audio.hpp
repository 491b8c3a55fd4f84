#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace ostrel::testing {

// A PulseAudio server for one test, on a socket of its own (it also runs
// as root: a per-user daemon with its own runtime folder, never the
// system's). Its default sink is a null sink "speaker" whose monitor is
// what loopback captures; with a microphone, a second null sink
// "microphone" whose monitor is the default source (what is played into
// that sink is what the microphone hears). Each monitor is also looped,
// with 10 ms of latency, into a third null sink nobody hears, which keeps
// the null sinks rendering in short blocks as a sound card in use does.
// start() returns once the monitors deliver (about 2 s after the server
// came up). The server is stopped when the object goes away, and ends with
// the thread that started it (start it on the test's own thread).
class PulseAudioServer {
 public:
  struct Options {
    std::uint32_t rate = 44100;
    std::string format = "s16le";
    int channels = 2;
    bool microphone = true;
  };

  // Null when pulseaudio is missing or does not come up within a few seconds.
  static std::unique_ptr<PulseAudioServer> start(const Options& options);
  static std::unique_ptr<PulseAudioServer> start() { return start(Options{}); }
  ~PulseAudioServer();
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;

  // The address for libpulse: "unix:<folder>/native".
  const std::string& server() const { return server_; }
  // The PULSE_SERVER=... entry for a child process's environment.
  std::string env_entry() const { return "PULSE_SERVER=" + server_; }

  void stop();

 private:
  PulseAudioServer() = default;
  pid_t pid_ = -1;
  std::filesystem::path dir_;
  std::string server_;
};

}  // namespace ostrel::testing
