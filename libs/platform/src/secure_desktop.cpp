#include "ostrel/platform/secure_desktop.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "fork_exec.hpp"
#include "ostrel/base/ascii.hpp"
#include "ostrel/platform/system_root.hpp"

namespace ostrel::platform {

namespace {

constexpr std::size_t kMaxAuthorityBytes = 64 * 1024;
constexpr int kOutputPipeBytes = 1 << 20;
constexpr std::size_t kMaxDescriptorsPerMessage = 8;

// "6" of ":6", ":6.0" or "host:6.1".
std::string display_number(std::string_view display) {
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos) {
    return {};
  }
  auto number = display.substr(colon + 1);
  if (const auto dot = number.find('.'); dot != std::string_view::npos) {
    number = number.substr(0, dot);
  }
  return std::string(number);
}

// The thread desktops' connections: a display that goes away (the seat ends
// its sign-in screen) must not end the process at the connection's next
// call, its closing among them, as Xlib's default handler would.
std::mutex g_io_mutex;
std::set<Display*> g_thread_displays;
XIOErrorHandler g_previous_io_handler = nullptr;
bool g_io_handler_installed = false;

int on_io_error(Display* dpy) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_io_mutex);
    if (g_thread_displays.count(dpy) != 0) {
      return 0;
    }
    previous = g_previous_io_handler;
  }
  return previous != nullptr ? previous(dpy) : 0;
}

void keep_thread_display(Display* dpy) {
  std::lock_guard lock(g_io_mutex);
  if (!g_io_handler_installed) {
    g_previous_io_handler = XSetIOErrorHandler(on_io_error);
    g_io_handler_installed = true;
  }
  g_thread_displays.insert(dpy);
  XSetIOErrorExitHandler(
      dpy, [](Display*, void*) {}, nullptr);
}

// A connection per thread, closed when the thread ends or switches again.
struct ThreadDesktop {
  std::string name;
  Display* display = nullptr;
  ~ThreadDesktop() { reset(); }
  void reset() {
    if (display != nullptr) {
      XCloseDisplay(display);
      std::lock_guard lock(g_io_mutex);
      g_thread_displays.erase(display);
      display = nullptr;
    }
    name.clear();
  }
};
thread_local ThreadDesktop t_desktop;

// XSetAuthorization is process-wide: openings with a cookie of their own
// take turns.
std::mutex g_authorization_mutex;

std::optional<std::vector<std::uint8_t>> read_small_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(kMaxAuthorityBytes)) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t r = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0) {
      return std::nullopt;
    }
    got += static_cast<std::size_t>(r);
  }
  return bytes;
}

