#include "ostrel/webrtc-transport/health.hpp"

#include <algorithm>
#include <limits>

namespace ostrel::webrtc_transport {

using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kMagic0 = 0x31;
constexpr std::uint8_t kMagic1 = 0x48;
constexpr std::uint8_t kVersion = 0x01;
constexpr std::uint32_t kMaxSequence = std::numeric_limits<std::uint32_t>::max();

// More than 13 whole seconds: 14 s or more.
bool silent_too_long(base::MonoTime now, base::MonoTime last_heard) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - last_heard).count() > 13;
}

}  // namespace

std::array<std::uint8_t, 16> encode_health_message(const HealthMessage& m) {
  std::array<std::uint8_t, 16> out{};
  out[0] = kMagic0;
  out[1] = kMagic1;
  out[2] = kVersion;
  out[3] = static_cast<std::uint8_t>(m.kind);
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<std::uint8_t>(m.sequence >> (24 - 8 * i));
  }
  for (int i = 0; i < 8; ++i) {
    out[8 + i] = static_cast<std::uint8_t>(m.count >> (56 - 8 * i));
  }
  return out;
}

std::optional<HealthMessage> decode_health_message(std::span<const std::uint8_t> b) {
  if (b.size() != 16 || b[0] != kMagic0 || b[1] != kMagic1 || b[2] != kVersion) {
    return std::nullopt;
  }
  if (b[3] != static_cast<std::uint8_t>(HealthKind::Ping) &&
      b[3] != static_cast<std::uint8_t>(HealthKind::Pong)) {
    return std::nullopt;
  }
  HealthMessage m;
  m.kind = static_cast<HealthKind>(b[3]);
  for (int i = 0; i < 4; ++i) {
    m.sequence = (m.sequence << 8) | b[4 + i];
  }
  for (int i = 0; i < 8; ++i) {
    m.count = (m.count << 8) | b[8 + i];
  }
  if (m.sequence == 0 || m.count >= kMaxFrameCount) {
    return std::nullopt;
  }
  return m;
}

HealthMonitor::HealthMonitor(base::MonoTime now, bool media_sender, bool counters_allowed)
    : last_update_(now),
      last_heard_(now),
      last_other_(now),
      last_alive_(now),
      next_ping_at_(now),
      media_sender_(media_sender),
      counters_allowed_(counters_allowed) {}

bool HealthMonitor::stall_test_active(base::MonoTime now) const {
  return now - last_alive_ <= 3s && !stall_suspended_;
}

PeerCode HealthMonitor::check(base::MonoTime now) const {
  if (now < last_update_) {
    return PeerCode::Binding;
  }
  if (silent_too_long(now, last_sign())) {
    return PeerCode::Liveness;
  }
  if (stall_test_active(now) && stall_since_ && now - *stall_since_ >= 6s) {
    return PeerCode::MediaStalled;
  }
  return PeerCode::Ok;
}

base::MonoTime HealthMonitor::next_due() const {
  if (reply_pending_) {
    return last_update_;
  }
  // Silent once 14 whole seconds have passed (see silent_too_long).
  base::MonoTime next = last_sign() + 14s;
  if (!ping_outstanding_) {
    next = std::min(next, next_ping_at_);
  }
  if (stall_since_) {
    next = std::min(next, *stall_since_ + 6s);
  }
  return next;
}

