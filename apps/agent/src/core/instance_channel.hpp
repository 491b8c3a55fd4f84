#pragma once

// One desktop program per user: a lock file held for the program's life
// (the instance "mutex") and a Unix socket beside it on which a second
// start asks the running one to come forward (the "show" request) and
// waits for its answer ("shown"). Both live in an owner-only folder
// "ostrel" under $XDG_RUNTIME_DIR (else /tmp/ostrel-<uid>).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::agent {

// The running instance's guard: the locked file and the listening socket.
class InstanceChannel {
 public:
  InstanceChannel() = default;
  InstanceChannel(int lock_fd, int listen_fd, std::filesystem::path socket)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_(std::move(socket)) {}
  InstanceChannel(InstanceChannel&& o) noexcept;
  InstanceChannel& operator=(InstanceChannel&& o) noexcept;
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;
  // Closes the socket (removing its name) and releases the lock.
  ~InstanceChannel();

  int listen_fd() const { return listen_fd_; }
  bool held() const { return lock_fd_ >= 0; }

 private:
  void close_all();
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_;
};

struct InstanceStart {
  enum class Kind : std::uint8_t {
    Primary,   // this start runs; `channel` holds the guard
    Shown,     // the running instance answered that it came forward
    NoAnswer,  // the running instance did not answer in time
    Running,   // another instance runs and was not asked (background start)
    Failed,    // no guard could be made; the program runs without one
  };
  Kind kind = Kind::Failed;
  std::optional<InstanceChannel> channel;
};

// How long a second start waits for the running instance's answer.
inline constexpr std::chrono::milliseconds kDesktopInstanceWait{30000};

// kDesktopInstanceWait, or the milliseconds in OSTREL_INSTANCE_WAIT_MS
// (1 to 600000) that tests set to make the wait short.
std::chrono::milliseconds desktop_instance_wait();

// The text of the box that a second start shows when the running instance
// does not answer (NoAnswer), with the caption "ostrel".
inline constexpr std::string_view kInstanceNotRespondingText =
    "ostrel zaten çalışıyor ama yanıt vermiyor. Sistem izleyicisinde ostrel'i sonlandırıp "
    "uygulamayı yeniden açın.";

// Shows that box, translated into the interface language in force (set it
// from the settings first), and returns when it is closed.
void show_instance_not_responding();

// The folder of the guard: "$XDG_RUNTIME_DIR/ostrel", else "/tmp/ostrel-<uid>".
std::filesystem::path instance_folder();

// Takes the guard, or (signal_existing) asks the running instance to come
// forward and waits up to `wait` for its answer; an instance that ends
// meanwhile hands the guard over. The lock is the kernel's (flock), so a
// holder that died, however it ended, has released it: the next start is
// Primary (the abandoned case) and replaces the socket name it left. The folder is made owner-only;
// one that belongs to another user or is open to others gives Failed.
InstanceStart acquire_desktop_instance(bool signal_existing, std::chrono::milliseconds wait,
                                       const std::optional<std::filesystem::path>& folder = {});

}  // namespace ostrel::agent
