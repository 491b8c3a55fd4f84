#pragma once

// How long the viewer's key-frame request stays outstanding: a round trip
// for the request to reach the host and the key frame's first packets to
// come back, and the time the key frame takes to arrive whole at the rate
// the video comes in (the last key frame's size over the bytes received in
// the last two seconds). At least 300 ms; at most 1 s, so that a lost
// request (or a key frame lost on its way) is asked again soon: the host's
// own key frames take a quarter of a second of its rate, so with a round
// trip up to 750 ms the wait covers them. Asking again sooner makes the host encode a new
// key frame while the one asked for is still on its way: on a slow link
// with a long round trip the key frames then take the whole link. A key
// frame that arrives answers the request at once.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "ostrel/base/clock.hpp"

namespace ostrel::webrtc_transport::detail {

class KeyRequestWait {
 public:
  using Duration = std::chrono::nanoseconds;
  static constexpr Duration kShortest = std::chrono::milliseconds(300);
  static constexpr Duration kLongest = std::chrono::seconds(1);
  static constexpr Duration kRateWindow = std::chrono::seconds(2);

  // The latest health round trip.
  void on_round_trip(Duration rtt);
  // A video frame arrived whole (queued or not), `key` when it was a key
  // access unit.
  void on_frame(base::MonoTime now, std::uint64_t bytes, bool key);
  // The wait after a request made now.
  Duration wait(base::MonoTime now);
  // A request went out now; whether one is still outstanding.
  void asked(base::MonoTime now);
  bool outstanding(base::MonoTime now) const;

 private:
  void drop_old(base::MonoTime now);

  std::optional<base::MonoTime> answer_due_;
  std::optional<Duration> round_trip_;
  std::optional<std::uint64_t> key_bytes_;
  std::deque<std::pair<base::MonoTime, std::uint64_t>> received_;  // the last 2 s
  std::uint64_t received_bytes_ = 0;
};

}  // namespace ostrel::webrtc_transport::detail
