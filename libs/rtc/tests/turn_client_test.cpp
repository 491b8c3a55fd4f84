#include "ostrel/rtc/turn_client.hpp"

#include <gtest/gtest.h>

#include "turn_test_server.hpp"

namespace ostrel::rtc::turn {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::ScriptedTurnServer;

SocketAddress addr(std::string_view text) {
  return *SocketAddress::parse(text);
}

// A client and the scripted server on a virtual clock: every message the
// client makes goes to the server and every answer comes back at once.
class TurnClientTest : public ::testing::Test {
 protected:
  base::SeededRandom random{7};
  ScriptedTurnServer server;
  base::MonoTime now{};
  std::vector<Bytes> dropped;  // what the client sent while the link was cut
  bool link_up = true;

  Client make(bool stream = false) {
    ClientConfig config;
    config.username = server.username;
    config.password = server.password;
    config.stream = stream;
    server.stream = stream;
    return Client(config, random);
  }

  // Carries the client's messages to the server and the answers back.
  void exchange(Client& c) {
    for (int round = 0; round < 16; ++round) {
      auto out = c.poll_transmit();
      if (!out) {
        return;
      }
      if (!link_up) {
        dropped.push_back(std::move(*out));
        continue;
      }
      if (auto answer = server.answer(*out)) {
        (void)c.handle_message(*answer, now);
      }
    }
  }

  void advance(Client& c, std::chrono::milliseconds d) {
    now += d;
    c.handle_timeout(now);
    exchange(c);
  }

  Client allocated(bool stream = false) {
    Client c = make(stream);
    c.start(now);
    exchange(c);
    EXPECT_EQ(c.state(), ClientState::Allocated);
    return c;
  }

  std::size_t count(std::uint16_t method) const {
    std::size_t n = 0;
    for (const auto& s : server.seen) {
      n += s.method == method && s.cls == stun::Class::Request ? 1 : 0;
    }
    return n;
  }
};

TEST_F(TurnClientTest, AllocatesWithTheLongTermCredentialAfterTheChallenge) {
  Client c = allocated();
  ASSERT_EQ(server.seen.size(), 2u);
  EXPECT_FALSE(server.seen[0].authenticated);
  EXPECT_TRUE(server.seen[1].authenticated);
  EXPECT_EQ(server.seen[1].lifetime, 600u);
  EXPECT_EQ(c.relayed_address(), server.relayed);
  EXPECT_EQ(c.mapped_address(), server.mapped);
  EXPECT_FALSE(c.error());
}

TEST_F(TurnClientTest, AStaleNonceIsRetriedOnceWithTheNewNonce) {
  server.stale_nonce_answers = 1;
  Client c = allocated();
  EXPECT_EQ(count(kAllocate), 3u);

  // Twice in a row: the allocation fails.
  ScriptedTurnServer again;
  server = again;
  server.stale_nonce_answers = 2;
  Client d = make();
  d.start(now);
  exchange(d);
  EXPECT_EQ(d.state(), ClientState::Failed);
  EXPECT_EQ(d.error(), ClientError::Refused);
}

TEST_F(TurnClientTest, RefusalsOfTheAllocation) {
  {
    ClientConfig config;
    config.username = server.username;
    config.password = "wrong";
    Client wrong(config, random);
    wrong.start(now);
    exchange(wrong);
    EXPECT_EQ(wrong.error(), ClientError::Unauthorized);
  }
  {
    server.refuse_allocate = 486;  // allocation quota reached
    Client c = make();
    c.start(now);
    exchange(c);
    EXPECT_EQ(c.error(), ClientError::Refused);
    server.refuse_allocate.reset();
  }
  {
    // A success without a valid integrity is dropped as if it never came;
    // the request then times out.
    server.sign_responses = false;
    Client c = make();
    c.start(now);
    exchange(c);
    EXPECT_EQ(c.state(), ClientState::Allocating);
    for (int i = 0; i < 20 && c.state() == ClientState::Allocating; ++i) {
      advance(c, 100ms);
    }
    EXPECT_EQ(c.error(), ClientError::Timeout);
  }
}

TEST_F(TurnClientTest, DatagramRequestsAreRetransmittedOnTheSchedule) {
  server.silent = true;
  Client c = make();
  c.start(now);
  std::vector<std::chrono::milliseconds> sends;
  const base::MonoTime start = now;
  auto drain = [&] {
    while (auto out = c.poll_transmit()) {
      sends.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - start));
    }
  };
  drain();
  while (c.state() == ClientState::Allocating) {
    now += 10ms;
    c.handle_timeout(now);
    drain();
  }
  // 100 ms, then doubling up to 400 ms, 3 retransmissions, 400 ms after the last.
  const std::vector<std::chrono::milliseconds> expected{0ms, 100ms, 300ms, 700ms};
  EXPECT_EQ(sends, expected);
  EXPECT_EQ(now - start, 1'100ms);
  EXPECT_EQ(c.error(), ClientError::Timeout);
}

