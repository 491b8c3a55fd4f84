#include "link.hpp"

#include <gtest/gtest.h>

#include <random>

namespace ostrel::rtc {
namespace {
using testing::count_events;
using testing::Link;
}  // namespace
}  // namespace ostrel::rtc

namespace ostrel::rtc {
namespace {

// Message i carries its index in its first four bytes and a size drawn from
// a mix of tiny, mid-sized and large messages up to the largest allowed.
std::vector<std::uint8_t> numbered(std::uint32_t i, std::mt19937& rng) {
  static const std::size_t sizes[] = {4, 16, 100, 1000, 1200, 5000, 16384, 65536};
  std::size_t n = sizes[rng() % std::size(sizes)];
  std::vector<std::uint8_t> v(n);
  for (std::size_t k = 0; k < n; ++k) {
    v[k] = static_cast<std::uint8_t>(i * 31 + k);
  }
  v[0] = static_cast<std::uint8_t>(i >> 24);
  v[1] = static_cast<std::uint8_t>(i >> 16);
  v[2] = static_cast<std::uint8_t>(i >> 8);
  v[3] = static_cast<std::uint8_t>(i);
  return v;
}

std::uint32_t index_of(const std::vector<std::uint8_t>& v) {
  return (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) | (std::uint32_t{v[2]} << 8) |
         v[3];
}

TEST(StackLink, TenThousandMessagesOverALossyReorderingLink) {
  Link link({.loss = 0.05, .reorder = 0.05, .seed = 7});
  auto ab = link.a().stack->create_channel({.label = "ostrel-files-v1"});
  ASSERT_TRUE(ab);
  ASSERT_TRUE(link.negotiate());
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelOpen>(link.b()) == 1; },
                             std::chrono::seconds(20)));
  auto ba = link.b().stack->create_channel({.label = "ostrel-cursor-v1"});
  ASSERT_TRUE(ba);
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelOpen>(link.a()) == 2; },
                             std::chrono::seconds(20)));

  constexpr std::uint32_t kCount = 10'000;
  // Each side sends half, keeping at most 1 MiB buffered.
  std::mt19937 rng_a(1), rng_b(2);
  std::uint32_t sent_a = 0, sent_b = 0;
  std::uint32_t next_at_b = 0, next_at_a = 0;
  bool in_order = true;
  link.b().on_event = [&](const Event& e) {
    if (auto* m = std::get_if<event::ChannelMessage>(&e)) {
      in_order = in_order && m->data.size() >= 4 && index_of(m->data) == next_at_b;
      ++next_at_b;
    }
  };
  link.a().on_event = [&](const Event& e) {
    if (auto* m = std::get_if<event::ChannelMessage>(&e)) {
      in_order = in_order && m->data.size() >= 4 && index_of(m->data) == next_at_a;
      ++next_at_a;
    }
  };
  auto feed = [&](Stack& s, ChannelId id, std::uint32_t& sent, std::mt19937& rng) {
    while (sent < kCount / 2 && *s.buffered_amount(id) < 1'000'000) {
      ASSERT_EQ(*s.write(id, numbered(sent, rng)), WriteResult::Taken);
      ++sent;
    }
  };
  // The answerer's received-side channel for a->b is the remote one.
  ChannelId b_to_a = *ba;
  ASSERT_TRUE(link.run_until(
      [&] {
        feed(*link.a().stack, *ab, sent_a, rng_a);
        feed(*link.b().stack, b_to_a, sent_b, rng_b);
        // Keep the event lists short: the callbacks above did the checking.
        link.a().events.clear();
        link.b().events.clear();
        return next_at_a == kCount / 2 && next_at_b == kCount / 2;
      },
      std::chrono::seconds(120)))
      << "received " << next_at_b << " and " << next_at_a;
  EXPECT_TRUE(in_order);
  EXPECT_GT(link.dropped(), 0u);
}

// An association with nothing to send asks for few timer calls (its timers
// then hold only the heartbeat), and comes back to the busy pace at once: a
// message written after a long quiet spell is carried, and so is a message
// written while the receiver is the one that sleeps.
TEST(StackLink, AnIdleAssociationSleeps) {
  Link link({});
  auto ab = link.a().stack->create_channel({.label = "ostrel-input-v1"});
  ASSERT_TRUE(ab);
  ASSERT_TRUE(link.negotiate());
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelOpen>(link.b()) == 1; }));
  const std::vector<std::uint8_t> hello = {1, 2, 3};
  ASSERT_EQ(*link.a().stack->write(*ab, hello), WriteResult::Taken);
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelMessage>(link.b()) == 1; }));
  // A quiet spell: whatever was in flight is acknowledged within the first
  // half second, then both sides sleep.
  (void)link.run_until([] { return false; }, std::chrono::milliseconds(500));
  const std::size_t a0 = link.a().timeouts, b0 = link.b().timeouts;
  const auto t0 = Link::now();
  (void)link.run_until([] { return false; }, std::chrono::seconds(3));
  const double seconds = std::chrono::duration<double>(Link::now() - t0).count();
  // At the busy pace this would be about 100 a second.
  EXPECT_LE(static_cast<double>(link.a().timeouts - a0) / seconds, 20.0);
  EXPECT_LE(static_cast<double>(link.b().timeouts - b0) / seconds, 20.0);
  ASSERT_FALSE(link.a().error);
  ASSERT_FALSE(link.b().error);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(*link.a().stack->write(*ab, hello), WriteResult::Taken);
  }
  EXPECT_TRUE(link.run_until([&] { return count_events<event::ChannelMessage>(link.b()) == 21; }));
  const auto ids = link.b().stack->channels();
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_EQ(*link.b().stack->write(ids[0], hello), WriteResult::Taken);
  EXPECT_TRUE(link.run_until([&] { return count_events<event::ChannelMessage>(link.a()) == 1; }));
}

}  // namespace
}  // namespace ostrel::rtc
