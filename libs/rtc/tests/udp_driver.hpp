/*
 * Joins one Stack to one non-blocking socket, with the caller supplying the loop. Input reaches
 * the stack through read() and timers(), and both end in flush(), which polls the stack's output
 * and sends it in batches whose buffers then return to the stack. drive() runs this cycle for
 * several drivers on one thread. The stack is borrowed: it must be attached before flush() or
 * timers() is called and must outlive its use here.
 */
#pragma once

// Drives stacks with real UDP sockets on loopback, as the peer transport
// will: every transmit goes out of the socket, every datagram and time-out
// goes back into the stack.

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "ostrel/rtc/stack.hpp"

namespace ostrel::rtc::testing {

class UdpDriver {
 public:
  explicit UdpDriver(Stack* stack = nullptr) : stack_(stack) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    // 4 MiB each way, so that bursts fit. The FORCE options need the CAP_NET_ADMIN capability; the
    // results are ignored because without it the sockets just keep their default sizes.
    int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
    // The port stays 0, so the kernel picks a free one and getsockname() below tells which.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    local_ = SocketAddress::from_sockaddr(sa);
  }
  ~UdpDriver() { ::close(fd_); }
  // The object owns the descriptor; a copy would close it a second time.
  UdpDriver(const UdpDriver&) = delete;
  UdpDriver& operator=(const UdpDriver&) = delete;

  void attach(Stack* stack) { stack_ = stack; }

