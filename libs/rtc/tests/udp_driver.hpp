#pragma once

// Drives stacks with real UDP sockets on loopback, as the peer transport
// will: every transmit goes out of the socket, every datagram and time-out
// goes back into the stack.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "ostrel/rtc/stack.hpp"

namespace ostrel::rtc::testing {

class UdpDriver {
 public:
  explicit UdpDriver(Stack* stack = nullptr) : stack_(stack) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    local_ = SocketAddress::from_sockaddr(sa);
  }
  ~UdpDriver() { ::close(fd_); }
  UdpDriver(const UdpDriver&) = delete;
  UdpDriver& operator=(const UdpDriver&) = delete;

  void attach(Stack* stack) { stack_ = stack; }
  SocketAddress local() const { return local_; }
  int fd() const { return fd_; }
  Stack& stack() { return *stack_; }
  std::optional<RtcError> error() const { return error_; }

  Candidate host_candidate() const {
    Candidate c;
    c.type = CandidateType::Host;
    c.address = local_;
    c.base = local_;
    return c;
  }

  std::function<void(Event&)> on_event;

  // Sends what the stack has, hands events to on_event.
  void flush() {
    while (auto out = stack_->poll_output()) {
      if (auto* e = std::get_if<RtcError>(&*out)) {
        error_ = *e;
        return;
      }
      if (auto* t = std::get_if<Transmit>(&*out)) {
        sockaddr_in to{};
        t->remote.to_sockaddr(to);
        ::sendto(fd_, t->data.data(), t->data.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
        continue;
      }
      if (auto* ev = std::get_if<Event>(&*out)) {
        if (on_event) {
          on_event(*ev);
        }
        continue;
      }
      break;
    }
  }

  // Reads every waiting datagram into the stack.
  void read() {
    std::uint8_t buf[2048];
    for (int i = 0; i < 256; ++i) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) {
        return;
      }
      (void)stack_->handle_datagram(std::span(buf, static_cast<std::size_t>(n)),
                                    SocketAddress::from_sockaddr(from), local_,
                                    std::chrono::steady_clock::now());
      flush();
    }
  }

  void timers() {
    const auto now = std::chrono::steady_clock::now();
    if (auto t = stack_->next_timeout(); t && *t <= now) {
      stack_->handle_timeout(now);
    }
    flush();
  }

 private:
  Stack* stack_;
  int fd_ = -1;
  SocketAddress local_;
  std::optional<RtcError> error_;
};

// One round over several drivers: wait (at most `max_wait`, at most until
// the earliest time-out) for input, then read, fire due timers and flush.
inline void drive(std::initializer_list<UdpDriver*> drivers, std::chrono::microseconds max_wait) {
  std::vector<pollfd> fds;
  auto wait = max_wait;
  const auto now = std::chrono::steady_clock::now();
  for (UdpDriver* d : drivers) {
    d->flush();
    fds.push_back(pollfd{d->fd(), POLLIN, 0});
    if (auto t = d->stack().next_timeout()) {
      wait =
          std::min(wait, std::max(std::chrono::microseconds(0),
                                  std::chrono::duration_cast<std::chrono::microseconds>(*t - now)));
    }
  }
  ::poll(fds.data(), fds.size(), static_cast<int>((wait.count() + 999) / 1000));
  for (UdpDriver* d : drivers) {
    d->read();
    d->timers();
  }
}

}  // namespace ostrel::rtc::testing
