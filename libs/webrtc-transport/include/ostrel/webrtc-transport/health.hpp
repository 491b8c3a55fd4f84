#pragma once

// The health channel "ostrel-health-v1": a ping each second and its pong,
// each carrying the sender's video frame count, and the monitor that turns
// what arrives into the peer's liveness verdict: a silent link (for 14 s
// no pong and nothing else from the other side: a message on another
// channel or a video unit) is Liveness, a picture that stops advancing for
// 6 s while the other side is alive is MediaStalled.
//
// Message (16 bytes, big-endian): 0x31 0x48, version 1, kind (1 ping, 2 pong),
// sequence (32 bits, not 0), frame count (64 bits, below 2^53).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/webrtc-transport/peer_code.hpp"

namespace ostrel::webrtc_transport {

enum class HealthKind : std::uint8_t { Ping = 1, Pong = 2 };

struct HealthMessage {
  HealthKind kind = HealthKind::Ping;
  std::uint32_t sequence = 0;
  std::uint64_t count = 0;
  friend bool operator==(const HealthMessage&, const HealthMessage&) = default;
};

inline constexpr std::uint64_t kMaxFrameCount = 1ULL << 53;  // counts stay below

std::array<std::uint8_t, 16> encode_health_message(const HealthMessage& message);
// The form of a message: exactly 16 bytes, the magic, version 1, kind 1 or
// 2, a sequence other than 0 and a count below 2^53. The sequence and count
// rules that depend on what came before are the monitor's.
std::optional<HealthMessage> decode_health_message(std::span<const std::uint8_t> bytes);

class HealthMonitor {
 public:
  using Duration = std::chrono::nanoseconds;

  // Every instant set to `now`: the first ping is due at once.
  // media_sender: this side sends the picture (the host); counters_allowed:
  // the peer has a video track (otherwise every count must be 0).
  HealthMonitor(base::MonoTime now, bool media_sender, bool counters_allowed);

  // Moves the monitor to `now` with this side's own frame count.
  PeerCode update(base::MonoTime now, std::uint64_t own_count);
  // One received message (the monitor is updated before and after it).
  PeerCode on_message(base::MonoTime now, std::span<const std::uint8_t> bytes,
                      std::uint64_t own_count);
  // The message due now: the pong of a pending reply, else a ping when none
  // is outstanding and its time has come; nothing otherwise. Resources when
  // the ping sequence would pass 2^32 - 1.
  expected<std::optional<HealthMessage>, PeerCode> due_message(base::MonoTime now,
                                                               std::uint64_t own_count) const;
  // A message the stack accepted for sending.
  void record_send(base::MonoTime now, const HealthMessage& message);
  // Something else came from the other side (a message on another channel,
  // a video unit): the link is not silent, even while a pong is late.
  void heard_other(base::MonoTime now);
  // The liveness part of the peer's check: time backwards, silence, stall.
  PeerCode check(base::MonoTime now) const;
  // The next instant at which the monitor has something to do without a
  // message coming: a pong to send (the last update), the next ping, the
  // silence verdict or the stall verdict, whichever is first.
  base::MonoTime next_due() const;

  // The selected path changed: a pong spanning the change gives no sample.
  void forget_round_trip();
  // The round trip measured on the last pong, once.
  std::optional<Duration> take_round_trip();
  // While suspended (the host's picture is paused) no stall starts and a
  // started one is forgotten.
  void set_stall_suspended(bool suspended);

  std::uint64_t pongs_received() const { return pongs_received_; }
  bool ping_outstanding() const { return ping_outstanding_; }
  bool reply_pending() const { return reply_pending_; }
  // The last pong (the round trips and the transfers' hold go by it).
  base::MonoTime last_heard() const { return last_heard_; }
  // The last pong or anything else from the other side (the silence verdict
  // goes by it).
  base::MonoTime last_sign() const { return std::max(last_heard_, last_other_); }
  base::MonoTime last_alive() const { return last_alive_; }
  std::optional<base::MonoTime> stall_since() const { return stall_since_; }

 private:
  bool stall_test_active(base::MonoTime now) const;

  bool ping_outstanding_ = false;
  std::uint32_t outstanding_sequence_ = 0;
  bool reply_pending_ = false;
  std::uint32_t reply_sequence_ = 0;
  base::MonoTime last_update_;
  base::MonoTime last_heard_;
  base::MonoTime last_other_;
  base::MonoTime last_alive_;
  base::MonoTime next_ping_at_;
  std::optional<base::MonoTime> ping_sent_at_;
  std::optional<Duration> round_trip_;
  std::uint64_t last_sender_count_ = 0;
  std::uint64_t last_receiver_count_ = 0;
  std::uint64_t receiver_reference_ = 0;
  std::optional<base::MonoTime> stall_since_;
  std::uint64_t last_remote_value_ = 0;
  std::uint64_t pongs_received_ = 0;
  std::uint32_t last_ping_sent_ = 0;
  std::uint32_t last_remote_ping_ = 0;
  bool media_sender_ = false;
  bool counters_allowed_ = false;
  bool stall_suspended_ = false;
};

}  // namespace ostrel::webrtc_transport
