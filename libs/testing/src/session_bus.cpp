#include "ostrel/testing/session_bus.hpp"

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "child_process.hpp"

extern char** environ;

namespace ostrel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::error_code ec;
  while (!fs::exists(socket_, ec) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
}

SessionBus::~SessionBus() {
  stop();
}

bool SessionBus::running() const {
  std::error_code ec;
  return pid_ > 0 && fs::exists(socket_, ec);
}

void SessionBus::stop() {
  detail::stop_child(pid_, 2000ms);
  pid_ = -1;
}

}  // namespace ostrel::testing
