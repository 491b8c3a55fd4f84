#include <gtest/gtest.h>

#include "media_openh264.hpp"
#include "media_sim.hpp"
#include "ostrel/rtc/media/packetizer.hpp"

namespace ostrel::rtc::testing {
namespace {

using media::EstimateUpdate;
using media::KeyFrameRequest;
using media::ReceivedFrame;

std::vector<ReceivedFrame> frames_of(const std::vector<media::MediaEvent>& events) {
  std::vector<ReceivedFrame> out;
  for (const auto& e : events) {
    if (auto* f = std::get_if<ReceivedFrame>(&e)) {
      out.push_back(*f);
    }
  }
  return out;
}

// Every delivered frame is one that was sent, in order, and its contiguity
// flag says whether the frame before it was delivered.
void check_order_and_contiguity(const std::vector<ReceivedFrame>& got,
                                const std::vector<Bytes>& sent) {
  std::int64_t last = -1;
  for (const auto& f : got) {
    const std::int64_t index = f.media_time / 3000;
    ASSERT_GT(index, last);
    ASSERT_LT(index, static_cast<std::int64_t>(sent.size()));
    EXPECT_EQ(f.data, sent[static_cast<std::size_t>(index)]) << index;
    EXPECT_EQ(f.contiguous, index == last + 1) << index;
    EXPECT_EQ(f.mid, "1");
    EXPECT_EQ(f.payload_type, 96);
    EXPECT_EQ(f.clock_rate, 90000u);
    last = index;
  }
}

TEST(MediaSession, OpenH264UnitsSurviveFivePercentLoss) {
  MediaSim sim(sim_config(true), sim_config(false));
  sim.ab.loss = sim.ba.loss = 0.05;
  H264Encoder enc(320, 240, 1'500'000);
  std::vector<Bytes> sent;
  for (int i = 0; i < 600; ++i) {
    sent.push_back(enc.next(i == 0));
    ASSERT_FALSE(sent.back().empty());
  }
  std::size_t n = 0;
  sim.run(Time{} + 22s, 33'333us, [&](MediaSim& s) {
    if (n < sent.size()) {
      auto r = s.a.send_frame(96, sent[n], base::WallTime{} + 1000s,
                              static_cast<std::uint32_t>(n * 3000), s.now);
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, media::SendResult::Taken);
      ++n;
    }
  });
  auto got = frames_of(sim.b_events);
  ASSERT_EQ(got.size(), sent.size());
  check_order_and_contiguity(got, sent);
  EXPECT_TRUE(got.front().key);
  H264Decoder dec;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(dec.decode(got[i].data, 320, 240)) << i;
  }
  // Repair went through NACK and RTX; the sender heard the receiver's reports.
  EXPECT_GT(sim.b.ingress().nacks_sent, 0u);
  const auto eg = sim.a.egress();
  EXPECT_GT(eg.retransmitted_packets, 0u);
  EXPECT_TRUE(eg.report_received);
  EXPECT_GT(eg.cumulative_lost, 0);
  EXPECT_LE(eg.fraction_lost, 0.2);
  EXPECT_EQ(eg.extended_highest_sequence & 0xffff, (eg.packets_sent + 65000 - 1) & 0xffff);
  ASSERT_TRUE(eg.rtt);
  EXPECT_GE(*eg.rtt, 39ms);
  EXPECT_LE(*eg.rtt, 80ms);
  EXPECT_EQ(eg.frames_sent, 600u);
}

struct LossCase {
  const char* name;
  bool rtx;
  double loss;
  int drop_frame;  // every copy of one packet of this frame is dropped (-1: none)
};

class Contiguity : public ::testing::TestWithParam<LossCase> {};

