/*
 * Runs a private D-Bus system bus and, on it, a Python script that plays systemd. The constructor
 * starts the bus, waits for its socket, publishes the address in DBUS_SYSTEM_BUS_ADDRESS, then
 * starts the script and waits for its ready file. When the bus does not come up, the constructor
 * returns early without starting the script, so ready_ has to be checked before use.
 */
#include "ostrel/testing/fake_systemd.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.hpp"

extern char** environ;

namespace ostrel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path fake_systemd_script() {
  return source_dir() / "libs/testing/scripts/fake_systemd.py";
}

namespace {

// Copies the environment as it is at the call. The bus therefore gets the one from before the
// setenv in the constructor, and the script the one that already names the private bus.
std::vector<std::string> own_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    env.emplace_back(*e);
  }
  return env;
}

// The file is looked for before the clock is read, so one that exists passes even with a limit of
// 0.
bool wait_for(const fs::path& file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::error_code ec;
  while (!fs::exists(file, ec)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

FakeSystemd::FakeSystemd(const fs::path& root, std::vector<std::string> pass_env) {
  ::chmod(dir_.path().c_str(), 0755);
  const fs::path socket = dir_ / "system_bus_socket";
  const fs::path config = dir_ / "system-bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>system</type><listen>unix:path="
                        << socket.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow user=\"*\"/><allow own=\"*\"/>"
                           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                           "</policy></busconfig>\n";
  // With --nofork the daemon stays in the spawned process, so bus_pid_ remains the right pid to
  // stop.
  bus_pid_ = detail::spawn_child(
      {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"},
      own_environment(), -1);
  if (bus_pid_ <= 0 || !wait_for(socket, 10s)) {
    return;
  }
  ::chmod(socket.c_str(), 0666);
  address_ = "unix:path=" + socket.string();
  if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    had_previous_ = true;
    previous_address_ = old;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);

  std::vector<std::string> args{
      "/usr/bin/python3", fake_systemd_script().string(), "--root",   root.string(),
      "--state-dir",      dir_.path().string(),           "--output", unit_output().string()};
  // Each name becomes a pair of arguments: HOME and LANG add "--pass-env HOME --pass-env LANG".
  for (auto& name : pass_env) {
    args.push_back("--pass-env");
    args.push_back(std::move(name));
  }
  fake_pid_ = detail::spawn_child(std::move(args), own_environment(), -1);
  ready_ = fake_pid_ > 0 && wait_for(dir_ / "ready", 20s);
}

FakeSystemd::~FakeSystemd() {
  // The fake stops its units on SIGTERM; give it the time that takes.
  detail::stop_child(fake_pid_, 8000ms);
  // The bus goes last, so the script still has its connection while it stops its units.
  detail::stop_child(bus_pid_, 2000ms);
  if (had_previous_) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_address_.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

// Reads the log afresh on each call; the text is empty when there is no log.
std::string FakeSystemd::log() const {
  std::ifstream in(dir_ / "fake-systemd.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace ostrel::testing