bool valid_environment_entry(const std::string& name, const std::string& value) {
  return !name.empty() && name.find('=') == std::string::npos &&
         name.find('\0') == std::string::npos && value.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::string_view> canonical_desktop_name(std::string_view name) {
  if (const auto slash = name.rfind('\\'); slash != std::string_view::npos) {
    name = name.substr(slash + 1);
  }
  if (base::ascii_iequal(name, kDefaultDesktop)) {
    return kDefaultDesktop;
  }
  if (base::ascii_iequal(name, kSecureDesktop)) {
    return kSecureDesktop;
  }
  return std::nullopt;
}

std::optional<DesktopDisplay> desktop_display(const SeatRecord& seat, std::string_view name) {
  const auto canonical = canonical_desktop_name(name);
  if (!canonical) {
    return std::nullopt;
  }
  DesktopDisplay d;
  d.name = std::string(*canonical);
  if (*canonical == kDefaultDesktop) {
    d.display = seat.display;
    d.xauthority = seat.xauthority;
  } else {
    d.display = seat.secure_display;
    d.xauthority = seat.secure_xauthority;
  }
  if (d.display.empty()) {
    return std::nullopt;
  }
  return d;
}

std::optional<std::string> seat_input_desktop() {
  auto seat = read_seat_record();
  if (!seat) {
    return std::nullopt;
  }
  return seat->input_desktop;
}

bool set_seat_input_desktop(std::string_view name) {
  const auto canonical = canonical_desktop_name(name);
  auto seat = read_seat_record();
  if (!canonical || !seat || ::geteuid() != 0) {
    return false;
  }
  seat->input_desktop = std::string(*canonical);
  return write_seat_record(*seat).has_value();
}

std::optional<std::string> thread_desktop_name() {
  if (t_desktop.display != nullptr) {
    return t_desktop.name;
  }
  const char* own = std::getenv("DISPLAY");
  auto seat = read_seat_record();
  if (own == nullptr || !seat) {
    return std::nullopt;
  }
  const std::string number = display_number(own);
  if (number.empty()) {
    return std::nullopt;
  }
  if (!seat->display.empty() && display_number(seat->display) == number) {
    return std::string(kDefaultDesktop);
  }
  if (!seat->secure_display.empty() && display_number(seat->secure_display) == number) {
    return std::string(kSecureDesktop);
  }
  return std::nullopt;
}

void with_desktop_authorization(const DesktopDisplay& desktop, const std::function<void()>& open) {
  std::lock_guard<std::mutex> lock(g_authorization_mutex);
  std::optional<std::vector<std::uint8_t>> cookie;
  if (!desktop.xauthority.empty()) {
    if (auto file = read_small_file(desktop.xauthority)) {
      cookie = find_display_cookie(*file, display_number(desktop.display));
    }
  }
  if (cookie) {
    static char kName[] = "MIT-MAGIC-COOKIE-1";
    XSetAuthorization(kName, static_cast<int>(sizeof kName - 1),
                      reinterpret_cast<char*>(cookie->data()), static_cast<int>(cookie->size()));
  }
  open();
  if (cookie) {
    XSetAuthorization(nullptr, 0, nullptr, 0);
  }
}

expected<void, NativeError> switch_thread_desktop(const DesktopDisplay& desktop) {
  Display* opened = nullptr;
  with_desktop_authorization(desktop, [&] { opened = XOpenDisplay(desktop.display.c_str()); });
  if (opened == nullptr) {
    return make_unexpected(NativeError::api_errno("thread_desktop", EACCES));
  }
  keep_thread_display(opened);
  t_desktop.reset();
  t_desktop.display = opened;
  t_desktop.name = desktop.name;
  return {};
}

void release_thread_desktop() {
  t_desktop.reset();
}

_XDisplay* thread_desktop_connection() {
  return t_desktop.display;
}

std::optional<std::vector<std::uint8_t>> find_display_cookie(std::span<const std::uint8_t> file,
                                                             std::string_view number) {
  constexpr std::uint16_t kFamilyLocal = 256;
  constexpr std::uint16_t kFamilyWild = 65535;
  constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";
  std::size_t at = 0;
  auto u16 = [&](std::uint16_t& v) {
    if (file.size() - at < 2) {
      return false;
    }
    v = static_cast<std::uint16_t>((file[at] << 8) | file[at + 1]);
    at += 2;
    return true;
  };
  auto field = [&](std::span<const std::uint8_t>& out) {
    std::uint16_t n = 0;
    if (!u16(n) || file.size() - at < n) {
      return false;
    }
    out = file.subspan(at, n);
    at += n;
    return true;
  };
  std::optional<std::vector<std::uint8_t>> local, other;
  while (at < file.size()) {
    std::uint16_t family = 0;
    std::span<const std::uint8_t> address, display, name, data;
    if (!u16(family) || !field(address) || !field(display) || !field(name) || !field(data)) {
      return std::nullopt;
    }
    const std::string_view display_text(reinterpret_cast<const char*>(display.data()),
                                        display.size());
    const std::string_view name_text(reinterpret_cast<const char*>(name.data()), name.size());
    if (name_text != kCookieName || data.empty() || (!display.empty() && display_text != number)) {
      continue;
    }
    auto& slot = (family == kFamilyLocal || family == kFamilyWild) ? local : other;
    if (!slot) {
      slot.emplace(data.begin(), data.end());
    }
  }
  return local ? local : other;
}

std::vector<std::string> desktop_environment(const DesktopLaunch& launch,
                                             const DesktopDisplay& desktop) {
  std::vector<std::string> env;
  for (const auto& [name, value] : launch.environment) {
    env.push_back(name + "=" + value);
  }
  env.push_back("DISPLAY=" + desktop.display);
  if (!desktop.xauthority.empty()) {
    env.push_back("XAUTHORITY=" + desktop.xauthority);
  }
  if (auto root = system_root(); root && *root != std::filesystem::path("/")) {
    env.push_back(std::string(kSystemRootVariable) + "=" + root->string());
  }
  return env;
}

expected<DesktopChild, NativeError> spawn_on_desktop(const DesktopLaunch& launch) {
  const bool root = is_local_system_account();
  auto seat = read_seat_record();
  if (launch.session) {
    if (!root) {
      return make_unexpected(NativeError::api_errno("secure_session", EPERM));
    }
    if (!seat || seat->session != *launch.session) {
      return make_unexpected(NativeError::api_errno("secure_session", EINVAL));
    }
  }
  if (!root) {
    return make_unexpected(NativeError::api_errno("secure_spawn", EACCES));
  }
  if (!seat) {
    return make_unexpected(NativeError::api_errno("secure_spawn", ENOENT));
  }
  const auto desktop = desktop_display(*seat, launch.desktop);
  if (!desktop) {
    return make_unexpected(NativeError::api_errno("secure_spawn", ENOENT));
  }
  for (const auto& [name, value] : launch.environment) {
    if (!valid_environment_entry(name, value)) {
      return make_unexpected(NativeError::api_errno("secure_spawn", EINVAL));
    }
  }

  // Everything the child needs is made before the fork.
  std::vector<std::string> arg_storage{launch.program.string()};
  arg_storage.insert(arg_storage.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_storage) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = desktop_environment(launch, *desktop);
  std::vector<char*> envp;
  for (auto& e : env_storage) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  auto close_pipes = [&] {
    for (int* p : {in_pipe, out_pipe}) {
      for (int i = 0; i < 2; ++i) {
        if (p[i] >= 0) {
          ::close(p[i]);
          p[i] = -1;
        }
      }
    }
  };
  if (launch.with_pipes) {
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
      const int e = errno;
      close_pipes();
      return make_unexpected(NativeError::api_errno("secure_pipe", e));
    }
    // The Part's 1 MiB output buffer; a smaller one only slows the helper.
    (void)::fcntl(out_pipe[1], F_SETPIPE_SZ, kOutputPipeBytes);
  }
  const bool with_pipes = launch.with_pipes;
  auto spawned = detail::fork_exec(argv.data(), envp.data(), [&](pid_t parent, int& err) {
    if (!detail::own_session_tied_to(parent, err)) {
      return false;
    }
    if (with_pipes && (::dup2(in_pipe[0], 0) < 0 || ::dup2(out_pipe[1], 1) < 0)) {
      err = errno;
      return false;
    }
    return true;
  });
  if (!spawned) {
    close_pipes();
    return make_unexpected(NativeError::api_errno("secure_spawn", spawned.error()));
  }
  DesktopChild child;
  child.process = std::move(*spawned);
  if (launch.with_pipes) {
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    child.stdin_write = UniqueFd(in_pipe[1]);
    child.stdout_read = UniqueFd(out_pipe[0]);
  }
  return child;
}

