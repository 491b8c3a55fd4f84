#pragma once

// The seam between a transfer session and the peer connection that carries
// it. A connection offers its two version 2 channels, "ostrel-xfer-ctl-v2"
// (control frames of at most 8,192 bytes) and "ostrel-xfer-data-v2" (data
// frames of at most 65,536 bytes), as a TransferChannels: what arrived on
// each, a send for each, and the data channel's send budget (a quarter of a
// second of the measured drain, so little waits in the channel's buffer).
// drive_transfer_session is the one pass of the connection's driver thread
// that joins them to the session; the driver comes back after 0.5 ms while
// the session has output pending, else after a few milliseconds.
//
// MemoryTransferLink joins two sessions back to back in memory, for tests
// and benchmarks without a peer connection.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <variant>

#include "ostrel/file-protocol/wire.hpp"
#include "ostrel/file-transfer/session.hpp"

namespace ostrel::file_transfer {

// The peer's one-byte result codes the pass produces or passes on.
namespace transfer_code {
inline constexpr std::uint8_t kBinding = 1;     // a message broke the protocol
inline constexpr std::uint8_t kHandshake = 2;   // the stack refused a write
inline constexpr std::uint8_t kClosed = 5;      // the channel or connection is gone
inline constexpr std::uint8_t kResources = 10;  // a receive queue was full
inline constexpr std::uint8_t kOk = 13;         // go on
}  // namespace transfer_code

// A failure the transport queued for a channel (a full receive queue); the
// pass ends the connection with its code when it reaches it.
struct TransferChannelFailure {
  std::uint8_t code = transfer_code::kResources;
};
using TransferChannelEvent = std::variant<file_protocol::Bytes, TransferChannelFailure>;

struct TransferSend {
  enum Status : std::uint8_t {
    Written,  // on the wire
    NotYet,   // not open yet or the buffer is full: try later
    Failed,   // the connection ends with `code`
  };
  Status status = Written;
  std::uint8_t code = transfer_code::kOk;
};

enum class TransferBudget : std::uint8_t { Allowed, NotNow, Closed };

class TransferChannels {
 public:
  virtual ~TransferChannels() = default;
  virtual bool connection_closed() const = 0;
  // Both transfer channels are open.
  virtual bool channels_open() const = 0;
  virtual std::optional<TransferChannelEvent> next_control() = 0;
  virtual std::optional<TransferChannelEvent> next_data() = 0;
  virtual TransferSend send_control(std::span<const std::uint8_t> frame) = 0;
  // Whether `bytes` more may be written to the data channel now.
  virtual TransferBudget data_budget(std::size_t bytes) = 0;
  virtual TransferSend send_data(std::span<const std::uint8_t> frame) = 0;
};

// Received messages handled per channel in one pass.
inline constexpr std::size_t kTransferDrainPerPass = 256;

// One pass: nothing while the connection is closed or the channels are not
// open (kClosed for a closed connection); up to 256 control messages and
// 256 data frames into the session (a refused one ends the pass with
// kBinding, a queued failure with its code); the session's poll; then
// control frames while the channel takes them and data frames while the
// budget allows. Returns kOk to go on, else the code that ends the
// connection.
std::uint8_t drive_transfer_session(TransferSession& session, TransferChannels& channels);

// Two ends of the transfer channels in memory. The receiving queues have the
// peer's limits (1,024 control messages, 25,165,824 bytes of data frames);
// the data budget allows a send while what the other end has not taken yet
// plus the frame stays within `window` bytes. Safe to use from two threads.
class MemoryTransferLink {
 public:
  explicit MemoryTransferLink(std::size_t window = 4194304);
  MemoryTransferLink(const MemoryTransferLink&) = delete;
  MemoryTransferLink& operator=(const MemoryTransferLink&) = delete;

  TransferChannels& host() { return host_; }
  TransferChannels& viewer() { return viewer_; }

  void close();
  void set_open(bool open);
  // Holds (or lets through) what the host or the viewer sends: held frames
  // wait in order and count as buffered.
  void hold(bool host_side, bool held);
  // Bytes of data frames sent by each side so far.
  std::uint64_t data_bytes_sent(bool host_side) const;
  // Frames of either kind sent by both sides so far.
  std::uint64_t frames_sent() const;
  // Called with each frame a side sends (control or not), before it is queued.
  void set_tap(
      std::function<void(bool host_side, bool control, std::span<const std::uint8_t>)> tap);

 private:
  struct Queue {
    std::deque<file_protocol::Bytes> control;
    std::deque<file_protocol::Bytes> data;
    std::size_t data_bytes = 0;
    std::optional<std::uint8_t> failure;
    bool held = false;
    std::uint64_t sent = 0;
  };
  class End final : public TransferChannels {
   public:
    End(MemoryTransferLink& link, bool host_side) : link_(link), host_side_(host_side) {}
    bool connection_closed() const override;
    bool channels_open() const override;
    std::optional<TransferChannelEvent> next_control() override;
    std::optional<TransferChannelEvent> next_data() override;
    TransferSend send_control(std::span<const std::uint8_t> frame) override;
    TransferBudget data_budget(std::size_t bytes) override;
    TransferSend send_data(std::span<const std::uint8_t> frame) override;

   private:
    MemoryTransferLink& link_;
    bool host_side_;
  };
  // What `host_side` receives.
  Queue& inbox(bool host_side) { return host_side ? to_host_ : to_viewer_; }

  mutable std::mutex mutex_;
  std::size_t window_;
  bool closed_ = false;
  bool open_ = true;
  std::uint64_t frames_ = 0;
  Queue to_host_;
  Queue to_viewer_;
  std::function<void(bool, bool, std::span<const std::uint8_t>)> tap_;
  End host_;
  End viewer_;
};

}  // namespace ostrel::file_transfer
