// The video track's frames on the scripted stack: the host's queue of three,
// what it refuses to send and the payload type it picks; the viewer's
// receiver that keeps a key frame and its deltas or waits for the next key.

#include "../src/video_track.hpp"

#include "media_fixture.hpp"

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;
using testing::FrameMaker;
using testing::host_media;

class VideoTrack : public testing::MediaFixture {
 protected:
  detail::PeerState& st(PeerSlot& slot) { return slot.get()->state(); }
  expected<bool, PeerCode> write(PeerSlot& slot, const video_frame::VideoFrame& f) {
    return detail::write_video_frame(st(slot), f, clock.mono_now());
  }
  // A received access unit of the viewer's track.
  PeerCode receive(PeerSlot& slot, rtc::FakeStack& fake, video_frame::Bytes data,
                   std::uint32_t media_time, bool contiguous = true, std::string mid = "1",
                   rtc::media::VideoCodecKind codec = rtc::media::VideoCodecKind::H264) {
    rtc::media::ReceivedFrame f;
    f.mid = std::move(mid);
    f.codec = codec;
    f.media_time = media_time;
    f.contiguous = contiguous;
    f.data = std::move(data);
    fake.events.push_back(rtc::event::VideoFrame{f});
    return pass(slot);
  }
};

TEST_F(VideoTrack, TheHostQueueHoldsThreeFrames) {
  FrameMaker frames;
  detail::FrameQueue q;
  EXPECT_EQ(q.push(frames.key()), detail::QueueResult::Queued);
  EXPECT_EQ(q.push(frames.delta()), detail::QueueResult::Queued);
  EXPECT_EQ(q.push(frames.delta()), detail::QueueResult::Queued);
  EXPECT_EQ(q.push(frames.delta()), detail::QueueResult::DroppedKeyNeeded);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.push(frames.delta()), detail::QueueResult::Queued);
  EXPECT_EQ(q.push(frames.key()), detail::QueueResult::QueuedAfterDrop);
  EXPECT_EQ(q.size(), 1u);
  EXPECT_TRUE(q.pop()->key());
  EXPECT_FALSE(q.pop());
}

TEST_F(VideoTrack, WhatTheViewerCannotUseIsRefused) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_host(&fake);
  auto& p = st(slot);
  FrameMaker frames;
  // A delta before any key frame breaks the stream's continuity.
  EXPECT_EQ(write(slot, frames.delta()), false);
  EXPECT_TRUE(p.key_frame_wanted);
  p.key_frame_wanted = false;
  EXPECT_EQ(write(slot, frames.key()), true);
  EXPECT_EQ(write(slot, frames.delta()), true);
  // Without delta frames every delta is refused and a key frame wanted.
  p.features.gop_feature = false;
  EXPECT_EQ(write(slot, frames.delta()), false);
  EXPECT_TRUE(p.key_frame_wanted);
  EXPECT_EQ(write(slot, frames.key()), true);
  p.features.gop_feature = true;
  // A delta whose id does not grow, or of another size.
  auto repeated = frames;
  repeated.id -= 1;
  EXPECT_EQ(write(slot, repeated.delta()), false);
  auto bigger = frames;
  bigger.width = 1920;
  EXPECT_EQ(write(slot, bigger.delta()), false);
  // A key frame whose id does not grow either, and it asks for a new one.
  p.key_frame_wanted = false;
  auto old_key = frames;
  old_key.id -= 2;
  EXPECT_EQ(write(slot, old_key.key()), false);
  EXPECT_TRUE(p.key_frame_wanted);
  // High profile only when the viewer takes it; its deltas inherit it.
  p.features.high_profile = false;
  FrameMaker high{.id = frames.id, .generation = 2, .profile = 100};
  p.key_frame_wanted = false;
  EXPECT_EQ(write(slot, high.key()), false);
  EXPECT_TRUE(p.key_frame_wanted);
  p.features.high_profile = true;
  EXPECT_EQ(write(slot, high.key()), true);
  EXPECT_EQ(fake->video_writes.back().payload_type, 100);
  p.features.high_profile = false;
  EXPECT_EQ(write(slot, high.delta()), false);
  // HEVC only when negotiated and not blocked.
  auto hevc_unit = testing::annexb({{0x40, 0x01, 0x0c, 0x01, 0xff, 0xff},
                                    {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 93, 0xa0, 0x03},
                                    {0x44, 0x01, 0xc1, 0x72, 0xb4},
                                    {0x26, 0x01, 0xaf, 0x08, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}});
  auto hevc = video_frame::VideoFrame::new_key(video_frame::Codec::Hevc, {900, 1, 1, 9}, 1280, 720,
                                               hevc_unit);
  ASSERT_TRUE(hevc);
  p.features.hevc_feature = false;
  EXPECT_EQ(write(slot, *hevc), false);
  p.features.hevc_feature = true;
  p.hevc_blocked = true;
  EXPECT_EQ(write(slot, *hevc), false);
  // Agreed and not blocked it goes out on the H.265 payload type, and not
  // at all while the stack negotiated none.
  p.hevc_blocked = false;
  EXPECT_EQ(write(slot, *hevc), false);
  fake->video_writes.clear();
  auto with_hevc = testing::host_media();
  rtc::NegotiatedCodec h265;
  h265.codec.payload_type = 102;
  h265.codec.name = "H265";
  with_hevc.codecs.push_back(h265);
  fake->media_info = with_hevc;
  const std::uint64_t t = 900 * 33'333'333ull;
  auto later = video_frame::VideoFrame::new_key(video_frame::Codec::Hevc, {900, t, t, 9}, 1280, 720,
                                                hevc_unit);
  ASSERT_TRUE(later);
  EXPECT_EQ(write(slot, *later), true);
  ASSERT_EQ(fake->video_writes.size(), 1u);
  EXPECT_EQ(fake->video_writes[0].payload_type, 102);
  EXPECT_EQ(fake->video_writes[0].access_unit, later->data());
  // The stack's write failing ends the peer; one the pacer does not take
  // asks for a key frame.
  FrameMaker again{.id = 1000, .generation = 10};
  fake->video_error = rtc::RtcError::InvalidState;
  EXPECT_EQ(write(slot, again.key()).error(), PeerCode::Resources);
  fake->video_error.reset();
  // Only the host's video track sends; without its media id: Binding.
  p.video_mid.reset();
  EXPECT_EQ(write(slot, again.key()).error(), PeerCode::Binding);
  rtc::FakeStack* vfake = nullptr;
  auto viewer = connected_viewer(&vfake, {});
  EXPECT_EQ(write(viewer, again.key()).error(), PeerCode::Binding);
}