TEST_P(Contiguity, FlagsWhatCouldNotBeRepaired) {
  const auto& c = GetParam();
  MediaSim sim(sim_config(true, c.rtx), sim_config(false, c.rtx));
  sim.ab.loss = c.loss;
  const std::uint32_t drop_ts = static_cast<std::uint32_t>(c.drop_frame * 3000);
  std::optional<std::uint16_t> drop_seq;
  sim.ab.drop = [&](const media::OutPacket& p) {
    if (p.rtcp || c.drop_frame < 0) {
      return false;
    }
    auto v = media::read_rtp(p.data);
    if (!v || v->timestamp != drop_ts) {
      return false;
    }
    if (v->payload_type == 96) {
      if (!drop_seq && !v->marker) {
        drop_seq = v->sequence;
      }
      return drop_seq == v->sequence;
    }
    return v->payload.size() >= 2 && drop_seq &&
           ((v->payload[0] << 8) | v->payload[1]) == *drop_seq;
  };
  std::vector<Bytes> sent;
  for (int i = 0; i < 200; ++i) {
    sent.push_back(
        synthetic_unit(i % 50 == 0 ? 9000 : 2500, i % 50 == 0, static_cast<std::uint32_t>(i)));
  }
  std::size_t n = 0;
  sim.run(Time{} + 9s, 33'333us, [&](MediaSim& s) {
    if (n < sent.size()) {
      ASSERT_TRUE(s.a.send_frame(96, sent[n], base::WallTime{},
                                 static_cast<std::uint32_t>(n * 3000), s.now));
      ++n;
    }
  });
  auto got = frames_of(sim.b_events);
  check_order_and_contiguity(got, sent);
  ASSERT_FALSE(got.empty());
  if (c.drop_frame >= 0) {
    for (const auto& f : got) {
      EXPECT_NE(f.media_time, drop_ts);
    }
    if (c.rtx && c.loss == 0) {
      EXPECT_EQ(got.size(), sent.size() - 1);
    }
  }
  if (!c.rtx && c.loss > 0) {
    EXPECT_LT(got.size(), sent.size());
    EXPECT_EQ(sim.b.ingress().nacks_sent, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Contiguity,
                         ::testing::Values(LossCase{"one_packet_never_repaired", true, 0, 10},
                                           LossCase{"with_loss_and_a_lost_packet", true, 0.05, 20},
                                           LossCase{"no_rtx", false, 0.05, -1},
                                           LossCase{"no_rtx_lost_key_part", false, 0, 50}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(MediaSession, H265UnitsSurviveLoss) {
  auto sc = sim_config(true);
  auto rc = sim_config(false);
  for (auto* c : {&sc, &rc}) {
    c->codecs[0] = media::MediaCodec{102, 103, media::VideoCodecKind::H265};
  }
  MediaSim sim(sc, rc);
  sim.ab.loss = sim.ba.loss = 0.05;
  std::vector<Bytes> sent;
  for (std::uint32_t i = 0; i < 150; ++i) {
    // VPS, SPS, PPS and an IDR slice first, then trailing pictures.
    Bytes au;
    if (i == 0) {
      for (std::uint8_t t : {32, 33, 34}) {
        const Bytes ps = {0, 0, 0, 1, static_cast<std::uint8_t>(t << 1), 1, 0x0c, 0x81, 0x91};
        au.insert(au.end(), ps.begin(), ps.end());
      }
    }
    Bytes slice = synthetic_unit(i == 0 ? 6000 : 2500, false, i);
    slice[4] = static_cast<std::uint8_t>((i == 0 ? 19 : 1) << 1);
    slice.insert(slice.begin() + 5, 0x01);
    au.insert(au.end(), slice.begin(), slice.end());
    sent.push_back(au);
  }
  std::size_t n = 0;
  sim.run(Time{} + 7s, 33'333us, [&](MediaSim& s) {
    if (n < sent.size()) {
      ASSERT_TRUE(s.a.send_frame(102, sent[n], base::WallTime{},
                                 static_cast<std::uint32_t>(n * 3000), s.now));
      ++n;
    }
  });
  auto got = frames_of(sim.b_events);
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].codec, media::VideoCodecKind::H265);
    EXPECT_EQ(got[i].payload_type, 102);
    EXPECT_TRUE(got[i].contiguous);
    EXPECT_EQ(got[i].key, i == 0);
    ASSERT_EQ(got[i].data, sent[i]) << i;
  }
}

TEST(MediaSession, KeyFrameRequestsBothWays) {
  for (bool pli : {true, false}) {
    auto sc = sim_config(true);
    auto rc = sim_config(false);
    sc.codecs[0].pli = rc.codecs[0].pli = pli;
    MediaSim sim(sc, rc);
    // Asked before any packet: sent once the stream is known.
    sim.b.request_key_frame(sim.now);
    sim.run(Time{} + 1s, 33'333us, [&](MediaSim& s) {
      (void)s.a.send_frame(96, synthetic_unit(1000, false, 1), base::WallTime{}, 0, s.now);
    });
    int requests = 0;
    for (const auto& e : sim.a_events) {
      if (auto* k = std::get_if<KeyFrameRequest>(&e)) {
        ++requests;
        EXPECT_EQ(k->mid, "1");
        EXPECT_EQ(k->fir, !pli);
      }
    }
    EXPECT_EQ(requests, 1) << pli;
    EXPECT_EQ(sim.a.egress().key_frame_requests, 1u);
  }
}

