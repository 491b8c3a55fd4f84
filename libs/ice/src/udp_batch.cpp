/*
 * Moves UDP datagrams in batches over a socket that the caller opened and keeps. On the way in,
 * next() hands out pieces of the last read and reads again only when all are taken, so its spans
 * point into a shared buffer that the next read overwrites. On the way out, queue() only collects,
 * and flush() packs runs of datagrams to one address into single messages, sends them and empties
 * the queue whatever the outcome. The constructor probes both kernel offloads, and a refused
 * segmented send turns segmentation off for the rest of the object's life.
 */
#include "udp_batch.hpp"

#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "send_errors.hpp"

namespace ostrel::ice {

namespace {

// Shared by both directions: for a read these mean "nothing now", for a send that the rest of the
// queue is dropped.
bool would_block(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ENOBUFS;
}

// The kernel refused a segmented send: the route's device or its checksum
// offload cannot take it.
bool segmentation_refused(int err) {
  return err == EIO || err == EINVAL || err == EOPNOTSUPP || err == ENOPROTOOPT;
}

}  // namespace

UdpBatch::UdpBatch(int fd) : fd_(fd) {
  const int on = 1;
  // A refusal is no error: offload_ stays false and each message is then one datagram.
  offload_ = ::setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
  // A segment size of 0 sets no default: this only asks whether the kernel
  // knows the option.
  const int none = 0;
  segment_send_ = ::setsockopt(fd_, SOL_UDP, UDP_SEGMENT, &none, sizeof none) == 0;
  pending_.reserve(kMaxQueued);
}

expected<bool, int> UdpBatch::read() {
  if (buffers_.empty()) {
    // 8 slots of 65,536 bytes, 512 KiB in all. The vector is not resized again, so spans handed
    // out keep pointing at valid storage.
    buffers_.resize(kReceiveMessages * kReceiveBuffer);
  }
  std::array<mmsghdr, kReceiveMessages> msgs{};
  std::array<iovec, kReceiveMessages> iov{};
  std::array<sockaddr_in, kReceiveMessages> from{};
  alignas(cmsghdr) std::array<std::array<char, CMSG_SPACE(sizeof(int))>, kReceiveMessages>
      control{};
  for (std::size_t i = 0; i < kReceiveMessages; ++i) {
    iov[i] = iovec{buffers_.data() + i * kReceiveBuffer, kReceiveBuffer};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = &from[i];
    msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    if (offload_) {
      msgs[i].msg_hdr.msg_control = control[i].data();
      msgs[i].msg_hdr.msg_controllen = control[i].size();
    }
  }
  // MSG_DONTWAIT keeps this from blocking even on a blocking socket.
  const int n = ::recvmmsg(fd_, msgs.data(), kReceiveMessages, MSG_DONTWAIT, nullptr);
  if (n < 0) {
    if (would_block(errno)) {
      return false;
    }
    return make_unexpected(errno);
  }
  for (int i = 0; i < n; ++i) {
    Received& r = received_[static_cast<std::size_t>(i)];
    const mmsghdr& m = msgs[static_cast<std::size_t>(i)];
    r.length = m.msg_len;
    r.segment = m.msg_len;
    r.from = from[static_cast<std::size_t>(i)];
    if (m.msg_hdr.msg_namelen != sizeof(sockaddr_in)) {
      r.from.sin_family = AF_UNSPEC;  // dropped by the caller
    }
    if ((m.msg_hdr.msg_flags & MSG_TRUNC) != 0) {
      r.length = r.segment = kReceiveBuffer;  // larger than any datagram taken
    }
    for (const cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr); c;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&m.msg_hdr), const_cast<cmsghdr*>(c))) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
        int size = 0;
        // Copied because CMSG_DATA is not guaranteed to be aligned for an int.
        std::memcpy(&size, CMSG_DATA(c), sizeof size);
        if (size > 0 && static_cast<std::size_t>(size) < r.length) {
          r.segment = static_cast<std::size_t>(size);
          ++coalesced_reads_;
        }
      }
    }
  }
  count_ = static_cast<std::size_t>(n);
  message_ = 0;
  offset_ = 0;
  return n > 0;
}

expected<std::optional<UdpBatch::Datagram>, int> UdpBatch::next() {
  if (message_ >= count_) {
    auto got = read();
    if (!got) {
      return make_unexpected(got.error());
    }
    if (!*got) {
      return std::optional<Datagram>();
    }
  }
  const Received& r = received_[message_];
  const std::uint8_t* base = buffers_.data() + message_ * kReceiveBuffer;
  // A message of 3000 bytes with segment 1200 comes out as 1200, 1200 and 600; only the last piece
  // may be shorter.
  const std::size_t length = std::min(r.segment, r.length - offset_);
  Datagram d{std::span<const std::uint8_t>(base + offset_, length), r.from};
  offset_ += length;
  // Also true at once for an empty datagram, which is returned as an empty span and then left
  // behind.
  if (offset_ >= r.length) {
    ++message_;
    offset_ = 0;
  }
  return std::optional<Datagram>(d);
}

