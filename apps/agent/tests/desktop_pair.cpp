/*
 * Gives desktop tests a private network, a separate user account, a session bus for that user, and
 * a known picture and input on an X display. The network step also makes a private mount
 * namespace, and the account step relies on it to lay changed account files over /etc. A side's
 * folder has to belong to the user before the bus starts there, because the bus runs under that
 * user's ids. The input probe runs separately: its thread reads X events into a shared state,
 * which the getters read under a mutex until the destructor stops the thread.
 */
#include "desktop_pair.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "ostrel/testing/unprivileged.hpp"

// Last: the X headers define macros (None, Bool, Status) the others must not see.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ostrel::agent::test {

bool DesktopPair::port_free(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  // Without this, a port whose old connections still sit in TIME_WAIT would look taken. A
  // listening socket still makes the bind fail.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool DesktopPair::enter_private_network() {
  // Setting the variable to any value, even an empty one, keeps the shared network.
  if (::geteuid() != 0 || std::getenv("OSTREL_TEST_SHARED_NETWORK") != nullptr) {
    return false;
  }
  // unshare moves the calling thread only, and threads or children started later inherit the new
  // namespace. Call this before starting anything that must share it.
  if (::unshare(CLONE_NEWNET) != 0) {
    return false;
  }
  // Xvfb picks its display number by the abstract socket names, which are
  // the namespace's own, so displays of runs side by side share numbers:
  // their sockets in /tmp/.X11-unix (which clients such as python-xlib use)
  // would take each other's place. A folder of the run's own holds them.
  ::mkdir("/tmp/.X11-unix", 01777);
  // The order matters: the mounts are made private before the tmpfs goes on, otherwise it could
  // propagate back to the namespace this one was copied from. The tmpfs sets its own mode, so the
  // umask applied to mkdir has no effect on it.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/tmp/.X11-unix", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    return false;
  }
  // A new namespace has its loopback down.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // Reads the current flags first, so that the write adds IFF_UP without dropping the others.
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (up) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(fd);
  return up;
}

namespace {

// A file that cannot be opened gives an empty string, which host_user_account treats as a failure.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The numbers in the third field of each line of an account file.
std::set<unsigned long> ids_in(const std::string& text) {
  std::set<unsigned long> ids;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t at = 0;
    // Steps past two colons. For "root:x:0:0" the position goes 0, 5, 7, and strtoul reads "0" up
    // to the next colon. A line with fewer than two colons, or with nothing after the second, is
    // skipped.
    for (int field = 0; field < 2 && at != std::string::npos; ++field) {
      at = line.find(':', at);
      at = at == std::string::npos ? at : at + 1;
    }
    if (at != std::string::npos && at < line.size()) {
      ids.insert(std::strtoul(line.c_str() + at, nullptr, 10));
    }
  }
  return ids;
}

std::optional<ProgramUser> lookup_user(const std::string& name) {
  if (const passwd* pw = ::getpwnam(name.c_str()); pw != nullptr) {
    return ProgramUser{pw->pw_name, pw->pw_uid, pw->pw_gid};
  }
  return std::nullopt;
}

}  // namespace

