/*
 * Turns the session loop's counters into per-second rates, 30-second usage events and a cause for
 * frozen pictures. Each pass feeds gaps and packet counts into one ViewStats, received and queued
 * units add to it, and the freeze tracking reads those values to judge the open episode, the time
 * one picture stays on screen. The sampling then reports the longest episode together with the
 * window's totals. The state has no lock, so these calls belong on one thread.
 */
#include "viewer/view_stats.hpp"

#include <algorithm>
#include <cmath>

#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace {

using std::chrono::seconds;

std::uint64_t whole_seconds(Duration d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1'000'000'000);
}

// Written as `!(r > 0)` so that NaN also gives 0; the upper test keeps the cast within range.
std::uint32_t rounded_rate(double value) {
  const double r = std::round(value);
  if (!(r > 0)) {
    return 0;
  }
  return r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

// Gaps, loss mark and cause start afresh with each picture, so they describe only the current
// episode. The packet base is the count at this moment, from which the loss mark counts its 20.
void open_episode(ViewStats& s, std::uint64_t displayed, base::MonoTime now) {
  s.episode_sequence = displayed;
  s.episode_start = now;
  s.longest_datagram_gap = {};
  s.longest_pass_gap = {};
  s.episode_base = s.video_packets;
  s.loss_mark.reset();
  s.attribution.reset();
}

}  // namespace

// Each bound belongs to the next bucket: 26 gives fps_20_26, 27 gives fps_27plus.
std::string_view fps_bucket(std::uint32_t fps) {
  if (fps < 10) {
    return "fps_lt10";
  }
  if (fps < 20) {
    return "fps_10_19";
  }
  if (fps < 27) {
    return "fps_20_26";
  }
  if (fps < 45) {
    return "fps_27plus";
  }
  return "fps_45plus";
}

std::string_view mbps_bucket(double mbps) {
  if (mbps < 1) {
    return "mbps_lt1";
  }
  if (mbps < 3) {
    return "mbps_1_3";
  }
  if (mbps < 6) {
    return "mbps_3_6";
  }
  if (mbps < 12) {
    return "mbps_6_12";
  }
  if (mbps < 20) {
    return "mbps_12_20";
  }
  if (mbps < 30) {
    return "mbps_20_30";
  }
  return "mbps_30plus";
}

// The lowest bucket is named from 3 s because the caller reports only freezes of at least 3 whole
// seconds.
std::string_view hold_bucket(std::uint64_t s) {
  if (s < 5) {
    return "hold_3_5";
  }
  if (s < 10) {
    return "hold_5_10";
  }
  if (s < 30) {
    return "hold_10_30";
  }
  return "hold_30plus";
}

std::string_view count_bucket(std::uint32_t n) {
  if (n <= 1) {
    return "n1";
  }
  if (n <= 5) {
    return "n2_5";
  }
  if (n <= 20) {
    return "n6_20";
  }
  return "n21plus";
}

void note_view_pass(ViewStats& s, base::MonoTime now, std::uint64_t datagrams,
                    std::uint64_t video_packets) {
  if (s.previous_pass) {
    s.longest_pass_gap = std::max(s.longest_pass_gap, Duration(now - *s.previous_pass));
  }
  s.previous_pass = now;
  // Measured before the change time moves, so the silence that a new datagram ends is counted in
  // full: last change at 0 s and a new datagram at 2.1 s give a gap of 2.1 s.
  if (s.datagram_change_at) {
    s.longest_datagram_gap =
        std::max(s.longest_datagram_gap, Duration(now - *s.datagram_change_at));
  }
  if (!s.datagram_change_at || datagrams != s.datagram_count) {
    s.datagram_change_at = now;
    s.datagram_count = datagrams;
  }
  s.video_packets = video_packets;
  // Set once per episode: video packets keep arriving while the picture stays the same, which
  // later points to loss.
  if (video_packets >= s.episode_base + 20 && !s.loss_mark) {
    s.loss_mark = now;
  }
}

void note_view_unit(ViewStats& s, std::size_t bytes) {
  if (s.sample_units != 0xFFFFFFFFu) {
    ++s.sample_units;
  }
  // Saturates at the largest value instead of wrapping.
  const std::uint64_t add = bytes;
  s.sample_bytes =
      s.sample_bytes > ~std::uint64_t{0} - add ? ~std::uint64_t{0} : s.sample_bytes + add;
}

void note_unit_queued(ViewStats& s, base::MonoTime now) {
  ++s.units_sent;
  // When the list is full the unit is left out but still numbered, so later entries keep matching
  // the decoder's count.
  if (s.in_flight.size() < kInFlightLimit) {
    s.in_flight.push_back({s.units_sent, now});
  }
}

