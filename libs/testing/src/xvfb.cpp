/*
 * Runs a virtual X server for tests and starts programs on its display. Xvfb::start() lets the
 * server choose a free display number and reads it from a pipe, which also tells that the server
 * is ready. run() then launches a program with DISPLAY set to that number and waits for it, and
 * set_layout() uses it to change the keyboard layout. An authority file from write_xauthority()
 * can be handed to start().
 */
#include "ostrel/testing/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
extern char** environ;

namespace ostrel::testing {

namespace {

// Forks and execs argv with extra environment entries; the child ends with us.
pid_t launch(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
             int keep_fd) {
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& x : extra_env) {
      const auto eq = x.find('=');
      // Compares up to and including the '=', so "DISPLAY=:5" replaces "DISPLAY=:0" but not
      // "DISPLAY_X=1". Each extra entry must contain a '='.
      replaced = replaced || entry.compare(0, eq + 1, x, 0, eq + 1) == 0;
    }
    if (!replaced) {
      env_storage.push_back(entry);
    }
  }
  env_storage.insert(env_storage.end(), extra_env.begin(), extra_env.end());
  return detail::spawn_child(args, std::move(env_storage), keep_fd);
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  // Follows the shell: a program killed by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool write_xauthority(const std::string& path, const std::vector<unsigned char>& cookie) {
  std::string entry;
  // Each field is a two-byte length, high byte first, and then the bytes: the 18 characters of the
  // protocol name are preceded by 00 12.
  auto field = [&entry](std::string_view bytes) {
    entry.push_back(static_cast<char>((bytes.size() >> 8) & 0xFF));
    entry.push_back(static_cast<char>(bytes.size() & 0xFF));
    entry.append(bytes);
  };
  entry.push_back(static_cast<char>(0xFF));  // FamilyWild (65535): any address
  entry.push_back(static_cast<char>(0xFF));
  field({});
  field({});  // any display number
  field("MIT-MAGIC-COOKIE-1");
  field(std::string_view(reinterpret_cast<const char*>(cookie.data()), cookie.size()));
  // Mode 0600 applies when the file is created, as the cookie is a secret; an existing file keeps
  // its mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  const bool ok = ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  ::close(fd);
  return ok;
}

std::unique_ptr<Xvfb> Xvfb::start(int width, int height, const std::string& auth_file) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return nullptr;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {
      "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
      "tcp",  "-noreset",   "+extension",           "RANDR"};
  if (!auth_file.empty()) {
    args.push_back("-auth");
    args.push_back(auth_file);
  }
  // Our copy of the write end is closed right after the launch. Were it left open, read() would
  // never report the end of the pipe when the server dies early.
  const pid_t pid = launch(args, {}, fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return nullptr;
  }
  std::unique_ptr<Xvfb> x(new Xvfb());
  x->pid_ = pid;
  // Xvfb writes its display number once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The number may arrive in pieces, "1" and then "2\n", so only the newline shows that it is
  // complete.
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd pfd{fds[0], POLLIN, 0};
    // A timeout and an interrupted poll both go back to the deadline check, which decides whether
    // to go on.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buf[16];
    const ssize_t r = ::read(fds[0], buf, sizeof buf);
    if (r <= 0) {
      break;
    }
    number.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    return nullptr;  // the destructor stops the server
  }
  // atoi() stops at the newline: "12\n" becomes 12 and the display ":12".
  x->number_ = std::atoi(number.c_str());
  x->display_ = ":" + std::to_string(x->number_);
  return x;
}

Xvfb::~Xvfb() {
  stop();
}

void Xvfb::stop() {
  if (pid_ > 0) {
    detail::stop_child(pid_, std::chrono::seconds(5));
    pid_ = -1;
  }
}

// Blocks until the program ends, without a time limit, and returns its exit code, or -1 if it
// could not be launched.
int Xvfb::run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = launch(argv, {"DISPLAY=" + display_}, -1);
  if (pid < 0) {
    return -1;
  }
  return wait_exit(pid);
}

bool Xvfb::set_layout(const std::string& layout, const std::string& variant) {
  std::vector<std::string> args{"-display", display_, "-layout", layout};
  if (!variant.empty()) {
    args.insert(args.end(), {"-variant", variant});
  }
  return run("setxkbmap", args) == 0;
}

}  // namespace ostrel::testing
