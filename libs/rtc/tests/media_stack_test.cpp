// The media side of two real stacks on the in-memory link (real clock).
#include <gtest/gtest.h>

#include "link.hpp"
#include "media_openh264.hpp"
#include "ostrel/rtc/media/codecs.hpp"

namespace ostrel::rtc::testing {
namespace {

using namespace std::chrono_literals;

// Copies the matching events in logged order and leaves the log as it is, so a later call returns
// the earlier ones again.
template <typename T>
std::vector<T> events_of(const Side& s) {
  std::vector<T> out;
  for (const auto& e : s.events) {
    if (auto* x = std::get_if<T>(&e)) {
      out.push_back(*x);
    }
  }
  return out;
}

bool connected(const Side& s) {
  return count_events<event::Connected>(s) > 0;
}

TEST(MediaStack, DescriptionsCarryTheCodecTableAndExtensions) {
  const auto table = media::video_codec_table({.baseline_40 = true, .high = true, .hevc = true});
  // Three flags give four entries, because the entry with payload type 96 comes without a flag of
  // its own.
  ASSERT_EQ(table.size(), 4u);
  Link link({.offer_codecs = table, .answer_codecs = table, .video = true});
  ASSERT_TRUE(link.negotiate());
  const std::string& offer = link.offer();
  // SDP lists payload types in order of preference. Each codec is followed by its RTX type, one
  // higher, as in 100 and 101.
  EXPECT_NE(offer.find("m=video 9 UDP/TLS/RTP/SAVPF 100 101 98 99 96 97 102 103\r\n"),
            std::string::npos);
  // Each string ends in CRLF, so an extra parameter at the end of a line would fail the match too.
  for (const char* line :
       {"a=fmtp:100 profile-level-id=640c28;packetization-mode=1\r\n",
        "a=fmtp:98 profile-level-id=42e028;packetization-mode=1\r\n",
        "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\r\n", "a=fmtp:102 level-id=156\r\n",
        "a=fmtp:101 apt=100\r\n", "a=rtcp-fb:100 nack\r\n", "a=rtcp-fb:100 nack pli\r\n",
        "a=rtcp-fb:100 ccm fir\r\n", "a=rtcp-fb:100 transport-cc\r\n",
        "a=extmap:12 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\r\n",
        "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\r\n",
        "a=extmap:3 "
        "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"}) {
    EXPECT_NE(offer.find(line), std::string::npos) << line;
  }
  const std::string& answer = link.answer();
  // The answering side is the one that sends, so its SSRCs stand in the answer; the FID group ties
  // the RTX SSRC to the media SSRC it repairs.
  EXPECT_NE(answer.find("a=sendonly\r\n"), std::string::npos);
  EXPECT_NE(answer.find("a=ssrc-group:FID "), std::string::npos);
  EXPECT_NE(answer.find("a=extmap:12 "), std::string::npos);
  // Only the High profile when the offer has only it.
  const auto high = media::video_codec_table({.high = true});
  ASSERT_EQ(high.size(), 2u);
  EXPECT_EQ(high[0].payload_type, 100);
  EXPECT_EQ(high[1].payload_type, 96);
}

// The host answers and sends, the viewer offers and receives. The first 600 units must arrive
// whole, in order and decodable although the link drops packets, so lost ones have to be repaired.
// The clock is real: 610 units at 16 ms take about 10 s of the 60 s allowed.
TEST(MediaStack, OpenH264UnitsThroughFivePercentLoss) {
  const auto table = media::video_codec_table({.baseline_40 = true, .high = true});
  Link link(
      {.loss = 0.05, .seed = 5, .offer_codecs = table, .answer_codecs = table, .video = true});
  ASSERT_TRUE(link.negotiate());
  Side& viewer = link.a();
  Side& host = link.b();
  ASSERT_TRUE(link.run_until([&] { return connected(viewer) && connected(host); }, 30s));
  const auto info = host.stack->media();
  ASSERT_TRUE(info);
  ASSERT_EQ(count_events<event::MediaAdded>(viewer), 1u);
  // Looked up by profile in the negotiated list; it stays 0 when nothing matches, which the
  // assertion below catches.
  std::uint8_t pt = 0;
  for (const auto& c : info->codecs) {
    if (c.codec.fmtp.find("42e01f") != std::string::npos) {
      pt = c.codec.payload_type;
    }
  }
  ASSERT_EQ(pt, 96);

  H264Encoder enc(320, 240, 800'000);
  // A lost last packet leaves no later packet to show the gap, so a few
  // trailing units follow the 600 that are checked, as a live stream would.
  constexpr std::size_t kChecked = 600;
  // Encoding everything first keeps the encoder's time out of the paced loop and keeps the bytes
  // for the comparison.
  std::vector<std::vector<std::uint8_t>> sent;
  for (std::size_t i = 0; i < kChecked + 10; ++i) {
    sent.push_back(enc.next(i == 0));
  }
  std::size_t n = 0;
  Time next_frame = Link::now();
  const bool done = link.run_until(
      [&] {
        // The condition also does the sending, at most one unit per call. A write that is not
        // taken leaves n and next_frame alone, so the same unit is offered again on the next call.
        const Time t = Link::now();
        if (n < sent.size() && t >= next_frame) {
          auto r = host.stack->write_video(info->mid, pt, sent[n], base::WallClock::now(),
                                           static_cast<std::uint32_t>(n * 1500), t);
          // Timestamps step by 1500 ticks of the 90 kHz clock, 16.7 ms, close to the 16 ms between
          // writes.
          EXPECT_TRUE(r);
          if (r && *r == WriteResult::Taken) {
            ++n;
            // Counted from the planned time and not from t, so a late call is made up for by the
            // next ones.
            next_frame += 16ms;
          }
        }
        return events_of<event::VideoFrame>(viewer).size() >= kChecked;
      },
      60s);
  const auto frames = events_of<event::VideoFrame>(viewer);
  ASSERT_TRUE(done) << frames.size() << " of " << n;
  H264Decoder dec;
  for (std::size_t i = 0; i < kChecked; ++i) {
    const auto& f = frames[i].frame;
    // The index is the position in the received list, so a single missing unit would shift all
    // later ones and fail here.
    ASSERT_EQ(f.media_time, i * 1500);
    EXPECT_TRUE(f.contiguous) << i;
    EXPECT_EQ(f.mid, info->mid);
    EXPECT_EQ(f.payload_type, pt);
    EXPECT_EQ(f.codec, media::VideoCodecKind::H264);
    EXPECT_EQ(f.clock_rate, 90000u);
    ASSERT_EQ(f.data, sent[i]) << i;
    // One decoder takes the units in order, as only the first was requested as a key frame and
    // later pictures may refer to earlier ones.
    ASSERT_TRUE(dec.decode(f.data, 320, 240)) << i;
  }
  // Without a dropped packet the run would show nothing about repair.
  EXPECT_GT(link.dropped(), 0u);

  // Statistics on both sides; the estimate and the pacer are visible.
  const auto hs = host.stack->stats();
  ASSERT_TRUE(hs.estimate);
  ASSERT_EQ(hs.egress.size(), 1u);
  EXPECT_EQ(hs.egress[0].mid, info->mid);
  // n also counts the trailing units taken so far, so it lies between 600 and 610. The viewer may
  // have received some of those as well, hence the lower bound on its side.
  EXPECT_EQ(hs.egress[0].frames_sent, n);
  EXPECT_TRUE(hs.egress[0].report_received);
  EXPECT_GT(hs.egress[0].retransmitted_packets, 0u);
  const auto vs = viewer.stack->stats();
  ASSERT_EQ(vs.ingress.size(), 1u);
  EXPECT_GE(vs.ingress[0].frames_received, kChecked);
  const auto snap = host.stack->pacer_snapshot(info->mid);
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->last_sent);
  EXPECT_FALSE(host.stack->pacer_snapshot("nope"));
  EXPECT_FALSE(events_of<event::BandwidthEstimate>(host).empty());

  // Key-frame requests reach the sender; the wrong side or mid is refused.
  EXPECT_FALSE(host.stack->request_key_frame(info->mid, Link::now()));
  EXPECT_FALSE(viewer.stack->write_video(info->mid, pt, sent[0], {}, 0, Link::now()));
  EXPECT_FALSE(host.stack->write_video("9", pt, sent[0], {}, 0, Link::now()));
  // A request travels in one RTCP packet that the lossy link may drop, and
  // nothing repeats it but the requester: ask again until one gets through.
  bool requested = false;
  for (int attempt = 0; attempt < 10 && !requested; ++attempt) {
    ASSERT_TRUE(viewer.stack->request_key_frame(info->mid, Link::now()));
    requested =
        link.run_until([&] { return !events_of<event::KeyFrameRequested>(host).empty(); }, 1s);
  }
  // The index below needs at least one event, so a run without a request has to stop here.
  ASSERT_TRUE(requested);
  EXPECT_EQ(events_of<event::KeyFrameRequested>(host)[0].mid, info->mid);
}

}  // namespace
}  // namespace ostrel::rtc::testing