PeerCode HealthMonitor::update(base::MonoTime now, std::uint64_t own_count) {
  if (now < last_update_) {
    return PeerCode::Binding;
  }
  if (silent_too_long(now, last_sign())) {
    return PeerCode::Liveness;
  }
  const bool active = stall_test_active(now);
  if (active && stall_since_ && now - *stall_since_ >= 6s) {
    return PeerCode::MediaStalled;
  }
  if (own_count >= kMaxFrameCount || (own_count != 0 && !counters_allowed_)) {
    return PeerCode::Binding;
  }
  last_update_ = now;
  const std::uint64_t sender = media_sender_ ? own_count : last_remote_value_;
  const std::uint64_t receiver = media_sender_ ? last_remote_value_ : own_count;
  if (!active) {
    stall_since_.reset();
  }
  if (sender >= kMaxFrameCount || receiver >= kMaxFrameCount) {
    return PeerCode::Binding;
  }
  if (sender < last_sender_count_ || receiver < last_receiver_count_) {
    return PeerCode::Binding;
  }
  if (stall_since_ && now - *stall_since_ >= 6s) {
    return PeerCode::MediaStalled;
  }
  const bool sender_grew = sender > last_sender_count_;
  const bool receiver_grew = receiver > last_receiver_count_;
  if (receiver_grew || (sender_grew && receiver > receiver_reference_)) {
    stall_since_.reset();
  } else if (sender_grew && !stall_since_) {
    stall_since_ = now;
  }
  if (sender_grew) {
    receiver_reference_ = receiver;
  }
  last_sender_count_ = sender;
  last_receiver_count_ = receiver;
  if (stall_suspended_) {
    stall_since_.reset();
  }
  return PeerCode::Ok;
}

PeerCode HealthMonitor::on_message(base::MonoTime now, std::span<const std::uint8_t> bytes,
                                   std::uint64_t own_count) {
  if (const PeerCode c = update(now, own_count); c != PeerCode::Ok) {
    return c;
  }
  const auto m = decode_health_message(bytes);
  if (!m || m->count < last_remote_value_ || (m->count != 0 && !counters_allowed_)) {
    return PeerCode::Binding;
  }
  if (m->kind == HealthKind::Ping) {
    if (last_remote_ping_ == kMaxSequence || m->sequence != last_remote_ping_ + 1 ||
        reply_pending_) {
      return PeerCode::Binding;
    }
    last_remote_ping_ = m->sequence;
    reply_pending_ = true;
    reply_sequence_ = m->sequence;
  } else {
    if (!ping_outstanding_ || m->sequence != outstanding_sequence_) {
      return PeerCode::Binding;
    }
    ping_outstanding_ = false;
    last_heard_ = now;
    ++pongs_received_;
    if (ping_sent_at_) {
      round_trip_ = now - *ping_sent_at_;
      ping_sent_at_.reset();
    }
  }
  last_alive_ = now;
  last_remote_value_ = m->count;
  return update(now, own_count);
}

expected<std::optional<HealthMessage>, PeerCode> HealthMonitor::due_message(
    base::MonoTime now, std::uint64_t own_count) const {
  if (reply_pending_) {
    return std::optional<HealthMessage>(
        HealthMessage{HealthKind::Pong, reply_sequence_, own_count});
  }
  if (!ping_outstanding_ && now >= next_ping_at_) {
    if (last_ping_sent_ == kMaxSequence) {
      return make_unexpected(PeerCode::Resources);
    }
    return std::optional<HealthMessage>(
        HealthMessage{HealthKind::Ping, last_ping_sent_ + 1, own_count});
  }
  return std::optional<HealthMessage>();
}

void HealthMonitor::record_send(base::MonoTime now, const HealthMessage& m) {
  if (m.kind == HealthKind::Pong) {
    reply_pending_ = false;
    return;
  }
  last_ping_sent_ = m.sequence;
  outstanding_sequence_ = m.sequence;
  ping_outstanding_ = true;
  ping_sent_at_ = now;
  next_ping_at_ = now + 1s;
}

void HealthMonitor::heard_other(base::MonoTime now) {
  last_other_ = std::max(last_other_, now);
}

void HealthMonitor::forget_round_trip() {
  ping_sent_at_.reset();
  round_trip_.reset();
}

std::optional<HealthMonitor::Duration> HealthMonitor::take_round_trip() {
  auto r = round_trip_;
  round_trip_.reset();
  return r;
}

void HealthMonitor::set_stall_suspended(bool suspended) {
  stall_suspended_ = suspended;
  if (suspended) {
    stall_since_.reset();
  }
}

}  // namespace ostrel::webrtc_transport
