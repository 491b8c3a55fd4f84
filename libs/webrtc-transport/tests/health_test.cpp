// The health message codec and the monitor's rules on a virtual clock.

#include "ostrel/webrtc-transport/health.hpp"

#include <gtest/gtest.h>

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes(HealthKind kind, std::uint32_t seq, std::uint64_t count) {
  const auto a = encode_health_message({kind, seq, count});
  return {a.begin(), a.end()};
}

TEST(HealthMessage, RoundTripAndForm) {
  const HealthMessage m{HealthKind::Pong, 0x01020304, 0x0000'0506'0708'090A};
  const auto b = encode_health_message(m);
  EXPECT_EQ(b, (std::array<std::uint8_t, 16>{0x31, 0x48, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0x00,
                                             0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}));
  EXPECT_EQ(decode_health_message(b), m);
  auto bad = [&](std::size_t at, std::uint8_t value) {
    auto copy = b;
    copy[at] = value;
    return decode_health_message(copy);
  };
  EXPECT_FALSE(bad(0, 0x32));                                          // magic
  EXPECT_FALSE(bad(2, 0x02));                                          // version
  EXPECT_FALSE(bad(3, 0x03));                                          // kind
  EXPECT_FALSE(decode_health_message(bytes(HealthKind::Ping, 0, 0)));  // sequence 0
  EXPECT_FALSE(decode_health_message(bytes(HealthKind::Ping, 1, kMaxFrameCount)));
  EXPECT_TRUE(decode_health_message(bytes(HealthKind::Ping, 1, kMaxFrameCount - 1)));
  EXPECT_FALSE(decode_health_message(std::span(b.data(), 15)));
}

TEST(HealthMonitor, PingSequencesAndPongs) {
  const base::MonoTime t0{};
  HealthMonitor m(t0, false, true);
  // The first remote ping is 1, then 2; a repeat or a gap is refused.
  EXPECT_EQ(m.on_message(t0, bytes(HealthKind::Ping, 2, 0), 0), PeerCode::Binding);
  HealthMonitor a(t0, false, true);
  EXPECT_EQ(a.on_message(t0, bytes(HealthKind::Ping, 1, 0), 0), PeerCode::Ok);
  EXPECT_TRUE(a.reply_pending());
  // A second ping while the reply is pending.
  EXPECT_EQ(a.on_message(t0, bytes(HealthKind::Ping, 2, 0), 0), PeerCode::Binding);
  HealthMonitor b(t0, false, true);
  ASSERT_EQ(b.on_message(t0, bytes(HealthKind::Ping, 1, 0), 0), PeerCode::Ok);
  auto pong = b.due_message(t0, 0);
  ASSERT_TRUE(pong && *pong);
  EXPECT_EQ(**pong, (HealthMessage{HealthKind::Pong, 1, 0}));
  b.record_send(t0, **pong);
  EXPECT_EQ(b.on_message(t0, bytes(HealthKind::Ping, 1, 0), 0), PeerCode::Binding);
  // Our ping: due at once, then one second after the last.
  HealthMonitor c(t0, true, true);
  auto ping = c.due_message(t0, 5);
  ASSERT_TRUE(ping && *ping);
  EXPECT_EQ(**ping, (HealthMessage{HealthKind::Ping, 1, 5}));
  c.record_send(t0, **ping);
  EXPECT_FALSE(*c.due_message(t0 + 2s, 5));  // outstanding
  EXPECT_EQ(c.on_message(t0 + 30ms, bytes(HealthKind::Pong, 2, 0), 5), PeerCode::Binding);
  HealthMonitor d(t0, true, true);
  d.record_send(t0, HealthMessage{HealthKind::Ping, 1, 0});
  ASSERT_EQ(d.on_message(t0 + 30ms, bytes(HealthKind::Pong, 1, 0), 0), PeerCode::Ok);
  EXPECT_EQ(d.take_round_trip(), 30ms);
  EXPECT_EQ(d.take_round_trip(), std::nullopt);
  EXPECT_EQ(d.pongs_received(), 1u);
  EXPECT_FALSE(*d.due_message(t0 + 999ms, 0));
  EXPECT_TRUE(*d.due_message(t0 + 1s, 0));
  // A pong without an outstanding ping.
  EXPECT_EQ(d.on_message(t0 + 40ms, bytes(HealthKind::Pong, 1, 0), 0), PeerCode::Binding);
}

TEST(HealthMonitor, TheNextInstantItHasSomethingToDo) {
  const base::MonoTime t0{};
  HealthMonitor m(t0, true, true);
  EXPECT_EQ(m.next_due(), t0) << "the first ping is due at once";
  m.record_send(t0, HealthMessage{HealthKind::Ping, 1, 0});
  EXPECT_EQ(m.next_due(), t0 + 14s) << "a ping outstanding: the silence verdict";
  EXPECT_EQ(m.check(t0 + 14s - 1ns), PeerCode::Ok);
  EXPECT_EQ(m.check(t0 + 14s), PeerCode::Liveness);
  ASSERT_EQ(m.on_message(t0 + 30ms, bytes(HealthKind::Pong, 1, 0), 0), PeerCode::Ok);
  EXPECT_EQ(m.next_due(), t0 + 1s) << "the next ping";
  // A ping from the other side: its pong is due at the last update.
  ASSERT_EQ(m.on_message(t0 + 50ms, bytes(HealthKind::Ping, 1, 0), 0), PeerCode::Ok);
  EXPECT_EQ(m.next_due(), t0 + 50ms);
  // A stall that began: its verdict six seconds on, if that comes first.
  HealthMonitor s(t0, true, true);
  s.record_send(t0, HealthMessage{HealthKind::Ping, 1, 0});
  ASSERT_EQ(s.update(t0 + 10ms, 3), PeerCode::Ok);
  ASSERT_TRUE(s.stall_since());
  EXPECT_EQ(s.next_due(), *s.stall_since() + 6s);
}

// Anything else from the other side keeps a link with a late pong from
// being silent; the pong's own time (round trips, the transfers' hold)
// stays the pong's.
TEST(HealthMonitor, TheOtherSidesMessagesPutTheSilenceOff) {
  const base::MonoTime t0{};
  HealthMonitor m(t0, false, true);
  m.record_send(t0, HealthMessage{HealthKind::Ping, 1, 0});
  m.heard_other(t0 + 10s);
  EXPECT_EQ(m.last_heard(), t0);
  EXPECT_EQ(m.last_sign(), t0 + 10s);
  EXPECT_EQ(m.next_due(), t0 + 24s);
  EXPECT_EQ(m.check(t0 + 20s), PeerCode::Ok);
  EXPECT_EQ(m.update(t0 + 20s, 0), PeerCode::Ok);
  m.heard_other(t0 + 5s);  // an older sign changes nothing
  EXPECT_EQ(m.check(t0 + 24s - 1ns), PeerCode::Ok);
  EXPECT_EQ(m.check(t0 + 24s), PeerCode::Liveness);
  ASSERT_EQ(m.on_message(t0 + 23s, bytes(HealthKind::Pong, 1, 0), 0), PeerCode::Ok);
  EXPECT_EQ(m.last_heard(), t0 + 23s);
  EXPECT_EQ(m.take_round_trip(), std::chrono::nanoseconds(23s));
}

TEST(HealthMonitor, CountsAndTime) {
  const base::MonoTime t0{};
  {
    HealthMonitor m(t0, false, false);  // no video: counts must be 0
    EXPECT_EQ(m.on_message(t0, bytes(HealthKind::Ping, 1, 3), 0), PeerCode::Binding);
    HealthMonitor n(t0, false, false);
    EXPECT_EQ(n.update(t0, 1), PeerCode::Binding);
  }
  {
    HealthMonitor m(t0, false, true);
    ASSERT_EQ(m.on_message(t0, bytes(HealthKind::Ping, 1, 10), 0), PeerCode::Ok);
    m.record_send(t0, {HealthKind::Pong, 1, 0});
    // The remote count never goes back.
    EXPECT_EQ(m.on_message(t0, bytes(HealthKind::Ping, 2, 9), 0), PeerCode::Binding);
  }
  {
    HealthMonitor m(t0 + 1s, true, true);
    EXPECT_EQ(m.update(t0, 0), PeerCode::Binding);  // time ran backwards
    EXPECT_EQ(m.check(t0), PeerCode::Binding);
    EXPECT_EQ(m.update(t0 + 1s, 4), PeerCode::Ok);
    EXPECT_EQ(m.update(t0 + 2s, 3), PeerCode::Binding);  // own count went back
  }
  {
    HealthMonitor m(t0, true, true);
    EXPECT_EQ(m.check(t0 + 13'999ms), PeerCode::Ok);
    EXPECT_EQ(m.check(t0 + 14s), PeerCode::Liveness);
    EXPECT_EQ(m.update(t0 + 14s, 0), PeerCode::Liveness);
  }
}

TEST(HealthMonitor, AStallStartsWhenTheSenderAdvancesAlone) {
  const base::MonoTime t0{};
  HealthMonitor m(t0, true, true);
  std::uint32_t seq = 0;
  std::uint64_t sent = 0;
  // Each second: the viewer pings with its count, the host sends 30 more frames.
  auto second = [&](std::uint64_t viewer_count) {
    const auto now = t0 + std::chrono::seconds(seq);
    sent += 30;
    const PeerCode c = m.on_message(now, bytes(HealthKind::Ping, ++seq, viewer_count), sent);
    m.record_send(now, {HealthKind::Pong, seq, sent});
    return c;
  };
  EXPECT_EQ(second(0), PeerCode::Ok);
  ASSERT_TRUE(m.stall_since());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(second(0), PeerCode::Ok);
  }
  EXPECT_EQ(second(0), PeerCode::MediaStalled);
  // The viewer's count moving clears the stall; pausing forgets one.
  HealthMonitor r(t0, true, true);
  seq = 0;
  sent = 0;
  m = r;
  EXPECT_EQ(second(0), PeerCode::Ok);
  EXPECT_EQ(second(0), PeerCode::Ok);
  EXPECT_EQ(second(40), PeerCode::Ok);
  EXPECT_FALSE(m.stall_since());
  // Frames go out again while the viewer's count stays: a new stall.
  EXPECT_EQ(second(40), PeerCode::Ok);
  EXPECT_EQ(second(40), PeerCode::Ok);
  ASSERT_TRUE(m.stall_since());
  m.set_stall_suspended(true);
  EXPECT_FALSE(m.stall_since());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(second(40), PeerCode::Ok);
  }
  // The stall test needs the remote side heard within 3 s: while it is not,
  // a stall never becomes fatal and starts over at each update.
  HealthMonitor q(t0, true, true);
  EXPECT_EQ(q.update(t0, 10), PeerCode::Ok);
  EXPECT_EQ(q.stall_since(), t0);
  EXPECT_EQ(q.update(t0 + 4s, 20), PeerCode::Ok);
  EXPECT_EQ(q.stall_since(), t0 + 4s);
  EXPECT_EQ(q.update(t0 + 11s, 30), PeerCode::Ok);
}

}  // namespace
}  // namespace ostrel::webrtc_transport
