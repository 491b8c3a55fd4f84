#pragma once

// A peer owner's wake-up: an eventfd that other threads signal when
// something the owner's next round looks at has arrived (an encoded frame,
// a cursor message, a report of the capture helper on the host; an input
// event or a clipboard text of the GUI on the viewer). The owner waits on
// it beside the peer's sockets, so it sleeps to the next instant it knows
// instead of polling. Signals before the wait are kept until the owner
// drains them.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace ostrel::webrtc_transport {

class PeerWake {
 public:
  PeerWake() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~PeerWake() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  PeerWake(const PeerWake&) = delete;
  PeerWake& operator=(const PeerWake&) = delete;

  // -1 when no eventfd could be made (the owner then keeps polling).
  int fd() const { return fd_; }

  // From any thread; never blocks.
  void signal() const {
    if (fd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
    }
  }

  // Clears what was signalled; true when something was.
  bool drain() const {
    std::uint64_t count = 0;
    return fd_ >= 0 && ::read(fd_, &count, sizeof count) == sizeof count && count > 0;
  }

  // The call handed to producers: it keeps the eventfd open for as long as
  // a producer (a reader thread that may outlive the owner) holds it.
  static std::function<void()> caller(std::shared_ptr<const PeerWake> wake) {
    return [wake = std::move(wake)] { wake->signal(); };
  }

 private:
  int fd_;
};

}  // namespace ostrel::webrtc_transport
