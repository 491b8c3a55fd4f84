#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/platform/console.hpp"
#include "ostrel/platform/message_box.hpp"
#include "ostrel/platform/relaunch.hpp"
#include "ostrel/platform/shell_execute.hpp"
#include "ostrel/platform/utc_offset.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/scoped_variable.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += piece;
  }
  return out;
}

// --- Message box ---

TEST(MessageBox, TextsAreCutAtTheLastWholeCharacterWithinTheLimit) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string cut;
  };
  const std::string e_acute = "\xC3\xA9";        // 2 bytes
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
  const Case cases[] = {
      {"", 128, ""},
      {"ostrel", 128, "ostrel"},
      {std::string(128, 'a'), 128, std::string(128, 'a')},
      {std::string(129, 'a'), 128, std::string(128, 'a')},
      // 200 characters of two bytes: 64 whole ones fit in 128 bytes.
      {repeat("ş", 200), kMessageBoxCaptionBytes, repeat("ş", 64)},
      {std::string(127, 'a') + e_acute, 128, std::string(127, 'a')},
      {std::string(126, 'a') + euro, 128, std::string(126, 'a')},
      {std::string(125, 'a') + euro, 128, std::string(125, 'a') + euro},
      {std::string(125, 'a') + smile, 128, std::string(125, 'a')},
      {std::string(124, 'a') + smile + "b", 128, std::string(124, 'a') + smile},
      {repeat(euro, 700), kMessageBoxTextBytes, repeat(euro, 682)},
      // An invalid byte is a character of its own, never joined to the next.
      {std::string(127, 'a') + "\xFF" + "b", 128, std::string(127, 'a') + "\xFF"},
      {std::string(127, 'a') + "\xE2\x82", 128, std::string(127, 'a') + "\xE2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_utf8_to_bytes(c.text, c.limit), c.cut) << c.text.size() << " bytes";
  }
}

// The title of the top-level window that shows `caption`'s start, or none.
std::optional<Window> find_window(Display* d, const std::string& title_start, std::string* title) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) {
    return std::nullopt;
  }
  std::optional<Window> found;
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, children[i], net_name, 0, 4096, False, utf8, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
      name.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    } else {
      char* fetched = nullptr;
      if (XFetchName(d, children[i], &fetched) != 0 && fetched != nullptr) {
        name = fetched;
        XFree(fetched);
      }
    }
    if (name.starts_with(title_start)) {
      found = children[i];
      *title = name;
    }
  }
  if (children != nullptr) {
    XFree(children);
  }
  return found;
}

void ask_to_close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

TEST(MessageBox, ShowsOnTheDisplayUntilItIsClosed) {
  auto x = testing::Xvfb::start();
  if (!x) {
    GTEST_SKIP() << "Xvfb is not available";
  }
  testing::ScopedVariable display("DISPLAY", x->display());
  Display* d = XOpenDisplay(x->display().c_str());
  ASSERT_NE(d, nullptr);
  std::atomic<bool> returned{false};
  const std::string caption = "ostrel " + repeat("ş", 100);
  std::thread box([&] {
    show_info_message_box(caption, "ostrel zaten çalışıyor ama yanıt vermiyor.");
    returned.store(true);
  });
  std::string title;
  std::optional<Window> w;
  const bool shown = testing::eventually(
      [&] {
        w = find_window(d, "ostrel ", &title);
        return w.has_value();
      },
      30s);
  EXPECT_TRUE(shown);
  if (shown) {
    // The caption arrives cut to 128 bytes at a whole character.
    EXPECT_EQ(title, std::string(cut_utf8_to_bytes(caption, kMessageBoxCaptionBytes)));
    EXPECT_EQ(title.size(), 127u);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned.load()) << "the call returns only once the box is closed";
    ask_to_close(d, *w);
  }
  EXPECT_TRUE(testing::eventually([&] { return returned.load(); }, 30s));
  box.join();
  XCloseDisplay(d);
}

