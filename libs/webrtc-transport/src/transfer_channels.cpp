// The version-2 transfer channels: the control and data sends, the data
// channel's send budget (a quarter second of the measured drain rate) and
// the transfer step that joins the peer's queues to a TransferSession.

#include "transfer_channels.hpp"

#include <algorithm>
#include <limits>

#include "ostrel/webrtc-transport/channels.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

using namespace std::chrono_literals;

namespace {

constexpr int kTransferSendsPerRound = 64;
constexpr std::uint64_t kWindowMin = 524'288;
constexpr std::uint64_t kWindowMax = 4'194'304;
constexpr double kAllowanceSlack = 65'536;

void add_saturating(std::uint64_t& counter, std::uint64_t value) {
  counter = value > std::numeric_limits<std::uint64_t>::max() - counter
                ? std::numeric_limits<std::uint64_t>::max()
                : counter + value;
}

}  // namespace

SendResult send_transfer_control(PeerState& p, std::span<const std::uint8_t> bytes) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  if (bytes.size() > kXferControlMaxMessage) {
    return make_unexpected(PeerCode::Binding);
  }
  if (!p.channels.xfer_control.open || !p.channels.xfer_control.id) {
    return false;
  }
  return send_on_channel(p, p.channels.xfer_control, true, bytes, kXferControlBufferLimit);
}

SendResult send_transfer_data(PeerState& p, std::span<const std::uint8_t> bytes) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  if (bytes.size() > kXferDataMaxMessage) {
    return make_unexpected(PeerCode::Binding);
  }
  const ChannelSlot& slot = p.channels.xfer_data;
  if (!slot.open || !slot.id) {
    return false;
  }
  const auto settings = p.stack->channel(*slot.id);
  if (!settings || settings->state == rtc::ChannelState::Closed) {
    return make_unexpected(PeerCode::Closed);
  }
  give_stack_time(p);
  auto written = p.stack->write(*slot.id, bytes, rtc::MessageKind::Binary);
  if (!written) {
    return make_unexpected(PeerCode::Handshake);
  }
  const bool taken = *written == rtc::WriteResult::Taken;
  if (taken) {
    p.xfer_send.written += bytes.size();
    add_saturating(p.status.xfer_bytes_sent, bytes.size());
  }
  if (const PeerCode c = pump_peer_events(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  return taken;
}

SendResult transfer_send_budget(PeerState& p, std::size_t wanted) {
  const ChannelSlot& slot = p.channels.xfer_data;
  // 1. The channel; 2. a link that answers.
  if (!slot.open || !slot.id) {
    return false;
  }
  const auto now = p.now();
  if (p.health && p.health->ping_outstanding() &&
      std::chrono::duration_cast<std::chrono::seconds>(now - p.health->last_heard()).count() > 2) {
    return false;
  }
  // 3. and 4. What waits in the channel's queue and what left it.
  const auto buffered = p.stack->buffered_amount(*slot.id);
  if (!buffered) {
    return make_unexpected(PeerCode::Closed);
  }
  TransferSendAccount& a = p.xfer_send;
  const std::uint64_t left = a.written > *buffered ? a.written - *buffered : 0;
  // 5. The drain rate, sampled at least 0.1 s apart: quick to rise, slow to fall.
  if (!a.sample) {
    a.sample.emplace(now, left);
  } else if (now - a.sample->first >= 100ms) {
    const double seconds = std::chrono::duration<double>(now - a.sample->first).count();
    const double measured =
        static_cast<double>(left > a.sample->second ? left - a.sample->second : 0) / seconds;
    a.drain_rate += (measured - a.drain_rate) * (measured > a.drain_rate ? 0.5 : 0.1);
    a.sample.emplace(now, left);
  }
  // 6. For the statistics; 7. at most a quarter second of drain waits.
  p.status.xfer_buffered = *buffered;
  const auto window = static_cast<std::uint64_t>(std::clamp(
      a.drain_rate * 0.25, static_cast<double>(kWindowMin), static_cast<double>(kWindowMax)));
  return *buffered + wanted <= window;
}

PeerCode transfer_step(PeerState& p, TransferSession& session, TransferPacing& pacing,
                       bool frames_waiting) {
  pacing.held_until.reset();
  if (!p.connected || !p.channels.xfer_control.open || !p.channels.xfer_data.open) {
    return PeerCode::Ok;
  }
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return c;
  }
  // 1. Control messages; 2. data frames.
  while (!p.xfer_control_queue.empty()) {
    Bytes m = std::move(p.xfer_control_queue.front());
    p.xfer_control_queue.pop_front();
    if (const PeerCode c = session.deliver_control(std::move(m)); c != PeerCode::Ok) {
      return c;
    }
  }
  while (!p.xfer_data_queue.empty()) {
    Bytes frame = std::move(p.xfer_data_queue.front());
    p.xfer_data_queue.pop_front();
    p.xfer_data_bytes -= frame.size();
    add_saturating(p.status.xfer_bytes_received, frame.size());
    if (const PeerCode c = session.deliver_data(std::move(frame)); c != PeerCode::Ok) {
      return c;
    }
  }
  // 3. Outcomes.
  if (const PeerCode c = session.drain_outcomes(); c != PeerCode::Ok) {
    return c;
  }
  // 4. Outgoing control messages.
  for (int i = 0; i < kTransferSendsPerRound; ++i) {
    auto m = session.next_control();
    if (!m) {
      break;
    }
    auto sent = send_transfer_control(p, *m);
    if (!sent) {
      return sent.error();
    }
    if (!*sent) {
      session.put_back_control(std::move(*m));
      break;
    }
  }
  // 5. Data frames, paced beside the host's video while it has a unit
  // waiting; the allowance starts over from nothing when pacing starts.
  const auto rate = v2_transfer_budget(p, frames_waiting);
  const auto now = p.now();
  const double per_second = rate ? static_cast<double>(*rate) / 8 : 0;
  if (!rate) {
    pacing.allowance = 0;
    pacing.last_refill.reset();
  } else {
    if (pacing.last_refill && now > *pacing.last_refill) {
      pacing.allowance +=
          std::chrono::duration<double>(now - *pacing.last_refill).count() * per_second;
    }
    pacing.allowance = std::min(pacing.allowance, per_second * 0.05 + kAllowanceSlack);
    pacing.last_refill = now;
  }
  for (int i = 0; i < kTransferSendsPerRound; ++i) {
    const auto frame = session.next_data_frame();
    if (!frame) {
      break;
    }
    if (rate && static_cast<double>(frame->size()) > pacing.allowance) {
      const double missing = static_cast<double>(frame->size()) - pacing.allowance;
      pacing.held_until =
          now + std::chrono::ceil<Duration>(std::chrono::duration<double>(missing / per_second));
      break;
    }
    auto allowed = transfer_send_budget(p, frame->size());
    if (!allowed) {
      return allowed.error();
    }
    if (!*allowed) {
      break;
    }
    const std::size_t size = frame->size();
    auto sent = send_transfer_data(p, *frame);
    if (!sent) {
      return sent.error();
    }
    if (!*sent) {
      break;
    }
    session.data_frame_sent();
    if (rate) {
      pacing.allowance -= static_cast<double>(size);
    }
  }
  return PeerCode::Ok;
}

}  // namespace ostrel::webrtc_transport::detail