void UdpBatch::queue(const rtc::SocketAddress& to, std::vector<std::uint8_t>&& data) {
  pending_.push_back(Pending{to, std::move(data)});
}

bool UdpBatch::flush(const Recycler& recycle) {
  bool ok = true;
  std::size_t i = 0;
  std::array<mmsghdr, kMaxQueued> msgs{};
  std::array<iovec, kMaxQueued> iov{};
  std::array<sockaddr_in, kMaxQueued> to{};
  alignas(cmsghdr) std::array<std::array<char, CMSG_SPACE(sizeof(std::uint16_t))>, kMaxQueued>
      control{};
  struct Group {
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t bytes = 0;
  };
  std::array<Group, kMaxQueued> groups{};
  while (ok && i < pending_.size()) {
    // Messages for up to kMaxQueued datagrams from i on.
    const std::size_t base = i;
    std::size_t n = 0;
    std::size_t j = i;
    while (j < pending_.size() && j - base < kMaxQueued) {
      const std::size_t size = pending_[j].data.size();
      std::size_t k = j + 1;
      std::size_t bytes = size;
      if (segment_send_ && size > 0) {
        // The kernel cuts a message at one fixed size, so only the last datagram of a run may be
        // shorter. Sizes 1200, 1200, 700, 1200 give a run of three and start a new one at the
        // fourth. At 1200 bytes the limit of 60,000 ends a run after 50 datagrams, before
        // kMaxSegments does.
        while (k < pending_.size() && k - base < kMaxQueued && k - j < kMaxSegments &&
               pending_[k].to == pending_[j].to && pending_[k].data.size() <= size &&
               !pending_[k].data.empty() && pending_[k - 1].data.size() == size &&
               bytes + pending_[k].data.size() <= kMaxRunBytes) {
          bytes += pending_[k].data.size();
          ++k;
        }
      }
      for (std::size_t d = j; d < k; ++d) {
        iov[d - base] = iovec{pending_[d].data.data(), pending_[d].data.size()};
      }
      pending_[j].to.to_sockaddr(to[n]);
      mmsghdr& m = msgs[n];
      m = mmsghdr{};
      // The runs share one iovec array, each using its own stretch, counted from the start of this
      // round.
      m.msg_hdr.msg_iov = &iov[j - base];
      m.msg_hdr.msg_iovlen = k - j;
      m.msg_hdr.msg_name = &to[n];
      m.msg_hdr.msg_namelen = sizeof to[n];
      if (k - j > 1) {
        m.msg_hdr.msg_control = control[n].data();
        m.msg_hdr.msg_controllen = control[n].size();
        cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        // Fits 16 bits, because a run of two or more is held to kMaxRunBytes.
        const auto gso = static_cast<std::uint16_t>(size);
        std::memcpy(CMSG_DATA(c), &gso, sizeof gso);
      }
      groups[n] = Group{j, k - j, bytes};
      ++n;
      j = k;
    }
    std::size_t sent = 0;
    while (sent < n) {
      // sendmmsg may stop partway and return the number sent; its error appears only when the
      // first message fails. The loop therefore calls again from `sent` to go on or to learn the
      // reason.
      const int r = ::sendmmsg(fd_, msgs.data() + sent, static_cast<unsigned>(n - sent), 0);
      if (r < 0) {
        const int e = errno;
        if (would_block(e) || datagram_lost(e)) {
          // The rest is dropped, as a full buffer or a lost route drops it.
          j = pending_.size();
          break;
        }
        if (segment_send_ && groups[sent].count > 1 && segmentation_refused(e)) {
          segment_send_ = false;  // from here on one datagram per message
          // The next round starts at the first datagram not yet sent, so nothing goes out twice.
          // With segment_send_ now false, groups hold one datagram and this branch cannot repeat.
          j = groups[sent].first;
          break;
        }
        ok = false;
        break;
      }
      for (int m = 0; m < r; ++m) {
        const std::size_t g = sent + static_cast<std::size_t>(m);
        if (msgs[g].msg_len != groups[g].bytes) {
          ok = false;
        }
        if (groups[g].count > 1) {
          ++segmented_sends_;
        }
      }
      sent += static_cast<std::size_t>(r);
    }
    i = j;
  }
  if (recycle) {
    // Runs after failures and drops as well, so no buffer is lost to the pool.
    for (Pending& p : pending_) {
      recycle(std::move(p.data));
    }
  }
  pending_.clear();
  return ok;
}

}  // namespace ostrel::ice
