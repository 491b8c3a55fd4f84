/*
 * Checks that one desktop instance holds the guard of a folder, and what a second start gets back
 * while the holder answers, is stopped, stays silent or dies. The holder must be a process that
 * can be stopped and killed, so the test binary is started again with an environment variable set,
 * and a static initializer turns that copy into the holder before main. Test and holder meet in
 * the folder: a "ready" file there says that the guard is taken, and signals drive the rest. The
 * wait setting, the folder check and the not-responding box are tested inside the test process
 * itself.
 */
#include "core/instance_channel.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_shared.hpp"
#include "core/worker_threads.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/scoped_variable.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

// POSIX leaves this declaration to the program; Holder copies the list to build the child's
// environment.
extern char** environ;

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kHolderVariable = "OSTREL_TEST_INSTANCE_HOLDER";

// The test binary started again with OSTREL_TEST_INSTANCE_HOLDER=<mode>:<folder>
// is the running instance: it takes the guard in the folder, writes "ready"
// there and then, for "answer", serves show requests as the program does,
// for "silent", never answers. It runs until it is killed.
[[noreturn]] void run_holder(const std::string& spec) {
  // Split at the first colon, so the folder may contain more of them: "answer:/tmp/a:b" gives the
  // mode "answer" and the folder "/tmp/a:b".
  const auto colon = spec.find(':');
  const std::string mode = spec.substr(0, colon);
  const fs::path folder = spec.substr(colon + 1);
  // A background start with no wait: if the guard is already taken, the process exits with 3 and
  // never writes "ready", so Holder::ready() runs out.
  auto start = acquire_desktop_instance(false, 0ms, folder);
  if (start.kind != InstanceStart::Kind::Primary || !start.channel) {
    std::_Exit(3);
  }
  // Written only once the guard is held, so a test that sees the file can count on the guard being
  // taken.
  std::ofstream(folder / "ready") << "ready";
  if (mode == "answer") {
    auto app = std::make_shared<AppShared>((folder / "client").string());
    run_instance_show_listener(std::move(*start.channel), app);
  }
  // In silent mode start still owns the channel here, which keeps the guard held while nobody
  // answers. pause() returns after a handled signal, hence the loop.
  for (;;) {
    ::pause();
  }
}

// Initialized before main. In the holder process run_holder never returns, so no test runs there;
// without the variable this is just false.
const bool g_holder = [] {
  if (const char* spec = std::getenv(kHolderVariable); spec != nullptr) {
    run_holder(spec);
  }
  return false;
}();

// A running instance in a process of its own.
class Holder {
 public:
  Holder(const fs::path& folder, const std::string& mode) : folder_(folder) {
    // A file left by an earlier holder would make ready() true too soon. A folder that does not
    // exist yet is no error here.
    fs::remove(folder / "ready");
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      env_text.emplace_back(*e);
    }
    env_text.push_back(std::string(kHolderVariable) + "=" + mode + ":" + folder.string());
    // The pointers are taken only after env_text is complete, since growing the vector could move
    // the strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (auto& e : env_text) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    char* argv[] = {self.data(), nullptr};
    if (::posix_spawn(&pid_, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
      pid_ = -1;
    }
  }
  ~Holder() { kill(); }
  // A copy would kill and reap the same process a second time.
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // A failed spawn leaves pid_ at -1 and gives false at once, without the 20 s of polling.
  bool ready() const {
    return pid_ > 0 && testing::eventually([&] { return fs::exists(folder_ / "ready"); }, 20s);
  }
  void signal(int sig) const { ::kill(pid_, sig); }
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      // The process has been reaped by now, so its locks and sockets are gone when kill() returns.
      // Resetting pid_ makes the destructor's call after an explicit kill() do nothing.
      pid_ = -1;
    }
  }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
};

using Kind = InstanceStart::Kind;

// Kinds are compared as text so that a failed expectation prints a readable name.
std::string kind_name(Kind k) {
  switch (k) {
    case Kind::Primary:
      return "Primary";
    case Kind::Shown:
      return "Shown";
    case Kind::NoAnswer:
      return "NoAnswer";
    case Kind::Running:
      return "Running";
    case Kind::Failed:
      return "Failed";
  }
  return "?";
}

