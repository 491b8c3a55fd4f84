#pragma once

// Who is at the other end of a local socket, and the image that process
// actually runs.
//
// A peer is its credentials (SO_PEERCRED) plus a process file descriptor
// (SO_PEERPIDFD; pidfd_open of the pid where the kernel lacks it) and the
// process's start time, so that a later reading can tell whether the pid
// still names the same process. Every reading below is taken first and
// trusted only when the process is found still alive afterwards (a pid is
// reused only after its process has ended).
//
// The image is /proc/<pid>/exe: the file the process was started from, even
// when the path has since been replaced or removed. open_image_as_peer opens
// it on the calling thread with the peer's own file-system identity (its
// file-system user and group ids and its supplementary groups, switched for
// this thread alone), so that a process is only vouched for by a file it may
// read itself; the caller's identity is restored before it returns, and a
// restore that fails ends the program at once.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/process.hpp"

namespace ostrel::platform {

struct PeerProcess {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  UniqueFd pidfd;                // may be empty
  std::uint64_t start_time = 0;  // clock ticks after boot (/proc/<pid>/stat)

  // Another handle of the same process.
  PeerProcess clone() const;
};

// The process at the other end of a connected local socket.
expected<PeerProcess, int> peer_process_of_socket(int fd);
// The running process with this pid (for the peer of a socket pair or a child).
expected<PeerProcess, int> peer_process_of_pid(pid_t pid);

// Whether the process still runs (and the pid is still the same process).
bool peer_alive(const PeerProcess& peer);

struct ProcessImage {
  std::string path;  // as the kernel shows it (" (deleted)" when removed)
  dev_t device = 0;
  ino_t inode = 0;
};
// The path and identity of the running image (read as the caller).
std::optional<ProcessImage> process_image(const PeerProcess& peer);

// The running image opened for reading with the peer's file-system identity.
expected<UniqueFd, int> open_image_as_peer(const PeerProcess& peer);

}  // namespace ostrel::platform
