#pragma once

// The host's computer below its desktop program, as a remote restart needs
// it: a system root of the run's own (the seat record with the host's
// display, the machine registry, the installed program), logind's mock on a
// private system bus, and the privileged host (`ostrel --system-host`)
// serving the desktop program's host link. The privileged host takes the
// device the host's program registered as, so it starts when asked (serve)
// once the program's binding is written (a thread of its own waits for it).
//
// While the object lives, OSTREL_SYSTEM_ROOT and DBUS_SYSTEM_BUS_ADDRESS of
// this process name the run's root and the mock's bus, so nothing here can
// reach the real system or a real logind. Made on the test's thread (the
// mock's children end with the thread that started them).

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../desktop_pair.hpp"
#include "ostrel/testing/logind_mock.hpp"

namespace ostrel::agent::session {

class HostMachine {
 public:
  // Null with the reason in `why` when the root or the mock cannot be had.
  static std::unique_ptr<HostMachine> start(test::DesktopSide& host, std::string& why);
  ~HostMachine();
  HostMachine(const HostMachine&) = delete;
  HostMachine& operator=(const HostMachine&) = delete;

  // The entries the host's program needs to find this computer.
  std::vector<std::string> program_env() const;
  testing::LogindMock& logind() { return *logind_; }
  // Starts the privileged host once the program's binding is there (the
  // machine is laid out before, without it).
  void serve() { wanted_.store(true); }
  // The privileged host is up (its socket answers) for the device.
  bool host_serving() const { return serving_.load(); }
  std::string device_id() const;
  // The privileged host's output (for failure messages).
  std::string log() const;
  std::string describe() const;

 private:
  HostMachine() = default;
  void watch(std::filesystem::path client_dir, std::string display);

  testing::TempDir root_{"ostrel-machine"};
  std::unique_ptr<testing::LogindMock> logind_;
  std::filesystem::path log_file_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> wanted_{false};
  std::atomic<bool> serving_{false};
  mutable std::mutex mutex_;
  std::string device_id_;
  std::string failure_;
  // Started and stopped by the watch thread (the child's parent-death
  // signal follows the thread that made it).
  std::thread watcher_;
};

}  // namespace ostrel::agent::session
