#pragma once

// Two ends of an extras channel in memory, for tests and benchmarks of the
// handlers without a peer connection. Each send is encoded, decoded by the
// other end and checked against the sender's role and the features exactly
// as a peer does; a message that fails, or one that finds 512 waiting, makes
// the receiving end report a failure (code 1 or 10) at its next read. The
// sender's buffered amount is what the receiver has not taken yet, limited
// to 262,144 bytes as on a real channel. Safe to use from two threads.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "ostrel/session-extras/channel.hpp"

namespace ostrel::session_extras {

class MemoryExtrasLink {
 public:
  explicit MemoryExtrasLink(ExtrasFeatures features, bool open = true);
  MemoryExtrasLink(const MemoryExtrasLink&) = delete;
  MemoryExtrasLink& operator=(const MemoryExtrasLink&) = delete;

  ExtrasChannel& host() { return host_; }
  ExtrasChannel& viewer() { return viewer_; }

  void set_open(bool open);
  // The connection ends: both ends report it closed, sends fail with kClosed.
  void close();
  // Called for every message written, with its sender.
  void set_tap(std::function<void(ExtrasRole, const ExtrasMessage&)> tap);
  // Bytes written by `sender` that the other end has not taken yet.
  std::size_t buffered(ExtrasRole sender) const;
  // The highest buffered amount seen from `sender`.
  std::size_t peak_buffered(ExtrasRole sender) const;
  // Lowers (or restores) the buffer limit, to model a slow channel.
  void set_buffer_limit(std::size_t bytes);

 private:
  class End final : public ExtrasChannel {
   public:
    End(MemoryExtrasLink& link, ExtrasRole role) : link_(link), role_(role) {}
    bool connection_closed() const override;
    bool channel_open() const override;
    ExtrasFeatures features() const override;
    std::optional<ChannelEvent> next_received() override;
    SendResult send(const ExtrasMessage& message) override;

   private:
    friend class MemoryExtrasLink;
    MemoryExtrasLink& link_;
    ExtrasRole role_;
    std::deque<std::pair<ExtrasMessage, std::size_t>> received_;
    std::size_t received_bytes_ = 0;  // the other side's buffered amount
    std::size_t peak_ = 0;
    std::optional<std::uint8_t> failure_;
  };

  End& other(ExtrasRole role) { return role == ExtrasRole::Host ? viewer_ : host_; }

  mutable std::mutex mutex_;
  ExtrasFeatures features_;
  bool open_;
  bool closed_ = false;
  std::size_t buffer_limit_ = kChannelBufferLimit;
  std::function<void(ExtrasRole, const ExtrasMessage&)> tap_;
  End host_;
  End viewer_;
};

}  // namespace ostrel::session_extras
