#pragma once

// A private system bus with a stand-in for systemd's service manager on it
// (scripts/fake_systemd.py, run with /usr/bin/python3 and python3-dbus).
//
// The bus is a dbus-daemon of the test's own (its socket in a temporary
// folder, every user allowed); DBUS_SYSTEM_BUS_ADDRESS points this process
// at it while the object lives, so the program's system-bus clients reach
// the fake and never the machine's bus. The fake reads unit files from
// <root>/etc/systemd/system, runs the units' processes (the variables named
// in `pass_env` are handed to them from this process's environment) and
// stops them all when the object goes away.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::testing {

class FakeSystemd {
 public:
  // Starts the bus and the fake; ready() tells whether both came up.
  FakeSystemd(const std::filesystem::path& root, std::vector<std::string> pass_env = {});
  ~FakeSystemd();
  FakeSystemd(const FakeSystemd&) = delete;
  FakeSystemd& operator=(const FakeSystemd&) = delete;

  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  // The fake's own log (state changes, calls), for a failing test to print.
  std::string log() const;
  // Where the units' standard output and error go.
  std::filesystem::path unit_output() const { return dir_ / "units.out"; }

 private:
  TempDir dir_{"ostrel-systemd"};
  std::string address_;
  std::string previous_address_;
  bool had_previous_ = false;
  pid_t bus_pid_ = -1;
  pid_t fake_pid_ = -1;
  bool ready_ = false;
};

// The fake's script in the source tree.
std::filesystem::path fake_systemd_script();

}  // namespace ostrel::testing
