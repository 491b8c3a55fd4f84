// The peer object, its constructors and the operation wrappers: every
// wrapper answers Closed on a Closed slot and closes the slot on any code
// other than Ok.

#include "ostrel/webrtc-transport/peer.hpp"

#include <poll.h>

#include <algorithm>
#include <type_traits>

#include "audio_channel.hpp"
#include "extras_channel.hpp"
#include "ostrel/webrtc-transport/channels.hpp"
#include "peer_ops.hpp"
#include "transfer_channels.hpp"
#include "video_track.hpp"

namespace ostrel::webrtc_transport {

using detail::PeerState;

Peer::Peer(std::unique_ptr<detail::PeerState> state) : state_(std::move(state)) {}
Peer::Peer(Peer&&) noexcept = default;
Peer& Peer::operator=(Peer&&) noexcept = default;
Peer::~Peer() = default;

PeerRole Peer::role() const {
  return state_->role;
}
bool Peer::connected() const {
  return state_->connected;
}
const FeatureFlags& Peer::features() const {
  return state_->features;
}
const LocalDescriptionRecord& Peer::local_description() const {
  return state_->local;
}
const PeerStatus& Peer::status() const {
  return state_->status;
}
bool Peer::has_video() const {
  return state_->has_video;
}
bool Peer::has_input_channel() const {
  return state_->has_input_channel;
}
std::optional<base::MonoTime> Peer::next_timeout() const {
  return state_->next_timeout;
}
int Peer::socket_handle() const {
  return state_->socket ? state_->socket->native_handle() : -1;
}

std::vector<std::string_view> Peer::channel_labels() const {
  const detail::Channels& c = state_->channels;
  const std::pair<const detail::ChannelSlot*, std::string_view> table[] = {
      {&c.health, kHealthLabel},
      {&c.files, kFilesLabel},
      {&c.input, kInputLabel},
      {&c.cursor, kCursorLabel},
      {&c.audio, kAudioLabel},
      {&c.extras, kExtrasLabel},
      {&c.xfer_control, kXferControlLabel},
      {&c.xfer_data, kXferDataLabel},
  };
  std::vector<std::string_view> out;
  for (const auto& [slot, label] : table) {
    if (slot->id) {
      out.push_back(label);
    }
  }
  return out;
}

namespace {

// Builds the viewer's peer and its offer; the first code other than Ok
// destroys it.
expected<Peer, PeerCode> new_offerer(const Context& context, PermissionSource permission,
                                     const NetworkScope& scope,
                                     const std::optional<ice::TurnRelay>& relay, bool video,
                                     bool files, bool input, const PeerEnvironment& env) {
  auto built = detail::build_peer(context, PeerRole::Viewer, std::move(permission), video, relay,
                                  scope, {.baseline_40 = true, .high = true, .hevc = false}, env);
  if (!built) {
    return make_unexpected(built.error());
  }
  PeerState& p = **built;
  if (const PeerCode c = detail::create_local_offer(p, video, files, input); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  const auto steps = video ? std::vector<PeerCode (*)(PeerState&)>{
                                 detail::offer_clipboard_attribute,
                                 detail::offer_notice_attribute,
                                 [](PeerState& s) {
                                   return detail::offer_extras_attributes(
                                       s, kChatBit | kTerminalBit | kTunnelBit);
                                 },
                                 detail::offer_power_print_attributes,
                                 detail::offer_saver_attribute,
                                 detail::offer_wifi_attribute,
                             }
                           : std::vector<PeerCode (*)(PeerState&)>{};
  for (auto step : steps) {
    if (const PeerCode c = step(p); c != PeerCode::Ok) {
      return make_unexpected(c);
    }
  }
  if (files) {
    if (const PeerCode c = detail::offer_xfer_attribute(p); c != PeerCode::Ok) {
      return make_unexpected(c);
    }
  }
  return Peer(std::move(*built));
}

// Runs an operation on an open slot; a code other than Ok closes it.
template <class Op>
PeerCode run(PeerSlot& slot, Op&& op) {
  Peer* peer = slot.get();
  if (!peer) {
    return PeerCode::Closed;
  }
  const PeerCode c = op(peer->state());
  if (c != PeerCode::Ok) {
    slot.close();
  }
  return c;
}

// The same for an operation with a value.
template <class T, class Op>
expected<T, PeerCode> run_value(PeerSlot& slot, Op&& op) {
  Peer* peer = slot.get();
  if (!peer) {
    return make_unexpected(PeerCode::Closed);
  }
  expected<T, PeerCode> result = op(peer->state());
  if (!result) {
    slot.close();
  }
  return result;
}

// A queue pop: the liveness check first.
template <class Queue>
expected<std::optional<typename Queue::value_type>, PeerCode> pop(PeerState& p, Queue& queue) {
  if (const PeerCode c = detail::check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  if (queue.empty()) {
    return std::optional<typename Queue::value_type>();
  }
  auto item = std::move(queue.front());
  queue.pop_front();
  return std::optional<typename Queue::value_type>(std::move(item));
}

}  // namespace

expected<Peer, PeerCode> peer_new_offerer(const Context& context, PermissionSource permission,
                                          const NetworkScope& scope,
                                          std::optional<ice::TurnRelay> relay, bool files,
                                          bool input, const PeerEnvironment& env) {
  return new_offerer(context, std::move(permission), scope, relay, true, files, input, env);
}

expected<Peer, PeerCode> peer_new_files_offerer(const Context& context, PermissionSource permission,
                                                const NetworkScope& scope,
                                                std::optional<ice::TurnRelay> relay,
                                                const PeerEnvironment& env) {
  return new_offerer(context, std::move(permission), scope, relay, false, true, false, env);
}

expected<Peer, PeerCode> peer_answer_offer(const SignedDescription& offer,
                                           PermissionSource permission, bool full,
                                           const NetworkScope& scope,
                                           std::optional<ice::TurnRelay> relay,
                                           const PeerEnvironment& env) {
  auto built = detail::accept_remote_offer(offer, std::move(permission), full, scope, relay, env);
  if (!built) {
    return make_unexpected(built.error());
  }
  PeerState& p = **built;
  p.power_requests = env.power_requests;
  for (auto step : {detail::answer_clipboard_attribute, detail::answer_notice_attribute,
                    detail::answer_extras_attributes, detail::answer_power_print_attributes,
                    detail::answer_saver_attribute}) {
    if (const PeerCode c = step(p); c != PeerCode::Ok) {
      return make_unexpected(c);
    }
  }
  return Peer(std::move(*built));
}

expected<Peer, PeerCode> peer_answer_offer_full(const SignedDescription& offer,
                                                PermissionSource permission,
                                                const PeerEnvironment& env) {
  return peer_answer_offer(offer, std::move(permission), true, NetworkScope::loopback_bound(),
                           std::nullopt, env);
}

expected<Peer, PeerCode> peer_answer_offer_basic(const SignedDescription& offer,
                                                 PermissionSource permission,
                                                 const PeerEnvironment& env) {
  return peer_answer_offer(offer, std::move(permission), false, NetworkScope::loopback_bound(),
                           std::nullopt, env);
}

PeerCode peer_add_devkey_proof(PeerSlot& slot, std::string_view block) {
  return run(slot, [&](PeerState& p) { return detail::offer_devkey_attributes(p, block); });
}

PeerCode peer_offer_audio_features(PeerSlot& slot, unsigned wishes) {
  return run(slot, [&](PeerState& p) { return detail::offer_audio_attributes(p, wishes); });
}

PeerCode peer_offer_view_size(PeerSlot& slot, std::uint32_t width, std::uint32_t height) {
  return run(slot, [&](PeerState& p) { return detail::offer_view_size(p, width, height); });
}

PeerCode peer_check_published_description(PeerSlot& slot, const SignedDescription& signed_local) {
  return run(slot,
             [&](PeerState& p) { return detail::check_published_description(p, signed_local); });
}

PeerCode peer_apply_remote_answer(PeerSlot& slot, const SignedDescription& answer) {
  return run(slot, [&](PeerState& p) {
    const PeerCode c = detail::accept_remote_answer(p, answer);
    if (c == PeerCode::Ok) {
      detail::apply_answer_features(p);
    }
    return c;
  });
}

PeerCode peer_answer_xfer(PeerSlot& slot) {
  return run(slot, [](PeerState& p) { return detail::answer_xfer_attribute(p); });
}

PeerCode peer_answer_audio_features(PeerSlot& slot, unsigned support) {
  return run(slot, [&](PeerState& p) { return detail::answer_audio_attributes(p, support); });
}

expected<PeerStatus, PeerCode> peer_drive_io(PeerSlot& slot) {
  return run_value<PeerStatus>(slot, [](PeerState& p) { return detail::drive_peer_io(p); });
}

expected<bool, PeerCode> peer_send_input(PeerSlot& slot, std::span<const std::uint8_t> message) {
  return run_value<bool>(slot,
                         [&](PeerState& p) { return detail::send_input_message(p, message); });
}

expected<bool, PeerCode> peer_send_files_message(PeerSlot& slot,
                                                 std::span<const std::uint8_t> message) {
  return run_value<bool>(slot,
                         [&](PeerState& p) { return detail::send_files_message(p, message); });
}

PeerCode peer_set_data_saver(PeerSlot& slot, bool data_saver) {
  return run(slot, [&](PeerState& p) {
    if (p.is_host()) {
      return PeerCode::Binding;
    }
    p.data_saver = data_saver;
    return PeerCode::Ok;
  });
}

expected<std::optional<Bytes>, PeerCode> peer_next_files_message(PeerSlot& slot) {
  return run_value<std::optional<Bytes>>(
      slot, [](PeerState& p) -> expected<std::optional<Bytes>, PeerCode> {
        if (!p.connected) {
          return make_unexpected(PeerCode::Binding);
        }
        return pop(p, p.files_queue);
      });
}

expected<std::optional<Bytes>, PeerCode> peer_next_input_message(PeerSlot& slot) {
  return run_value<std::optional<Bytes>>(
      slot, [](PeerState& p) -> expected<std::optional<Bytes>, PeerCode> {
        if (!p.is_host()) {
          return make_unexpected(PeerCode::Binding);
        }
        return pop(p, p.input_queue);
      });
}

expected<std::optional<ReceivedVideoFrame>, PeerCode> peer_next_video_frame(PeerSlot& slot) {
  return run_value<std::optional<ReceivedVideoFrame>>(
      slot, [](PeerState& p) -> expected<std::optional<ReceivedVideoFrame>, PeerCode> {
        if (!p.connected || p.is_host()) {
          return make_unexpected(PeerCode::Binding);
        }
        return pop(p, p.video_queue);
      });
}

std::optional<std::uint32_t> peer_latest_video_time(PeerSlot& slot) {
  auto r = run_value<std::optional<std::uint32_t>>(
      slot, [](PeerState& p) -> expected<std::optional<std::uint32_t>, PeerCode> {
        if (p.is_host()) {
          return std::optional<std::uint32_t>();
        }
        return p.video_receive.last_media_time;
      });
  return r ? *r : std::nullopt;
}

PeerCode peer_resync_video(PeerSlot& slot) {
  return run(slot, [](PeerState& p) {
    if (const PeerCode c = detail::check_peer_liveness(p); c != PeerCode::Ok) {
      return c;
    }
    if (p.features.gop_feature) {
      detail::resync_video_receiver(p);
    }
    detail::request_key_frame(p, p.now());
    return detail::pump_peer_events(p);
  });
}

expected<bool, PeerCode> peer_send_cursor_message(PeerSlot& slot,
                                                  std::span<const std::uint8_t> message) {
  return run_value<bool>(slot,
                         [&](PeerState& p) { return detail::send_cursor_message(p, message); });
}

expected<bool, PeerCode> peer_send_view_size(PeerSlot& slot, std::uint32_t width,
                                             std::uint32_t height) {
  return run_value<bool>(slot,
                         [&](PeerState& p) { return detail::send_view_size(p, width, height); });
}

expected<bool, PeerCode> peer_send_video_flag_once(PeerSlot& slot) {
  return run_value<bool>(slot, [](PeerState& p) { return detail::send_hevc_block_request(p); });
}

expected<std::vector<input_protocol::HostMessage>, PeerCode> peer_take_cursor_state(
    PeerSlot& slot) {
  return run_value<std::vector<input_protocol::HostMessage>>(
      slot, [](PeerState& p) -> expected<std::vector<input_protocol::HostMessage>, PeerCode> {
        if (p.is_host()) {
          return make_unexpected(PeerCode::Binding);
        }
        return detail::take_cursor_state(p);
      });
}

expected<std::optional<ReceivedClipboardText>, PeerCode> peer_next_clipboard_text(PeerSlot& slot) {
  return run_value<std::optional<ReceivedClipboardText>>(
      slot, [](PeerState& p) -> expected<std::optional<ReceivedClipboardText>, PeerCode> {
        auto text = pop(p, p.clipboard.texts);
        if (!text) {
          return make_unexpected(text.error());
        }
        if (!*text) {
          return std::optional<ReceivedClipboardText>();
        }
        return std::optional(ReceivedClipboardText{(*text)->first, std::move((*text)->second)});
      });
}

expected<std::optional<std::uint32_t>, PeerCode> peer_next_clipboard_ack(PeerSlot& slot) {
  return run_value<std::optional<std::uint32_t>>(
      slot, [](PeerState& p) { return pop(p, p.clipboard.acks); });
}

expected<bool, PeerCode> peer_send_audio_message(PeerSlot& slot,
                                                 const audio::AudioMessage& message) {
  return run_value<bool>(slot,
                         [&](PeerState& p) { return detail::send_audio_message(p, message); });
}

expected<std::optional<audio::AudioMessage>, PeerCode> peer_next_audio_event(PeerSlot& slot) {
  return run_value<std::optional<audio::AudioMessage>>(
      slot, [](PeerState& p) { return detail::next_audio_event(p); });
}

PeerCode peer_drain_stream_events(PeerSlot& slot, TransferSession& session) {
  return run(slot, [&](PeerState& p) {
    detail::TransferPacing fresh;
    return detail::transfer_step(p, session, fresh);
  });
}

PeerCode drain_extras_events(PeerSlot& slot, session_extras::ExtrasDrainState& state,
                             session_extras::ExtrasHandler& handler) {
  if (!slot.is_open()) {
    return PeerCode::Ok;
  }
  return run(slot, [&](PeerState& p) { return detail::extras_step(p, state, handler); });
}

void peer_wait_io(const PeerSlot& slot, std::chrono::milliseconds limit) {
  const Peer* peer = slot.get();
  if (!peer || peer->socket_handle() < 0) {
    return;
  }
  auto wait = limit;
  if (const auto next = peer->next_timeout()) {
    const auto now = peer->state().now();
    const auto until = *next <= now ? std::chrono::milliseconds(0)
                                    : std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    wait = std::min(wait, until);
  }
  if (wait.count() <= 0) {
    return;
  }
  // The UDP socket and the relay socket (and what the relay holds already).
  peer->state().socket->wait(wait);
}

std::optional<bool> peer_wait_io(const PeerSlot& slot, std::chrono::nanoseconds limit, int also) {
  const Peer* peer = slot.get();
  if (!peer || peer->socket_handle() < 0) {
    if (also < 0) {
      return std::nullopt;
    }
    if (limit.count() <= 0) {
      return true;
    }
    pollfd w{also, POLLIN, 0};
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(limit.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(limit.count() % 1'000'000'000);
    // An interrupted wait knows nothing.
    return ::ppoll(&w, 1, &ts, nullptr) != 0 || w.revents != 0;
  }
  using namespace std::chrono_literals;
  const detail::PeerState& p = peer->state();
  const auto now = p.now();
  // An instant already passed is one the last round could not act on: the
  // stack's timer is looked at again in 1 ms, the health monitor's (a ping
  // or a reply without room in its channel) in 20 ms, as the host thread does.
  auto wait = limit;
  const auto until = [&](base::MonoTime t, std::chrono::nanoseconds passed) {
    wait = std::min<std::chrono::nanoseconds>(wait, t <= now ? passed : t - now);
  };
  if (p.next_timeout) {
    until(*p.next_timeout, 1ms);
  }
  if (p.health) {
    until(p.health->next_due(), 20ms);
  }
  // The UDP socket and the relay socket (and what the relay holds already).
  return p.socket->wait(wait, also);
}

}  // namespace ostrel::webrtc_transport
