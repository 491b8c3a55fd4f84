#pragma once

// The sound of the two programs as the session's steps check it: each
// program has a PulseAudio server of its own (a null sink "speaker" as the
// default sink, whose monitor is the computer's sound; a null sink
// "microphone" whose monitor is the default source), a tone is played into
// a sink with pacat, and what a sink's monitor gives is recorded with parec
// and measured at the tone's frequency.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "ostrel/testing/pulse_audio.hpp"

extern char** environ;

namespace ostrel::agent::session {

inline constexpr int kToneRate = 48000;

// A child process with exactly the given environment; stopped (SIGTERM,
// then SIGKILL) when the object goes. With `out`, its standard output is a
// pipe the caller reads.
class ToolProcess {
 public:
  ToolProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
              bool out = false) {
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
      out_ = pipe_fds[0];
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> a = args;
    std::vector<std::string> e = env;
    std::vector<char*> argv;
    for (auto& s : a) {
      argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : e) {
      envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) {
      ::close(pipe_fds[1]);
    }
  }
  ~ToolProcess() { stop(); }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  bool started() const { return pid_ > 0; }
  int out() const { return out_; }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        ::usleep(10000);
      }
      pid_ = -1;
    }
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// One program's sound server and what the tools need to reach it.
struct SoundServer {
  std::unique_ptr<testing::PulseAudioServer> server;
  std::filesystem::path dir;  // a home for the tools (libpulse keeps files there)

  std::vector<std::string> tool_env() const {
    return {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(),
            server->env_entry()};
  }
};

// A tone of `hz` at `amplitude` (of full scale), mono s16le at 48 kHz, for
// `seconds`, as a raw file.
inline bool write_tone(const std::filesystem::path& path, double hz, double amplitude,
                       int seconds) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(kToneRate) * seconds);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(
        std::lround(32767.0 * amplitude *
                    std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kToneRate)));
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
  return static_cast<bool>(out);
}

// A tone played into a sink of a server until the object goes.
inline std::unique_ptr<ToolProcess> play_tone(const SoundServer& s, const std::string& sink,
                                              double hz, double amplitude = 0.4) {
  const auto file = s.dir / ("tone-" + std::to_string(static_cast<int>(hz)) + ".raw");
  if (!std::filesystem::exists(file) && !write_tone(file, hz, amplitude, 120)) {
    return nullptr;
  }
  auto p = std::make_unique<ToolProcess>(
      std::vector<std::string>{"pacat", "--playback", "-d", sink, "--raw", "--format=s16le",
                               "--rate=" + std::to_string(kToneRate), "--channels=1",
                               "--latency-msec=40", file.string()},
      s.tool_env());
  return p->started() ? std::move(p) : nullptr;
}

// What a source (a sink's monitor) gives during `length`: mono samples at
// 48 kHz, -1..1.
inline std::vector<float> record_source(const SoundServer& s, const std::string& source,
                                        std::chrono::milliseconds length) {
  ToolProcess p({"parec", "-d", source, "--raw", "--format=s16le",
                 "--rate=" + std::to_string(kToneRate), "--channels=1", "--latency-msec=20"},
                s.tool_env(), true);
  std::string bytes;
  if (p.out() < 0) {
    return {};
  }
  const auto until = std::chrono::steady_clock::now() + length;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd pfd{p.out(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buf[8192];
    const ssize_t n = ::read(p.out(), buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  p.stop();
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::int16_t v = 0;
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    samples[i] = static_cast<float>(v) / 32768.0f;
  }
  return samples;
}

// The amplitude (of full scale) of the `hz` component of the samples
// (Goertzel over the whole block).
inline double tone_level(const std::vector<float>& samples, double hz, int rate = kToneRate) {
  if (samples.empty()) {
    return 0.0;
  }
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  for (float x : samples) {
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2.0 * std::sqrt(std::max(0.0, power)) / static_cast<double>(samples.size());
}

}  // namespace ostrel::agent::session