// Returns the existing account if there is one, and then home is not used. Otherwise it
// bind-mounts extended copies over /etc/passwd and /etc/group and looks the name up again. The
// files underneath stay unchanged, and the mounts are confined to this process tree only if
// enter_private_network has succeeded first.
std::optional<ProgramUser> DesktopPair::host_user_account(const std::filesystem::path& home) {
  if (auto known = lookup_user(kHostUser)) {
    return known;
  }
  const std::string passwd_text = file_text("/etc/passwd");
  const std::string group_text = file_text("/etc/group");
  if (passwd_text.empty() || group_text.empty()) {
    return std::nullopt;
  }
  const auto uids = ids_in(passwd_text);
  const auto gids = ids_in(group_text);
  unsigned long id = 64100;
  // One number serves as both uid and gid, so it must be free in both files. With 64100 used as a
  // uid and 64101 as a gid, the result is 64102.
  while (uids.contains(id) || gids.contains(id)) {
    ++id;
  }
  const auto with_line = [](std::string text, const std::string& line) {
    // Without this, a file lacking a final newline would have the new entry glued to its last
    // line.
    if (!text.empty() && text.back() != '\n') {
      text += '\n';
    }
    return text + line + '\n';
  };
  const std::string ids = std::to_string(id);
  const auto copies = dir_.path() / "accounts";
  std::filesystem::create_directories(copies);
  const std::pair<std::string, std::string> files[] = {
      {"passwd", with_line(passwd_text, kHostUser + ":x:" + ids + ":" + ids +
                                            ":ostrel host:" + home.string() + ":/bin/sh")},
      {"group", with_line(group_text, kHostUser + ":x:" + ids + ":")},
  };
  for (const auto& [name, text] : files) {
    const auto copy = copies / name;
    // The temporary stream closes at the end of this statement, so the text is fully written
    // before the mount exposes it.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << text;
    ::chmod(copy.c_str(), 0644);
    if (::mount(copy.c_str(), ("/etc/" + name).c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return std::nullopt;
    }
  }
  return lookup_user(kHostUser);
}

// The check runs under the user's ids because root passes through folders that are closed to
// others. The callback's list holds failures, so an empty result means the program can be run.
bool DesktopPair::user_can_run(const ProgramUser& user, const std::string& program) {
  return testing::run_as_user({user.uid, user.gid},
                              [&] {
                                return ::access(program.c_str(), X_OK) == 0
                                           ? std::vector<std::string>{}
                                           : std::vector<std::string>{"no"};
                              })
      .empty();
}

// Returns an empty string on success, otherwise the reason. side.user must be set. The folder is
// handed over first, because prepare_folders then works inside it as the user and the mode 0700
// shuts out other ordinary users.
std::string DesktopPair::prepare_user_folders(DesktopSide& side) {
  const ProgramUser& user = *side.user;
  std::error_code ec;
  std::filesystem::create_directories(side.dir, ec);
  if (ec || ::chown(side.dir.c_str(), user.uid, user.gid) != 0 ||
      ::chmod(side.dir.c_str(), 0700) != 0) {
    return "the " + side.name + "'s folder could not be given to " + user.name;
  }
  std::filesystem::copy_file(service_->ca_file(), ca_file(side),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || ::chown(ca_file(side).c_str(), user.uid, user.gid) != 0) {
    return "the service's CA could not be copied for " + user.name;
  }
  const auto failures = testing::run_as_user({user.uid, user.gid}, [&] {
    std::vector<std::string> lines;
    if (const auto why = prepare_folders(side); !why.empty()) {
      lines.push_back(why);
    }
    return lines;
  });
  std::string why;
  for (const auto& line : failures) {
    // Joins the reasons with "; ", so "a" and "b" become "a; b".
    why += (why.empty() ? "" : "; ") + line;
  }
  return why;
}

// Needs side.user set and the side's folder already given to that user. The config is made
// readable to others because the daemon reads it under the user's ids, not the writer's.
bool DesktopPair::start_user_bus(DesktopSide& side) {
  // As the test's own buses: every client may own any name and eavesdrop,
  // nothing is activated.
  const auto config = side.dir / "bus.conf";
  std::ofstream(config, std::ios::trunc)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path="
      << side.user_bus_socket().string()
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  ::chmod(config.c_str(), 0644);
  side.user_bus = std::make_unique<ProgramProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.string(),
                               "--nofork", "--nopidfile"},
      std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + side.home().string()},
      side.dir / "bus.log", &*side.user);
  // The socket file shows that the daemon is listening, and the running check keeps a dead daemon
  // from counting as ready. Gives up after five seconds.
  return testing::eventually(
      [&] { return side.user_bus->running() && std::filesystem::exists(side.user_bus_socket()); },
      std::chrono::seconds(5), std::chrono::milliseconds(10));
}

