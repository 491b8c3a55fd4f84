// The estimator of two real stacks over a shaped link, on a virtual clock:
// the stacks own no clock, so the test moves time itself. The host's video
// crosses a bottleneck of fixed rate with a bounded queue; the encoder
// follows the estimate, as the quality controller does.

#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "ostrel/base/random.hpp"
#include "ostrel/rtc/media/codecs.hpp"
#include "ostrel/rtc/stack.hpp"

namespace ostrel::rtc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One direction of the link. A datagram may be lost, then waits until the link is free, takes its
// sending time and arrives `delay` later. `queue` holds arrival times that never decrease.
struct Shaper {
  double loss = 0;
  std::uint64_t rate = 0;  // bit/s; 0: none
  Clock::duration max_queue = 400ms;
  Clock::duration delay = 20ms;
  std::mt19937_64 rng{11};
  Time busy{};
  Clock::duration last_queue{};
  std::deque<std::pair<Time, Transmit>> queue;

  void send(Transmit t, Time now) {
    if (loss > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < loss) {
      return;
    }
    Time at = now + delay;
    if (rate > 0) {
      const Time start = std::max(busy, now);
      last_queue = start - now;
      // A datagram that would wait too long is dropped before `busy` moves, so it uses up no link
      // time.
      if (last_queue > max_queue) {
        return;
      }
      // The 28 bytes stand for the IPv4 and UDP headers. For example, 1172 bytes of data at 4
      // Mbit/s occupy the link for 1200 * 8 / 4,000,000 s = 2.4 ms.
      busy =
          start + std::chrono::nanoseconds(static_cast<std::int64_t>(
                      static_cast<double>(t.data.size() + 28) * 8e9 / static_cast<double>(rate)));
      at = busy + delay;
    }
    // With no rate set, the arrival time ignores `busy` and could come before one already queued.
    // Raising it keeps the queue sorted, which `run` needs since it looks only at the front.
    if (!queue.empty() && queue.back().first > at) {
      at = queue.back().first;
    }
    queue.emplace_back(at, std::move(t));
  }
};

// Index 0 is the viewer, which offers, and index 1 the host, which answers; `pipes_[i]` carries
// what stack i sends. Time moves only inside `run`, so nothing is delivered between calls.
class Scenario {
 public:
  Scenario() : random_(3) {
    now_ = Clock::now();
    auto cert = Certificate::generate(base::WallClock::now(), random_);
    const auto table = media::video_codec_table({.baseline_40 = true});
    for (int i = 0; i < 2; ++i) {
      StackConfig c;
      c.role = i == 0 ? Role::Offerer : Role::Answerer;
      c.ice = *make_ice_credentials(random_);
      c.certificate = *cert;
      c.video_codecs = table;
      stacks_[i] = *make_stack(std::move(c), random_);
      Candidate host;
      host.type = CandidateType::Host;
      host.address = addr_[i];
      host.base = addr_[i];
      EXPECT_TRUE(stacks_[i]->add_local_candidate(host));
    }
  }

  Stack& viewer() { return *stacks_[0]; }
  Stack& host() { return *stacks_[1]; }
  Shaper& down() { return pipes_[1]; }  // host to viewer
  Time now() const { return now_; }
  std::vector<event::BandwidthEstimate> estimates;
  bool connected[2] = {false, false};
  std::size_t frames_received = 0;

  bool negotiate() {
    if (!viewer().add_video_receiver()) {
      return false;
    }
    auto offer = viewer().create_offer();
    // A failed offer is passed on as the answer, so the one check below covers both steps.
    auto answer = offer ? host().accept_offer(*offer, now_) : offer;
    return answer && viewer().accept_answer(*answer, now_).has_value();
  }

  // Runs until `until`; `tick` runs at every step (the encoder).
  void run(Time until, const std::function<void()>& tick = {}) {
    int same = 0;
    Time last = now_;
    while (now_ < until) {
      // Each step jumps to the earliest of the end time, the stacks' timers, the first arrival in
      // either pipe and the next tick, so idle stretches cost nothing.
      Time t = until;
      for (auto& s : stacks_) {
        if (auto x = s->next_timeout(); x && *x < t) {
          t = *x;
        }
      }
      for (auto& p : pipes_) {
        if (!p.queue.empty() && p.queue.front().first < t) {
          t = p.queue.front().first;
        }
      }
      if (tick && next_tick_ < t) {
        t = next_tick_;
      }
      // A timer may already be due in the past; the clock must not go back for it.
      now_ = std::max(now_, t);
      if (now_ == last && ++same > 200) {
        now_ += 1ms;  // a stack asking again and again for the same instant
        same = 0;
      }
      last = now_;
      if (tick && now_ >= next_tick_) {
        tick();
        next_tick_ = now_ + 1ms;
      }
      for (int i = 0; i < 2; ++i) {
        auto& p = pipes_[i];
        while (!p.queue.empty() && p.queue.front().first <= now_) {
          auto tr = std::move(p.queue.front().second);
          p.queue.pop_front();
          (void)stacks_[1 - i]->handle_datagram(tr.data, tr.local, tr.remote, now_);
        }
      }
      // Timers are asked for again here because the datagrams just handled may have changed them.
      // Both stacks are drained even if no timer fired, since those datagrams can cause output as
      // well.
      for (int i = 0; i < 2; ++i) {
        if (auto x = stacks_[i]->next_timeout(); x && *x <= now_) {
          stacks_[i]->handle_timeout(now_);
        }
        drain(i);
      }
    }
  }

