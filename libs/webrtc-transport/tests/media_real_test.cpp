// A viewer and a host's peer thread on the real stack over loopback UDP in
// one process, for 20 s: the host's source encodes a moving picture with
// OpenH264 (filled to the policy's bit rate) and the viewer decodes what
// arrives; cursor pictures and positions, clipboard texts both ways,
// extras, audio and version-2 transfer messages cross beside it. The
// viewer's side of the link has a 30 ms delay and, for 5 s once the policy
// is above the path's floor, loses one video packet in 30 (3.3 %): the
// policy's bit rate falls and recovers. The
// host's status shows the frames sent, the pongs and the smallest round trip.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ostrel/file-protocol/v2/control.hpp"
#include "ostrel/file-protocol/v2/data_frames.hpp"
#include "ostrel/input-protocol/clipboard.hpp"
#include "ostrel/testing/openh264_codec.hpp"
#include "ostrel/video-frame/length_prefixed.hpp"
#include "ostrel/webrtc-transport/peer_thread.hpp"
#include "real_pair.hpp"
#include "recording_handlers.hpp"
#include "shaped_stack.hpp"
#include "synthetic_source.hpp"

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace ip = input_protocol;
namespace se = session_extras;
namespace vf = video_frame;
namespace v2 = file_protocol::v2;
using testing::SourceCounts;
using testing::SyntheticSource;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// The host's extras: one chat text, and what arrives is recorded.
class HostChat final : public se::ExtrasHandler {
 public:
  explicit HostChat(std::vector<se::ExtrasMessage>& received) : received_(received) {}
  void on_features(se::ExtrasFeatures) override {}
  int on_message(se::ExtrasMessage&& m) override {
    received_.push_back(std::move(m));
    return 0;
  }
  void pump() override {}
  std::optional<se::ExtrasMessage> next_outgoing() override {
    if (sent_) {
      return std::nullopt;
    }
    sent_ = true;
    return se::ChatText{"Merhaba"};
  }

 private:
  std::vector<se::ExtrasMessage>& received_;
  bool sent_ = false;
};

// The host's audio: the viewer's voice state is answered with the sound
// state and ten packets of computer sound.
class HostSound final : public audio::HostAudioStep {
 public:
  explicit HostSound(testing::HandlerLog& log) : log_(log) {}
  std::vector<audio::AudioMessage> apply_audio_toggles(
      audio::AudioFeatures features, std::vector<audio::AudioMessage> events) override {
    std::vector<audio::AudioMessage> out;
    for (const auto& e : events) {
      if (std::holds_alternative<audio::VoiceState>(e)) {
        out.push_back(audio::SoundState{true});
        for (std::uint16_t i = 0; i < 10; ++i) {
          out.push_back(audio::AudioPacket{1, i, 0, Bytes(120, 0x11)});
        }
      }
    }
    if (!events.empty()) {
      log_.audio_events.emplace_back(features.bits(), std::move(events));
    }
    return out;
  }

 private:
  testing::HandlerLog& log_;
};