TEST_F(TurnClientTest, StreamRequestsAreSentOnceAndFailAfterTheSameTime) {
  server.silent = true;
  Client c = make(true);
  c.start(now);
  int sends = 0;
  while (c.poll_transmit()) {
    ++sends;
  }
  const base::MonoTime start = now;
  while (c.state() == ClientState::Allocating) {
    now += 10ms;
    c.handle_timeout(now);
    while (c.poll_transmit()) {
      ++sends;
    }
  }
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(now - start, 1'100ms);
}

TEST_F(TurnClientTest, PermissionThenSendIndicationsThenChannelData) {
  Client c = allocated();
  const SocketAddress peer = addr("192.0.2.50:6000");
  Bytes out;
  EXPECT_EQ(c.wrap(peer, Bytes{1}, out, now).error(), ClientError::NoPermission);
  ASSERT_TRUE(c.request_permission(peer, now));
  EXPECT_EQ(c.permission(peer), PermissionState::Requested);
  // Asking again while asked changes nothing.
  ASSERT_TRUE(c.request_permission(addr("192.0.2.50:7000"), now));
  EXPECT_EQ(c.permission_count(), 1u);
  exchange(c);
  EXPECT_EQ(c.permission(peer), PermissionState::Granted);
  EXPECT_EQ(count(kCreatePermission), 1u);

  // The first datagram goes as a Send indication and asks for a channel.
  ASSERT_TRUE(c.wrap(peer, Bytes{1, 2, 3}, out, now));
  EXPECT_TRUE(stun::looks_like_stun(out));
  ASSERT_FALSE(server.answer(out));
  exchange(c);  // the ChannelBind
  ASSERT_TRUE(c.bound_channel(peer));
  ASSERT_TRUE(c.wrap(peer, Bytes{4, 5}, out, now));
  EXPECT_TRUE(looks_like_channel_data(out));
  EXPECT_EQ(out.size(), 6u);  // no padding over a datagram transport
  ASSERT_FALSE(server.answer(out));
  ASSERT_EQ(server.to_peers.size(), 2u);
  EXPECT_EQ(server.to_peers[0].data, (Bytes{1, 2, 3}));
  EXPECT_FALSE(server.to_peers[0].channel);
  EXPECT_EQ(server.to_peers[1].data, (Bytes{4, 5}));
  EXPECT_TRUE(server.to_peers[1].channel);
  EXPECT_EQ(server.to_peers[1].peer, peer);

  // Data from the peer, both ways it may come.
  const Bytes from_peer{9, 8, 7};
  const Bytes indication = server.data_indication(peer, from_peer);
  auto got = c.handle_message(indication, now);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->peer, peer);
  EXPECT_EQ(Bytes((*got)->data.begin(), (*got)->data.end()), from_peer);
  const Bytes channel = server.channel_data(*server.channel_of(peer), from_peer);
  got = c.handle_message(channel, now);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->peer, peer);
  EXPECT_EQ(Bytes((*got)->data.begin(), (*got)->data.end()), from_peer);
  // ChannelData of a channel never bound is dropped.
  got = c.handle_message(server.channel_data(0x4FFF, from_peer), now);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

TEST_F(TurnClientTest, OverAStreamChannelDataIsPadded) {
  Client c = allocated(true);
  const SocketAddress peer = addr("192.0.2.50:6000");
  ASSERT_TRUE(c.request_permission(peer, now));
  exchange(c);
  Bytes out;
  ASSERT_TRUE(c.wrap(peer, Bytes{1}, out, now));
  exchange(c);
  ASSERT_TRUE(c.wrap(peer, Bytes{1, 2, 3, 4, 5}, out, now));
  EXPECT_EQ(out.size(), 12u);
}