expected<void, int> send_with_descriptors(int socket, std::span<const std::uint8_t> bytes,
                                          std::span<const int> descriptors) {
  if (bytes.empty() || descriptors.size() > kMaxDescriptorsPerMessage) {
    return make_unexpected(EINVAL);
  }
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerMessage)] = {};
  iovec io{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  if (!descriptors.empty()) {
    m.msg_control = control;
    m.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
  }
  ssize_t n;
  do {
    n = ::sendmsg(socket, &m, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    return make_unexpected(errno);
  }
  // The descriptors went with the first byte; the rest is plain data.
  std::size_t done = static_cast<std::size_t>(n);
  while (done < bytes.size()) {
    const ssize_t w = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      return make_unexpected(w < 0 ? errno : EPIPE);
    }
    done += static_cast<std::size_t>(w);
  }
  return {};
}

std::vector<int> descriptors_in_control(std::span<const std::uint8_t> control) {
  std::vector<int> out;
  std::size_t at = 0;
  while (control.size() - at >= sizeof(cmsghdr)) {
    cmsghdr header{};
    std::memcpy(&header, control.data() + at, sizeof header);
    const std::size_t length = header.cmsg_len;
    if (length < CMSG_LEN(0) || length > control.size() - at) {
      break;
    }
    if (header.cmsg_level == SOL_SOCKET && header.cmsg_type == SCM_RIGHTS) {
      const std::size_t count = (length - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int d = -1;
        std::memcpy(&d, control.data() + at + CMSG_LEN(0) + i * sizeof(int), sizeof d);
        out.push_back(d);
      }
    }
    const std::size_t step = CMSG_ALIGN(length);
    if (step == 0 || step > control.size() - at) {
      break;
    }
    at += step;
  }
  return out;
}

