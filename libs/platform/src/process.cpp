/*
 * Starts child processes with optional pipes on stdin and stdout, and tracks each until it is
 * reaped. spawn_process prepares the arguments and pipes on the calling thread, then hands the
 * fork to one permanent thread and waits for it. A separate status pipe tells the caller whether
 * execve worked. The exit status is collected once by reap(), which the waiting, querying and
 * killing methods share, and is kept from then on. A Process that is destroyed or overwritten
 * while its child is unreaped kills the child and waits for it.
 */
#include "ostrel/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "ostrel/base/thread.hpp"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace ostrel::platform {

// Closes the descriptor held so far, then takes ownership of the new one; -1 just empties the
// holder.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

namespace {

// The one thread that forks every child. PR_SET_PDEATHSIG fires when the
// thread that forked a child ends, so this thread lives as long as the
// program; its children then end with the program.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* s = new Spawner();  // never destroyed: it must outlive every caller
    return *s;
  }

  // Blocks until the job has run on the spawner thread. That wait is what lets the job refer to
  // the caller's locals. A job must not call run() itself: the only thread that could serve the
  // inner call would be waiting for it.
  void run(std::function<void()> job) {
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back([&] {
        job();
        std::lock_guard l(done_mutex);
        done = true;
        // Notifying with done_mutex held keeps the caller from returning, and so destroying
        // done_cv, before notify_one has finished.
        done_cv.notify_one();
      });
    }
    cv_.notify_one();
    std::unique_lock l(done_mutex);
    done_cv.wait(l, [&] { return done; });
  }

 private:
  Spawner() {
    // The thread starts in the constructor body, when the mutex, condition variable and queue it
    // uses are already constructed.
    base::spawn_named("process-spawner", [this] { loop(); }).detach();
  }

  void loop() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without mutex_ held, so other threads can queue jobs while a fork is in progress.
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return false;
    }
    read = fds[0];
    write = fds[1];
    return true;
  }
  // Ends still at -1 are skipped, so this also suits a pipe that was never opened or had one end
  // closed and reset.
  void close_both() {
    if (read >= 0)
      ::close(read);
    if (write >= 0)
      ::close(write);
    read = write = -1;
  }
};

int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// A normal exit keeps its code; death by a signal becomes 128 plus its number, so SIGKILL (9)
// gives 137.
int exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) {
    return info.si_status;
  }
  return 128 + info.si_status;
}

}  // namespace

