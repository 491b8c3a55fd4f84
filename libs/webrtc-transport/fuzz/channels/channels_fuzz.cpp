// Arbitrary bytes as what the other side sends on the feature channels and
// the video track: records of [selector][length, 16-bit][bytes] go to a
// host's or a viewer's receive path (cursor with clipboard, extras, audio,
// the two transfer channels, H.264 and H.265 units; a selector may also move
// the clock). The selector's bit 0 is the side (1 the viewer), bits 1 to 3
// the channel, bit 7 a gap in the packets before a unit. Every queue stays within its bound, an
// accepted extras or audio message encodes back to the bytes that carried it, and a refusal is
// final for the peer (its record starts over).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "../../src/peer_ops.hpp"
#include "ostrel/webrtc-transport/channels.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::webrtc_transport;
using detail::PeerState;

base::ManualClock& clock_source() {
  static base::ManualClock clock;
  return clock;
}

std::unique_ptr<PeerState> fresh(bool host) {
  auto p = std::make_unique<PeerState>();
  p->clock = &clock_source();
  p->role = host ? PeerRole::Host : PeerRole::Viewer;
  p->connected = true;
  p->has_video = true;
  p->video_mid = "1";
  p->media.start = clock_source().mono_now();
  FeatureFlags& f = p->features;
  f.cursor_feature = f.fit_feature = f.paused_feature = f.gop_feature = f.hevc_feature = true;
  f.clipboard_active = f.notice_active = f.saver_active = f.print_active = f.xfer_active = true;
  f.audio_active = f.voice_active = f.recording_active = f.avclock_active = true;
  f.chat_active = f.terminal_active = f.tunnel_active = true;
  for (auto* slot : {&p->channels.cursor, &p->channels.extras, &p->channels.audio,
                     &p->channels.xfer_control, &p->channels.xfer_data}) {
    slot->open = true;
  }
  p->channels.xfer_control.id = 1;
  p->channels.xfer_data.id = 2;
  return p;
}

void check_bounds(const PeerState& p) {
  const bool ok = p.cursor_state.images.size() <= 16 && p.cursor_state.labels.size() <= 4 &&
                  p.extras_queue.size() <= kExtrasQueueLimit &&
                  p.audio_queue.size() <= kAudioQueueLimit && p.clipboard.texts.size() <= 4 &&
                  p.clipboard.acks.size() <= 16 && p.video_queue.size() <= 30 &&
                  p.xfer_control_queue.size() <= kXferControlQueueLimit &&
                  p.xfer_data_bytes <= kXferDataQueueBytes;
  if (!ok) {
    std::abort();
  }
}

// Feeds one message; Ok or the code that ends the peer.
PeerCode feed(PeerState& p, std::uint8_t channel, std::span<const std::uint8_t> bytes) {
  switch (channel % 8) {
    case 0:
      return detail::on_cursor_channel_message(p, bytes);
    case 1: {
      const auto before = p.extras_queue.size();
      const PeerCode c = detail::on_extras_message(p, bytes);
      if (c == PeerCode::Ok && p.extras_queue.size() == before + 1) {
        const auto again = session_extras::encode_extras_message(p.extras_queue.back());
        if (!again ||
            !std::equal(again->begin(), again->end(), bytes.begin(), bytes.end(),
                        [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
          std::abort();
        }
      }
      return c;
    }
    case 2: {
      const PeerCode c = detail::on_audio_message(p, bytes);
      if (c == PeerCode::Ok) {
        const auto again = audio::encode_audio_message(p.audio_queue.events().back());
        if (!again || !std::equal(again->begin(), again->end(), bytes.begin(), bytes.end())) {
          std::abort();
        }
      }
      return c;
    }
    case 3:
    case 4:
      return detail::on_transfer_message(p, channel % 8 == 3 ? 1 : 2, bytes);
    case 5:
    case 6: {
      rtc::media::ReceivedFrame f;
      f.mid = "1";
      f.codec =
          channel % 8 == 5 ? rtc::media::VideoCodecKind::H264 : rtc::media::VideoCodecKind::H265;
      f.media_time =
          static_cast<std::uint32_t>(clock_source().mono_now().time_since_epoch().count() / 11'111);
      f.contiguous = (channel & 0x40) == 0;  // the selector's bit 7
      f.data.assign(bytes.begin(), bytes.end());
      auto queued = detail::receive_video_data(p, f);
      return queued ? PeerCode::Ok : queued.error();
    }
    default:
      clock_source().advance(std::chrono::milliseconds(bytes.empty() ? 1 : bytes[0]));
      return PeerCode::Ok;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<PeerState> peers[2] = {fresh(true), fresh(false)};
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t selector = data[at];
    const std::size_t length = (std::size_t{data[at + 1]} << 8) | data[at + 2];
    at += 3;
    const std::size_t n = std::min(length, size - at);
    const std::span<const std::uint8_t> bytes(data + at, n);
    at += n;
    const int side = selector & 1;
    PeerState& p = *peers[side];
    if (feed(p, static_cast<std::uint8_t>(selector >> 1), bytes) != PeerCode::Ok) {
      peers[side] = fresh(side == 0);
      continue;
    }
    check_bounds(p);
  }
  return 0;
}