TEST_F(TurnClientTest, RefusedPermissionsAndBindingsAndTheTableLimit) {
  Client c = allocated();
  const SocketAddress peer = addr("192.0.2.50:6000");
  server.refuse_permission = 403;
  ASSERT_TRUE(c.request_permission(peer, now));
  exchange(c);
  // Forgotten, so that the next send asks again.
  EXPECT_EQ(c.permission(peer), PermissionState::None);
  server.refuse_permission.reset();

  server.refuse_bind = 400;
  ASSERT_TRUE(c.request_permission(peer, now));
  exchange(c);
  Bytes out;
  ASSERT_TRUE(c.wrap(peer, Bytes{1}, out, now));
  exchange(c);
  EXPECT_FALSE(c.bound_channel(peer));
  ASSERT_TRUE(c.wrap(peer, Bytes{1}, out, now));
  EXPECT_TRUE(stun::looks_like_stun(out));  // Send indications from then on
  EXPECT_EQ(count(kChannelBind), 1u);

  ClientConfig config;
  config.username = server.username;
  config.password = server.password;
  config.max_permissions = 2;
  Client small(config, random);
  small.start(now);
  exchange(small);
  ASSERT_TRUE(small.request_permission(addr("192.0.2.1:1"), now));
  ASSERT_TRUE(small.request_permission(addr("192.0.2.2:1"), now));
  EXPECT_EQ(small.request_permission(addr("192.0.2.3:1"), now).error(), ClientError::TableFull);
}

TEST_F(TurnClientTest, RefreshesTheAllocationPermissionsAndChannelsBeforeTheyLapse) {
  server.lifetime = 300;
  Client c = allocated();
  const SocketAddress peer = addr("192.0.2.50:6000");
  ASSERT_TRUE(c.request_permission(peer, now));
  exchange(c);
  Bytes out;
  ASSERT_TRUE(c.wrap(peer, Bytes{1}, out, now));
  exchange(c);
  ASSERT_TRUE(c.bound_channel(peer));
  ASSERT_TRUE(c.next_timeout());
  // 10 minutes in 1-second steps: the allocation (300 s, so every 240 s),
  // the permission every 240 s, the channel every 540 s.
  for (int i = 0; i < 600; ++i) {
    advance(c, 1'000ms);
  }
  EXPECT_EQ(c.state(), ClientState::Allocated);
  EXPECT_EQ(count(kRefresh), 2u);
  EXPECT_EQ(count(kCreatePermission), 3u);
  EXPECT_EQ(count(kChannelBind), 2u);
  ASSERT_TRUE(c.bound_channel(peer));

  // A refresh that gets no answer ends the allocation.
  server.silent = true;
  for (int i = 0; i < 300 && c.state() == ClientState::Allocated; ++i) {
    advance(c, 1'000ms);
  }
  EXPECT_EQ(c.error(), ClientError::Timeout);
  auto after = c.handle_message(server.data_indication(peer, Bytes{1}), now);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), ClientError::Timeout);
}

