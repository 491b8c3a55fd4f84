/*
 * Runs a private D-Bus session daemon for tests, on a socket in the object's own directory. The
 * constructor writes the configuration, spawns the daemon and polls the socket until a connection
 * goes through or 20 s have passed. It throws nothing when the daemon fails to come up, so callers
 * ask running() before they use the bus.
 */
#include "ostrel/testing/session_bus.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "child_process.hpp"

extern char** environ;

namespace ostrel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The daemon binds its socket before it listens on it: the file is there a
// moment before a client can connect. Only a connection that goes through
// says the bus is up.
bool accepts_connections(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // connect() gets a terminated path, so the NUL needs room too: with the 108 bytes of sun_path on
  // Linux, 107 characters fit and 108 are refused.
  if (path.size() >= sizeof(address.sun_path)) {
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

// socket_ is built from dir_, so dir_ has to be declared before it in the class.
SessionBus::SessionBus() : socket_(dir_ / "bus") {
  const fs::path config = dir_ / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << socket_.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    env.emplace_back(*e);
  }
  pid_ = detail::spawn_child(
      {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"},
      std::move(env), -1);
  if (pid_ <= 0) {
    pid_ = -1;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!accepts_connections(socket_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // The loop also ends at the deadline, so one last attempt decides the result.
  listening_ = accepts_connections(socket_);
}

SessionBus::~SessionBus() {
  stop();
}

// Does not connect again: listening_ is what the constructor found, and only the socket file is
// looked up anew.
bool SessionBus::running() const {
  std::error_code ec;
  return pid_ > 0 && listening_ && fs::exists(socket_, ec);
}

void SessionBus::stop() {
  detail::stop_child(pid_, 2000ms);
  pid_ = -1;
}

}  // namespace ostrel::testing
