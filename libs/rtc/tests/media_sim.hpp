/*
 * Steps both sessions from one timed event to the next without sleeping. Each pass of run moves
 * the clock to the earliest session timeout, packet arrival, frame time or end, delivers what is
 * due and fires the timeouts; drain then moves new packets into the pipes and events into the
 * vectors. Loss is drawn from a fixed-seed generator, so it depends on the order of sends and not
 * on real time. A test may change a pipe's fields between calls to run, and packets already queued
 * keep their arrival times.
 */
#pragma once

// Two media sessions joined by a simulated link on a virtual clock: each
// direction has a delay, random loss, an optional bottleneck of fixed rate
// with a bounded queue, and an optional filter that drops chosen packets.

#include <chrono>
#include <deque>
#include <functional>
#include <random>
#include <vector>

#include "ostrel/rtc/media/session.hpp"

namespace ostrel::rtc::testing {

using namespace std::chrono_literals;
using media::Time;
using Bytes = std::vector<std::uint8_t>;

struct Pipe {
  double loss = 0;
  std::uint64_t rate = 0;  // bit/s; 0: no bottleneck
  std::chrono::microseconds max_queue{300'000};
  std::chrono::microseconds delay{20'000};
  std::function<bool(const media::OutPacket&)> drop;
  std::mt19937_64 rng{7};
  Time busy{};
  std::deque<std::pair<Time, media::OutPacket>> queue;
  std::chrono::microseconds last_queue{0};
  std::uint64_t bytes = 0;

  void send(media::OutPacket p, Time now) {
    // The filter comes first: a packet it drops draws no random number and takes no time on the
    // bottleneck.
    if (drop && drop(p)) {
      return;
    }
    if (loss > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < loss) {
      return;
    }
    Time at = now + delay;
    if (rate > 0) {
      // busy is when the bottleneck is done with the last packet it accepted. At 4,000,000 bit/s a
      // 1,000-byte packet takes 2 ms, so a second one sent at the same instant waits 2 ms and,
      // with a 20 ms delay, arrives 24 ms after the send.
      const Time start = std::max(busy, now);
      last_queue = std::chrono::duration_cast<std::chrono::microseconds>(start - now);
      // The wait is recorded even when the packet is then dropped. A drop leaves busy alone, so
      // the queue drains as time passes.
      if (last_queue > max_queue) {
        return;  // tail drop
      }
      busy = start + std::chrono::nanoseconds(static_cast<std::int64_t>(
                         static_cast<double>(p.data.size()) * 8e9 / static_cast<double>(rate)));
      at = busy + delay;
    }
    bytes += p.data.size();
    // Keep delivery order (a bottleneck never reorders).
    if (!queue.empty() && queue.back().first > at) {
      // A shorter delay or a lifted rate could put this packet ahead of the one before it; run
      // looks only at the front, so times in the queue must not go backwards.
      at = queue.back().first;
    }
    queue.emplace_back(at, std::move(p));
  }
};

class MediaSim {
 public:
  MediaSim(media::MediaConfig sender, media::MediaConfig receiver)
      : a(std::move(sender), Time{}), b(std::move(receiver), Time{}) {}

  media::MediaSession a;  // sends
  media::MediaSession b;  // receives
  Pipe ab, ba;
  Time now{};
  std::vector<media::MediaEvent> a_events, b_events;
  std::function<void(MediaSim&)> on_tick;

  // Runs until `until`, calling `frame` at every `frame_interval`.
  void run(Time until, std::chrono::microseconds frame_interval = 0us,
           const std::function<void(MediaSim&)>& frame = {}) {
    // The schedule starts afresh in each call, so the first frame goes out at once. A caller that
    // passes frame must pass a positive interval too, since next_frame is what lets the clock move
    // on.
    Time next_frame = now;
    while (now < until) {
      Time t = until;
      for (auto x : {a.next_timeout(), b.next_timeout()}) {
        if (x && *x < t) {
          t = *x;
        }
      }
      if (!ab.queue.empty()) {
        t = std::min(t, ab.queue.front().first);
      }
      if (!ba.queue.empty()) {
        t = std::min(t, ba.queue.front().first);
      }
      if (frame && next_frame < t) {
        t = next_frame;
      }
      // A timeout may already lie in the past; the clock must not step back to it.
      now = std::max(now, t);
      if (frame && now >= next_frame) {
        frame(*this);
        next_frame += frame_interval;
      }
      while (!ab.queue.empty() && ab.queue.front().first <= now) {
        auto p = std::move(ab.queue.front().second);
        ab.queue.pop_front();
        p.rtcp ? b.handle_rtcp(p.data, now) : b.handle_rtp(p.data, now);
      }
      while (!ba.queue.empty() && ba.queue.front().first <= now) {
        auto p = std::move(ba.queue.front().second);
        ba.queue.pop_front();
        p.rtcp ? a.handle_rtcp(p.data, now) : a.handle_rtp(p.data, now);
      }
      a.handle_timeout(now);
      b.handle_timeout(now);
      drain();
      if (on_tick) {
        on_tick(*this);
      }
      if (now == until) {
        break;
      }
    }
  }

  void drain() {
    while (auto p = a.poll_packet()) {
      ab.send(std::move(*p), now);
    }
    while (auto p = b.poll_packet()) {
      ba.send(std::move(*p), now);
    }
    while (auto e = a.poll_event()) {
      a_events.push_back(std::move(*e));
    }
    while (auto e = b.poll_event()) {
      b_events.push_back(std::move(*e));
    }
  }
};

inline media::MediaConfig sim_config(bool send, bool rtx = true) {
  media::MediaConfig c;
  c.mid = "1";
  c.send = send;
  c.receive = !send;
  media::MediaCodec h264;
  h264.payload_type = 96;
  if (rtx) {
    h264.rtx_payload_type = 97;
  }
  c.codecs.push_back(h264);
  c.ssrc = send ? 1111 : 2222;
  c.rtx_ssrc = send ? 1112 : 2223;
  // The 16-bit sequence number wraps after 536 packets (65000 to 65535), so longer runs cross the
  // wrap.
  c.first_sequence = 65000;
  c.mid_extension = 1;
  c.transport_cc_extension = 3;
  c.playout_delay_extension = 12;
  return c;
}

// A synthetic access unit: one slice NAL unit of `size` bytes (IDR when key).
inline Bytes synthetic_unit(std::size_t size, bool key, std::uint32_t seed) {
  Bytes b = {0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x65 : 0x41)};
  std::uint32_t x = seed * 2654435761u + 1;
  while (b.size() < size + 4) {
    x = x * 1664525u + 1013904223u;
    // The high bit keeps zeros out of the payload, so no start code can appear in it and the unit
    // stays one NAL unit.
    b.push_back(static_cast<std::uint8_t>(x >> 24) | 0x80);
  }
  return b;
}

}  // namespace ostrel::rtc::testing
