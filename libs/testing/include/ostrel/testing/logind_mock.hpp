#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

// A private system bus (dbus-daemon with a configuration of its own, on a
// socket in a temporary folder) with python3-dbusmock's logind template on
// it, for one test. The template has no ScheduleShutdown,
// CancelScheduledShutdown or SetWallMessage; they are added through the
// mock's AddMethod: scheduling remembers that a shutdown is pending and
// cancelling answers whether one was (and forgets it).
//
// While the object lives, DBUS_SYSTEM_BUS_ADDRESS of this process names the
// private bus (and is unset again afterwards), so nothing the test calls can
// reach a real logind. Start it on the test's own thread: both children end
// with that thread.
class LogindMock {
 public:
  struct Call {
    std::string method;
    // The arguments as the mock logs them: texts in double quotes, numbers
    // in decimal, booleans as True/False, separated by a space.
    std::vector<std::string> args;
  };

  // Null when dbus-daemon or dbusmock is missing or does not come up.
  static std::unique_ptr<LogindMock> start();
  ~LogindMock();
  LogindMock(const LogindMock&) = delete;
  LogindMock& operator=(const LogindMock&) = delete;

  // "unix:path=<folder>/system_bus_socket"
  const std::string& address() const { return address_; }
  // The DBUS_SYSTEM_BUS_ADDRESS=... entry for a child process's environment.
  std::string env_entry() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }

  // Every logged call of the Manager so far, in order.
  std::vector<Call> calls() const;
  // Only those of one method.
  std::vector<Call> calls_of(const std::string& method) const;

  // Adds a session through the template (its seat and user made when
  // missing); the seat's active session becomes this one.
  bool add_session(const std::string& id, const std::string& seat, std::uint32_t uid,
                   const std::string& user, bool active);
  // Sets a text property of a session ("Display", "Class", ...).
  bool set_session_text(const std::string& id, const std::string& property,
                        const std::string& value);

  void stop();

 private:
  LogindMock() = default;
  pid_t bus_pid_ = -1;
  pid_t mock_pid_ = -1;
  std::filesystem::path dir_;
  std::string address_;
};

}  // namespace ostrel::testing