namespace ostrel::rtc::testing {
namespace {

TEST(MediaStack, AnAnswerAtALowerLevelCarriesTheVideo) {
  // The host can do level 2.1 only and answers the viewer's level 4.0
  // Baseline entry (payload type 98) at that level.
  const auto table = media::video_codec_table({.baseline_40 = true, .high = true});
  // The host numbers its entry 96, but in the offer 96 is a different entry, so its own number
  // must not reach the answer.
  const std::vector<VideoCodec> host_codecs = {
      {96, 97, "H264", 90000, "profile-level-id=42e015;packetization-mode=1"}};
  Link link({.seed = 6, .offer_codecs = table, .answer_codecs = host_codecs, .video = true});
  ASSERT_TRUE(link.negotiate());
  // The last two hex digits of profile-level-id are ten times the level: 0x15 is 21, level 2.1,
  // while the offer's entry has 0x28, which is 40, level 4.0. The answer keeps the offer's payload
  // type and states the host's level.
  EXPECT_NE(link.answer().find("a=fmtp:98 profile-level-id=42e015;packetization-mode=1\r\n"),
            std::string::npos)
      << link.answer();
  Side& viewer = link.a();
  Side& host = link.b();
  ASSERT_TRUE(link.run_until([&] { return connected(viewer) && connected(host); }, 30s));
  const auto info = host.stack->media();
  ASSERT_TRUE(info);
  ASSERT_EQ(info->codecs.size(), 1u);
  // Writes use the negotiated type, not the 96 in host_codecs.
  const std::uint8_t pt = info->codecs[0].codec.payload_type;
  EXPECT_EQ(pt, 98);
  ASSERT_TRUE(viewer.stack->media());
  // Both ends must hold the same number, or the viewer could not match incoming packets to the
  // codec.
  EXPECT_EQ(viewer.stack->media()->codecs[0].codec.payload_type, 98);

  H264Encoder enc(160, 120, 300'000);
  // This link is given no loss figure, so no trailing units are added to reveal a lost last
  // packet.
  constexpr std::size_t kUnits = 30;
  std::vector<std::vector<std::uint8_t>> sent;
  for (std::size_t i = 0; i < kUnits; ++i) {
    sent.push_back(enc.next(i == 0));
  }
  std::size_t n = 0;
  ASSERT_TRUE(link.run_until(
      [&] {
        // There is no frame pacing here: each call offers one unit, and one that is not taken is
        // offered again.
        if (n < sent.size()) {
          auto r = host.stack->write_video(info->mid, pt, sent[n], base::WallClock::now(),
                                           static_cast<std::uint32_t>(n * 3000), Link::now());
          if (r && *r == WriteResult::Taken) {
            ++n;
          }
        }
        return events_of<event::VideoFrame>(viewer).size() >= kUnits;
      },
      30s));
  const auto frames = events_of<event::VideoFrame>(viewer);
  H264Decoder dec;
  // The wait above ended with at least kUnits frames, so each index is in range.
  for (std::size_t i = 0; i < kUnits; ++i) {
    EXPECT_EQ(frames[i].frame.payload_type, 98);
    ASSERT_EQ(frames[i].frame.data, sent[i]) << i;
    ASSERT_TRUE(dec.decode(frames[i].frame.data, 160, 120)) << i;
  }
}

}  // namespace
}  // namespace ostrel::rtc::testing