// A cut of the link for a second on a 200 ms round trip: the receiver asks
// for every lost packet again and again while the repairs wait in the
// sender's pacer behind each other; a packet whose repair is still queued
// is not queued again, and one sent longer ago than the receiver waits for
// a repair is not sent again at all, so the repairs after the cut are about
// the packets lost in it and the queue stays short.
TEST(MediaSession, RepairsAfterACutAreQueuedOnce) {
  MediaSim sim(sim_config(true), sim_config(false));
  sim.ab.delay = sim.ba.delay = 100ms;
  bool cut = false;
  std::uint64_t lost = 0;
  sim.ab.drop = [&](const media::OutPacket& p) {
    if (cut && !p.rtcp) {
      ++lost;
      return true;
    }
    return false;
  };
  std::uint32_t n = 0;
  std::size_t worst_queue = 0;
  auto frame = [&](MediaSim& s) {
    (void)s.a.send_frame(96, synthetic_unit(8'000, n % 150 == 0, n), base::WallTime{} + 1000s,
                         n * 3000, s.now);
    ++n;
    worst_queue = std::max(worst_queue, s.a.pacer_snapshot().queued_bytes);
  };
  sim.run(Time{} + 3s, 33'333us, frame);
  const auto before = sim.a.egress().retransmitted_packets;
  cut = true;
  sim.run(Time{} + 4s, 33'333us, frame);
  cut = false;
  worst_queue = 0;
  sim.run(Time{} + 8s, 33'333us, frame);
  const auto repairs = sim.a.egress().retransmitted_packets - before;
  ASSERT_GT(lost, 200u);
  EXPECT_LE(repairs, lost * 11 / 10) << lost << " lost";
  EXPECT_LT(worst_queue, 200'000u);
}

TEST(MediaSession, RefusesBadWritesAndQueuesBounded) {
  MediaSim sim(sim_config(true), sim_config(false));
  EXPECT_EQ(sim.a.send_frame(99, synthetic_unit(100, true, 1), {}, 0, sim.now).error(),
            media::MediaError::InvalidArgument);
  EXPECT_EQ(sim.a.send_frame(96, Bytes{}, {}, 0, sim.now).error(),
            media::MediaError::InvalidArgument);
  EXPECT_EQ(sim.a.send_frame(96, Bytes{1, 2, 3}, {}, 0, sim.now).error(),
            media::MediaError::Malformed);
  EXPECT_EQ(sim.b.send_frame(96, synthetic_unit(100, true, 1), {}, 0, sim.now).error(),
            media::MediaError::InvalidState);
  // Far more than the pacer sends in two seconds: later writes are not taken.
  int not_taken = 0;
  for (int i = 0; i < 40; ++i) {
    auto r = sim.a.send_frame(96, synthetic_unit(200'000, false, 2), {}, 0, sim.now);
    ASSERT_TRUE(r);
    sim.now += 100ms;
    not_taken += *r == media::SendResult::NotTaken;
  }
  EXPECT_GT(not_taken, 0);
  auto snap = sim.a.pacer_snapshot();
  EXPECT_GT(snap.queued_packets, 0u);
  EXPECT_GT(snap.queued_bytes, 100'000u);
  ASSERT_TRUE(snap.oldest_queued);
  ASSERT_TRUE(snap.last_sent);
  EXPECT_LE(*snap.oldest_queued, sim.now);
}

// The estimator over a bottleneck: the encoder follows the estimate, the
// desired rate is high so probing and padding are on.
TEST(MediaSession, EstimatorFollowsTheBottleneck) {
  MediaSim sim(sim_config(true), sim_config(false));
  sim.a.set_desired_bitrate(30'000'000, sim.now);
  sim.ab.rate = 4'000'000;
  sim.ab.max_queue = 400ms;
  std::uint32_t n = 0;
  auto encoder = [&](MediaSim& s) {
    const auto size = static_cast<std::size_t>(s.a.estimate() * 0.8 / 30 / 8);
    (void)s.a.send_frame(96, synthetic_unit(std::max<std::size_t>(size, 200), n % 300 == 0, n),
                         base::WallTime{}, n * 3000, s.now);
    ++n;
  };
  std::chrono::microseconds worst_queue{0};
  sim.on_tick = [&](MediaSim& s) {
    if (s.now >= Time{} + 5s) {
      worst_queue = std::max(worst_queue, s.ab.last_queue);
    }
  };
  sim.run(Time{} + 10s, 33'333us, encoder);
  const auto at_10s = sim.a.estimate();
  RecordProperty("estimate_10s", std::to_string(at_10s));
  RecordProperty("worst_queue_us", std::to_string(worst_queue.count()));
  EXPECT_GE(at_10s, 3'000'000u);
  EXPECT_LE(at_10s, 4'500'000u);
  EXPECT_LT(worst_queue, 200ms);

  sim.on_tick = {};
  sim.ab.rate = 20'000'000;
  std::optional<Time> passed;
  sim.on_tick = [&](MediaSim& s) {
    if (!passed && s.a.estimate() > 10'000'000) {
      passed = s.now;
    }
  };
  sim.run(Time{} + 25s, 33'333us, encoder);
  ASSERT_TRUE(passed) << sim.a.estimate();
  EXPECT_LE(*passed - (Time{} + 10s), 15s);
  RecordProperty(
      "passed_10M_after_ms",
      std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(*passed - (Time{} + 10s)).count()));

  sim.on_tick = {};
  const auto before = sim.a.estimate();
  sim.ab.loss = 0.10;
  sim.run(Time{} + 35s, 33'333us, encoder);
  EXPECT_LT(sim.a.estimate(), before * 7 / 10);
  RecordProperty("estimate_before_loss", std::to_string(before));
  RecordProperty("estimate_after_loss", std::to_string(sim.a.estimate()));

  // Periodic updates and probe results both came as events.
  bool probe = false, periodic = false;
  for (const auto& e : sim.a_events) {
    if (auto* u = std::get_if<EstimateUpdate>(&e)) {
      (u->probe ? probe : periodic) = true;
    }
  }
  EXPECT_TRUE(probe);
  EXPECT_TRUE(periodic);
}

// A bottleneck that appears under a running stream: the estimate's fall is
// reported at once as a measured value (the flag a peer follows), not only
// by the periodic updates until the next probe, up to 5 s later.
TEST(MediaSession, EstimateCutUnderANewBottleneckIsFlaggedAsMeasured) {
  MediaSim sim(sim_config(true), sim_config(false));
  sim.a.set_desired_bitrate(30'000'000, sim.now);
  sim.ab.rate = 12'000'000;
  sim.ab.max_queue = 1000ms;
  std::uint32_t n = 0;
  auto encoder = [&](MediaSim& s) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(s.a.estimate(), 8'000'000) * 0.8 / 30 / 8);
    (void)s.a.send_frame(96, synthetic_unit(std::max<std::size_t>(size, 200), n % 300 == 0, n),
                         base::WallTime{}, n * 3000, s.now);
    ++n;
  };
  sim.run(Time{} + 8s, 33'333us, encoder);
  ASSERT_GT(sim.a.estimate(), 4'000'000u);
  const std::size_t from = sim.a_events.size();
  sim.ab.rate = 2'000'000;
  sim.run(Time{} + 10s, 33'333us, encoder);
  std::optional<std::uint64_t> first_low;
  bool flagged = false;
  for (std::size_t i = from; i < sim.a_events.size(); ++i) {
    if (auto* u = std::get_if<EstimateUpdate>(&sim.a_events[i]);
        u && u->bitrate < 3'000'000 && !first_low) {
      first_low = u->bitrate;
      flagged = u->probe;
    }
  }
  ASSERT_TRUE(first_low) << sim.a.estimate();
  EXPECT_TRUE(flagged) << *first_low;
}

// The pacer after a quiet spell: what goes at the write instant and when
// the last packet may go. A quiet spell gives new media up to 40 ms of the
// rate, at most 63,000 bytes; repairs and a probe cluster catch up 2 ms.
struct BurstCase {
  const char* name;
  std::uint64_t rate;
  bool cluster;                     // the rate is a probe cluster's
  bool repair;                      // the packets are repairs
  std::chrono::milliseconds quiet;  // since the budget ran out
  std::size_t packets;              // of 1,200 bytes, queued at once
  std::size_t at_once;              // sent at that instant
  std::chrono::microseconds last;   // when the last may go, after it
};

class PacerBurst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(PacerBurst, SendsWhatTheQuietSpellAllows) {
  const auto& c = GetParam();
  media::Pacer pacer;
  pacer.set_rate(c.rate, c.cluster);
  // Busy until a second of the rate has gone, then quiet.
  pacer.consume(static_cast<std::size_t>(c.rate / 8), Time{} + 10s);
  const Time write = pacer.next_free() + c.quiet;
  for (std::size_t i = 0; i < c.packets; ++i) {
    pacer.enqueue(
        media::Pacer::Packet{Bytes(1200, 0), write, c.repair, static_cast<std::uint16_t>(i)},
        false);
  }
  std::size_t at_once = 0;
  while (pacer.pop(write)) {
    ++at_once;
  }
  EXPECT_EQ(at_once, std::min(c.packets, c.at_once));
  Time last = write;
  while (auto t = pacer.next_send(last)) {
    last = *t;
    ASSERT_TRUE(pacer.pop(last));
  }
  EXPECT_NEAR(static_cast<double>(
                  std::chrono::duration_cast<std::chrono::microseconds>(last - write).count()),
              static_cast<double>(c.last.count()), 5.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacerBurst,
    ::testing::Values(
        // 40 ms of 8 Mbit/s hold 34 packets: a 30 KB unit leaves at once.
        BurstCase{"unit_within_the_window", 8'000'000, false, false, 1000ms, 25, 34, 0us},
        // At 50 Mbit/s the window is 63,000 bytes (10.08 ms): 53 packets
        // at once, the other 47 at the rate (0.192 ms each).
        BurstCase{"window_bound_by_bytes", 50'000'000, false, false, 1000ms, 100, 53, 8928us},
        // A short quiet spell gives only its own time: 6 ms, 6 packets.
        BurstCase{"short_quiet_spell", 8'000'000, false, false, 6ms, 25, 6, 22800us},
        // Right behind another unit: one packet, the rest at the rate.
        BurstCase{"no_quiet_spell", 8'000'000, false, false, 0ms, 25, 1, 28800us},
        // A probe cluster keeps its rate, and so do repairs: 2 ms, 2 packets.
        BurstCase{"probe_cluster", 8'000'000, true, false, 1000ms, 25, 2, 26800us},
        BurstCase{"repairs", 8'000'000, false, true, 1000ms, 25, 2, 26800us}),
    [](const auto& p) { return std::string(p.param.name); });

// Through the session: a unit within the window, written on a quiet stream,
// leaves whole at its write; a large one right behind it gets what is left
// of the window and waits for the rate with the rest.
TEST(MediaSession, QuietUnitLeavesAtItsWrite) {
  MediaSim sim(sim_config(true), sim_config(false));
  std::uint32_t n = 0;
  // Small units, past the start's probe clusters.
  sim.run(Time{} + 3s, 33'333us, [&](MediaSim& s) {
    (void)s.a.send_frame(96, synthetic_unit(1000, n == 0, n), {}, n * 3000, s.now);
    ++n;
  });
  sim.now += 100ms;
  const auto bytes_now = [&] {
    std::size_t bytes = 0;
    while (auto p = sim.a.poll_packet()) {
      bytes += p->rtcp ? 0 : p->data.size();
    }
    return bytes;
  };
  (void)bytes_now();
  const double window =
      std::min(static_cast<double>(sim.a.estimate()) * media::Pacer::kFactor / 8 * 0.040,
               static_cast<double>(media::Pacer::kBurstBytes));
  const std::size_t unit = 12'000;
  ASSERT_LT(static_cast<double>(unit) * 1.2, window);
  ASSERT_TRUE(sim.a.send_frame(96, synthetic_unit(unit, true, n), {}, n * 3000, sim.now));
  const std::size_t first = bytes_now();
  EXPECT_GT(first, unit);
  EXPECT_EQ(sim.a.pacer_snapshot().queued_packets, 0u);
  ++n;
  ASSERT_TRUE(sim.a.send_frame(96, synthetic_unit(100'000, false, n), {}, n * 3000, sim.now));
  const std::size_t second = bytes_now();
  EXPECT_GT(static_cast<double>(first + second), window - 1300);
  EXPECT_LT(static_cast<double>(first + second), window + 1300);
  EXPECT_GT(sim.a.pacer_snapshot().queued_packets, 0u);
}

TEST(MediaSession, RestartStartsOverAtTheGivenRate) {
  MediaSim sim(sim_config(true), sim_config(false));
  sim.run(Time{} + 2s, 33'333us, [&](MediaSim& s) {
    (void)s.a.send_frame(96, synthetic_unit(5000, false, 1), {}, 0, s.now);
  });
  sim.a.restart_estimate(1'000'000, sim.now);
  EXPECT_EQ(sim.a.estimate(), 1'000'000u);
  sim.drain();
  ASSERT_FALSE(sim.a_events.empty());
  auto* u = std::get_if<EstimateUpdate>(&sim.a_events.back());
  ASSERT_TRUE(u);
  EXPECT_EQ(u->bitrate, 1'000'000u);
}

}  // namespace
}  // namespace ostrel::rtc::testing
