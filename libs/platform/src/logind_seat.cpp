#include "ostrel/platform/logind_seat.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/platform/process.hpp"

namespace ostrel::platform {

namespace {

constexpr const char* kDestination = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSeat = "org.freedesktop.login1.Seat";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr std::uint64_t kCallTimeoutUsec = 2'000'000;
constexpr std::uint32_t kOtherIdBase = 0x40000000u;
constexpr std::size_t kMaxEnviron = 256 * 1024;

struct CallError {
  sd_bus_error error{nullptr, nullptr, 0};
  ~CallError() { sd_bus_error_free(&error); }
};

struct Reply {
  sd_bus_message* message = nullptr;
  ~Reply() { sd_bus_message_unref(message); }
};

struct Text {
  char* text = nullptr;
  ~Text() { std::free(text); }
};

std::optional<std::uint32_t> parse_number(std::string_view digits) {
  std::uint32_t v = 0;
  const auto* end = digits.data() + digits.size();
  auto [p, ec] = std::from_chars(digits.data(), end, v);
  if (digits.empty() || ec != std::errc() || p != end) {
    return std::nullopt;
  }
  return v;
}

// An X display name as logind gives it (":0", "host:1.0"); anything else is none.
bool plain_display(std::string_view d) {
  if (d.empty() || d.size() > 64 || d.find(':') == std::string_view::npos) {
    return false;
  }
  for (const char c : d) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == ':' || c == '.' || c == '-' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// A file of the user's own (the host reads it as root, so nothing another
// owner's, nor a link, is taken).
bool users_own_file(const std::string& path, std::uint32_t uid) {
  struct stat st {};
  return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) && st.st_uid == uid;
}

// XAUTHORITY of a process's environment.
std::string environ_xauthority(std::uint32_t pid) {
  if (pid == 0) {
    return {};
  }
  const std::string file = "/proc/" + std::to_string(pid) + "/environ";
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    return {};
  }
  std::string text;
  char buffer[4096];
  while (text.size() < kMaxEnviron) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return xauthority_of_environ(text);
}

std::string user_home(std::uint32_t uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

std::string session_xauthority(const LogindConsole& console) {
  if (!console.uid) {
    return {};
  }
  const std::uint32_t uid = *console.uid;
  std::vector<std::string> candidates{environ_xauthority(console.leader),
                                      "/run/user/" + std::to_string(uid) + "/gdm/Xauthority"};
  if (const auto home = user_home(uid); !home.empty()) {
    candidates.push_back(home + "/.Xauthority");
  }
  for (const auto& c : candidates) {
    if (users_own_file(c, uid)) {
      return c;
    }
  }
  return {};
}

std::optional<std::string> string_property(sd_bus* bus, const char* path, const char* interface,
                                           const char* name) {
  CallError error;
  Text text;
  if (sd_bus_get_property_string(bus, kDestination, path, interface, name, &error.error,
                                 &text.text) < 0 ||
      text.text == nullptr) {
    return std::nullopt;
  }
  return std::string(text.text);
}

template <class T>
std::optional<T> trivial_property(sd_bus* bus, const char* path, const char* name, char type) {
  CallError error;
  T value{};
  if (sd_bus_get_property_trivial(bus, kDestination, path, kSession, name, &error.error, type,
                                  &value) < 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string xauthority_of_environ(std::string_view block) {
  constexpr std::string_view kName = "XAUTHORITY=";
  std::string_view rest = block;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    if (entry.starts_with(kName)) {
      return std::string(entry.substr(kName.size()));
    }
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }
  return {};
}

std::optional<std::uint32_t> logind_session_number(std::string_view id) {
  if (auto n = parse_number(id)) {
    return n;
  }
  std::size_t digits = id.size();
  while (digits > 0 && id[digits - 1] >= '0' && id[digits - 1] <= '9') {
    --digits;
  }
  if (digits == id.size() || digits == 0) {
    return std::nullopt;
  }
  auto n = parse_number(id.substr(digits));
  if (!n || *n >= kOtherIdBase) {
    return std::nullopt;
  }
  return kOtherIdBase + *n;
}

SeatRecord seat_record_of(const LogindConsole& console, const std::optional<SeatRecord>& held) {
  SeatRecord r;
  if (held) {
    r.secure_display = held->secure_display;
    r.secure_xauthority = held->secure_xauthority;
    r.input_desktop = held->input_desktop;
  }
  if (!console.session) {
    return r;  // session 0: nobody at the console
  }
  r.session = *console.session;
  if (console.uid) {
    r.uid = console.uid;
    r.logon_id = (std::uint64_t{*console.session} << 32) | (console.started_usec & 0xFFFFFFFFu);
  }
  r.display = plain_display(console.display) ? console.display : std::string();
  r.xauthority = session_xauthority(console);
  return r;
}

struct LogindSeat::Bus {
  sd_bus* bus = nullptr;
  ~Bus() { sd_bus_flush_close_unref(bus); }
};

LogindSeat::LogindSeat() = default;
LogindSeat::~LogindSeat() = default;

std::optional<LogindConsole> LogindSeat::console() {
  if (!bus_) {
    auto made = std::make_unique<Bus>();
    if (sd_bus_open_system(&made->bus) < 0) {
      return std::nullopt;
    }
    (void)sd_bus_set_method_call_timeout(made->bus, kCallTimeoutUsec);
    bus_ = std::move(made);
  }
  sd_bus* bus = bus_->bus;
  auto drop = [this]() -> std::optional<LogindConsole> {
    bus_.reset();  // a new connection next time
    return std::nullopt;
  };
  std::string seat_path;
  {
    CallError error;
    Reply reply;
    const char* path = nullptr;
    if (sd_bus_call_method(bus, kDestination, kManagerPath, kManager, "GetSeat", &error.error,
                           &reply.message, "s", "seat0") < 0 ||
        sd_bus_message_read(reply.message, "o", &path) < 0 || path == nullptr) {
      return drop();
    }
    seat_path = path;
  }
  LogindConsole console;
  std::string session_path;
  {
    CallError error;
    Reply reply;
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_get_property(bus, kDestination, seat_path.c_str(), kSeat, "ActiveSession",
                            &error.error, &reply.message, "(so)") < 0 ||
        sd_bus_message_read(reply.message, "(so)", &id, &path) < 0 || id == nullptr ||
        path == nullptr) {
      return drop();
    }
    console.id = id;
    session_path = path;
  }
  if (console.id.empty()) {
    return console;  // nobody at the console
  }
  const char* p = session_path.c_str();
  const auto kind = string_property(bus, p, kSession, "Class");
  const auto display = string_property(bus, p, kSession, "Display");
  const auto leader = trivial_property<std::uint32_t>(bus, p, "Leader", 'u');
  const auto started = trivial_property<std::uint64_t>(bus, p, "Timestamp", 't');
  std::optional<std::uint32_t> uid;
  {
    CallError error;
    Reply reply;
    std::uint32_t user = 0;
    const char* user_path = nullptr;
    if (sd_bus_get_property(bus, kDestination, p, kSession, "User", &error.error, &reply.message,
                            "(uo)") >= 0 &&
        sd_bus_message_read(reply.message, "(uo)", &user, &user_path) >= 0) {
      uid = user;
    }
  }
  if (!kind || !display || !uid) {
    return drop();
  }
  console.session = logind_session_number(console.id);
  // The sign-in screen's session runs as the display manager's user: nobody is signed in.
  if (*kind != "greeter") {
    console.uid = uid;
  }
  console.display = *display;
  console.leader = leader.value_or(0);
  console.started_usec = started.value_or(0);
  return console;
}

bool LogindSeat::follow() {
  const auto console = this->console();
  if (!console) {
    return false;
  }
  const auto held = read_seat_record();
  const SeatRecord record = seat_record_of(*console, held);
  if (held && *held == record) {
    return true;
  }
  return write_seat_record(record).has_value();
}

}  // namespace ostrel::platform