TEST(MediaReal, TwentySecondsOfVideoBesideEveryChannel) {
  auto shape = std::make_shared<testing::LinkShape>();
  shape->delay = 30ms;
  PeerEnvironment viewer_env;
  viewer_env.make_stack =
      [shape](rtc::StackConfig config,
              base::Random& random) -> expected<std::unique_ptr<rtc::Stack>, rtc::RtcError> {
    auto inner = rtc::make_stack(std::move(config), random);
    if (!inner) {
      return make_unexpected(inner.error());
    }
    return std::unique_ptr<rtc::Stack>(
        std::make_unique<testing::ShapedStack>(std::move(*inner), shape));
  };
  testing::RealPair pair;
  const unsigned audio = kAudioBit | kVoiceBit | kRecordingBit;
  ASSERT_TRUE(pair.negotiate(true, true, audio, audio, viewer_env))
      << peer_code_name(*pair.failure);

  // The host's handlers.
  std::atomic<bool> producing{true};
  testing::HandlerLog host_log;
  HostHandlers handlers;
  SourceCounts counts;
  auto source = std::make_unique<SyntheticSource>(producing, counts);
  handlers.video = std::move(source);
  auto clipboard = std::make_unique<testing::RecordingClipboard>(host_log);
  clipboard->local.push_back("Panodan merhaba");
  handlers.clipboard = std::move(clipboard);
  auto transfer = std::make_unique<testing::RecordingTransfer>(host_log);
  transfer->control.push_back(*v2::encode_xfer_control_frame(v2::Hello{2, true, true}));
  const Bytes chunk(30'000, 0x33);
  for (std::uint64_t i = 0; i < 4; ++i) {
    transfer->data.push_back(*v2::encode_xfer_chunk_frame(5, i * chunk.size(), chunk));
  }
  handlers.transfer = std::move(transfer);
  std::vector<se::ExtrasMessage> host_extras;
  auto chat = std::make_unique<HostChat>(host_extras);
  handlers.extras = std::move(chat);
  handlers.audio = std::make_unique<HostSound>(host_log);
  auto thread = spawn_peer_thread(pair.host, std::move(handlers));
  ASSERT_TRUE(thread);

  // The viewer's side.
  ostrel::testing::OpenH264Decoder decoder;
  int frames_received = 0;
  int files_messages = 0;
  int frames_decoded = 0;
  std::vector<ip::HostMessage> cursor;
  std::vector<ReceivedClipboardText> clipboard_texts;
  std::vector<std::uint32_t> clipboard_acks;
  std::vector<audio::AudioMessage> audio_events;
  testing::HandlerLog viewer_log;
  testing::RecordingTransfer viewer_transfer(viewer_log);
  viewer_transfer.control.push_back(*v2::encode_xfer_control_frame(v2::Hello{2, false, true}));
  testing::RecordingExtras viewer_extras;
  viewer_extras.outgoing.push_back(se::TunnelOpen{3, 22, "127.0.0.1"});
  se::ExtrasDrainState viewer_drain;
  std::vector<std::pair<Clock::duration, std::uint32_t>> policy_trace;
  bool viewer_sent = false;
  std::optional<Clock::duration> loss_from;

  const auto start = Clock::now();
  auto since = [&] { return Clock::now() - start; };
  PeerSlot& viewer = pair.viewer;
  std::optional<PeerCode> viewer_code;
  auto failed = [&](PeerCode c) {
    viewer_code = c;
    return false;
  };
  auto viewer_round = [&]() -> bool {
    if (auto io = peer_drive_io(viewer); !io) {
      return failed(io.error());
    }
    for (; viewer.get()->connected();) {
      auto f = peer_next_video_frame(viewer);
      if (!f) {
        return failed(f.error());
      }
      if (!*f) {
        break;
      }
      ++frames_received;
      if (decoder.decode((*f)->access_unit, kWidth, kHeight)) {
        ++frames_decoded;
      }
    }
    int budgets = 0;
    while (viewer.get()->connected()) {
      auto m = peer_next_files_message(viewer);
      if (!m || !*m) {
        break;
      }
      ++budgets;  // the host's budget announcements
    }
    files_messages += budgets;
    auto state = peer_take_cursor_state(viewer);
    if (!state) {
      return failed(state.error());
    }
    cursor.insert(cursor.end(), state->begin(), state->end());
    while (true) {
      auto t = peer_next_clipboard_text(viewer);
      if (!t || !*t) {
        break;
      }
      clipboard_texts.push_back(std::move(**t));
    }
    while (true) {
      auto a = peer_next_clipboard_ack(viewer);
      if (!a || !*a) {
        break;
      }
      clipboard_acks.push_back(**a);
    }
    while (true) {
      auto e = peer_next_audio_event(viewer);
      if (!e || !*e) {
        break;
      }
      audio_events.push_back(std::move(**e));
    }
    if (PeerCode c = drain_extras_events(viewer, viewer_drain, viewer_extras); c != PeerCode::Ok) {
      return failed(c);
    }
    if (PeerCode c = peer_drain_stream_events(viewer, viewer_transfer); c != PeerCode::Ok) {
      return failed(c);
    }
    return viewer.is_open();
  };

  auto last_trace = Clock::duration{};
  while (since() < 20s) {
    ASSERT_TRUE(viewer_round()) << peer_code_name(viewer_code.value_or(PeerCode::Ok));
    const auto t = since();
    if (!viewer_sent && t > 2s) {
      viewer_sent = true;
      const auto chunks = *ip::split_clipboard_text(41, "Destekten selam");
      for (const auto& c : chunks) {
        ASSERT_EQ(peer_send_cursor_message(viewer, c), true);
      }
      ASSERT_EQ(peer_send_audio_message(viewer, audio::VoiceState{true}), true);
    }
    if (t - last_trace >= 100ms) {
      last_trace = t;
      auto status = peer_status_snapshot(*thread);
      ASSERT_TRUE(status) << peer_code_name(status.error());
      if (status->last_policy) {
        policy_trace.emplace_back(t, status->last_policy->bitrate());
        // The loss starts once the policy is above the direct path's floor
        // of 4,000,000 (at 9 s at the latest) and lasts 5 s.
        if (!loss_from && t >= 4s && (status->last_policy->bitrate() > 5'000'000 || t >= 9s)) {
          loss_from = t;
        }
      }
    }
    shape->lose_every = loss_from && t < *loss_from + 5s ? 30 : 0;
    peer_wait_io(viewer, 2ms);
  }
  // The source stops; what is in flight arrives.
  producing = false;
  const auto drain_end = Clock::now() + 1500ms;
  while (Clock::now() < drain_end) {
    ASSERT_TRUE(viewer_round()) << peer_code_name(viewer_code.value_or(PeerCode::Ok));
    peer_wait_io(viewer, 2ms);
  }
  auto final_status = peer_status_snapshot(*thread);
  ASSERT_TRUE(final_status) << peer_code_name(final_status.error());
  stop_and_join_worker(*thread);
  EXPECT_EQ(peer_status_snapshot(*thread).error(), PeerCode::Closed);

  // The video: nearly every frame sent was decoded.
  const PeerStatus& hs = *final_status;
  EXPECT_GT(hs.frames_sent, 300u) << counts.produced << " produced";
  EXPECT_EQ(counts.refused, 0);
  EXPECT_GE(frames_decoded, static_cast<int>(hs.frames_sent * 95 / 100))
      << frames_received << " received, " << hs.frames_sent << " sent, " << counts.keys
      << " key frames";
  // The status: pongs once a second, the round trip of the 30 ms path.
  EXPECT_GE(hs.pongs_received, 15u);
  ASSERT_TRUE(hs.min_rtt_ms);
  EXPECT_GE(*hs.min_rtt_ms, 30u);
  EXPECT_LT(*hs.min_rtt_ms, 200u);
  EXPECT_EQ(hs.path_kind, PathKind::Direct);

  // The policy: it climbs on the clean link, falls under loss, recovers.
  auto extreme = [&](Clock::duration from, Clock::duration to, bool max) {
    std::optional<std::uint32_t> v;
    for (const auto& [t, b] : policy_trace) {
      if (t >= from && t < to) {
        v = !v ? b : max ? std::max(*v, b) : std::min(*v, b);
      }
    }
    return v.value_or(0);
  };
  std::string trace;  // one value a second, for the messages below
  for (std::size_t i = 0; i < policy_trace.size(); i += 10) {
    trace += std::to_string(policy_trace[i].second / 1000) + " ";
  }
  ASSERT_TRUE(loss_from);
  const auto at_loss = extreme(*loss_from, *loss_from + 2s, true);
  const auto during = extreme(*loss_from + 2s, *loss_from + 7s, false);
  const auto after = extreme(*loss_from + 8s, 20s, true);
  EXPECT_GT(at_loss, 4'000'000u) << trace;
  EXPECT_LT(during, at_loss) << trace;
  EXPECT_GT(after, during) << trace;
  std::uint64_t cuts = 0;
  for (auto c : hs.controller_counters) {
    cuts += c;
  }
  EXPECT_GT(cuts, 0u);

  // The other channels.
  EXPECT_GE(files_messages, 1);
  EXPECT_TRUE(std::any_of(cursor.begin(), cursor.end(), [](const ip::HostMessage& m) {
    return std::holds_alternative<ip::CursorImage>(m);
  }));
  EXPECT_GT(std::count_if(cursor.begin(), cursor.end(),
                          [](const ip::HostMessage& m) {
                            return std::holds_alternative<ip::CursorPosition>(m);
                          }),
            5);
  ASSERT_EQ(clipboard_texts.size(), 1u);
  EXPECT_EQ(clipboard_texts[0].text, "Panodan merhaba");
  EXPECT_EQ(clipboard_texts[0].transfer_id, 1u);
  EXPECT_EQ(host_log.clipboard_delivered, std::vector<std::string>{"Destekten selam"});
  EXPECT_EQ(clipboard_acks, std::vector<std::uint32_t>{41});
  ASSERT_FALSE(audio_events.empty());
  EXPECT_EQ(audio_events[0], audio::AudioMessage(audio::SoundState{true}));
  EXPECT_GE(audio_events.size(), 5u);  // audio is unordered and unreliable
  ASSERT_EQ(host_log.audio_events.empty(), false);
  bool voice = false;
  for (const auto& [bits, events] : host_log.audio_events) {
    for (const auto& e : events) {
      voice = voice || e == audio::AudioMessage(audio::VoiceState{true});
    }
  }
  EXPECT_TRUE(voice);
  EXPECT_EQ(viewer_extras.received, (std::vector<se::ExtrasMessage>{se::ChatText{"Merhaba"}}));
  EXPECT_EQ(host_extras, (std::vector<se::ExtrasMessage>{se::TunnelOpen{3, 22, "127.0.0.1"}}));
  ASSERT_EQ(viewer_log.control_delivered.size(), 1u);
  EXPECT_TRUE(v2::parse_xfer_control_frame(viewer_log.control_delivered[0]));
  EXPECT_EQ(viewer_log.data_delivered.size(), 4u);
  EXPECT_EQ(host_log.control_delivered.size(), 1u);
  EXPECT_EQ(hs.xfer_bytes_sent, 4u * (chunk.size() + v2::kChunkHeader));
}

}  // namespace
}  // namespace ostrel::webrtc_transport
