/*
 * Gives a test an X display of its own: starts Xvfb, optionally sets the DPI and runs openbox,
 * then starts programs on that display. start replaces DISPLAY in this process and remembers the
 * old value for the destructor. run waits for a program and collects its standard output, while
 * spawn leaves one running until the Desktop is destroyed.
 */
#include "ostrel/testing/desktop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "child_process.hpp"
namespace ostrel::testing {

namespace {

// A negative descriptor stands for /dev/null, where stderr goes in any case. The result is the
// pid, or -1 when the fork fails; a program that cannot be executed shows up later as exit code
// 127.
pid_t spawn_with(const std::vector<std::string>& args, const std::string& display, int out_fd,
                 int in_fd) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
      ::_exit(127);
    }
    ::setpgid(0, 0);
    ::setenv("DISPLAY", display.c_str(), 1);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(in_fd >= 0 ? in_fd : null_fd, 0);
    ::dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    ::dup2(null_fd, 2);
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    for (auto& a : storage) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  detail::stop_child(pid, std::chrono::seconds(3));
}

}  // namespace

std::unique_ptr<Desktop> Desktop::start(const Options& o) {
  std::unique_ptr<Desktop> d(new Desktop());
  d->xvfb_ = Xvfb::start(o.width, o.height);
  if (!d->xvfb_) {
    return nullptr;
  }
  // The flag keeps a DISPLAY that was not set apart from one set to an empty string.
  if (const char* old = std::getenv("DISPLAY"); old != nullptr) {
    d->had_display_ = true;
    d->old_display_ = old;
  }
  ::setenv("DISPLAY", d->display().c_str(), 1);
  if (o.dpi > 0) {
    // xrdb reads the resource from its standard input: a dpi of 144 sends "Xft.dpi: 144". With 0
    // or less the resources are left alone.
    if (d->run("xrdb", {"-merge"}, "Xft.dpi: " + std::to_string(o.dpi) + "\n").exit_code != 0) {
      return nullptr;
    }
  }
  if (o.window_manager) {
    d->wm_ = spawn_with({"openbox", "--sm-disable"}, d->display(), -1, -1);
    if (d->wm_ < 0) {
      return nullptr;
    }
    // Wait until the window manager announces itself on the root window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      const Result r = d->run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
      // xprop can exit with 0 although the property is absent, so the output must name a window
      // too.
      if (r.exit_code == 0 && r.out.find("window id") != std::string::npos) {
        break;
      }
      int status = 0;
      if (::waitpid(d->wm_, &status, WNOHANG) == d->wm_) {
        // The process is reaped already, so the destructor must not signal this pid.
        d->wm_ = -1;
        return nullptr;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return d;
}

Desktop::~Desktop() {
  // Programs stop before the window manager and the X server they depend on, one after another,
  // each with up to 3 seconds of grace.
  for (pid_t p : children_) {
    stop(p);
  }
  stop(wm_);
  if (xvfb_) {
    xvfb_->stop();
  }
  if (had_display_) {
    ::setenv("DISPLAY", old_display_.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

Desktop::Result Desktop::run(const std::string& program, const std::vector<std::string>& args,
                             const std::string& stdin_text, std::chrono::seconds limit) {
  Result result;
  int out[2];
  int in[2];
  // Close-on-exec keeps these ends out of other programs. A stray copy of out[1] would hold back
  // the end of the output, and one of in[1] the end of the input. The copies made by dup2 in the
  // child are not affected.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
    return result;
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = spawn_with(argv, display(), out[1], in[0]);
  ::close(out[1]);
  ::close(in[0]);
  if (!stdin_text.empty()) {
    const ssize_t w = ::write(in[1], stdin_text.data(), stdin_text.size());
    (void)w;
  }
  ::close(in[1]);
  if (pid < 0) {
    ::close(out[0]);
    return result;
  }
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool exited = false;
  while (true) {
    pollfd p{out[0], POLLIN, 0};
    // While the program runs, each wait is at most 50 ms, so its exit and the deadline are looked
    // at in between. After the exit the timeout is 0, which drains what is left without waiting.
    const int ready = ::poll(&p, 1, exited ? 0 : 50);
    if (ready > 0) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      result.out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (exited) {
      break;  // a daemon child may keep the pipe open: what was written is read
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(out[0]);
  while (!exited && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The pid is kept for the destructor, which stops and reaps the process. Callers must not reap it
// themselves, since the pid could by then belong to another process.
pid_t Desktop::spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = spawn_with(argv, display(), -1, -1);
  if (pid > 0) {
    children_.push_back(pid);
  }
  return pid;
}

}  // namespace ostrel::testing