  // Carries runs of equal-sized datagrams to one address in one send with
  // UDP segmentation offload, and takes coalesced datagrams in (UDP GRO),
  // as a peer transport on Linux can. False when the kernel has neither.
  bool enable_segmentation() {
    int on = 1;
    if (::setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof on) != 0) {
      return false;
    }
    // Switches both directions: read() goes to read_coalesced() and send_batch() to
    // send_segmented().
    segmentation_ = true;
    return true;
  }
  // Sends of more than one datagram, and reads that held more than one.
  std::uint64_t segmented_sends() const { return segmented_sends_; }
  std::uint64_t coalesced_reads() const { return coalesced_reads_; }
  SocketAddress local() const { return local_; }
  int fd() const { return fd_; }
  Stack& stack() { return *stack_; }
  // The latest error the stack put out; it is not cleared afterwards.
  std::optional<RtcError> error() const { return error_; }

  Candidate host_candidate() const {
    Candidate c;
    c.type = CandidateType::Host;
    c.address = local_;
    c.base = local_;
    return c;
  }

  // Called in the middle of flush(), when earlier datagrams may still wait in its batch; a handler
  // that calls flush() itself would send newer datagrams ahead of them. The event lives only until
  // the handler returns. Without a handler events are dropped.
  std::function<void(Event&)> on_event;

  // Sends what the stack has (in batches of up to 64 datagrams), hands
  // events to on_event.
  void flush() {
    std::vector<Transmit> batch;
    while (auto out = stack_->poll_output()) {
      if (auto* e = std::get_if<RtcError>(&*out)) {
        error_ = *e;
        // Leaves the loop, not the function, so datagrams collected before the error are still
        // sent below.
        break;
      }
      if (auto* t = std::get_if<Transmit>(&*out)) {
        batch.push_back(std::move(*t));
        if (batch.size() == 64) {
          // Leaves the batch empty, so the same vector collects the next 64.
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
    if (segmentation_) {
      return read_coalesced();
    }
    constexpr int kBatch = 64;
    // 128 KiB kept off the call stack and shared by the drivers of a thread. A datagram longer
    // than 2048 bytes would be cut to that size.
    static thread_local std::uint8_t bufs[kBatch][2048];
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    sockaddr_in from[kBatch];
    bool any = false;
    // At most 8 rounds of 64, so 512 datagrams a call: a fast sender cannot keep read() from
    // returning.
    for (int round = 0; round < 8; ++round) {
      for (int i = 0; i < kBatch; ++i) {
        iov[i] = iovec{bufs[i], sizeof bufs[i]};
        // Set up again each round because recvmmsg overwrites the lengths in the headers.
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
      // Replies go out before the next round is read. The buffers are free by now, as the loop
      // above has handed over each datagram.
      flush();
      // A batch that is not full means the socket was empty at that moment.
      if (n < kBatch) {
        break;
      }
    }
    return any;
  }

  // Fires at most one time-out a call, and flushes even when none was due, so output from other
  // calls on the stack goes out too.
  void timers() {
    const auto now = std::chrono::steady_clock::now();
    if (auto t = stack_->next_timeout(); t && *t <= now) {
      stack_->handle_timeout(now);
    }
    flush();
  }

 private:
  // recvmmsg into 64 KiB buffers; a coalesced one is split at the segment
  // size the kernel reports.
  bool read_coalesced() {
    constexpr int kBatch = 16;
    constexpr std::size_t kSize = 65'536;
    // 1 MiB, allocated once per thread. 64 KiB a slot holds the largest UDP payload, so a
    // coalesced read is not cut.
    static thread_local std::vector<std::uint8_t> bufs(kBatch * kSize);
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    sockaddr_in from[kBatch];
    // Aligned because the CMSG macros read cmsghdr structures in place. Each has room for the one
    // int that UDP_GRO delivers.
    alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(int))];
    bool any = false;
    for (int round = 0; round < 8; ++round) {
      for (int i = 0; i < kBatch; ++i) {
        iov[i] = iovec{bufs.data() + i * kSize, kSize};
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        msgs[i].msg_hdr.msg_control = control[i];
        msgs[i].msg_hdr.msg_controllen = sizeof control[i];
      }
      const int n = ::recvmmsg(fd_, msgs, kBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) {
        break;
      }
      any = true;
      const auto now = std::chrono::steady_clock::now();
      for (int i = 0; i < n; ++i) {
        // Without a UDP_GRO control message the read is a single datagram, so the segment is its
        // whole length.
        std::size_t segment = msgs[i].msg_len;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c;
             c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
          if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
            int size = 0;
            std::memcpy(&size, CMSG_DATA(c), sizeof size);
            // A segment of 0 would keep the split loop below from advancing.
            if (size > 0) {
              segment = static_cast<std::size_t>(size);
            }
          }
        }
        const auto source = SocketAddress::from_sockaddr(from[i]);
        const std::uint8_t* p = bufs.data() + i * kSize;
        coalesced_reads_ += segment < msgs[i].msg_len ? 1 : 0;
        // A read of 3000 bytes with a segment of 1200 gives datagrams of 1200, 1200 and 600 bytes.
        for (std::size_t off = 0; off < msgs[i].msg_len; off += segment) {
          const std::size_t len = std::min<std::size_t>(segment, msgs[i].msg_len - off);
          (void)stack_->handle_datagram(std::span(p + off, len), source, local_, now);
        }
      }
      flush();
      if (n < kBatch) {
        break;
      }
    }
    return any;
  }

  // Consecutive datagrams to one address, all of the first one's size but
  // the last (which may be shorter), go in one send with UDP_SEGMENT.
  void send_segmented(std::vector<Transmit>& batch) {
    constexpr std::size_t kMaxSegments = 64;
    // Stays below the 65,507 bytes that one IPv4 UDP payload can hold, since the kernel takes the
    // whole run as one payload before cutting it.
    constexpr std::size_t kMaxBytes = 60'000;
    std::vector<mmsghdr> msgs;
    // Sized once up front: the message headers keep pointers into these three vectors, which a
    // reallocation would leave dangling.
    std::vector<iovec> iov(batch.size());
    std::vector<sockaddr_in> to(batch.size());
    std::vector<std::array<char, CMSG_SPACE(sizeof(std::uint16_t))>> control(batch.size());
    msgs.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size();) {
      const std::size_t size = batch[i].data.size();
      std::size_t j = i + 1;
      std::size_t bytes = size;
      // Sizes 1200, 1200, 500, 1200 to one address make a run of three, then a run of one: the
      // last condition ends a run after its first shorter datagram, because the kernel cuts at a
      // fixed size and only the tail may differ. A larger datagram also starts a new run.
      while (j < batch.size() && j - i < kMaxSegments && batch[j].remote == batch[i].remote &&
             batch[j].data.size() <= size && bytes + batch[j].data.size() <= kMaxBytes &&
             batch[j - 1].data.size() == size) {
        bytes += batch[j].data.size();
        ++j;
      }
      for (std::size_t k = i; k < j; ++k) {
        iov[k] = iovec{batch[k].data.data(), batch[k].data.size()};
      }
      batch[i].remote.to_sockaddr(to[i]);
      mmsghdr m{};
      m.msg_hdr.msg_iov = &iov[i];
      m.msg_hdr.msg_iovlen = j - i;
      m.msg_hdr.msg_name = &to[i];
      m.msg_hdr.msg_namelen = sizeof to[i];
      // A lone datagram goes out as a plain send, with no control message and uncounted.
      if (j - i > 1) {
        ++segmented_sends_;
        m.msg_hdr.msg_control = control[i].data();
        m.msg_hdr.msg_controllen = control[i].size();
        cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        // Fits 16 bits, because a run of two or more holds at most kMaxBytes in all.
        const auto gso = static_cast<std::uint16_t>(size);
        std::memcpy(CMSG_DATA(c), &gso, sizeof gso);
      }
      msgs.push_back(m);
      i = j;
    }
    std::size_t sent = 0;
    // sendmmsg may take fewer messages than offered, so the loop goes on from the first one not
    // taken.
    while (sent < msgs.size()) {
      const int n =
          ::sendmmsg(fd_, msgs.data() + sent, static_cast<unsigned>(msgs.size() - sent), 0);
      if (n <= 0) {
        break;  // dropped, as a full socket buffer would
      }
      sent += static_cast<std::size_t>(n);
    }
    recycle(batch);
  }

  // Must come after the send, as the iovecs point into these buffers. Dropped datagrams give
  // theirs back as well.
  void recycle(std::vector<Transmit>& batch) {
    for (auto& t : batch) {
      stack_->recycle(std::move(t.data));
    }
    batch.clear();
  }

  // The batch is empty on return by every path, which flush() relies on to reuse it.
  void send_batch(std::vector<Transmit>& batch) {
    if (batch.empty()) {
      return;
    }
    if (segmentation_) {
      send_segmented(batch);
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
    recycle(batch);
  }

  Stack* stack_;
  int fd_ = -1;
  bool segmentation_ = false;
  std::uint64_t segmented_sends_ = 0;
  std::uint64_t coalesced_reads_ = 0;
  SocketAddress local_;
  std::optional<RtcError> error_;
};