TEST_F(VideoTrack, PayloadTypeAndMediaTime) {
  const struct {
    std::vector<std::pair<std::uint8_t, std::string>> codecs;
    std::uint32_t width, height;
    std::optional<std::uint8_t> expected;
  } rows[] = {
      {{{100, "640c28"}, {98, "42e028"}, {96, "42e01f"}}, 1920, 1080, 98},
      {{{100, "640c28"}, {98, "42e028"}, {96, "42e01f"}}, 1280, 720, 98},
      {{{100, "640c28"}, {96, "42e01f"}, {98, "42e028"}}, 1280, 720, 96},
      {{{100, "640c28"}, {96, "42e01f"}}, 1920, 1080, std::nullopt},
      {{{100, "640c28"}}, 1280, 720, std::nullopt},
  };
  for (const auto& r : rows) {
    rtc::FakeStack* fake = nullptr;
    auto slot = connected_host(&fake);
    fake->media_info = host_media(r.codecs);
    FrameMaker frames{.width = r.width, .height = r.height};
    const auto key = frames.key();
    const auto written = write(slot, key);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, r.expected.has_value());
    if (r.expected) {
      ASSERT_EQ(fake->video_writes.size(), 1u);
      EXPECT_EQ(fake->video_writes[0].payload_type, *r.expected);
      EXPECT_EQ(fake->video_writes[0].mid, "1");
      EXPECT_EQ(fake->video_writes[0].media_time, 2999u);  // 33,333,333 ns at 90 kHz
      EXPECT_EQ(fake->video_writes[0].access_unit, key.data());
    }
  }
  EXPECT_EQ(detail::profile_level_id("packetization-mode=1"), "42001f");
  EXPECT_EQ(detail::profile_level_id("Profile-Level-Id=42E028;packetization-mode=1"), "42e028");
}

