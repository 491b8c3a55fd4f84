/*
 * Builds an offering stack a and an answering stack b and drives both from the calling thread.
 * Call negotiate() first; it passes the description text directly and bypasses the datagram
 * queues. After that each step() fires due timers, drains both stacks into the queues and delivers
 * what is queued, so a reply leaves in the step after its cause. Chance comes from a seeded
 * generator, but timers follow the real clock, so two runs with one seed can still differ.
 */
#pragma once

// Two stacks joined by an in-memory datagram link on the real clock, with
// optional loss and reordering. The harness plays the caller's part: it
// carries every transmit, feeds every time-out and collects every event.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "ostrel/base/random.hpp"
#include "ostrel/rtc/stack.hpp"

namespace ostrel::rtc::testing {

struct Side {
  std::unique_ptr<Stack> stack;
  SocketAddress addr;
  std::vector<Event> events;
  // Set when the stack reports an error and not cleared afterwards, so later run_until calls stop
  // early as well.
  std::optional<RtcError> error;
  std::function<void(const Event&)> on_event;
  std::size_t timeouts = 0;  // calls of handle_timeout the stack's timer asked for
};

class Link {
 public:
  struct Options {
    double loss = 0.0;
    double reorder = 0.0;  // chance that a datagram is held back behind later ones
    std::uint64_t seed = 1;
    std::vector<VideoCodec> offer_codecs;
    std::vector<VideoCodec> answer_codecs;
    bool video = false;
    std::function<void()> wake_a;
    // The offer says "setup:active" (as some implementations do): the
    // offerer is then the DTLS client and the answerer answers passive.
    bool offer_active = false;
  };

  // The generators read the seed from options_, since o has been moved from by then; options_ must
  // therefore stay declared before them. Both sides present the same certificate.
  explicit Link(Options o) : options_(std::move(o)), rng_(options_.seed), random_(options_.seed) {
    auto cert = Certificate::generate(base::WallClock::now(), random_);
    a_.addr = *SocketAddress::parse("10.1.0.1:40000");
    b_.addr = *SocketAddress::parse("10.1.0.2:40000");
    for (Side* s : {&a_, &b_}) {
      StackConfig c;
      c.role = s == &a_ ? Role::Offerer : Role::Answerer;
      c.ice = *make_ice_credentials(random_);
      c.certificate = *cert;
      c.sctp_receive_buffer = 8'388'608;
      c.video_codecs = s == &a_ ? options_.offer_codecs : options_.answer_codecs;
      if (s == &a_) {
        c.wake = options_.wake_a;
      }
      s->stack = *make_stack(std::move(c), random_);
      Candidate host;
      host.type = CandidateType::Host;
      host.address = s->addr;
      host.base = s->addr;
      (void)s->stack->add_local_candidate(host);
    }
  }

  Side& a() { return a_; }
  Side& b() { return b_; }

  // Offer, answer; returns false when either side refused.
  bool negotiate() {
    // Only a asks for video, and it must do so before the offer is created for the offer to
    // contain it.
    if (options_.video && !a_.stack->add_video_receiver()) {
      return false;
    }
    auto offer = a_.stack->create_offer();
    if (!offer) {
      return false;
    }
    offer_ = *offer;
    if (options_.offer_active) {
      for (auto p = offer_.find("a=setup:actpass"); p != std::string::npos;
           p = offer_.find("a=setup:actpass")) {
        // 15 is the length of "a=setup:actpass". The new text does not contain the old, so the
        // search ends. Only the text given to b changes; a's stack is not told.
        offer_.replace(p, 15, "a=setup:active");
      }
    }
    auto answer = b_.stack->accept_offer(offer_, now());
    if (!answer) {
      return false;
    }
    answer_ = *answer;
    return a_.stack->accept_answer(*answer, now()).has_value();
  }

  static Time now() { return std::chrono::steady_clock::now(); }

  // Runs the loop until `done` holds or `limit` passes; true when done.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const Time end = now() + limit;
    while (now() < end) {
      step();
      // Tested before the error check, so a condition met in the same step as an error still
      // counts as success.
      if (done()) {
        return true;
      }
      if (a_.error || b_.error) {
        return false;
      }
    }
    return false;
  }

  void step() {
    // One reading of the clock serves both timers and the deliveries of this step.
    const Time t = now();
    for (Side* s : {&a_, &b_}) {
      Side* other = s == &a_ ? &b_ : &a_;
      if (auto next = s->stack->next_timeout(); next && *next <= t) {
        ++s->timeouts;
        s->stack->handle_timeout(t);
      }
      drain(*s, *other);
    }
    deliver(t);
    if (in_flight_.empty()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  const std::string& offer() const { return offer_; }
  const std::string& answer() const { return answer_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  struct Datagram {
    Side* to;
    SocketAddress from;
    std::vector<std::uint8_t> data;
  };

  void drain(Side& s, Side& other) {
    while (auto out = s.stack->poll_output()) {
      if (auto* e = std::get_if<RtcError>(&*out)) {
        s.error = *e;
        return;
      }
      if (auto* t = std::get_if<Transmit>(&*out)) {
        // Datagrams for any other address vanish here without being counted in dropped().
        if (t->remote != other.addr) {
          continue;
        }
        std::uniform_real_distribution<double> u(0.0, 1.0);
        // The draw lies in [0, 1), so a loss of 0.0 drops nothing and 1.0 drops everything.
        if (u(rng_) < options_.loss) {
          ++dropped_;
          continue;
        }
        Datagram d{&other, t->local, std::move(t->data)};
        if (u(rng_) < options_.reorder) {
          held_.push_back(std::move(d));
        } else {
          in_flight_.push_back(std::move(d));
          // A datagram that goes out directly has an even chance of pulling the oldest held one
          // out behind it, which is what puts them out of order.
          if (!held_.empty() && u(rng_) < 0.5) {
            in_flight_.push_back(std::move(held_.front()));
            held_.pop_front();
          }
        }
        continue;
      }
      if (auto* ev = std::get_if<Event>(&*out)) {
        if (s.on_event) {
          // Runs before the event is stored, so count_events called from the callback does not
          // include it yet.
          s.on_event(*ev);
        }
        s.events.push_back(std::move(*ev));
        continue;
      }
      break;  // a time-out: nothing more now
    }
  }

  void deliver(Time t) {
    std::deque<Datagram> batch;
    batch.swap(in_flight_);
    // Keeps the held queue from growing by releasing one datagram per step. Up to eight can stay
    // held once traffic stops, so protocols under test have to resend.
    if (held_.size() > 8) {
      batch.push_back(std::move(held_.front()));
      held_.pop_front();
    }
    for (auto& d : batch) {
      auto r = d.to->stack->handle_datagram(d.data, d.from, d.to->addr, t);
      (void)r;
    }
  }

  Options options_;
  std::mt19937_64 rng_;
  base::SeededRandom random_;
  Side a_;
  Side b_;
  std::deque<Datagram> in_flight_;
  std::deque<Datagram> held_;
  std::uint64_t dropped_ = 0;
  std::string offer_;
  std::string answer_;
};

// T must be one of the alternatives of Event, otherwise this does not compile.
template <typename T>
std::size_t count_events(const Side& s) {
  std::size_t n = 0;
  for (const auto& e : s.events) {
    n += std::holds_alternative<T>(e) ? 1 : 0;
  }
  return n;
}

}  // namespace ostrel::rtc::testing