TEST(InstanceChannel, ARunningInstanceThatAnswersIsShownAndAStoppedOneIsNot) {
  testing::TempDir dir("ostrel-instance");
  const fs::path folder = dir / "run";
  Holder holder(folder, "answer");
  ASSERT_TRUE(holder.ready());
  EXPECT_EQ(kind_name(acquire_desktop_instance(true, 10s, folder).kind), "Shown");
  // A background start does not ask and does not wait.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(kind_name(acquire_desktop_instance(false, 10s, folder).kind), "Running");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // Stopped (SIGSTOP): the request waits in the socket's queue and the wait
  // runs out; the answer is NoAnswer, after the whole wait and not much more.
  holder.signal(SIGSTOP);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(kind_name(acquire_desktop_instance(true, 700ms, folder).kind), "NoAnswer");
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 700ms);
  EXPECT_LT(waited, 10s);
  // Running again, it answers the next start.
  holder.signal(SIGCONT);
  EXPECT_EQ(kind_name(acquire_desktop_instance(true, 10s, folder).kind), "Shown");
}

TEST(InstanceChannel, AHolderThatDiedIsTheAbandonedCase) {
  testing::TempDir dir("ostrel-instance");
  const fs::path folder = dir / "run";
  {
    Holder holder(folder, "silent");
    ASSERT_TRUE(holder.ready());
    // The silent holder is alive here, so NoAnswer shows that the guard was really taken before
    // the kill.
    EXPECT_EQ(kind_name(acquire_desktop_instance(true, 300ms, folder).kind), "NoAnswer");
    holder.kill();  // SIGKILL: nothing of it runs to clean up
  }
  // The lock went with the process; the socket name it left is replaced.
  EXPECT_TRUE(fs::exists(folder / "desktop-show.sock"));
  auto start = acquire_desktop_instance(true, 10s, folder);
  ASSERT_EQ(kind_name(start.kind), "Primary");
  ASSERT_TRUE(start.channel && start.channel->held());
  auto app = std::make_shared<AppShared>((dir / "client").string());
  std::atomic<bool> quit{false};
  // The test process is now the running instance. The channel moves into the thread, while app and
  // quit are captured by reference and must outlive it, hence the join at the end.
  std::thread listener([&, channel = std::move(*start.channel)]() mutable {
    run_instance_show_listener(std::move(channel), app, &quit);
  });
  (void)take_show_requested();
  EXPECT_EQ(kind_name(acquire_desktop_instance(true, 10s, folder).kind), "Shown");
  // The flag was cleared just before the last start, so it can only be set by that start's
  // request.
  EXPECT_TRUE(take_show_requested());
  quit.store(true);
  listener.join();
}

TEST(InstanceChannel, AnInstanceThatDiesDuringTheWaitHandsTheGuardOver) {
  testing::TempDir dir("ostrel-instance");
  const fs::path folder = dir / "run";
  Holder holder(folder, "silent");
  ASSERT_TRUE(holder.ready());
  const auto t0 = std::chrono::steady_clock::now();
  auto second =
      std::async(std::launch::async, [&] { return acquire_desktop_instance(true, 60s, folder); });
  // Gives the second start time to find the holder alive and begin waiting; a kill before that
  // would only repeat the abandoned case.
  std::this_thread::sleep_for(300ms);
  holder.kill();
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  auto start = second.get();
  EXPECT_EQ(kind_name(start.kind), "Primary");
  EXPECT_TRUE(start.channel && start.channel->held());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "not after the whole wait";
}

TEST(InstanceChannel, TheWaitIsThirtySecondsUnlessTheTestSettingSaysOtherwise) {
  struct Case {
    std::optional<std::string> text;
    std::chrono::milliseconds wait;
  };
  // Only whole numbers from 1 to 600000 count: 600000 is taken and 600001 falls back to 30 s.
  // "12x" and " 5" fall back too, instead of being read as 12 and 5.
  const Case cases[] = {
      {std::nullopt, 30000ms}, {"", 30000ms},       {"250", 250ms},  {"1", 1ms},
      {"600000", 600000ms},    {"600001", 30000ms}, {"0", 30000ms},  {"-5", 30000ms},
      {"12x", 30000ms},        {"abc", 30000ms},    {" 5", 30000ms},
  };
  for (const auto& c : cases) {
    if (c.text) {
      testing::ScopedVariable v("OSTREL_INSTANCE_WAIT_MS", *c.text);
      EXPECT_EQ(desktop_instance_wait(), c.wait) << *c.text;
    } else {
      ::unsetenv("OSTREL_INSTANCE_WAIT_MS");
      EXPECT_EQ(desktop_instance_wait(), c.wait) << "unset";
    }
  }
  EXPECT_EQ(kDesktopInstanceWait, 30s);
}