TEST(MessageBox, WithoutADisplayTheTextGoesToStandardError) {
  ::unsetenv("DISPLAY");
  ::testing::internal::CaptureStderr();
  show_info_message_box("ostrel", std::string("metin\0gizli", 11));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ostrel: metin\n");
}

// --- Shell execution ---

// A stand-in xdg-open that writes its arguments, one a line, to `out`.
void install_recorder(const fs::path& dir, const fs::path& out) {
  const auto path = dir / "xdg-open";
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << out.string()
                      << "'; done\n";
  ::chmod(path.c_str(), 0755);
}

TEST(ShellExecute, TheDefaultVerbOpensTheAbsolutePathWithXdgOpen) {
  testing::TempDir dir("ostrel-shell-execute");
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path log = dir / "args.log";
  install_recorder(bin, log);
  testing::ScopedVariable path("PATH", bin.string() + ":/usr/bin:/bin");
  const fs::path file = dir / "rapor $(touch x); ş.pdf";
  std::ofstream(file) << "%PDF";
  EXPECT_TRUE(shell_execute(file.string(), ""));
  ASSERT_TRUE(testing::eventually([&] { return !read_file(log).empty(); }, 10s));
  EXPECT_EQ(read_file(log), file.string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "x")) << "no shell read the name";
  // A relative name ("-" first) reaches xdg-open as an absolute path, never
  // as an option.
  fs::remove(log);
  {
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    std::ofstream("-h") << "x";
    EXPECT_TRUE(shell_execute("-h", "open"));
    fs::current_path(old);
  }
  ASSERT_TRUE(testing::eventually([&] { return !read_file(log).empty(); }, 10s));
  EXPECT_EQ(read_file(log), (dir / "-h").string() + "\n");
}

TEST(ShellExecute, RefusesWhatItCannotDo) {
  testing::TempDir dir("ostrel-shell-execute");
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path log = dir / "args.log";
  install_recorder(bin, log);
  const fs::path file = dir / "a.txt";
  std::ofstream(file) << "a";
  {
    testing::ScopedVariable path("PATH", bin.string());
    EXPECT_FALSE(shell_execute("", ""));
    EXPECT_FALSE(shell_execute(std::string("a\0b", 3), ""));
    EXPECT_FALSE(shell_execute((dir / "missing.txt").string(), ""));
    EXPECT_FALSE(shell_execute(file.string(), "edit"));
    EXPECT_FALSE(shell_execute(file.string(), "runas"));
  }
  {
    // No xdg-open to start.
    testing::ScopedVariable path("PATH", (dir / "empty").string());
    EXPECT_FALSE(shell_execute(file.string(), ""));
  }
  // "print" with no print server that answers: not printed.
  testing::ScopedVariable server("CUPS_SERVER", (dir / "no-cups.sock").string());
  EXPECT_FALSE(shell_execute(file.string(), "print"));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(read_file(log).empty()) << "nothing was opened";
}

// --- Relaunch ---

TEST(Relaunch, TheProgramStartsAfterTheDelayOutsideThisProcess) {
  testing::TempDir dir("ostrel-relaunch");
  const fs::path marker = dir / "started";
  const fs::path program = dir / "ostrel stand-in";
  // It records its arguments, its parent and whether descriptor 9 (held
  // open here, close-on-exec off) reached it.
  std::ofstream(program) << "#!/bin/sh\n"
                         << "{ echo \"args=$#\"; echo \"ppid=$PPID\"; "
                            "if [ -e /proc/self/fd/9 ]; then echo fd9=open; else echo fd9=closed; "
                            "fi; } > '"
                         << (dir / "partial").string() << "'\nmv '" << (dir / "partial").string()
                         << "' '" << marker.string() << "'\n";
  ::chmod(program.c_str(), 0755);
  const int held = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::dup2(held, 9), 9);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(relaunch_after_delay(500ms, program).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 400ms) << "returns without waiting";
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(marker); }, 20s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms);
  const std::string report = read_file(marker);
  EXPECT_NE(report.find("args=0\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("ppid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("fd9=closed\n"), std::string::npos) << report;
  ::close(9);
  ::close(held);
}

