#include <gtest/gtest.h>

#include <random>

#include "link.hpp"

namespace ostrel::rtc {
namespace {

using testing::count_events;
using testing::Link;

TEST(StackLink, ConnectsAndOpensChannelsBothWays) {
  Link link({});
  auto ch = link.a().stack->create_channel({.label = "ostrel-health-v1"});
  ASSERT_TRUE(ch);
  ASSERT_TRUE(link.negotiate());
  ASSERT_TRUE(link.run_until([&] {
    return count_events<event::ChannelOpen>(link.a()) == 1 &&
           count_events<event::ChannelOpen>(link.b()) == 1;
  })) << "a error "
      << (link.a().error ? display_text(*link.a().error) : "none") << " b error "
      << (link.b().error ? display_text(*link.b().error) : "none");
  EXPECT_EQ(count_events<event::Connected>(link.a()), 1u);
  EXPECT_EQ(count_events<event::Connected>(link.b()), 1u);
  ASSERT_TRUE(link.a().stack->remote_fingerprint());
  EXPECT_EQ(*link.a().stack->remote_fingerprint(), link.b().stack->local_fingerprint());
  EXPECT_TRUE(link.a().stack->srtp_keys());

  // A channel from the answerer after the connection.
  auto back = link.b().stack->create_channel({.label = "ostrel-cursor-v1"});
  ASSERT_TRUE(back);
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelOpen>(link.a()) == 2; }));

  const std::vector<std::uint8_t> hello = {'h', 'i'};
  ASSERT_EQ(*link.a().stack->write(*ch, hello), WriteResult::Taken);
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelMessage>(link.b()) == 1; }));
  for (const auto& e : link.b().events) {
    if (auto* m = std::get_if<event::ChannelMessage>(&e)) {
      EXPECT_EQ(m->data, hello);
      EXPECT_EQ(m->kind, MessageKind::Binary);
    }
  }
}

}  // namespace
}  // namespace ostrel::rtc