TEST(InstanceChannel, AFolderOpenToOthersGivesNoGuard) {
  testing::TempDir dir("ostrel-instance");
  const fs::path folder = dir / "open";
  // create_directories leaves the mode to the umask, so chmod sets the open mode explicitly.
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  EXPECT_EQ(kind_name(acquire_desktop_instance(true, 1s, folder).kind), "Failed");
  // A symbolic link in its place is not followed.
  const fs::path link = dir / "link";
  // The target gets mode 0700 below, so the refusal comes from the link and not from the folder's
  // permissions.
  fs::create_directory_symlink(dir / "elsewhere", link);
  fs::create_directories(dir / "elsewhere");
  ::chmod((dir / "elsewhere").c_str(), 0700);
  EXPECT_EQ(kind_name(acquire_desktop_instance(true, 1s, link).kind), "Failed");
}

// The not-responding box: caption "ostrel", the text in the interface
// language, shown until it is closed.
TEST(InstanceChannel, TheNotRespondingBoxShowsInTheInterfaceLanguage) {
  // The language is shared by the whole process, so the previous one is put back before the box is
  // shown.
  const auto previous = i18n::set_ui_language(i18n::Language::English);
  EXPECT_EQ(i18n::tr(kInstanceNotRespondingText),
            "ostrel is already running but is not responding. End ostrel in the system monitor "
            "and open the application again.");
  i18n::set_ui_language(i18n::Language::German);
  EXPECT_NE(i18n::tr(kInstanceNotRespondingText), kInstanceNotRespondingText);
  i18n::set_ui_language(previous);

  auto x = testing::Xvfb::start();
  if (!x) {
    GTEST_SKIP() << "Xvfb is not available";
  }
  // The box takes no display argument, so DISPLAY must name the test server before its thread
  // starts.
  testing::ScopedVariable display("DISPLAY", x->display());
  Display* d = XOpenDisplay(x->display().c_str());
  ASSERT_NE(d, nullptr);
  std::atomic<bool> returned{false};
  std::thread box([&] {
    show_instance_not_responding();
    returned.store(true);
  });
  // The box's top-level window, found by its name.
  Window found = 0;
  const bool shown = testing::eventually(
      [&] {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // Only direct children of the root are searched, so this relies on no window manager
        // putting the box inside a frame.
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) {
          return false;
        }
        const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        for (unsigned i = 0; i < count; ++i) {
          Atom type = 0;
          int format = 0;
          unsigned long items = 0;
          unsigned long after = 0;
          unsigned char* data = nullptr;
          // The length 64 counts 32-bit units, so up to 256 bytes are read; for this 8-bit text,
          // items is the number of bytes.
          if (XGetWindowProperty(d, children[i], net_name, 0, 64, False, utf8, &type, &format,
                                 &items, &after, &data) == Success &&
              data != nullptr) {
            if (std::string(reinterpret_cast<char*>(data), items) == "ostrel") {
              found = children[i];
            }
            XFree(data);
          }
        }
        if (children != nullptr) {
          XFree(children);
        }
        return found != 0;
      },
      30s);
  // Not an ASSERT: returning here with the thread still joinable would terminate the whole test
  // program.
  EXPECT_TRUE(shown);
  if (!shown) {
    // Without a window to close, the display's end is what ends the box.
    XCloseDisplay(d);
    x->stop();
    box.join();
    return;
  }
  // Time for a box that closes by itself to do so; it must still be open afterwards.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(returned.load());
  {
    // The message a window manager sends for the close button. With an empty event mask it goes to
    // the client that created the window.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = found;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, found, False, NoEventMask, &e);
    // The polling below makes no Xlib call, so without the flush the message could stay in the
    // local buffer.
    XFlush(d);
  }
  EXPECT_TRUE(testing::eventually([&] { return returned.load(); }, 30s));
  box.join();
  XCloseDisplay(d);
}

}  // namespace
}  // namespace ostrel::agent