bool DesktopPair::paint_quadrants(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return false;
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const int w = DisplayWidth(d, screen);
  const int h = DisplayHeight(d, screen);
  const Pixmap pm = XCreatePixmap(d, root, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                  static_cast<unsigned>(DefaultDepth(d, screen)));
  GC gc = XCreateGC(d, pm, 0, nullptr);
  const unsigned long colours[4] = {0xE02020, 0x20C040, 0x2040E0, 0xF0D020};
  for (int q = 0; q < 4; ++q) {
    // The values go to the server as raw pixels, so they read as red, green and blue only on a
    // visual with the 0xRRGGBB layout.
    XSetForeground(d, gc, colours[q]);
    // q % 2 picks the column and q / 2 the row. On a 1280x720 screen, q = 3 starts at 640,360, the
    // bottom right.
    XFillRectangle(d, pm, gc, (q % 2) * (w / 2), (q / 2) * (h / 2), static_cast<unsigned>(w / 2),
                   static_cast<unsigned>(h / 2));
  }
  XSetWindowBackgroundPixmap(d, root, pm);
  // Setting the background does not repaint the window; clearing it does.
  XClearWindow(d, root);
  XFreeGC(d, gc);
  // The server keeps the pixmap's contents for the background, so the client can free its own
  // handle.
  XFreePixmap(d, pm);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// Lives on the heap so that the thread's pointer to it stays valid. The mutex guards the text and
// the counters, while stop is atomic and is read without the lock.
struct InputProbe::State {
  mutable std::mutex mutex;
  std::string text;
  int clicks = 0;
  int wheel_down = 0;
  int wheel_up = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
};

std::unique_ptr<InputProbe> InputProbe::open(const std::string& display, int x, int y, int width,
                                             int height, unsigned long rgb) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return nullptr;
  }
  const int screen = DefaultScreen(d);
  const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, 0, rgb);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(d, w, &hints);
  XStoreName(d, w, "input probe");
  XSelectInput(d, w, KeyPressMask | ButtonPressMask | ExposureMask);
  XMapRaised(d, w);
  XSync(d, False);
  std::unique_ptr<InputProbe> probe(new InputProbe());
  probe->state_ = std::make_unique<State>();
  State* s = probe->state_.get();
  // From here on, only the thread uses the display connection, and it also closes it.
  s->thread = std::thread([d, w, s] {
    pollfd pfd{ConnectionNumber(d), POLLIN, 0};
    while (!s->stop.load()) {
      // Empties Xlib's queue before sleeping. Events already read from the socket would not wake
      // poll.
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        std::lock_guard lock(s->mutex);
        if (e.type == KeyPress) {
          char buf[16];
          KeySym sym = 0;
          const int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
          // Keys that produce no characters, such as Shift, give n = 0 and add nothing.
          s->text.append(buf, static_cast<std::size_t>(std::max(n, 0)));
        } else if (e.type == ButtonPress) {
          // X reports wheel movement as presses of buttons 4 (up) and 5 (down), so these are kept
          // apart from clicks.
          if (e.xbutton.button == Button4) {
            ++s->wheel_up;
          } else if (e.xbutton.button == Button5) {
            ++s->wheel_down;
          } else if (e.xbutton.button == Button1) {
            ++s->clicks;
          }
        }
      }
      ::poll(&pfd, 1, 50);
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
  });
  return probe;
}

// The thread checks stop between polls of at most 50 ms, so the join is short. It must finish
// before the state is destroyed, because the thread still uses it.
InputProbe::~InputProbe() {
  state_->stop.store(true);
  state_->thread.join();
}

// Returns a copy made under the lock, so the caller can keep it while the thread appends more.
std::string InputProbe::text() const {
  std::lock_guard lock(state_->mutex);
  return state_->text;
}
int InputProbe::clicks() const {
  std::lock_guard lock(state_->mutex);
  return state_->clicks;
}
int InputProbe::wheel_down() const {
  std::lock_guard lock(state_->mutex);
  return state_->wheel_down;
}
int InputProbe::wheel_up() const {
  std::lock_guard lock(state_->mutex);
  return state_->wheel_up;
}

}  // namespace ostrel::agent::test