TEST_F(VideoTrack, TheViewerKeepsAKeyFrameAndItsDeltas) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_viewer(&fake, {});
  auto& p = st(slot);
  // A delta before any key frame: out of sync, a key frame wanted.
  ASSERT_EQ(receive(slot, *fake, testing::delta_unit(), 100), PeerCode::Ok);
  EXPECT_TRUE(p.video_queue.empty());
  EXPECT_TRUE(p.key_frame_wanted);
  // A key frame (its constraint flags set for the checks) syncs it.
  auto raw_key = testing::key_unit();
  raw_key[6] = 0x00;  // no constraint flags: the receiver sets them
  ASSERT_EQ(receive(slot, *fake, raw_key, 200), PeerCode::Ok);
  ASSERT_EQ(p.video_queue.size(), 1u);
  EXPECT_EQ(p.video_queue[0].access_unit, testing::key_unit());
  EXPECT_FALSE(p.key_frame_wanted);
  EXPECT_EQ(p.status.frames_received, 1u);
  EXPECT_EQ(p.status.parameter_set_changes, 1u);
  // 29 deltas fill it to 30; the next empties it and waits for a key frame.
  for (std::uint32_t i = 1; i <= 29; ++i) {
    ASSERT_EQ(receive(slot, *fake, testing::delta_unit(), 200 + i), PeerCode::Ok);
  }
  EXPECT_EQ(p.video_queue.size(), 30u);
  ASSERT_EQ(receive(slot, *fake, testing::delta_unit(), 300), PeerCode::Ok);
  EXPECT_TRUE(p.video_queue.empty());
  EXPECT_TRUE(p.key_frame_wanted);
  EXPECT_FALSE(p.video_receive.in_sync);
  // The same parameter sets again are no change; others are.
  ASSERT_EQ(receive(slot, *fake, testing::key_unit(), 400), PeerCode::Ok);
  EXPECT_EQ(p.status.parameter_set_changes, 1u);
  ASSERT_EQ(receive(slot, *fake, testing::key_unit(100), 500), PeerCode::Ok);
  EXPECT_EQ(p.status.parameter_set_changes, 2u);
  // Older or equal media times are dropped; the clock may wrap.
  ASSERT_EQ(receive(slot, *fake, testing::delta_unit(), 500), PeerCode::Ok);
  EXPECT_EQ(p.video_queue.size(), 1u);
  EXPECT_TRUE(p.video_receive.in_sync);
  ASSERT_EQ(receive(slot, *fake, testing::key_unit(), 0x7FFF'0000u), PeerCode::Ok);
  ASSERT_EQ(receive(slot, *fake, testing::key_unit(), 0xBFFF'0000u), PeerCode::Ok);
  ASSERT_EQ(receive(slot, *fake, testing::key_unit(), 0xFFFF'F000u), PeerCode::Ok);
  ASSERT_EQ(receive(slot, *fake, testing::delta_unit(), 0x10), PeerCode::Ok);
  EXPECT_EQ(p.video_queue.size(), 2u);
  // A delta after a loss, or one that is not a valid delta, breaks the sync.
  ASSERT_EQ(receive(slot, *fake, testing::delta_unit(), 0x20, false), PeerCode::Ok);
  EXPECT_FALSE(p.video_receive.in_sync);
  ASSERT_EQ(receive(slot, *fake, testing::key_unit(), 0x30), PeerCode::Ok);
  ASSERT_EQ(receive(slot, *fake, testing::annexb({testing::sps()}), 0x40), PeerCode::Ok);
  EXPECT_FALSE(p.video_receive.in_sync);
  // Another track, and H.265 without the feature, are ignored.
  const auto received = p.status.frames_received;
  ASSERT_EQ(receive(slot, *fake, testing::key_unit(), 0x50, true, "7"), PeerCode::Ok);
  ASSERT_EQ(
      receive(slot, *fake, testing::key_unit(), 0x60, true, "1", rtc::media::VideoCodecKind::H265),
      PeerCode::Ok);
  EXPECT_EQ(p.status.frames_received, received);
}

TEST_F(VideoTrack, WithoutDeltaFramesOnlyKeyFramesArrive) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_viewer(&fake, {});
  auto& p = st(slot);
  p.features.gop_feature = false;
  ASSERT_EQ(receive(slot, *fake, testing::key_unit(), 1), PeerCode::Ok);
  ASSERT_EQ(receive(slot, *fake, testing::delta_unit(), 2), PeerCode::Ok);
  EXPECT_EQ(p.video_queue.size(), 1u);
  EXPECT_TRUE(p.video_receive.in_sync);
  // Resync does nothing without delta frames but still asks when wanted.
  EXPECT_EQ(peer_resync_video(slot), PeerCode::Ok);
  EXPECT_EQ(p.video_queue.size(), 1u);
}

TEST_F(VideoTrack, PopsAndResync) {
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer(&fake);
  // Before the connection: Binding, and the slot closes.
  EXPECT_EQ(peer_next_video_frame(slot).error(), PeerCode::Binding);
  EXPECT_FALSE(slot.is_open());
  slot = connected_viewer(&fake, {});
  EXPECT_EQ(peer_latest_video_time(slot), std::nullopt);
  ASSERT_EQ(receive(slot, *fake, testing::key_unit(), 10), PeerCode::Ok);
  ASSERT_EQ(receive(slot, *fake, testing::delta_unit(), 11), PeerCode::Ok);
  EXPECT_EQ(peer_latest_video_time(slot), 11u);  // the newest frame's time
  auto first = peer_next_video_frame(slot);
  ASSERT_TRUE(first && *first);
  EXPECT_FALSE((*first)->hevc);
  EXPECT_EQ((*first)->access_unit, testing::key_unit());
  // The decoder starts over: the queue empties and a key frame is asked for.
  const auto requests = fake->key_frame_requests.size();
  EXPECT_EQ(peer_resync_video(slot), PeerCode::Ok);
  auto none = peer_next_video_frame(slot);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(st(slot).key_frame_wanted);
  EXPECT_EQ(fake->key_frame_requests.size(), requests + 1);
  // The host has no frames to pop and nothing to resync.
  rtc::FakeStack* hfake = nullptr;
  auto host_slot = connected_host(&hfake);
  EXPECT_EQ(peer_next_video_frame(host_slot).error(), PeerCode::Binding);
}

}  // namespace
}  // namespace ostrel::webrtc_transport
