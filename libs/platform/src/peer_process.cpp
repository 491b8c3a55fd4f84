#include "ostrel/platform/peer_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace ostrel::platform {

namespace {

std::string proc_path(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Field 22 of /proc/<pid>/stat; the command name (field 2) may hold spaces
// and parentheses, so counting starts after its last ')'.
std::optional<std::uint64_t> start_time_of(pid_t pid) {
  auto stat = read_small_file(proc_path(pid, "stat"));
  if (!stat) {
    return std::nullopt;
  }
  const auto close = stat->rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream rest(stat->substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) {
      return std::nullopt;
    }
  }
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || p != field.data() + field.size()) {
    return std::nullopt;
  }
  return v;
}

int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The ids of one "Uid:"/"Gid:" line (real, effective, saved, file system)
// and the "Groups:" line of /proc/<pid>/status.
struct StatusIds {
  uid_t fsuid = 0;
  gid_t fsgid = 0;
  std::vector<gid_t> groups;
};

std::optional<StatusIds> status_ids(pid_t pid) {
  auto text = read_small_file(proc_path(pid, "status"));
  if (!text) {
    return std::nullopt;
  }
  StatusIds ids;
  bool have_uid = false, have_gid = false, have_groups = false;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "Uid:" || key == "Gid:") {
      unsigned long v[4] = {};
      for (auto& x : v) {
        if (!(fields >> x)) {
          return std::nullopt;
        }
      }
      if (key == "Uid:") {
        ids.fsuid = static_cast<uid_t>(v[3]);
        have_uid = true;
      } else {
        ids.fsgid = static_cast<gid_t>(v[3]);
        have_gid = true;
      }
    } else if (key == "Groups:") {
      unsigned long g = 0;
      while (fields >> g) {
        ids.groups.push_back(static_cast<gid_t>(g));
      }
      have_groups = true;
    }
  }
  if (!have_uid || !have_gid || !have_groups) {
    return std::nullopt;
  }
  return ids;
}

// The thread's file-system identity, changed with the raw system calls so
// that only the calling thread is affected (the C library would apply
// setgroups to every thread of the process).
long thread_setfsuid(uid_t uid) {
  return ::syscall(SYS_setfsuid, uid);
}
long thread_setfsgid(gid_t gid) {
  return ::syscall(SYS_setfsgid, gid);
}
long thread_setgroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data());
}

[[noreturn]] void identity_restore_failed() {
  // A thread left with another user's identity must not go on.
  std::abort();
}

}  // namespace

PeerProcess PeerProcess::clone() const {
  PeerProcess p;
  p.pid = pid;
  p.uid = uid;
  p.gid = gid;
  if (pidfd) {
    p.pidfd = UniqueFd(::fcntl(pidfd.get(), F_DUPFD_CLOEXEC, 0));
  }
  p.start_time = start_time;
  return p;
}

expected<PeerProcess, int> peer_process_of_pid(pid_t pid) {
  PeerProcess p;
  p.pid = pid;
  p.pidfd = UniqueFd(open_pidfd(pid));
  auto start = start_time_of(pid);
  if (!start) {
    return make_unexpected(ESRCH);
  }
  p.start_time = *start;
  struct stat st {};
  if (::stat(proc_path(pid, "").c_str(), &st) != 0) {
    return make_unexpected(errno);
  }
  p.uid = st.st_uid;
  p.gid = st.st_gid;
  if (!peer_alive(p)) {
    return make_unexpected(ESRCH);
  }
  return p;
}