std::optional<ViewSample> view_quality_buckets(ViewStats& s, base::MonoTime now) {
  const Duration since = now - s.last_sample;
  // Too early for a sample: the counters stay untouched and go on adding up. Rates are divided by
  // the real time passed, so a late call does not inflate them.
  if (whole_seconds(since) < 1) {
    return std::nullopt;
  }
  const double secs = std::chrono::duration<double>(since).count();
  ViewSample sample;
  sample.fps = rounded_rate(static_cast<double>(s.sample_units) / secs);
  const double mbps = static_cast<double>(s.sample_bytes) * 8.0 / secs / 1'000'000.0;
  sample.mbps = static_cast<float>(mbps);
  // The window opens with the first sample from 20 s after the loop began, which keeps the start
  // of the stream out of the events. The units of that opening sample are not counted in it.
  if (!s.window_start) {
    if (whole_seconds(now - s.loop_start) > 19) {
      s.window_start = now;
    }
  } else {
    s.window_units += s.sample_units;
    s.window_bytes += s.sample_bytes;
    s.peak_fps = std::max(s.peak_fps, sample.fps);
    const Duration window = now - *s.window_start;
    if (whole_seconds(window) > 29) {
      const double wsecs = std::chrono::duration<double>(window).count();
      const std::uint32_t wfps = rounded_rate(static_cast<double>(s.window_units) / wsecs);
      const double wmbps = static_cast<double>(s.window_bytes) * 8.0 / wsecs / 1'000'000.0;
      record_usage_event("stream_fps", fps_bucket(wfps));
      record_usage_event("stream_mbps", mbps_bucket(wmbps));
      record_usage_event("stream_peak_fps", fps_bucket(s.peak_fps));
      const std::uint64_t frozen = whole_seconds(s.longest_freeze);
      if (frozen > 2) {
        record_usage_event("view_frozen", hold_bucket(frozen));
        record_usage_event("view_frozen_by", s.longest_freeze_by);
      }
      if (s.resyncs > 0) {
        record_usage_event("view_resync", count_bucket(s.resyncs));
      }
      if (s.overflows > 0) {
        record_usage_event("view_overflow", count_bucket(s.overflows));
      }
      s.overflows = 0;
      s.resyncs = 0;
      // Only the maximum is cleared, not the open episode: a picture still frozen is measured from
      // its own start again in the next window.
      s.longest_freeze = {};
      s.peak_fps = 0;
      s.window_units = 0;
      s.window_bytes = 0;
      s.window_start = now;
    }
  }
  s.last_sample = now;
  s.sample_units = 0;
  s.sample_bytes = 0;
  return sample;
}

void track_view_freeze(ViewStats& s, std::uint64_t published, std::uint64_t decoder_input,
                       std::uint64_t displayed, base::MonoTime now) {
  // Units the decoder has taken in leave the list; the front is then the oldest one still waiting
  // for it.
  while (!s.in_flight.empty() && s.in_flight.front().number <= decoder_input) {
    s.in_flight.pop_front();
  }
  const bool pending = !s.in_flight.empty();
  // Published but not yet displayed means the viewer itself lags. The time is kept from the first
  // pass that saw the difference.
  if (published == displayed) {
    s.lag_since.reset();
  } else if (!s.lag_since) {
    s.lag_since = now;
  }
  if (!s.episode_start) {
    open_episode(s, displayed, now);
    return;
  }
  const seconds one(1);
  const seconds two(2);
  std::string_view by;
  const bool changed = displayed != s.episode_sequence;
  // The causes are tested from the nearest to the farthest, and the host is named only when
  // nothing else fits. Once the picture has changed, lag, decoder and loss no longer show what
  // held it, so the cause found in the previous pass is used unless a long gap explains it.
  if (!changed) {
    if (s.lag_since && now - *s.lag_since >= one) {
      by = "by_viewer";
    } else if (s.longest_pass_gap >= two) {
      by = "by_viewer";
    } else if (s.longest_datagram_gap >= two) {
      by = "by_link";
    } else if (pending && now - s.in_flight.front().sent_at >= one) {
      by = "by_decoder";
    } else if (s.loss_mark && now - *s.loss_mark >= one) {
      by = "by_loss";
    } else {
      by = "by_host";
    }
  } else if (s.longest_pass_gap >= two) {
    by = "by_viewer";
  } else if (s.longest_datagram_gap >= two) {
    by = "by_link";
  } else {
    by = s.attribution.value_or("by_host");
  }
  s.attribution = by;
  // Runs before a new episode opens, so the last stretch counts too: a picture shown at 10.0 s and
  // replaced at 13.5 s gives 3.5 s, reported as hold_3_5.
  if (Duration(now - *s.episode_start) > s.longest_freeze) {
    s.longest_freeze = now - *s.episode_start;
    s.longest_freeze_by = by;
  }
  if (changed) {
    open_episode(s, displayed, now);
  }
}

void drop_freeze_episode(ViewStats& s) {
  // Clearing the start is enough: the next tracking call opens a new episode and returns without
  // measuring, so the pause is not taken for a freeze.
  s.episode_start.reset();
}

}  // namespace ostrel::agent
