#include "ostrel/audio/jitter_buffer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::audio {
namespace {

std::vector<std::uint8_t> packet(std::uint16_t n) {
  return {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// The pops as text: the sequence number played, "L" for lost, "W" for wait.
std::string pops(JitterBuffer& jb, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    JitterPop p = jb.pop();
    if (!out.empty()) {
      out += ' ';
    }
    if (auto* play = std::get_if<JitterPlay>(&p)) {
      out += std::to_string((play->packet[0] << 8) | play->packet[1]);
    } else if (std::holds_alternative<JitterLost>(p)) {
      out += 'L';
    } else {
      out += 'W';
    }
  }
  return out;
}

void insert(JitterBuffer& jb, std::initializer_list<std::uint16_t> seqs) {
  for (auto s : seqs) {
    jb.insert(s, packet(s));
  }
}

TEST(JitterBuffer, BuffersThreeThenPlaysInOrderAndRebuffers) {
  JitterBuffer jb;
  insert(jb, {1, 2});
  EXPECT_EQ(pops(jb, 1), "W");
  insert(jb, {3});
  EXPECT_EQ(pops(jb, 4), "1 2 3 W");
  EXPECT_FALSE(jb.playing());
  EXPECT_EQ(jb.stored(), 0u);
  insert(jb, {4, 5});
  EXPECT_EQ(pops(jb, 1), "W");
  insert(jb, {6});
  EXPECT_EQ(pops(jb, 1), "4");
}

TEST(JitterBuffer, ReordersAndMarksLosses) {
  JitterBuffer jb;
  insert(jb, {11, 14, 10, 13});
  EXPECT_EQ(pops(jb, 5), "10 11 L 13 14");
}

TEST(JitterBuffer, DropsLatePackets) {
  JitterBuffer jb;
  insert(jb, {10, 11, 12, 13});
  EXPECT_EQ(pops(jb, 2), "10 11");
  insert(jb, {10, 11});  // already played
  EXPECT_EQ(jb.stored(), 2u);
  EXPECT_EQ(pops(jb, 2), "12 13");
}

TEST(JitterBuffer, CarriesOverTheSixteenBitWrap) {
  JitterBuffer jb;
  insert(jb, {65534, 65535, 0, 1});
  EXPECT_EQ(jb.newest(), JitterBuffer::kExtendedBase + 65537);
  EXPECT_EQ(pops(jb, 4), "65534 65535 0 1");
}

TEST(JitterBuffer, AJumpResetsIt) {
  JitterBuffer jb;
  insert(jb, {100, 101, 102});
  EXPECT_EQ(pops(jb, 1), "100");
  insert(jb, {700});  // 600 ahead: more than 10 s
  EXPECT_FALSE(jb.playing());
  EXPECT_EQ(jb.stored(), 1u);
  EXPECT_EQ(jb.newest(), JitterBuffer::kExtendedBase + 700);
  EXPECT_EQ(pops(jb, 1), "W");
  insert(jb, {701, 702});
  EXPECT_EQ(pops(jb, 1), "700");
}

TEST(JitterBuffer, TrimsBackToTheTargetDepth) {
  JitterBuffer jb;
  insert(jb, {1, 2, 3});
  EXPECT_EQ(pops(jb, 1), "1");
  insert(jb, {4, 5, 6, 7, 8, 9, 10, 11});  // ten ahead of next (2)
  EXPECT_EQ(jb.queued(), 10u);
  EXPECT_EQ(pops(jb, 1), "9");  // 2..8 dropped: 9, 10, 11 remain in the span
  EXPECT_EQ(pops(jb, 3), "10 11 W");
}

TEST(JitterBuffer, ExtraDelayRaisesBothDepths) {
  JitterBuffer jb;
  jb.extra_delay = 2;
  insert(jb, {1, 2, 3, 4});
  EXPECT_EQ(pops(jb, 1), "W");
  insert(jb, {5});
  EXPECT_EQ(pops(jb, 1), "1");
  EXPECT_EQ(jb.queued(), 4u);
}

TEST(JitterBuffer, HoldsAtMostSixtyFourPackets) {
  JitterBuffer jb;
  for (std::uint16_t s = 0; s < 70; ++s) {
    jb.insert(s, packet(s));
  }
  EXPECT_EQ(jb.stored(), 64u);
  // The oldest six went first; playing starts from 6 and trims to the target.
  EXPECT_EQ(pops(jb, 1), "67");
}

TEST(JitterBuffer, ReplacesAPacketOfTheSameNumber) {
  JitterBuffer jb;
  jb.insert(5, {1});
  jb.insert(5, {2});
  insert(jb, {6, 7});
  JitterPop p = jb.pop();
  ASSERT_TRUE(std::holds_alternative<JitterPlay>(p));
  EXPECT_EQ(std::get<JitterPlay>(p).packet, (std::vector<std::uint8_t>{2}));
}

// Sender and receiver clocks that drift apart by 1 %: a faster sender never
// grows the queue beyond the maximum depth, a slower one makes the buffer
// wait and start again, and in both cases nearly everything is played.
TEST(JitterBuffer, ClockDriftStaysBounded) {
  for (const double sender_period : {19.8, 20.2}) {
    JitterBuffer jb;
    double next_send = 0;
    std::uint16_t seq = 0;
    int played = 0, lost = 0, waits = 0;
    std::size_t deepest = 0;
    for (double now = 0; now < 60000; now += 20) {  // the receiver pops every 20 ms
      while (next_send <= now) {
        jb.insert(seq, packet(seq));
        ++seq;
        next_send += sender_period;
      }
      deepest = std::max(deepest, jb.queued());
      JitterPop p = jb.pop();
      played += std::holds_alternative<JitterPlay>(p);
      lost += std::holds_alternative<JitterLost>(p);
      waits += std::holds_alternative<JitterWait>(p);
    }
    EXPECT_LE(deepest, JitterBuffer::kMaxDepth + 1) << sender_period;
    EXPECT_EQ(lost, 0) << sender_period;
    EXPECT_GE(played, static_cast<int>(seq) * 95 / 100) << sender_period;
    if (sender_period > 20) {
      EXPECT_GT(waits, 3);  // the slower sender runs the buffer dry now and then
    }
  }
}

}  // namespace
}  // namespace ostrel::audio
