/*
 * Gives tests throwaway filesystems to write on: a tmpfs with a set size, or a FAT16 image served
 * by a fusefat child process. Both make functions enter a private mount namespace first, then
 * create a temporary folder that holds the mount point, then mount. Once folder_ is set, the
 * object's destructor owns the cleanup, so a later failure only fills *why and returns nullopt. A
 * moved-from object has an empty folder_, which turns its destructor into a no-op.
 */
#include "ostrel/testing/mounts.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A new empty folder under the system's temporary folder.
std::optional<fs::path> fresh_folder(std::string_view prefix) {
  std::random_device rd;
  // create_directory returns false without an error when the folder already exists, so only a
  // folder made by this very call is returned. Each try draws a new random number.
  for (int i = 0; i < 16; ++i) {
    const fs::path p =
        fs::temp_directory_path() /
        (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      return p;
    }
  }
  return std::nullopt;
}

// An empty type matches any filesystem. The number of optional fields varies, so the type is found
// as the first word after a lone "-": in "36 25 0:45 / /tmp/x/disk rw shared:1 - tmpfs tmpfs rw"
// the loop skips "rw" and "shared:1" and then reads "tmpfs".
bool mounted_at(const fs::path& point, std::string_view type) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devices, root, mp, word, fstype;
    if (!(fields >> id >> parent >> devices >> root >> mp)) {
      continue;
    }
    while (fields >> word && word != "-") {
    }
    fields >> fstype;
    if (mp == point.string() && (type.empty() || fstype == type)) {
      return true;
    }
  }
  return false;
}

bool program_exists(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";
  std::istringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// Runs a program to its end; its exit status, or -1.
int run(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program that could not be executed shows as 127, and one ended by a signal as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Tries once per process and then repeats the first outcome, an empty string meaning success.
// Making / private matters as much as the unshare: a new namespace inherits shared propagation, so
// without it the test mounts could spread back to the system's own namespace.
std::string enter_private_mount_namespace() {
  static std::mutex mutex;
  static bool entered = false;
  static std::string failure;
  std::lock_guard lock(mutex);
  if (entered) {
    return failure;
  }
  entered = true;
  if (::geteuid() != 0) {
    failure = "mounting needs root (CI runs the tests as root)";
  } else if (::unshare(CLONE_NEWNS) != 0) {
    failure = errno_text("unshare(CLONE_NEWNS)");
  } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    failure = errno_text("making / private");
  }
  return failure;
}

std::optional<TmpfsMount> TmpfsMount::make(std::string_view size, std::string* why) {
  if (std::string e = enter_private_mount_namespace(); !e.empty()) {
    *why = e;
    return std::nullopt;
  }
  auto folder = fresh_folder("ostrel-tmpfs");
  if (!folder) {
    *why = "no temporary folder";
    return std::nullopt;
  }
  // m owns the folder from here on, so it is filled in before anything that can fail.
  TmpfsMount m;
  m.folder_ = *folder;
  m.point_ = *folder / "disk";
  std::error_code ec;
  fs::create_directory(m.point_, ec);
  const std::string options = "size=" + std::string(size) + ",mode=0755";
  if (::mount("tmpfs", m.point_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    *why = errno_text("mount -t tmpfs");
    return std::nullopt;  // the destructor removes the folder
  }
  // The move empties m.folder_; otherwise m's destructor would unmount and delete what the caller
  // is about to get.
  return std::optional<TmpfsMount>(std::move(m));
}

TmpfsMount::TmpfsMount(TmpfsMount&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), point_(std::exchange(other.point_, {})) {}

TmpfsMount::~TmpfsMount() {
  if (folder_.empty()) {
    return;
  }
  // make may have failed before the mount, so this asks the kernel. Unmounting comes first because
  // a mount point cannot be removed while in use; MNT_DETACH works even with files still open on
  // it.
  if (mounted_at(point_, "tmpfs")) {
    ::umount2(point_.c_str(), MNT_DETACH);
  }
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::optional<FatImageMount> FatImageMount::make(std::size_t megabytes, std::string* why) {
  if (std::string e = enter_private_mount_namespace(); !e.empty()) {
    *why = e;
    return std::nullopt;
  }
  if (!program_exists("fusefat") || !program_exists("mkfs.fat")) {
    *why = "fusefat or mkfs.fat is missing (tools/setup installs tools/packages-test.txt)";
    return std::nullopt;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    *why = errno_text("/dev/fuse");
    return std::nullopt;
  }
  auto folder = fresh_folder("ostrel-fat");
  if (!folder) {
    *why = "no temporary folder";
    return std::nullopt;
  }
  FatImageMount m;
  m.folder_ = *folder;
  m.point_ = *folder / "disk";
  const fs::path image = *folder / "fat.img";
  std::error_code ec;
  fs::create_directory(m.point_, ec);
  {
    // resize_file needs an existing file, so an empty one is made first. Growing it writes no
    // data: 8 megabytes gives a length of 8388608 bytes.
    std::ofstream out(image, std::ios::binary);
    out.close();
    fs::resize_file(image, megabytes * 1024 * 1024, ec);
  }
  if (ec || run({"mkfs.fat", "-F", "16", image.string()}) != 0) {
    *why = "mkfs.fat failed";
    return std::nullopt;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    *why = errno_text("fork");
    return std::nullopt;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If it died earlier, the parent
    // pid has already changed and the child must end by itself.
    if (::getppid() != parent) {
      ::_exit(1);
    }
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    const std::string img = image.string();
    const std::string point = m.point_.string();
    // With -f fusefat stays in the foreground, so the pid from fork remains the one to wait for
    // and kill.
    const char* args[] = {"fusefat", "-f", "-o", "rw+", img.c_str(), point.c_str(), nullptr};
    ::execvp(args[0], const_cast<char* const*>(args));
    ::_exit(127);
  }
  m.helper_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!mounted_at(m.point_, "fuse.fusefat")) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // waitpid has already reaped the child, so its pid may be reused; -1 keeps the destructor
      // from waiting for it or killing it.
      m.helper_ = -1;
      *why = "fusefat ended before it mounted the image";
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      *why = "fusefat did not mount the image within 20 s";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::optional<FatImageMount>(std::move(m));
}

FatImageMount::FatImageMount(FatImageMount&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      point_(std::exchange(other.point_, {})),
      helper_(std::exchange(other.helper_, -1)) {}

// The order matters: unmounting lets fusefat finish and exit, the wait gives it up to 5 s before
// SIGKILL, and only then is the folder with the image deleted. After a timeout in make nothing is
// mounted, yet the helper is still reaped here.
FatImageMount::~FatImageMount() {
  if (folder_.empty()) {
    return;
  }
  if (mounted_at(point_, "")) {
    if (::umount2(point_.c_str(), 0) != 0) {
      ::umount2(point_.c_str(), MNT_DETACH);
    }
  }
  if (helper_ > 0) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(helper_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(helper_, SIGKILL);
        ::waitpid(helper_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

}  // namespace ostrel::testing
