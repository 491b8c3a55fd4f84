#include "ostrel/pty/pty_session.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ostrel/base/thread.hpp"

extern char** environ;

namespace ostrel::pty {

// What the session shares with its reader thread: the bounded queue of
// output chunks and the reader's stop signal.
struct PtySession::Internals {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> chunks;
  bool reader_done = false;    // the reader met end of file or an error
  bool receiver_gone = false;  // the session no longer takes chunks
  int stop_fd = -1;            // eventfd: the reader ends when it is signalled
  std::thread reader;
};

namespace {

// How long an ended shell's last output is waited for: while nothing of its
// session holds the terminal any more, and while a job it left does.
constexpr std::chrono::milliseconds kExitOutputWait{5000};
constexpr std::chrono::milliseconds kJobOutputWait{50};

PtyError system_error(const char* what, int err) {
  return PtyError{PtyErrorKind::System, std::string(what) + ": " + std::strerror(err)};
}

std::uint16_t clamp_size(std::uint16_t v) {
  return static_cast<std::uint16_t>(std::clamp<int>(v == 0 ? 1 : v, 1, 32767));
}

winsize window_size(std::uint16_t cols, std::uint16_t rows) {
  winsize ws{};
  ws.ws_col = clamp_size(cols);
  ws.ws_row = clamp_size(rows);
  return ws;
}

// Reads the terminal until end of file (EIO once every holder of the other
// side is gone), an error or the stop signal. A chunk waits while the queue
// is full; once the session is gone chunks are read and dropped, so that the
// shell never blocks on a full terminal.
void reader_loop(int master, const std::shared_ptr<PtySession::Internals>& in) {
  std::vector<char> buffer(kOutputChunkBytes);
  for (;;) {
    pollfd fds[2] = {{master, POLLIN, 0}, {in->stop_fd, POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (fds[1].revents != 0) {
      break;
    }
    const ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    std::unique_lock lock(in->mutex);
    in->changed.wait(lock,
                     [&] { return in->receiver_gone || in->chunks.size() < kOutputQueueChunks; });
    if (!in->receiver_gone) {
      in->chunks.emplace_back(buffer.data(), static_cast<std::size_t>(n));
      in->changed.notify_all();
    }
  }
  std::lock_guard lock(in->mutex);
  in->reader_done = true;
  in->changed.notify_all();
}

// Every process whose session is sid (the shell's session: its own group
// and the job groups it made), read from /proc; without the ended ones
// (zombies) when `living` is set.
std::vector<pid_t> session_members(pid_t sid, bool living = false) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return members;
  }
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || end == nullptr || *end != '\0') {
      continue;
    }
    const std::string path = std::string("/proc/") + e->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) {
      continue;
    }
    text[n] = '\0';
    // pid (comm) state ppid pgrp session ...; comm may hold spaces and ')'.
    const char* close_paren = std::strrchr(text, ')');
    if (close_paren == nullptr) {
      continue;
    }
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(close_paren + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) == 4 &&
        session == sid && !(living && (state == 'Z' || state == 'X'))) {
      members.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return members;
}

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "TERM=", 5) != 0) {
      env.emplace_back(*e);
    }
  }
  env.emplace_back("TERM=xterm-256color");
  return env;
}

