// Two real stacks on a virtual clock: the caller's part is played by an
// event loop that jumps from one instant to the next (a timer a stack asked
// for, or a datagram's arrival 1 ms after it was sent), so what is counted
// is exactly the calls each stack asked for.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/rtc/stack.hpp"

namespace ostrel::rtc {
namespace {

using namespace std::chrono_literals;

// usrsctp's timer clock is shared by every stack of the process and only
// moves forward: every test of this file runs on this one clock.
base::ManualClock& shared_clock() {
  static base::ManualClock clock;
  return clock;
}

struct VirtualSide {
  std::unique_ptr<Stack> stack;
  SocketAddress addr;
  std::vector<Time> timeouts;  // every handle_timeout the stack asked for
  std::vector<std::vector<std::uint8_t>> messages;
  std::optional<ChannelId> channel;  // the first channel that opened
  bool error = false;
};

class VirtualLink {
 public:
  static constexpr auto kLatency = 1ms;

  VirtualLink() : random_(5) {
    auto cert = Certificate::generate(base::WallClock::now(), random_);
    a_.addr = *SocketAddress::parse("10.2.0.1:40000");
    b_.addr = *SocketAddress::parse("10.2.0.2:40000");
    for (VirtualSide* s : {&a_, &b_}) {
      StackConfig c;
      c.role = s == &a_ ? Role::Offerer : Role::Answerer;
      c.ice = *make_ice_credentials(random_);
      c.certificate = *cert;
      s->stack = *make_stack(std::move(c), random_);
      Candidate host;
      host.type = CandidateType::Host;
      host.address = s->addr;
      host.base = s->addr;
      (void)s->stack->add_local_candidate(host);
    }
  }

  VirtualSide& a() { return a_; }
  VirtualSide& b() { return b_; }
  static Time now() { return shared_clock().mono_now(); }

  bool connect() {
    if (!a_.stack->create_channel({.label = "ostrel-health-v1"})) {
      return false;
    }
    auto offer = a_.stack->create_offer();
    if (!offer) {
      return false;
    }
    auto answer = b_.stack->accept_offer(*offer, now());
    if (!answer || !a_.stack->accept_answer(*answer, now())) {
      return false;
    }
    run_for(10s, [&] { return a_.channel && b_.channel; });
    return a_.channel && b_.channel;
  }

  // Runs the loop for `span` of virtual time, or until `done` holds.
  template <typename Done>
  void run_for(std::chrono::nanoseconds span, Done done) {
    const Time end = now() + span;
    drain_all();
    while (!done() && !a_.error && !b_.error) {
      std::optional<Time> next;
      const auto take = [&](std::optional<Time> t) {
        if (t && (!next || *t < *next)) {
          next = t;
        }
      };
      take(a_.stack->next_timeout());
      take(b_.stack->next_timeout());
      if (!in_flight_.empty()) {
        take(in_flight_.front().at);
      }
      if (!next || *next > end) {
        shared_clock().advance(end - now());
        return;
      }
      if (*next > now()) {
        shared_clock().advance(*next - now());
      }
      const Time t = now();
      while (!in_flight_.empty() && in_flight_.front().at <= t) {
        Datagram d = std::move(in_flight_.front());
        in_flight_.pop_front();
        (void)d.to->stack->handle_datagram(d.data, d.from, d.to->addr, t);
      }
      for (VirtualSide* s : {&a_, &b_}) {
        if (auto due = s->stack->next_timeout(); due && *due <= t) {
          s->timeouts.push_back(t);
          s->stack->handle_timeout(t);
        }
      }
      drain_all();
    }
  }
  void run_for(std::chrono::nanoseconds span) {
    run_for(span, [] { return false; });
  }

  // What a caller does before writing outside a timed call.
  void write(VirtualSide& s, std::vector<std::uint8_t> data) {
    s.stack->handle_time(now());
    ASSERT_EQ(*s.stack->write(*s.channel, data), WriteResult::Taken);
    drain_all();
  }

 private:
  struct Datagram {
    Time at;
    VirtualSide* to;
    SocketAddress from;
    std::vector<std::uint8_t> data;
  };

