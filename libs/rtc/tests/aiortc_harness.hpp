// Runs aiortc, an independent WebRTC implementation, in a Python process for
// the interoperability tests: our stack on a real loopback socket, the
// descriptions and the peer's verdict travelling through files in a folder.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/testing/temp_dir.hpp"
#include "udp_driver.hpp"

extern char** environ;

namespace ostrel::rtc::testing {

inline std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) {
    return std::nullopt;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Writes through a temporary name so that the peer never reads half a file.
inline void write_file(const std::filesystem::path& p, const std::string& text) {
  namespace fs = std::filesystem;
  {
    std::ofstream f(fs::path(p).concat(".tmp"), std::ios::binary);
    f << text;
  }
  fs::rename(fs::path(p).concat(".tmp"), p);
}

// One aiortc peer: `script` (in libs/rtc/tests) run with `mode` and the
// folder. On destruction it is asked to stop (a "stop" file), given
// `grace_rounds` x 20 ms to exit, then killed.
class AiortcProcess {
 public:
  AiortcProcess(const std::string& script, const std::string& mode,
                const std::filesystem::path& dir, int grace_rounds)
      : dir_(dir), grace_rounds_(grace_rounds) {
    const std::string path = (ostrel::testing::source_dir() / "libs/rtc/tests" / script).string();
    std::vector<std::string> args = {"/usr/bin/python3", path, mode, dir.string()};
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
  }
  AiortcProcess(const AiortcProcess&) = delete;
  AiortcProcess& operator=(const AiortcProcess&) = delete;
  ~AiortcProcess() {
    if (pid_ <= 0) {
      return;
    }
    write_file(dir_ / "stop", "");
    int status = 0;
    for (int i = 0; i < grace_rounds_; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  std::filesystem::path dir_;
  int grace_rounds_;
  pid_t pid_ = -1;
};

// The role, fresh ICE credentials and a fresh certificate of a stack that
// meets the peer.
inline void set_loopback_identity(StackConfig& c, Role role, base::Random& random) {
  c.role = role;
  c.ice = *make_ice_credentials(random);
  c.certificate = *Certificate::generate(base::WallClock::now(), random);
}

// Drives `udp` in steps of at most `step` until `done` holds (true), the
// stack fails (a test failure, false) or `limit` passes (false).
inline bool run_until(UdpDriver& udp, const std::function<bool()>& done, std::chrono::seconds limit,
                      std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    drive({&udp}, step);
    if (udp.error()) {
      ADD_FAILURE() << "stack error: " << display_text(*udp.error());
      return false;
    }
    if (done()) {
      return true;
    }
  }
  return false;
}

}  // namespace ostrel::rtc::testing