TEST(Relaunch, RefusesAProgramThatCannotRun) {
  testing::TempDir dir("ostrel-relaunch");
  const fs::path text = dir / "not-executable";
  std::ofstream(text) << "x";
  ::chmod(text.c_str(), 0644);
  EXPECT_FALSE(relaunch_after_delay(10ms, text).has_value());
  EXPECT_FALSE(relaunch_after_delay(10ms, dir / "missing").has_value());
  EXPECT_FALSE(relaunch_after_delay(10ms, dir.path()).has_value());
  // The running program's own path is found.
  EXPECT_TRUE(fs::exists("/proc/self/exe"));
}

// --- Console ---

struct ConsoleReport {
  bool sole_before = false;
  bool detached = false;
  bool sole_after = false;
  bool terminal_after = false;  // /dev/tty still opens
  bool stdout_is_null = false;
  bool alive = false;
};

// Runs the probe in a child on a new pseudo-terminal: the child leads the
// terminal's session (as a program started by a terminal window), or, with
// `behind_leader`, a grandchild runs it behind a leader that holds the
// terminal (as a program started from a shell).
std::optional<ConsoleReport> probe_console(bool behind_leader) {
  int report_pipe[2];
  if (::pipe(report_pipe) != 0) {
    return std::nullopt;
  }
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report_pipe[0]);
    ::close(master);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::close(slave);
    pid_t runner = 0;
    if (behind_leader) {
      runner = ::fork();
      if (runner > 0) {
        int status = 0;
        ::waitpid(runner, &status, 0);
        ::_exit(0);
      }
    }
    ConsoleReport r;
    r.sole_before = is_sole_console_process();
    r.detached = detach_console();
    r.sole_after = is_sole_console_process();
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    r.terminal_after = tty >= 0;
    struct stat out {};
    struct stat null {};
    r.stdout_is_null = ::fstat(1, &out) == 0 && ::stat("/dev/null", &null) == 0 &&
                       S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev;
    r.alive = true;
    (void)!::write(report_pipe[1], &r, sizeof r);
    ::_exit(0);
  }
  ::close(report_pipe[1]);
  ::close(slave);
  ConsoleReport r;
  const bool got = ::read(report_pipe[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
  ::close(report_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  if (!got) {
    return std::nullopt;
  }
  return r;
}

TEST(Console, ALeaderOfItsTerminalGivesItUpAndLivesOn) {
  const auto r = probe_console(false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->sole_before);
  EXPECT_TRUE(r->detached);
  EXPECT_TRUE(r->alive) << "the terminal's hang-up did not end it";
  EXPECT_FALSE(r->sole_after);
  EXPECT_FALSE(r->terminal_after);
  EXPECT_TRUE(r->stdout_is_null);
}

TEST(Console, AProgramBehindAShellKeepsItsTerminal) {
  const auto r = probe_console(true);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->sole_before);
  EXPECT_FALSE(r->detached);
  EXPECT_FALSE(r->sole_after);
  EXPECT_TRUE(r->terminal_after);
  EXPECT_FALSE(r->stdout_is_null);
}

// --- UTC offset ---

TEST(UtcOffset, FollowsTheTimeZoneInForce) {
  struct Case {
    const char* tz;
    std::int64_t offset;
  };
  // POSIX zones without daylight time: the sign is west of UTC.
  const Case cases[] = {
      {"UTC0", 0}, {"TRT-3", 10800}, {"EST5", -18000}, {"IST-5:30", 19800}, {"NPT-5:45", 20700},
  };
  const std::int64_t cached = local_utc_offset_seconds();
  for (const auto& c : cases) {
    testing::ScopedVariable tz("TZ", c.tz);
    EXPECT_EQ(current_utc_offset_seconds(), c.offset) << c.tz;
    // The cached value is the first one, whatever the zone does later.
    EXPECT_EQ(local_utc_offset_seconds(), cached);
  }
  ::tzset();
}

}  // namespace
}  // namespace ostrel::platform
