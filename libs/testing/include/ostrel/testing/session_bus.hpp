#pragma once

// A session bus of the test's own: dbus-daemon with a configuration that
// listens on a socket in a temporary folder, lets every client own any name
// and eavesdrop, and activates nothing. It does not touch this process's
// environment; the test hands address() to what it starts. Create it on the
// test's own thread: the daemon ends with that thread.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::testing {

class SessionBus {
 public:
  // Starts the daemon and waits up to 20 s until its socket takes a
  // connection; running() tells whether it came up.
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool running() const;
  // "unix:path=<folder>/bus"
  std::string address() const { return "unix:path=" + socket_.string(); }
  // Ends the daemon (its clients see the bus go away).
  void stop();

 private:
  TempDir dir_{"ostrel-bus"};
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  bool listening_ = false;
};

}  // namespace ostrel::testing
