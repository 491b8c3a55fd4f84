#include "ostrel/platform/session_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "fork_exec.hpp"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char** environ;

namespace ostrel::platform {

namespace {

struct Argv {
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  void finish() {
    pointers.clear();
    for (auto& s : storage) {
      pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
  }
};

// The environment with the named variables replaced (an empty value removes one).
Argv environment_with(std::initializer_list<std::pair<std::string_view, std::string>> changes) {
  Argv env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : changes) {
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
          entry[name.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) {
      env.storage.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) {
      env.storage.push_back(std::string(name) + "=" + value);
    }
  }
  env.finish();
  return env;
}

Argv arguments(const std::filesystem::path& program, const std::vector<std::string>& args) {
  Argv argv;
  argv.storage.push_back(program.string());
  argv.storage.insert(argv.storage.end(), args.begin(), args.end());
  argv.finish();
  return argv;
}

struct UserIds {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string name, home;
};

std::optional<UserIds> user_ids(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  UserIds ids;
  ids.uid = uid;
  ids.gid = pw.pw_gid;
  ids.name = pw.pw_name;
  ids.home = pw.pw_dir;
  int count = 64;
  ids.groups.resize(static_cast<std::size_t>(count));
  if (::getgrouplist(pw.pw_name, pw.pw_gid, ids.groups.data(), &count) < 0) {
    ids.groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, ids.groups.data(), &count) < 0) {
      return std::nullopt;
    }
  }
  ids.groups.resize(static_cast<std::size_t>(count));
  return ids;
}

}  // namespace

bool SessionChild::reap(bool block) {
  if (status_) {
    return true;
  }
  if (!valid()) {
    return false;
  }
  siginfo_t info{};
  int r;
  do {
    r = pidfd_ ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                          WEXITED | (block ? 0 : WNOHANG))
               : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  if (r < 0 || info.si_pid == 0) {
    return false;
  }
  if (terminated_code_) {
    status_ = *terminated_code_;
  } else {
    status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  }
  return true;
}

bool SessionChild::wait_for(std::chrono::milliseconds timeout) {
  if (reap(false)) {
    return true;
  }
  if (!valid()) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (pidfd_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{pidfd_.get(), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    } else {
      ::usleep(2000);
    }
    if (reap(false)) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
  }
}

ProcessExit SessionChild::exit_status() {
  if (reap(false)) {
    return {true, *status_};
  }
  return {false, kStillActive};
}

void SessionChild::terminate(int exit_code) {
  if (!valid() || status_) {
    return;
  }
  terminated_code_ = exit_code;
  if (pidfd_) {
    (void)::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
  } else {
    (void)::kill(pid_, SIGKILL);
  }
}

expected<SessionChild, int> spawn_in_session(const SessionLaunch& launch) {
  const Argv argv = arguments(launch.program, launch.args);
  const Argv env = environment_with({{"DISPLAY", launch.display},
                                     {"XAUTHORITY", launch.xauthority},
                                     {"OSTREL_SESSION_ID", std::to_string(launch.session)},
                                     {"NOTIFY_SOCKET", ""}});
  return detail::fork_exec(argv.pointers.data(), env.pointers.data(), detail::own_session_tied_to);
}

expected<SessionChild, int> spawn_restricted_child(const RestrictedLaunch& launch) {
  const Argv argv = arguments(launch.program, launch.args);
  std::optional<UserIds> ids;
  if (::geteuid() == 0) {
    if (!launch.user) {
      return make_unexpected(EPERM);
    }
    ids = user_ids(*launch.user);
    if (!ids) {
      return make_unexpected(ENOENT);
    }
  }
  const Argv env =
      ids ? environment_with({{"HOME", ids->home}, {"USER", ids->name}, {"LOGNAME", ids->name}})
          : environment_with({});
  return detail::fork_exec(argv.pointers.data(), env.pointers.data(), [&ids](pid_t, int& err) {
    if (ids) {
      if (::setgroups(ids->groups.size(), ids->groups.data()) != 0 ||
          ::setresgid(ids->gid, ids->gid, ids->gid) != 0 ||
          ::setresuid(ids->uid, ids->uid, ids->uid) != 0) {
        err = errno;
        return false;
      }
      // Dropped for good: getting root back must fail.
      if (::setuid(0) == 0) {
        err = EPERM;
        return false;
      }
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
      err = errno;
      return false;
    }
    return true;
  });
}

}  // namespace ostrel::platform
