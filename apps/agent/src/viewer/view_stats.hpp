#pragma once

// What a full viewer session measures of its stream, counted on the
// supporter's side: the per-second frame rate and bit rate of the status
// line, and every 30 seconds the stream's quality as usage events with
// coarse buckets (frame rate, bit rate, peak frame rate, the longest frozen
// picture with its most likely cause, decoder resyncs, decoder-queue
// overflows). Plain fields, no lock: the session loop alone keeps it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "ostrel/base/clock.hpp"

namespace ostrel::agent {

using Duration = std::chrono::nanoseconds;

inline constexpr std::size_t kInFlightLimit = 256;

struct ViewStats {
  struct InFlight {
    std::uint64_t number = 0;  // the units-sent count when the unit went in
    base::MonoTime sent_at{};
  };
  std::deque<InFlight> in_flight;  // at most 256
  std::uint64_t units_sent = 0;
  Duration longest_datagram_gap{};
  Duration longest_pass_gap{};
  std::optional<base::MonoTime> previous_pass;
  std::optional<base::MonoTime> datagram_change_at;
  std::uint64_t datagram_count = 0;
  std::optional<base::MonoTime> loss_mark;
  std::optional<base::MonoTime> lag_since;
  std::uint64_t video_packets = 0;
  std::uint64_t episode_base = 0;
  std::optional<std::string_view> attribution;  // of the open episode
  base::MonoTime loop_start{};
  base::MonoTime last_sample{};
  Duration longest_freeze{};
  std::string_view longest_freeze_by = "by_host";
  std::optional<base::MonoTime> window_start;
  std::uint64_t episode_sequence = 0;
  std::optional<base::MonoTime> episode_start;
  std::uint64_t sample_bytes = 0;
  std::uint32_t sample_units = 0;
  std::uint64_t window_units = 0;
  std::uint64_t window_bytes = 0;
  std::uint32_t peak_fps = 0;
  std::uint32_t resyncs = 0;
  std::uint32_t overflows = 0;

  explicit ViewStats(base::MonoTime start) : loop_start(start), last_sample(start) {}
};

struct ViewSample {
  std::uint32_t fps = 0;
  float mbps = 0;
};

// The per-pass counters: the longest gap between passes and without a new
// datagram, and the loss mark once 20 more video packets arrived since the
// episode began.
void note_view_pass(ViewStats& stats, base::MonoTime now, std::uint64_t datagrams,
                    std::uint64_t video_packets);
// One access unit received (its bytes).
void note_view_unit(ViewStats& stats, std::size_t bytes);
// One unit taken by the decoder queue.
void note_unit_queued(ViewStats& stats, base::MonoTime now);

// A sample at most once a whole second; window events every 30 s.
std::optional<ViewSample> view_quality_buckets(ViewStats& stats, base::MonoTime now);
void track_view_freeze(ViewStats& stats, std::uint64_t published, std::uint64_t decoder_input,
                       std::uint64_t displayed, base::MonoTime now);
// The host paused its picture: the open episode is dropped.
void drop_freeze_episode(ViewStats& stats);

// The buckets (exposed for the tests).
std::string_view fps_bucket(std::uint32_t fps);
std::string_view mbps_bucket(double mbps);
std::string_view hold_bucket(std::uint64_t seconds);
std::string_view count_bucket(std::uint32_t count);

}  // namespace ostrel::agent