// A refresh that times out is sent again, as a new request, until what it
// refreshes lapses: a link that is down for a minute around the refresh
// points keeps the allocation, the permission and the channel.
TEST_F(TurnClientTest, ALostRefreshIsSentAgainWhileTheLifetimeLasts) {
  server.lifetime = 300;
  Client c = allocated();
  const base::MonoTime start = now;
  const SocketAddress peer = addr("192.0.2.50:6000");
  ASSERT_TRUE(c.request_permission(peer, now));
  exchange(c);
  Bytes out;
  ASSERT_TRUE(c.wrap(peer, Bytes{1}, out, now));
  exchange(c);
  ASSERT_TRUE(c.bound_channel(peer));
  // Refreshes at 240 s; then the allocation and the permission at 480 s
  // (lapsing at 540 s) and the channel at 540 s (lapsing at 600 s), each
  // while the server is silent for most of the minute left.
  auto run_to = [&](std::chrono::seconds t) {
    while (now - start < t) {
      advance(c, 100ms);
    }
  };
  run_to(475s);
  server.silent = true;
  std::size_t refreshes = count(kRefresh);
  const std::size_t permissions = count(kCreatePermission);
  run_to(535s);
  EXPECT_EQ(c.state(), ClientState::Allocated);
  EXPECT_EQ(c.permission(peer), PermissionState::Granted);
  EXPECT_GT(count(kRefresh) - refreshes, 10u);
  EXPECT_GT(count(kCreatePermission) - permissions, 10u);
  server.silent = false;
  run_to(538s);
  server.silent = true;
  refreshes = count(kRefresh);
  const std::size_t binds = count(kChannelBind);
  run_to(595s);
  EXPECT_EQ(c.state(), ClientState::Allocated);
  EXPECT_TRUE(c.bound_channel(peer));
  EXPECT_GT(count(kChannelBind) - binds, 10u);
  EXPECT_EQ(count(kRefresh), refreshes);  // the allocation was refreshed at 535 s

  server.silent = false;
  run_to(700s);
  EXPECT_EQ(c.state(), ClientState::Allocated);
  EXPECT_EQ(c.permission(peer), PermissionState::Granted);
  EXPECT_TRUE(c.bound_channel(peer));
  ASSERT_TRUE(c.wrap(peer, Bytes{1}, out, now));
  EXPECT_FALSE(stun::looks_like_stun(out));  // still ChannelData
}

// With the server gone for good, each thing lapses at its own lifetime: the
// permission at 300 s, the allocation (and with it the channel) at 600 s.
TEST_F(TurnClientTest, RefreshesGiveUpOnlyWhenTheLifetimeEnds) {
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "datagram");
    server = ScriptedTurnServer{};
    Client c = allocated(stream);
    const base::MonoTime start = now;
    const SocketAddress peer = addr("192.0.2.50:6000");
    ASSERT_TRUE(c.request_permission(peer, now));
    exchange(c);
    Bytes out;
    ASSERT_TRUE(c.wrap(peer, Bytes{1}, out, now));
    exchange(c);
    ASSERT_TRUE(c.bound_channel(peer));
    server.silent = true;
    auto run_to = [&](std::chrono::seconds t) {
      while (now - start < t) {
        advance(c, 100ms);
      }
    };
    run_to(299s);
    EXPECT_EQ(c.permission(peer), PermissionState::Granted);
    run_to(301s);
    EXPECT_EQ(c.permission(peer), PermissionState::None);
    run_to(599s);
    EXPECT_EQ(c.state(), ClientState::Allocated);
    EXPECT_TRUE(c.bound_channel(peer));
    run_to(601s);
    EXPECT_EQ(c.state(), ClientState::Failed);
    EXPECT_EQ(c.error(), ClientError::Timeout);
  }
}

TEST_F(TurnClientTest, CloseReleasesTheAllocation) {
  Client c = allocated();
  c.close(now);
  EXPECT_EQ(c.state(), ClientState::Closed);
  exchange(c);
  ASSERT_FALSE(server.seen.empty());
  EXPECT_EQ(server.seen.back().method, kRefresh);
  EXPECT_EQ(server.seen.back().lifetime, 0u);
  Bytes out;
  EXPECT_EQ(c.wrap(addr("192.0.2.1:1"), Bytes{1}, out, now).error(), ClientError::NotAllocated);
}

TEST_F(TurnClientTest, UnknownAndForgedMessagesAreDropped) {
  Client c = allocated();
  // A success response to no pending transaction, garbage, a Data indication
  // without data: nothing happens.
  const Bytes garbage{0x00, 0x01, 0x00, 0x00, 1, 2, 3};
  stun::TransactionId id{};
  const Bytes stray = MessageWriter(stun::Class::Success, kRefresh, id).finish(nullptr, false);
  const Bytes empty_data = MessageWriter(stun::Class::Indication, kData, id)
                               .xor_address(kAttrXorPeerAddress, addr("192.0.2.1:1"))
                               .finish(nullptr, false);
  for (const Bytes& b : {garbage, stray, empty_data}) {
    auto got = c.handle_message(b, now);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
  }
  EXPECT_EQ(c.state(), ClientState::Allocated);
}

}  // namespace
}  // namespace ostrel::rtc::turn
