#include "restart_env.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ostrel/platform/host_socket.hpp"
#include "ostrel/platform/seat.hpp"
#include "ostrel/platform/system_root.hpp"
#include "ostrel/windows-native/host_pipe.hpp"
#include "ostrel/windows-native/host_registry.hpp"

namespace ostrel::agent::session {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The device identifier of the program's binding (the account's before the
// guest one, as the program reads them), once it is written.
std::string bound_device(const fs::path& client_dir) {
  for (const char* name : {"binding.json", "guest-binding.json"}) {
    const std::string text = read_text(client_dir / name);
    const std::string key = "\"device_id\":\"";
    const auto at = text.find(key);
    if (at == std::string::npos) {
      continue;
    }
    const auto end = text.find('"', at + key.size());
    if (end != std::string::npos && end > at + key.size()) {
      return text.substr(at + key.size(), end - at - key.size());
    }
  }
  return {};
}

}  // namespace

std::unique_ptr<HostMachine> HostMachine::start(test::DesktopSide& host, std::string& why) {
  if (::geteuid() != 0) {
    why = "the privileged host runs only as root";
    return nullptr;
  }
  std::unique_ptr<HostMachine> m(new HostMachine());
  // A privileged process takes a root only when each folder down to it is
  // root's and closed to others.
  ::chmod(m->root_.path().c_str(), 0755);
  ::setenv(std::string(platform::kSystemRootVariable).c_str(), m->root_.path().c_str(), 1);
  m->logind_ = testing::LogindMock::start();
  if (!m->logind_) {
    why = "dbus-daemon or python3-dbusmock missing";
    return nullptr;
  }
  // Session 1 of the seat: the user of the host's program (root where the
  // pair runs it as the test's own) on the host's display.
  platform::SeatRecord seat;
  seat.session = 1;
  seat.uid = host.user ? host.user->uid : 0;
  seat.logon_id = 77;
  seat.display = host.display();
  if (!platform::write_seat_record(seat)) {
    why = "the seat record could not be written";
    return nullptr;
  }
  // The installed privileged host is the program of this build (the same
  // file, so the host admits the desktop program as its own).
  const fs::path installed = windows_native::installed_host_path();
  std::error_code ec;
  fs::create_directories(installed.parent_path(), ec);
  for (fs::path p = installed.parent_path(); p != m->root_.path() && !p.empty();
       p = p.parent_path()) {
    ::chmod(p.c_str(), 0755);
  }
  fs::create_hard_link(test::DesktopPair::program_path(), installed, ec);
  if (ec) {
    ec.clear();
    fs::create_symlink(test::DesktopPair::program_path(), installed, ec);
  }
  if (ec) {
    why = "the installed program could not be laid out: " + ec.message();
    return nullptr;
  }
  m->log_file_ = host.dir / "system-host.log";
  m->watcher_ = std::thread([raw = m.get(), client_dir = host.client_dir(),
                             display = host.display()] { raw->watch(client_dir, display); });
  return m;
}

HostMachine::~HostMachine() {
  stop_.store(true);
  if (watcher_.joinable()) {
    watcher_.join();
  }
  logind_.reset();
  ::unsetenv(std::string(platform::kSystemRootVariable).c_str());
}

std::vector<std::string> HostMachine::program_env() const {
  return {std::string(platform::kSystemRootVariable) + "=" + root_.path().string(),
          logind_->env_entry()};
}

std::string HostMachine::device_id() const {
  std::lock_guard lock(mutex_);
  return device_id_;
}

std::string HostMachine::log() const {
  return log_file_.empty() ? std::string() : read_text(log_file_);
}

std::string HostMachine::describe() const {
  std::string failure;
  {
    std::lock_guard lock(mutex_);
    failure = failure_;
  }
  std::string out = "the host's computer: device \"" + device_id() + "\", privileged host " +
                    (host_serving() ? "serving" : "not serving");
  if (!failure.empty()) {
    out += " (" + failure + ")";
  }
  const std::string l = log();
  out += "\n--- privileged host's output:\n" + (l.size() > 3000 ? l.substr(l.size() - 3000) : l);
  return out;
}

void HostMachine::watch(fs::path client_dir, std::string display) {
  auto fail = [&](const std::string& what) {
    std::lock_guard lock(mutex_);
    failure_ = what;
  };
  std::string device;
  while (!stop_.load() && (!wanted_.load() || (device = bound_device(client_dir)).empty())) {
    std::this_thread::sleep_for(100ms);
  }
  if (stop_.load()) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    device_id_ = device;
  }
  // The service's install writes the device it registered for; the host
  // serves leases of that device only.
  if (!windows_native::write_device_id_value(device)) {
    fail("DeviceId not written");
    return;
  }
  const fs::path socket = windows_native::host_pipe_name(1);
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "DISPLAY=" + display,
      "HOME=" + (root_.path() / "root").string(),
      std::string(platform::kSystemRootVariable) + "=" + root_.path().string(),
      logind_->env_entry(),
      "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
  };
  if (const char* u = std::getenv("UBSAN_OPTIONS")) {
    env.push_back(std::string("UBSAN_OPTIONS=") + u);
  }
  if (const char* ca = std::getenv("SSL_CERT_FILE")) {
    env.push_back(std::string("SSL_CERT_FILE=") + ca);
  }
  // The process class starts a program without arguments: the role comes
  // through a script that becomes the program.
  const fs::path script = root_.path() / "system-host.sh";
  {
    std::ofstream out(script, std::ios::trunc);
    out << "#!/bin/sh\nexec '" << test::DesktopPair::program_path() << "' --system-host\n";
  }
  ::chmod(script.c_str(), 0755);
  test::ProgramProcess host_process(script.string(), env, log_file_);
  for (int i = 0; i < 600 && !stop_.load() && !serving_.load(); ++i) {
    // Up once its socket is there: a client of its own may hold it already
    // (the host session's link, which tries again and again).
    const auto probe = platform::connect_system_socket(socket);
    if (probe || probe.error() == platform::SocketConnectError::Busy) {
      serving_.store(true);
      break;
    }
    if (!host_process.running()) {
      fail("the privileged host ended");
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  while (!stop_.load()) {
    std::this_thread::sleep_for(100ms);
  }
  host_process.stop(5s);
}

}  // namespace ostrel::agent::session