  // Sends and events are taken until the stack has none left or returns another kind of output.
  // Sends are stamped with the current virtual time, so draining takes no time on the link.
  void drain(int i) {
    while (auto out = stacks_[i]->poll_output()) {
      if (std::holds_alternative<RtcError>(*out)) {
        ADD_FAILURE() << "stack error " << display_text(std::get<RtcError>(*out));
        return;
      }
      if (auto* t = std::get_if<Transmit>(&*out)) {
        pipes_[i].send(std::move(*t), now_);
      } else if (auto* e = std::get_if<Event>(&*out)) {
        if (std::holds_alternative<event::Connected>(*e)) {
          connected[i] = true;
        } else if (auto* b = std::get_if<event::BandwidthEstimate>(&*e)) {
          estimates.push_back(*b);
        } else if (std::holds_alternative<event::VideoFrame>(*e)) {
          ++frames_received;
        }
      } else {
        break;
      }
    }
  }

 private:
  base::SeededRandom random_;
  std::unique_ptr<Stack> stacks_[2];
  SocketAddress addr_[2] = {*SocketAddress::parse("10.2.0.1:5000"),
                            *SocketAddress::parse("10.2.0.2:5000")};
  Shaper pipes_[2];
  Time now_{};
  Time next_tick_{};
};

// `size` excludes the four start code bytes. The top bit set in each filler byte rules out zeros,
// and so a start code inside the unit.
std::vector<std::uint8_t> unit(std::size_t size, bool key, std::uint32_t seed) {
  std::vector<std::uint8_t> b = {0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x65 : 0x41)};
  std::uint32_t x = seed * 2654435761u + 1;
  while (b.size() < size + 4) {
    x = x * 1664525u + 1013904223u;
    b.push_back(static_cast<std::uint8_t>(x >> 24) | 0x80);
  }
  return b;
}

TEST(MediaScenario, EstimateFollowsTheShapedLink) {
  Scenario s;
  ASSERT_TRUE(s.negotiate());
  s.run(s.now() + 3s);
  ASSERT_TRUE(s.connected[0] && s.connected[1]);
  const auto mid = s.host().media()->mid;
  const Time start = s.now();
  s.host().set_desired_bitrate(30'000'000, start);
  s.down().rate = 4'000'000;
  std::uint32_t n = 0;
  Time next_frame = start;
  Clock::duration worst{};
  bool measure = false;
  auto encoder = [&] {
    // Sampled only once `measure` is set, so the queue built up in the first five seconds does not
    // count.
    if (measure) {
      worst = std::max(worst, s.down().last_queue);
    }
    if (s.now() < next_frame) {
      return;
    }
    next_frame += 33'333us;
    const auto estimate = s.host().stats().estimate.value_or(3'466'667);
    // Aims at 80% of the estimate, split over 30 frames a second and turned into bytes: the
    // fallback of 3,466,667 bit/s gives 11,555 bytes a frame.
    const auto size = static_cast<std::size_t>(static_cast<double>(estimate) * 0.8 / 30 / 8);
    (void)s.host().write_video(mid, 96, unit(std::max<std::size_t>(size, 200), n % 300 == 0, n),
                               base::WallClock::now(), n * 3000, s.now());
    ++n;
  };
  s.run(start + 5s, encoder);
  measure = true;
  s.run(start + 10s, encoder);
  const auto at_10s = *s.host().stats().estimate;
  EXPECT_GE(at_10s, 3'000'000u);
  EXPECT_LE(at_10s, 4'500'000u);
  // Half of what the shaper's queue allows: the estimate has to settle by delay, before the queue
  // overflows.
  EXPECT_LT(worst, 200ms);
  EXPECT_GT(s.frames_received, 200u);

  measure = false;
  s.down().rate = 20'000'000;
  const Time raised = s.now();
  std::optional<Time> passed;
  s.run(raised + 15s, [&] {
    encoder();
    // Notes the first moment above 10 Mbit/s, half the new link rate; later dips do not change it.
    if (!passed && s.host().stats().estimate.value_or(0) > 10'000'000) {
      passed = s.now();
    }
  });
  ASSERT_TRUE(passed) << *s.host().stats().estimate;
  RecordProperty("estimate_10s", std::to_string(at_10s));
  RecordProperty(
      "worst_queue_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()));
  RecordProperty(
      "passed_10M_after_ms",
      std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(*passed - raised).count()));

  const auto before = *s.host().stats().estimate;
  // The rate stays at 20 Mbit/s, so the random loss is the only change. An estimate of 10,000,000
  // would have to fall below 7,000,000.
  s.down().loss = 0.10;
  s.run(s.now() + 8s, encoder);
  EXPECT_LT(*s.host().stats().estimate, before * 7 / 10);
  RecordProperty("estimate_before_loss", std::to_string(before));
  RecordProperty("estimate_after_loss", std::to_string(*s.host().stats().estimate));
  // `estimates` covers the whole run and both stacks, and one entry marked as a probe is enough.
  bool probe = false;
  for (const auto& e : s.estimates) {
    probe = probe || e.probe;
  }
  EXPECT_TRUE(probe);
}

}  // namespace
}  // namespace ostrel::rtc
