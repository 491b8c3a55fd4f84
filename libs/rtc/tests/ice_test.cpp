// The ICE agent on a virtual clock: two agents exchange datagrams through a
// tiny router that can cut paths.

#include <gtest/gtest.h>

#include <set>

#include "ice_agent.hpp"

namespace ostrel::rtc {
namespace {

using namespace std::chrono_literals;

// Hosts made here share one priority and foundation, so tests with several addresses give the
// agent no preference between them through these fields.
Candidate host(const char* addr) {
  Candidate c;
  c.type = CandidateType::Host;
  c.address = *SocketAddress::parse(addr);
  c.base = c.address;
  c.priority = candidate_priority(CandidateType::Host, 65535);
  c.foundation = "1";
  return c;
}

// Members are initialised in the order declared: the generator first, then the credentials drawn
// from it, then the agents that use both. The fixed seed repeats the same credentials in each run.
struct Net {
  base::SeededRandom random{11};
  IceCredentials ca = *make_ice_credentials(random);
  IceCredentials cb = *make_ice_credentials(random);
  IceAgent a;
  IceAgent b;
  Time now{};
  std::set<std::pair<SocketAddress, SocketAddress>> cut;  // (from, to) dropped

  // The last two arguments are the tie-breakers, which count only when both sides claim the same
  // role.
  Net(bool a_controlling, bool b_controlling, std::uint64_t ta = 5, std::uint64_t tb = 9)
      : a(a_controlling, ca, ta, random), b(b_controlling, cb, tb, random) {}

  void route(IceAgent& from, IceAgent& to) {
    auto& q = from.transmits();
    while (!q.empty()) {
      Transmit t = std::move(q.front());
      q.pop_front();
      // A path is cut for one direction only; a test that wants silence both ways inserts two
      // entries.
      if (cut.count({t.local, t.remote})) {
        continue;
      }
      // The sender's local address is handed over as the source and its remote address as the
      // receiver's own, so this network behaves as if there were no NAT.
      auto m = stun::parse(t.data);
      ASSERT_TRUE(m);
      (void)to.handle_stun(t.data, *m, t.local, t.remote, now);
    }
  }

