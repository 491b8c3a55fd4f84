#pragma once

// Drives stacks with real UDP sockets on loopback, as the peer transport
// will: every transmit goes out of the socket, every datagram and time-out
// goes back into the stack.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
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

  // Sends what the stack has (in batches of up to 64 datagrams), hands
  // events to on_event.
  void flush() {
    std::vector<Transmit> batch;
    while (auto out = stack_->poll_output()) {
      if (auto* e = std::get_if<RtcError>(&*out)) {
        error_ = *e;
        break;
      }
      if (auto* t = std::get_if<Transmit>(&*out)) {
        batch.push_back(std::move(*t));
        if (batch.size() == 64) {
          send_batch(batch);
        }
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
    send_batch(batch);
  }

  // Reads every waiting datagram into the stack; false when there was none.
  bool read() {
    constexpr int kBatch = 64;
    static thread_local std::uint8_t bufs[kBatch][2048];
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    sockaddr_in from[kBatch];
    bool any = false;
    for (int round = 0; round < 8; ++round) {
      for (int i = 0; i < kBatch; ++i) {
        iov[i] = iovec{bufs[i], sizeof bufs[i]};
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
      }
      const int n = ::recvmmsg(fd_, msgs, kBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) {
        break;
      }
      any = true;
      const auto now = std::chrono::steady_clock::now();
      for (int i = 0; i < n; ++i) {
        (void)stack_->handle_datagram(std::span(bufs[i], msgs[i].msg_len),
                                      SocketAddress::from_sockaddr(from[i]), local_, now);
      }
      flush();
      if (n < kBatch) {
        break;
      }
    }
    return any;
  }

  void timers() {
    const auto now = std::chrono::steady_clock::now();
    if (auto t = stack_->next_timeout(); t && *t <= now) {
      stack_->handle_timeout(now);
    }
    flush();
  }

 private:
  void send_batch(std::vector<Transmit>& batch) {
    if (batch.empty()) {
      return;
    }
    std::vector<mmsghdr> msgs(batch.size());
    std::vector<iovec> iov(batch.size());
    std::vector<sockaddr_in> to(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      batch[i].remote.to_sockaddr(to[i]);
      iov[i] = iovec{batch[i].data.data(), batch[i].data.size()};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &to[i];
      msgs[i].msg_hdr.msg_namelen = sizeof to[i];
    }
    std::size_t sent = 0;
    while (sent < batch.size()) {
      const int n =
          ::sendmmsg(fd_, msgs.data() + sent, static_cast<unsigned>(batch.size() - sent), 0);
      if (n <= 0) {
        break;  // dropped, as a full socket buffer would
      }
      sent += static_cast<std::size_t>(n);
    }
    batch.clear();
  }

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
