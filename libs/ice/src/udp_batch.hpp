#pragma once

// The fast path of the peer's UDP socket on Linux: datagrams go out in
// sendmmsg batches, a run of equal-sized datagrams to one address as one
// message with UDP segmentation offload (UDP_SEGMENT); datagrams come in
// with recvmmsg, coalesced by the kernel (UDP_GRO) and split here at the
// segment size it reports. Without the socket options the same calls carry
// one datagram per message.

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/rtc/address.hpp"

namespace ostrel::ice {

using Recycler = std::function<void(std::vector<std::uint8_t>&&)>;

class UdpBatch {
 public:
  // Datagrams queued before a flush is forced.
  static constexpr std::size_t kMaxQueued = 64;
  // One run of segments: at most this many, and this many bytes.
  static constexpr std::size_t kMaxSegments = 64;
  static constexpr std::size_t kMaxRunBytes = 60'000;
  static constexpr std::size_t kReceiveMessages = 8;
  static constexpr std::size_t kReceiveBuffer = 65'536;

  // Turns coalesced receive on for the socket when the kernel has it.
  explicit UdpBatch(int fd);

  bool offload() const { return offload_; }

  // --- receiving ---
  struct Datagram {
    std::span<const std::uint8_t> data;
    sockaddr_in from{};
  };
  // The next datagram (valid until the buffers are read again: after every
  // datagram of this batch was taken), none when the socket has nothing, or
  // the errno of a failed receive.
  expected<std::optional<Datagram>, int> next();
  // Datagrams of the last read wait to be taken.
  bool has_buffered() const { return message_ < count_; }

  // --- sending ---
  void queue(const rtc::SocketAddress& to, std::vector<std::uint8_t>&& data);
  std::size_t queued() const { return pending_.size(); }
  // Sends what is queued. A socket buffer that takes no more drops the rest
  // (as a full buffer would). False on another failure, or a datagram the
  // kernel took only in part. Every buffer goes to the recycler afterwards.
  bool flush(const Recycler& recycle);

  // Datagrams sent in messages of more than one, and reads that held more than one.
  std::uint64_t segmented_sends() const { return segmented_sends_; }
  std::uint64_t coalesced_reads() const { return coalesced_reads_; }

 private:
  struct Pending {
    rtc::SocketAddress to;
    std::vector<std::uint8_t> data;
  };
  struct Received {
    std::size_t length = 0;
    std::size_t segment = 0;
    sockaddr_in from{};
  };
  expected<bool, int> read();

  int fd_;
  bool offload_ = false;
  bool segment_send_ = false;

  std::vector<std::uint8_t> buffers_;  // kReceiveMessages * kReceiveBuffer, made on first read
  std::array<Received, kReceiveMessages> received_{};
  std::size_t count_ = 0;    // messages of the last read
  std::size_t message_ = 0;  // the message being taken
  std::size_t offset_ = 0;   // within it

  std::vector<Pending> pending_;
  std::uint64_t segmented_sends_ = 0;
  std::uint64_t coalesced_reads_ = 0;
};

}  // namespace ostrel::ice