expected<Process, SpawnError> spawn_process(const SpawnOptions& options) {
  // Everything the child needs is built before the fork.
  const std::string program = options.program.string();
  std::vector<std::string> args_storage;
  args_storage.push_back(program);
  args_storage.insert(args_storage.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The pointers go into args_storage, which must not grow after this loop. The same holds for
  // env_storage below.
  for (auto& a : args_storage) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = options.env;
  std::vector<char*> envp;
  for (auto& e : env_storage) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  // The status pipe is close-on-exec: a successful execve closes the child's end and the parent
  // reads end of file, while a failed one sends errno first.
  Pipe in, out, status;
  if ((options.pipe_stdin && !in.open()) || (options.pipe_stdout && !out.open()) ||
      !status.open()) {
    in.close_both();
    out.close_both();
    status.close_both();
    return make_unexpected(SpawnError::Failed);
  }
  const pid_t parent = ::getpid();
  pid_t pid = -1;
  Spawner::instance().run([&] {
    pid = ::fork();
    if (pid != 0) {
      return;
    }
    // Child: only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, no death signal would come, so a changed
    // parent id ends the child here.
    if (::getppid() != parent) {
      ::_exit(127);
    }
    sigset_t all;
    // The signal mask survives execve, so without this the program would start with whatever the
    // spawner thread had blocked.
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(options.pipe_stdin ? in.read : null_fd, 0);
    ::dup2(options.pipe_stdout ? out.write : null_fd, 1);
    if (options.discard_stderr) {
      ::dup2(null_fd, 2);
    }
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    ::execve(program.c_str(), argv.data(), envp.data());
    const int err = errno;
    [[maybe_unused]] ssize_t w = ::write(status.write, &err, sizeof err);
    ::_exit(127);
  });
  if (pid < 0) {
    in.close_both();
    out.close_both();
    status.close_both();
    return make_unexpected(SpawnError::Failed);
  }
  ::close(status.write);
  // Marks the end as closed so that close_both does not close the number twice. The parent's copy
  // had to go before the read, or end of file would never arrive.
  status.write = -1;
  int child_errno = 0;
  ssize_t r;
  do {
    r = ::read(status.read, &child_errno, sizeof child_errno);
  } while (r < 0 && errno == EINTR);
  status.close_both();

  Process p;
  p.pid_ = pid;
  p.pidfd_ = UniqueFd(pidfd_open(pid));
  if (options.pipe_stdin) {
    ::close(in.read);
    p.stdin_ = UniqueFd(in.write);
  }
  if (options.pipe_stdout) {
    ::close(out.write);
    p.stdout_ = UniqueFd(out.read);
  }
  // Bytes on the status pipe mean execve failed. The child is reaped here so that it does not
  // remain as a zombie.
  if (r > 0) {
    p.terminate(127);
    p.wait();
    return make_unexpected(SpawnError::Failed);
  }
  return p;
}

Process::~Process() {
  if (valid() && !status_) {
    terminate(1);
    wait();
  }
}

// Clearing pid_ and the optionals leaves the source without a child, so its destructor has none to
// kill.
Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::move(o.pidfd_)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      status_(std::exchange(o.status_, std::nullopt)),
      terminated_code_(std::exchange(o.terminated_code_, std::nullopt)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    if (valid() && !status_) {
      terminate(1);
      wait();
    }
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::move(o.pidfd_);
    stdin_ = std::move(o.stdin_);
    stdout_ = std::move(o.stdout_);
    status_ = std::exchange(o.status_, std::nullopt);
    terminated_code_ = std::exchange(o.terminated_code_, std::nullopt);
  }
  return *this;
}

bool Process::reap(bool block) {
  if (status_) {
    return true;
  }
  if (!valid()) {
    return false;
  }
  // Zeroed because waitid with WNOHANG returns 0 even if the child still runs; si_pid staying 0 is
  // how that case is told apart.
  siginfo_t info{};
  int r;
  do {
    // Without a pidfd (a kernel or sandbox that lacks it) the process id serves.
    r = pidfd_ ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                          WEXITED | (block ? 0 : WNOHANG))
               : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  if (r != 0 || info.si_pid == 0) {
    return false;
  }
  // After terminate(5) the status reads 5 rather than the 137 that SIGKILL would give.
  status_ = terminated_code_ ? *terminated_code_ : exit_code_of(info);
  return true;
}

bool Process::wait_for(std::chrono::milliseconds timeout) {
  if (status_) {
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!pidfd_) {
    while (!reap(false)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      ::usleep(2000);
    }
    return true;
  }
  pollfd pfd{pidfd_.get(), POLLIN, 0};
  while (true) {
    // Recomputed on each round, so a signal that interrupts poll does not extend the total wait.
    // Past the deadline the value is clamped to 0, as a negative timeout would make poll wait
    // forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int r = ::poll(&pfd, 1, static_cast<int>(std::max<long>(0, left.count())));
    if (r > 0) {
      return reap(true);
    }
    if (r == 0 || errno != EINTR) {
      return reap(false);
    }
  }
}

void Process::wait() {
  reap(true);
}

ProcessExit Process::exit_status() {
  if (reap(false)) {
    return {true, *status_};
  }
  return {false, kStillActive};
}

void Process::terminate(int exit_code) {
  // Reaping first lets a child that has already exited keep its own code. It also avoids
  // signalling a process id that is no longer ours.
  if (!valid() || reap(false)) {
    return;
  }
  if (!terminated_code_) {
    terminated_code_ = exit_code;
  }
  if (pidfd_) {
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
  } else {
    ::kill(pid_, SIGKILL);
  }
}

// No work is needed to tie the child to this program: the death signal set in spawn_process does
// that.
bool assign_to_job_object(const Process& process) {
  return process.valid();
}

}  // namespace ostrel::platform