// posix_spawn in a session of its own whose controlling terminal is the
// slave (opened after setsid, without O_NOCTTY), every descriptor above 2
// closed, signals at their defaults. dir_fd < 0: no change of folder.
int spawn_on_terminal(const ShellCommand& command, const char* slave_path, int dir_fd, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_addopen(&actions, 0, slave_path, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  if (dir_fd >= 0) {
    posix_spawn_file_actions_addfchdir_np(&actions, dir_fd);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<std::string> args;
  args.push_back(command.program);
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  auto env = child_environment();
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  const int rc =
      ::posix_spawn(pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

expected<std::unique_ptr<PtySession>, PtyError> PtySession::spawn(const ShellCommand& command,
                                                                  std::uint16_t cols,
                                                                  std::uint16_t rows) {
  if (::geteuid() == 0) {
    return make_unexpected(PtyError{PtyErrorKind::PermissionDenied, "root"});
  }
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master < 0) {
    return make_unexpected(system_error("posix_openpt", errno));
  }
  auto fail = [&](const char* what, int err) {
    ::close(master);
    return make_unexpected(system_error(what, err));
  };
  char slave_path[128];
  if (::grantpt(master) != 0) {
    return fail("grantpt", errno);
  }
  if (::unlockpt(master) != 0) {
    return fail("unlockpt", errno);
  }
  if (const int err = ::ptsname_r(master, slave_path, sizeof slave_path); err != 0) {
    return fail("ptsname", err);
  }
  const winsize ws = window_size(cols, rows);
  if (::ioctl(master, TIOCSWINSZ, &ws) != 0) {
    return fail("TIOCSWINSZ", errno);
  }

  int dir_fd = -1;
  if (command.working_dir) {
    dir_fd = ::open(command.working_dir->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  pid_t pid = -1;
  int rc = spawn_on_terminal(command, slave_path, dir_fd, &pid);
  if (rc != 0 && dir_fd >= 0) {
    // The folder could not be entered: the shell starts where we are.
    rc = spawn_on_terminal(command, slave_path, -1, &pid);
  }
  if (dir_fd >= 0) {
    ::close(dir_fd);
  }
  if (rc != 0) {
    return fail("posix_spawn", rc);
  }

  std::unique_ptr<PtySession> session(new PtySession());
  session->pid_ = pid;
  session->master_ = master;
  auto internals = std::make_shared<Internals>();
  internals->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (internals->stop_fd < 0) {
    const int err = errno;
    session.reset();  // ends the shell and closes the terminal
    return make_unexpected(system_error("eventfd", err));
  }
  try {
    internals->reader =
        base::spawn_named("pty-output", [master, internals] { reader_loop(master, internals); });
  } catch (const std::system_error& e) {
    session->internals_ = internals;
    session.reset();
    return make_unexpected(PtyError{PtyErrorKind::System, e.what()});
  }
  session->internals_ = std::move(internals);
  return session;
}

PtySession::~PtySession() {
  if (internals_) {
    std::lock_guard lock(internals_->mutex);
    internals_->receiver_gone = true;
    internals_->chunks.clear();
    internals_->changed.notify_all();
  }
  if (pid_ > 0 && !reaped_) {
    // The shell is not reaped yet, so its id (and thus its session id) cannot
    // have been given to another process.
    ::kill(-pid_, SIGKILL);
    for (pid_t member : session_members(pid_)) {
      ::kill(member, SIGKILL);
    }
    // A killed process ends at once unless it sits in an uninterruptible
    // wait; it is not waited for longer than a second.
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) {
        break;
      }
      ::usleep(5000);
    }
  }
  if (internals_) {
    if (internals_->reader.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(internals_->stop_fd, &one, sizeof one);
      internals_->reader.join();
    }
    if (internals_->stop_fd >= 0) {
      ::close(internals_->stop_fd);
    }
  }
  if (master_ >= 0) {
    ::close(master_);
  }
}

expected<void, PtyError> PtySession::write_input(std::string_view bytes) {
  if (pending_input() + bytes.size() > kPendingInputLimit) {
    return make_unexpected(PtyError{PtyErrorKind::InputBacklog, "input backlog"});
  }
  if (pending_head_ > 0 && pending_head_ >= pending_.size() / 2) {
    pending_.erase(0, pending_head_);
    pending_head_ = 0;
  }
  pending_.append(bytes);
  return flush_input();
}

expected<void, PtyError> PtySession::flush_input() {
  while (pending_head_ < pending_.size()) {
    const ssize_t n =
        ::write(master_, pending_.data() + pending_head_, pending_.size() - pending_head_);
    if (n > 0) {
      pending_head_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return {};
    }
    return make_unexpected(system_error("write", n < 0 ? errno : EIO));
  }
  pending_.clear();
  pending_head_ = 0;
  return {};
}

expected<void, PtyError> PtySession::resize(std::uint16_t cols, std::uint16_t rows) {
  const winsize ws = window_size(cols, rows);
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) {
    return make_unexpected(system_error("TIOCSWINSZ", errno));
  }
  return {};
}

expected<ShellPoll, PtyError> PtySession::poll_output() {
  if (exited_) {
    return ShellPoll{ShellPollKind::Exited, {}};
  }
  std::unique_lock lock(internals_->mutex);
  auto take = [&] {
    ShellPoll out{ShellPollKind::Output, std::move(internals_->chunks.front())};
    internals_->chunks.pop_front();
    internals_->changed.notify_all();
    return out;
  };
  if (!internals_->chunks.empty()) {
    return take();
  }
  if (internals_->reader_done) {
    exited_ = true;
    return ShellPoll{ShellPollKind::Exited, {}};
  }
  // Has the shell ended? WNOWAIT leaves it unreaped, so that its id stays
  // ours until the session is dropped.
  siginfo_t info{};
  const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  const bool ended = (r == 0 && info.si_pid == pid_) || (r < 0 && errno == ECHILD);
  if (r < 0 && errno == ECHILD) {
    reaped_ = true;  // someone else reaped it: never signal that id
  }
  if (!ended) {
    return ShellPoll{ShellPollKind::NoOutput, {}};
  }
  // The shell has ended; what it wrote last may still be on its way to the
  // reader, which ends at the terminal's end of file once nothing holds the
  // terminal's other side (a busy machine may run it well after the shell
  // ended). That end is waited for, up to kExitOutputWait for a holder the
  // session cannot see; a job the shell left running in its session holds
  // the terminal, and its output is not waited for past kJobOutputWait.
  const auto now = std::chrono::steady_clock::now();
  if (!ended_at_) {
    ended_at_ = now;
  }
  const bool jobs_left = reaped_ || std::ranges::any_of(session_members(pid_, true),
                                                        [&](pid_t p) { return p != pid_; });
  if (now - *ended_at_ < (jobs_left ? kJobOutputWait : kExitOutputWait)) {
    internals_->changed.wait_for(lock, std::chrono::milliseconds(10), [&] {
      return !internals_->chunks.empty() || internals_->reader_done;
    });
    if (!internals_->chunks.empty()) {
      return take();
    }
    if (!internals_->reader_done) {
      return ShellPoll{ShellPollKind::NoOutput, {}};
    }
  }
  if (!internals_->chunks.empty()) {
    return take();
  }
  exited_ = true;
  return ShellPoll{ShellPollKind::Exited, {}};
}

expected<std::unique_ptr<PtySession>, PtyError> spawn_shell_session(std::uint16_t cols,
                                                                    std::uint16_t rows) {
  return PtySession::spawn(default_shell_command(), cols, rows);
}

}  // namespace ostrel::pty