expected<std::size_t, int> receive_with_descriptors(int socket, std::span<std::uint8_t> out,
                                                    std::vector<UniqueFd>& received,
                                                    std::size_t keep) {
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerMessage)];
  iovec io{out.data(), out.size()};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(socket, &m, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    return make_unexpected(errno);
  }
  for (int d : descriptors_in_control(std::span<const std::uint8_t>(control, m.msg_controllen))) {
    if (d < 0) {
      continue;
    }
    if (received.size() < keep) {
      received.emplace_back(d);
    } else {
      ::close(d);
    }
  }
  return static_cast<std::size_t>(n);
}

expected<UniqueFd, int> open_process_descriptor(pid_t pid) {
  if (pid <= 0) {
    return make_unexpected(ESRCH);
  }
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) {
    return make_unexpected(errno);
  }
  return UniqueFd(static_cast<int>(fd));
}

std::optional<pid_t> process_of_descriptor(int fd) {
  const std::string link_path = "/proc/self/fd/" + std::to_string(fd);
  char target[64] = {};
  const ssize_t n = ::readlink(link_path.c_str(), target, sizeof target - 1);
  if (n <= 0 || std::string_view(target, static_cast<std::size_t>(n)) != "anon_inode:[pidfd]") {
    return std::nullopt;
  }
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("Pid:", 0) != 0) {
      continue;
    }
    std::string_view v(line);
    v.remove_prefix(4);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
      v.remove_prefix(1);
    }
    int pid = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), pid);
    if (ec != std::errc() || pid <= 0) {
      return std::nullopt;
    }
    return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

expected<void, NativeError> check_adopted_descriptors(int stdin_write, int stdout_read,
                                                      int process) {
  for (int fd : {stdin_write, stdout_read, process}) {
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
      return make_unexpected(NativeError::api_errno("secure_adopt", fd < 0 ? EBADF : errno));
    }
  }
  auto pipe_end = [](int fd, int access) {
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && flags >= 0 &&
           (flags & O_ACCMODE) == access;
  };
  if (!pipe_end(stdin_write, O_WRONLY) || !pipe_end(stdout_read, O_RDONLY) ||
      !process_of_descriptor(process)) {
    return make_unexpected(NativeError::api("secure_adopt", 0));
  }
  return {};
}

}  // namespace ostrel::platform