// One round over several drivers: wait (at most `max_wait`, at most until
// the earliest time-out) for input, then read, fire due timers and flush.
inline void drive(std::initializer_list<UdpDriver*> drivers, std::chrono::microseconds max_wait) {
  std::vector<pollfd> fds;
  // Kept in microseconds and rounded up to milliseconds for poll(): 250 becomes 1 ms and 1001
  // becomes 2 ms. Rounding down would turn the last fraction into 0 and make the caller spin until
  // the timer is due.
  auto wait = max_wait;
  const auto now = std::chrono::steady_clock::now();
  for (UdpDriver* d : drivers) {
    // Flushed before next_timeout() is asked, so nothing waits unsent during the poll and the
    // time-out reflects the polled output.
    d->flush();
    fds.push_back(pollfd{d->fd(), POLLIN, 0});
    if (auto t = d->stack().next_timeout()) {
      // An overdue timer gives a negative difference, raised to 0 here because poll() takes a
      // negative time-out as no limit.
      wait =
          std::min(wait, std::max(std::chrono::microseconds(0),
                                  std::chrono::duration_cast<std::chrono::microseconds>(*t - now)));
    }
  }
  ::poll(fds.data(), fds.size(), static_cast<int>((wait.count() + 999) / 1000));
  // Each driver is served whatever poll() reported: timers may be due without input, and read()
  // does not block on an empty socket.
  for (UdpDriver* d : drivers) {
    d->read();
    d->timers();
  }
}

}  // namespace ostrel::rtc::testing