  void drain_all() {
    drain(a_, b_);
    drain(b_, a_);
  }
  void drain(VirtualSide& s, VirtualSide& other) {
    while (auto out = s.stack->poll_output()) {
      if (std::holds_alternative<RtcError>(*out)) {
        s.error = true;
        return;
      }
      if (auto* t = std::get_if<Transmit>(&*out)) {
        if (t->remote == other.addr) {
          in_flight_.push_back(Datagram{now() + kLatency, &other, t->local, std::move(t->data)});
        }
        continue;
      }
      if (auto* e = std::get_if<Event>(&*out)) {
        if (auto* open = std::get_if<event::ChannelOpen>(e); open && !s.channel) {
          s.channel = open->id;
        } else if (auto* m = std::get_if<event::ChannelMessage>(e)) {
          s.messages.push_back(m->data);
        }
        continue;
      }
      break;
    }
  }

  base::SeededRandom random_;
  VirtualSide a_;
  VirtualSide b_;
  std::deque<Datagram> in_flight_;
};

std::size_t calls_from(const VirtualSide& s, Time from) {
  std::size_t n = 0;
  for (Time t : s.timeouts) {
    n += t >= from ? 1 : 0;
  }
  return n;
}

// With nothing written the stack's timers are its statistics (every 500 ms)
// and the consent checks (about every 2 s): the association asks for no
// call of its own, where it used to tick every 200 ms.
TEST(VirtualLink, AnIdleAssociationAsksForNoCallOfItsOwn) {
  VirtualLink link;
  ASSERT_TRUE(link.connect());
  link.run_for(3s);
  const Time from = VirtualLink::now();
  link.run_for(20s);
  ASSERT_FALSE(link.a().error || link.b().error);
  for (VirtualSide* s : {&link.a(), &link.b()}) {
    const double per_second = static_cast<double>(calls_from(*s, from)) / 20.0;
    EXPECT_LE(per_second, 2.6) << (s == &link.a() ? "offerer" : "answerer");
    EXPECT_GE(per_second, 2.0);  // the statistics go on
  }
}

// A message each second both ways (as the health pings and pongs go): the
// receiver's next call is its delayed acknowledgement, 20 ms after the
// message and not before, and the sender asks for none while its message
// waits for that acknowledgement (its retransmission timeout is 200 ms or
// more). Every message arrives.
TEST(VirtualLink, AMessageAsksOnlyForItsAcknowledgement) {
  VirtualLink link;
  ASSERT_TRUE(link.connect());
  link.run_for(3s);
  const Time from = VirtualLink::now();
  const std::size_t a0 = link.a().messages.size();
  const std::size_t b0 = link.b().messages.size();
  constexpr int kRounds = 10;
  for (int i = 0; i < kRounds; ++i) {
    const Time sent = VirtualLink::now();
    link.write(link.a(), {1, static_cast<std::uint8_t>(i)});
    const std::size_t before = link.b().timeouts.size();
    link.run_for(200ms);
    ASSERT_EQ(link.b().messages.size(), b0 + static_cast<std::size_t>(i) + 1);
    // The receiver's calls in this span: its acknowledgement, and at most a
    // statistics or consent timer.
    std::vector<Time> calls(link.b().timeouts.begin() + static_cast<std::ptrdiff_t>(before),
                            link.b().timeouts.end());
    ASSERT_FALSE(calls.empty());
    EXPECT_LE(calls.size(), 2u);
    for (Time t : calls) {
      if (t - sent < 100ms) {
        EXPECT_GE(t - sent, VirtualLink::kLatency + 20ms);
      }
    }
    link.write(link.b(), {2, static_cast<std::uint8_t>(i)});
    link.run_for(800ms);
    ASSERT_EQ(link.a().messages.size(), a0 + static_cast<std::size_t>(i) + 1);
  }
  ASSERT_FALSE(link.a().error || link.b().error);
  for (VirtualSide* s : {&link.a(), &link.b()}) {
    // Statistics 2, consent about 0.5, one acknowledgement: at the old paces
    // (10 ms while data waited or came in lately, 200 ms otherwise) this was
    // about 15 a second.
    const double per_second = static_cast<double>(calls_from(*s, from)) / kRounds;
    EXPECT_LE(per_second, 4.0) << (s == &link.a() ? "offerer" : "answerer");
  }
}

}  // namespace
}  // namespace ostrel::rtc