expected<PeerProcess, int> peer_process_of_socket(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return make_unexpected(errno);
  }
  if (len != sizeof cred || cred.pid <= 0) {
    return make_unexpected(ESRCH);
  }
  PeerProcess p;
  p.pid = cred.pid;
  p.uid = cred.uid;
  p.gid = cred.gid;
  int pidfd = -1;
  socklen_t pidfd_len = sizeof pidfd;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &pidfd_len) == 0 && pidfd >= 0) {
    p.pidfd = UniqueFd(pidfd);
  }
  auto start = start_time_of(p.pid);
  if (!start) {
    return make_unexpected(ESRCH);
  }
  p.start_time = *start;
  if (!p.pidfd) {
    // Opened after the start time was read: alive afterwards means the same process.
    p.pidfd = UniqueFd(open_pidfd(p.pid));
  }
  if (!peer_alive(p)) {
    return make_unexpected(ESRCH);
  }
  return p;
}

bool peer_alive(const PeerProcess& peer) {
  if (peer.pid <= 0) {
    return false;
  }
  if (peer.pidfd) {
    // A process file descriptor turns readable when its process has ended.
    pollfd p{peer.pidfd.get(), POLLIN, 0};
    const int n = ::poll(&p, 1, 0);
    if (n != 0) {
      return false;
    }
  }
  auto start = start_time_of(peer.pid);
  return start && *start == peer.start_time;
}

std::optional<ProcessImage> process_image(const PeerProcess& peer) {
  const std::string exe = proc_path(peer.pid, "exe");
  std::string path(4096, '\0');
  const ssize_t n = ::readlink(exe.c_str(), path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    return std::nullopt;
  }
  path.resize(static_cast<std::size_t>(n));
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0 || !peer_alive(peer)) {
    return std::nullopt;
  }
  return ProcessImage{std::move(path), st.st_dev, st.st_ino};
}

expected<UniqueFd, int> open_image_as_peer(const PeerProcess& peer) {
  auto ids = status_ids(peer.pid);
  if (!ids || !peer_alive(peer)) {
    return make_unexpected(ESRCH);
  }
  const std::string exe = proc_path(peer.pid, "exe");
  if (::geteuid() != 0) {
    // Only root can take another identity; anybody else reads as itself.
    UniqueFd fd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      return make_unexpected(errno);
    }
    return peer_alive(peer) ? expected<UniqueFd, int>(std::move(fd)) : make_unexpected(ESRCH);
  }
  const int own_count = ::getgroups(0, nullptr);
  std::vector<gid_t> own_groups(static_cast<std::size_t>(own_count > 0 ? own_count : 0));
  if (own_count < 0 || ::getgroups(own_count, own_groups.data()) != own_count) {
    return make_unexpected(EPERM);
  }
  const uid_t own_fsuid = static_cast<uid_t>(thread_setfsuid(static_cast<uid_t>(-1)));
  const gid_t own_fsgid = static_cast<gid_t>(thread_setfsgid(static_cast<gid_t>(-1)));

  int err = 0;
  int fd = -1;
  if (thread_setgroups(ids->groups) != 0) {
    err = errno;
  } else {
    (void)thread_setfsgid(ids->fsgid);
    (void)thread_setfsuid(ids->fsuid);
    if (static_cast<uid_t>(thread_setfsuid(static_cast<uid_t>(-1))) != ids->fsuid ||
        static_cast<gid_t>(thread_setfsgid(static_cast<gid_t>(-1))) != ids->fsgid) {
      err = EPERM;
    } else {
      fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        err = errno;
      }
    }
  }
  (void)thread_setfsuid(own_fsuid);
  (void)thread_setfsgid(own_fsgid);
  if (thread_setgroups(own_groups) != 0 ||
      static_cast<uid_t>(thread_setfsuid(static_cast<uid_t>(-1))) != own_fsuid ||
      static_cast<gid_t>(thread_setfsgid(static_cast<gid_t>(-1))) != own_fsgid) {
    identity_restore_failed();
  }
  UniqueFd owned(fd);
  if (!owned) {
    return make_unexpected(err != 0 ? err : EACCES);
  }
  if (!peer_alive(peer)) {
    return make_unexpected(ESRCH);
  }
  return owned;
}

}  // namespace ostrel::platform
