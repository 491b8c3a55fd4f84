/*
 * Runs a private system bus with the logind template of python-dbusmock on it, and reads back the
 * calls it received. start brings up the bus, then the mock, then adds methods through dbus-send,
 * and points DBUS_SYSTEM_BUS_ADDRESS at the bus only when all of that has worked. The mock logs to
 * a file in the temporary folder, which calls parses anew each time. stop deletes that folder, so
 * the calls must be read before it.
 */
#include "ostrel/testing/logind_mock.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "child_process.hpp"

namespace ostrel::testing {

namespace {

using namespace std::chrono_literals;

constexpr const char* kBusVariable = "DBUS_SYSTEM_BUS_ADDRESS";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// The open policy lets the mock own org.freedesktop.login1 and lets clients of any user call it; a
// system bus refuses both unless its policy allows them.
std::string bus_config(const std::filesystem::path& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
         socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
}

// Children get PATH and what the caller adds, nothing else, so other variables of the test process
// do not reach them.
std::vector<std::string> base_env() {
  std::vector<std::string> env;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    env.push_back(std::string("PATH=") + path);
  } else {
    env.emplace_back("PATH=/usr/bin:/bin");
  }
  return env;
}

// Runs a short program to its end; true when it exited with code 0.
bool run_to_end(std::vector<std::string> args, std::vector<std::string> env) {
  const pid_t pid = detail::spawn_child(std::move(args), std::move(env), -1);
  if (pid <= 0) {
    return false;
  }
  int status = 0;
  // A wait interrupted by a signal is taken up again; any other error counts as failure.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Adds a method to the running mock. The signatures are D-Bus type codes, such as "st" for a
// string and a 64-bit unsigned number, and code is Python that the mock runs at each call. The
// result is also false while the mock is not on the bus yet, which start uses for its waiting
// loop.
bool add_method(const std::string& address, const std::string& name, const std::string& in_sig,
                const std::string& out_sig, const std::string& code) {
  return run_to_end({"dbus-send", "--bus=" + address, "--print-reply",
                     "--dest=org.freedesktop.login1", "/org/freedesktop/login1",
                     "org.freedesktop.DBus.Mock.AddMethod", std::string("string:") + kManager,
                     "string:" + name, "string:" + in_sig, "string:" + out_sig, "string:" + code},
                    base_env());
}

// Splits the logged argument text: "reboot" 1700000000000000 -> two items.
std::vector<std::string> split_args(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') {
      ++at;
    }
    if (at >= text.size()) {
      break;
    }
    std::size_t end = at;
    // A quoted item keeps its quotes and the spaces within: "power off" 5 gives two items, the
    // first still in quotes. Without a closing quote the item runs to the end of the text.
    if (text[at] == '"') {
      end = text.find('"', at + 1);
      end = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      while (end < text.size() && text[end] != ' ') {
        ++end;
      }
    }
    out.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

std::unique_ptr<LogindMock> LogindMock::start() {
  std::unique_ptr<LogindMock> mock(new LogindMock());
  // mkdtemp writes the real name into this array, so it must be writable. dir_ is set after
  // success only, which leaves stop nothing to delete otherwise.
  char templ[] = "/tmp/ostrel-logind-XXXXXX";
  if (::mkdtemp(templ) == nullptr) {
    return nullptr;
  }
  mock->dir_ = templ;
  const auto socket = mock->dir_ / "system_bus_socket";
  const auto config = mock->dir_ / "bus.conf";
  {
    std::ofstream out(config);
    out << bus_config(socket);
    if (!out) {
      return nullptr;
    }
  }
  mock->address_ = "unix:path=" + socket.string();
  mock->bus_pid_ = detail::spawn_child(
      {"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string()}, base_env(),
      -1);
  if (mock->bus_pid_ <= 0) {
    return nullptr;
  }
  // Serves both waits: the socket has 10 seconds from here, and the mock has until 20 seconds from
  // here.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::error_code ec;
  while (!std::filesystem::exists(socket, ec)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return nullptr;
    }
    std::this_thread::sleep_for(20ms);
  }
  // With --system the mock connects to the bus named in its environment. base_env does not carry
  // an address, so one entry is added for this child.
  auto env = base_env();
  env.push_back(mock->env_entry());
  mock->mock_pid_ =
      detail::spawn_child({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind",
                           "-l", (mock->dir_ / "calls.log").string()},
                          env, -1);
  if (mock->mock_pid_ <= 0) {
    return nullptr;
  }
  // The first method added is also the sign that the mock owns its name.
  while (!add_method(mock->address_, "ScheduleShutdown", "st", "", "self.ostrel_pending = True")) {
    if (std::chrono::steady_clock::now() > deadline + 10s) {
      return nullptr;
    }
    std::this_thread::sleep_for(50ms);
  }
  // Cancelling reports whether a shutdown was pending and clears the flag: schedule, cancel,
  // cancel answers true and then false. The default in getattr covers a cancel that comes before
  // any schedule.
  if (!add_method(mock->address_, "CancelScheduledShutdown", "", "b",
                  "ret = getattr(self, 'ostrel_pending', False); self.ostrel_pending = False") ||
      !add_method(mock->address_, "SetWallMessage", "sb", "", "")) {
    return nullptr;
  }
  ::setenv(kBusVariable, mock->address_.c_str(), 1);
  return mock;
}

LogindMock::~LogindMock() {
  stop();
}

// Both pids are -1 and dir_ is empty after the first call, so the destructor does nothing more
// after an explicit stop. The mock ends before the bus it is connected to.
void LogindMock::stop() {
  if (bus_pid_ > 0 || mock_pid_ > 0) {
    ::unsetenv(kBusVariable);
  }
  detail::stop_child(mock_pid_, 2s);
  mock_pid_ = -1;
  detail::stop_child(bus_pid_, 2s);
  bus_pid_ = -1;
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

// Returns the calls in log order. A log that is not there gives an empty list, which looks the
// same as no calls.
std::vector<LogindMock::Call> LogindMock::calls() const {
  std::vector<Call> out;
  std::ifstream in(dir_ / "calls.log");
  std::string line;
  while (std::getline(in, line)) {
    // "<seconds>.<ms> <Method> <args>"
    const auto first = line.find(' ');
    if (first == std::string::npos) {
      continue;
    }
    // A view into line, valid until the next getline, so the parts are copied into call. For
    // "17.250 Reboot true" the method is Reboot and the one argument is true.
    std::string_view rest = std::string_view(line).substr(first + 1);
    const auto second = rest.find(' ');
    Call call;
    // Without a second space the position is npos and substr takes the whole rest, so a call
    // without arguments keeps its name.
    call.method = std::string(rest.substr(0, second));
    // Skips entries that are not client calls: the AddMethod calls made by start, and lines whose
    // second word holds a bracket or a colon.
    if (call.method.empty() || call.method.find('(') != std::string::npos ||
        call.method == "AddMethod" || call.method.find(':') != std::string::npos) {
      continue;
    }
    if (second != std::string_view::npos) {
      call.args = split_args(rest.substr(second + 1));
    }
    out.push_back(std::move(call));
  }
  return out;
}

// True when dbus-send got a reply that was not an error. The prefix of each argument gives its
// D-Bus type, so uid 1000 is sent as "uint32:1000".
bool LogindMock::add_session(const std::string& id, const std::string& seat, std::uint32_t uid,
                             const std::string& user, bool active) {
  return run_to_end(
      {"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.login1",
       "/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession", "string:" + id,
       "string:" + seat, "uint32:" + std::to_string(uid), "string:" + user,
       std::string("boolean:") + (active ? "true" : "false")},
      base_env());
}

// The value is sent as a string variant, so this suits text properties only. The id becomes part
// of the object path as it stands and must be valid there, and the session has to exist already.
bool LogindMock::set_session_text(const std::string& id, const std::string& property,
                                  const std::string& value) {
  return run_to_end(
      {"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.login1",
       "/org/freedesktop/login1/session/" + id, "org.freedesktop.DBus.Properties.Set",
       "string:org.freedesktop.login1.Session", "string:" + property, "variant:string:" + value},
      base_env());
}

std::vector<LogindMock::Call> LogindMock::calls_of(const std::string& method) const {
  std::vector<Call> out;
  // Reads and parses the log again on each use. Names must match exactly, and repeated calls all
  // stay in the result, in log order.
  for (auto& c : calls()) {
    if (c.method == method) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace ostrel::testing