  // Runs for `d` of virtual time in 5 ms steps.
  void run(std::chrono::milliseconds d) {
    const Time end = now + d;
    while (now < end) {
      for (IceAgent* x : {&a, &b}) {
        // A timer falling between two steps fires at the next one, up to 5 ms late in virtual
        // time.
        if (auto t = x->next_timeout(); t && *t <= now) {
          x->handle_timeout(now);
        }
      }
      route(a, b);
      route(b, a);
      // The second pass carries a's replies to what b has just sent. Requests from either side are
      // thus answered within one step, before the clock moves.
      route(a, b);
      now += 5ms;
    }
  }
};

TEST(Ice, ConnectsAndNominatesTheBestPair) {
  Net n(true, false);
  // Candidates go in first, because locals() is read when set_remote is called and later additions
  // would not reach the other agent.
  n.a.add_local(host("10.0.0.1:1000"));
  n.b.add_local(host("10.0.0.2:2000"));
  n.a.set_remote(n.cb.ufrag, n.cb.pwd, n.b.locals(), n.now);
  n.b.set_remote(n.ca.ufrag, n.ca.pwd, n.a.locals(), n.now);
  n.run(500ms);
  ASSERT_EQ(n.a.state(), IceState::Connected);
  ASSERT_EQ(n.b.state(), IceState::Connected);
  ASSERT_TRUE(n.a.selected());
  EXPECT_EQ(n.a.selected()->remote.address.to_string(), "10.0.0.2:2000");
  EXPECT_EQ(n.b.selected()->remote.address.to_string(), "10.0.0.1:1000");
  // Checks only that a round trip was measured; its value means little, as replies arrive without
  // the clock moving.
  EXPECT_TRUE(n.a.rtt());
}

TEST(Ice, LearnsPeerReflexiveCandidates) {
  // b never hears of a's candidate; a's checks teach it.
  Net n(true, false);
  n.a.add_local(host("10.0.0.1:1000"));
  n.b.add_local(host("10.0.0.2:2000"));
  n.a.set_remote(n.cb.ufrag, n.cb.pwd, n.b.locals(), n.now);
  // The empty list is what forces b to learn the address from the source of a's checks.
  n.b.set_remote(n.ca.ufrag, n.ca.pwd, {}, n.now);
  n.run(500ms);
  ASSERT_EQ(n.b.state(), IceState::Connected);
  EXPECT_EQ(n.b.selected()->remote.type, CandidateType::PeerReflexive);
  EXPECT_TRUE(
      n.b.knows(*SocketAddress::parse("10.0.0.1:1000"), *SocketAddress::parse("10.0.0.2:2000")));
  // An address that never sent a check must stay unknown, even with the right local address.
  EXPECT_FALSE(
      n.b.knows(*SocketAddress::parse("10.0.0.9:1000"), *SocketAddress::parse("10.0.0.2:2000")));
}

TEST(Ice, ChecksBeforeTheAnswerWaitWithoutSpinning) {
  // The answerer checks before the offerer has its answer: the offerer
  // answers them but has nothing to time until it learns the credentials.
  Net n(true, false);
  n.a.add_local(host("10.0.0.1:1000"));
  n.b.add_local(host("10.0.0.2:2000"));
  n.b.set_remote(n.ca.ufrag, n.ca.pwd, n.a.locals(), n.now);
  n.run(300ms);
  // No timer at all, as opposed to one already due, is what keeps a caller's loop from spinning.
  EXPECT_EQ(n.a.next_timeout(), std::nullopt);
  EXPECT_TRUE(
      n.b.knows(*SocketAddress::parse("10.0.0.1:1000"), *SocketAddress::parse("10.0.0.2:2000")));
  n.a.set_remote(n.cb.ufrag, n.cb.pwd, n.b.locals(), n.now);
  n.run(500ms);
  EXPECT_EQ(n.a.state(), IceState::Connected);
  EXPECT_EQ(n.b.state(), IceState::Connected);
}

TEST(Ice, ResolvesARoleConflict) {
  // Both sides think they control; the larger tie-breaker keeps the role.
  Net n(true, true, 100, 7);
  n.a.add_local(host("10.0.0.1:1000"));
  n.b.add_local(host("10.0.0.2:2000"));
  n.a.set_remote(n.cb.ufrag, n.cb.pwd, n.b.locals(), n.now);
  n.b.set_remote(n.ca.ufrag, n.ca.pwd, n.a.locals(), n.now);
  n.run(1000ms);
  EXPECT_TRUE(n.a.controlling());
  // With 100 against 7, b has to give way and a keeps control.
  EXPECT_FALSE(n.b.controlling());
  EXPECT_EQ(n.a.state(), IceState::Connected);
  EXPECT_EQ(n.b.state(), IceState::Connected);
}

TEST(Ice, RefusesChecksWithWrongCredentials) {
  Net n(true, false);
  n.a.add_local(host("10.0.0.1:1000"));
  n.b.add_local(host("10.0.0.2:2000"));
  IceCredentials wrong = n.cb;
  // Guarantees a change whatever the first character is, and keeps the length. The user name stays
  // right, so only the password can make b refuse the checks.
  wrong.pwd[0] = wrong.pwd[0] == 'a' ? 'b' : 'a';
  n.a.set_remote(wrong.ufrag, wrong.pwd, n.b.locals(), n.now);
  n.b.set_remote(n.ca.ufrag, n.ca.pwd, n.a.locals(), n.now);
  // Long enough for a to give up; a shorter run could stop while it is still checking.
  n.run(20s);
  EXPECT_NE(n.a.state(), IceState::Connected);
  EXPECT_EQ(n.a.state(), IceState::Failed);
}

TEST(Ice, ConsentLossDisconnectsThenFails) {
  Net n(true, false);
  n.a.add_local(host("10.0.0.1:1000"));
  n.b.add_local(host("10.0.0.2:2000"));
  n.a.set_remote(n.cb.ufrag, n.cb.pwd, n.b.locals(), n.now);
  n.b.set_remote(n.ca.ufrag, n.ca.pwd, n.a.locals(), n.now);
  n.run(500ms);
  ASSERT_EQ(n.a.state(), IceState::Connected);
  // Consent checks keep it up for a minute.
  n.run(60s);
  EXPECT_EQ(n.a.state(), IceState::Connected);
  // Cut both directions: Disconnected after some seconds, Failed once consent expires.
  n.cut.insert({*SocketAddress::parse("10.0.0.1:1000"), *SocketAddress::parse("10.0.0.2:2000")});
  n.cut.insert({*SocketAddress::parse("10.0.0.2:2000"), *SocketAddress::parse("10.0.0.1:1000")});
  n.run(8s);
  EXPECT_EQ(n.a.state(), IceState::Disconnected);
  EXPECT_EQ(n.b.state(), IceState::Disconnected);
  // Now 38 s after the cut, beyond the 30 s for which consent lasts without a reply.
  n.run(30s);
  EXPECT_EQ(n.a.state(), IceState::Failed);
  EXPECT_FALSE(n.a.selected());
}

TEST(Ice, ReselectsAnotherPairWhenTheSelectedOneFails) {
  Net n(true, false);
  n.a.add_local(host("10.0.0.1:1000"));
  n.a.add_local(host("10.0.1.1:1000"));
  n.b.add_local(host("10.0.0.2:2000"));
  n.a.set_remote(n.cb.ufrag, n.cb.pwd, n.b.locals(), n.now);
  n.b.set_remote(n.ca.ufrag, n.ca.pwd, n.a.locals(), n.now);
  n.run(1s);
  ASSERT_EQ(n.a.state(), IceState::Connected);
  // A copy, since the selected pair is meant to change during the run below.
  const auto first = n.a.selected()->local.address;
  // Keep the other pair's consent fresh by letting its checks through; cut the selected one.
  n.cut.insert({first, *SocketAddress::parse("10.0.0.2:2000")});
  n.cut.insert({*SocketAddress::parse("10.0.0.2:2000"), first});
  // Long enough for consent on the cut pair to run out, so a must move to its other address, which
  // still reaches b.
  n.run(40s);
  ASSERT_TRUE(n.a.selected());
  EXPECT_NE(n.a.selected()->local.address, first);
  EXPECT_EQ(n.a.state(), IceState::Connected);
  ASSERT_TRUE(n.b.selected());
  // Both ends have to switch: what a sees as its local address is the remote one for b.
  EXPECT_NE(n.b.selected()->remote.address, first);
}

}  // namespace
}  // namespace ostrel::rtc
