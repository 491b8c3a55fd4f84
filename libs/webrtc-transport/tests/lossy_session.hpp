#pragma once

// One 1080p session over a shaped link, measured: a viewer and a host's
// peer thread on the real stack over loopback UDP in one process (the
// in-process pair), a shaped stack on each side (what the host sends
// arrives through the viewer's shape, and the other way round). The host
// streams a synthetic 1920x1080 picture encoded with OpenH264 at the
// policy's rate; the viewer decodes every unit it is handed and sends a
// numbered key message every 20 ms. Used by the lossy-link tests and the
// report program, which differ only in how long they run.

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/testing/thread_times.hpp"
#include "ostrel/webrtc-transport/peer_thread.hpp"
#include "real_pair.hpp"
#include "recording_handlers.hpp"
#include "shaped_stack.hpp"
#include "synthetic_source.hpp"

namespace ostrel::webrtc_transport::testing {

using SessionClock = std::chrono::steady_clock;
using Span = SessionClock::duration;

inline std::int64_t to_ms(Span d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// What a run measured; `table` names each figure for the test's properties
// and the report program's counters.
struct ScenarioFigures {
  std::string name;
  bool ok = false;
  std::string failure;
  Span measured{};  // the window the per-second figures are over
  std::uint64_t frames_sent = 0;
  std::uint64_t frames_decoded = 0;  // in the window
  double decoded_per_second = 0;
  // The frames the host sent to the link over the same window (from the
  // samples of its status): what the viewer could decode, at whatever rate
  // the policy asked for and the host's encoder could make. Those sent from
  // the start of a cut to the first picture after it are the cut's (its
  // recovery has a figure of its own) and are left out of both counts.
  std::uint64_t frames_sent_in_window = 0;
  std::uint64_t frames_decoded_outside_cut = 0;
  std::uint64_t frames_sent_outside_cut = 0;
  std::uint32_t freezes = 0;  // gaps over max(3 x mean interval, mean + 150 ms)
  Span longest_freeze{};
  // The longest freeze outside the cut less the longest wait for a processor
  // of one of the test's threads during it; when it began, and that wait.
  Span longest_freeze_outside_burst{};
  Span longest_outside_burst_from{};
  Span longest_outside_burst_starved{};
  std::string longest_outside_burst_keys;  // key frames asked for (?) and made (K) in it
  // From the moment the link was whole again to the next picture, less the
  // longest wait for a processor of one of the test's threads meanwhile;
  // that wait, and the time as it passed.
  std::optional<Span> recovery_after_burst;
  Span recovery_starved{};
  Span recovery_elapsed{};
  std::uint32_t settled_min_bitrate = 0;  // the policy over the last 10 s
  std::uint32_t settled_max_bitrate = 0;
  std::uint64_t settled_max_estimate = 0;  // the stack's estimate over the same 10 s
  std::uint64_t input_sent = 0;
  std::uint64_t input_received = 0;
  bool input_in_order = false;
  std::uint64_t link_dropped = 0;
  std::uint32_t key_frames = 0;
  std::uint32_t key_requests = 0;  // the host's source was asked for a key frame
  std::uint64_t mean_key_bytes = 0;
  std::uint64_t frames_produced = 0;
  std::uint64_t frames_dropped = 0;  // the host's queue let them go
  std::uint64_t viewer_frames = 0;
  std::uint64_t viewer_units = 0;
  // Units the viewer's receiver let go before they were taken: those a
  // later key frame replaced (as a key frame empties the queue), and any
  // other (none: the queue keeps every unit until it is taken or replaced).
  std::uint64_t viewer_superseded = 0;
  std::uint64_t viewer_lost_in_queue = 0;
  // Of those replaced, the ones taken within the window outside the cut.
  std::uint64_t superseded_outside_cut = 0;
  std::uint64_t viewer_key_requests = 0;  // the viewer asked the host
  // Why the policy came down: the quality controller's cuts after heavy
  // loss, in a loss burst, under a low estimate and while settling, and
  // the host's delay rises and ignored loss reports.
  std::array<std::uint32_t, 4> cuts{};
  std::uint32_t delay_rises = 0;
  std::uint32_t loss_reports_ignored = 0;
  // The bottleneck: the policy when it started, when the policy got under
  // the rate for good, the worst sampled queue from then on and overall.
  std::uint32_t bitrate_before = 0;
  std::optional<Span> under_after;
  Span worst_queue_after_settled{};
  std::uint32_t max_bitrate_after_settled = 0;
  double share_above_after = 0;
  Span worst_queue{};
  // One entry a second: the policy and the estimate in kbit/s, the frames
  // sent, the video bytes in the stack's queue, the frames the host's
  // queue let go.
  std::string trace;

  std::vector<std::pair<std::string, std::string>> table() const {
    std::vector<std::pair<std::string, std::string>> t = {
        {"frames_sent", std::to_string(frames_sent)},
        {"decoded_per_second", std::to_string(decoded_per_second)},
        {"frames_decoded", std::to_string(frames_decoded)},
        {"frames_sent_in_window", std::to_string(frames_sent_in_window)},
        {"frames_decoded_outside_cut", std::to_string(frames_decoded_outside_cut)},
        {"frames_sent_outside_cut", std::to_string(frames_sent_outside_cut)},
        {"freezes", std::to_string(freezes)},
        {"longest_freeze_ms", std::to_string(to_ms(longest_freeze))},
        {"longest_freeze_outside_burst_ms", std::to_string(to_ms(longest_freeze_outside_burst))},
        {"longest_outside_burst_from_ms", std::to_string(to_ms(longest_outside_burst_from))},
        {"longest_outside_burst_starved_ms", std::to_string(to_ms(longest_outside_burst_starved))},
        {"longest_outside_burst_keys", longest_outside_burst_keys},
        {"settled_min_kbps", std::to_string(settled_min_bitrate / 1000)},
        {"settled_max_kbps", std::to_string(settled_max_bitrate / 1000)},
        {"settled_max_estimate_kbps", std::to_string(settled_max_estimate / 1000)},
        {"input_sent", std::to_string(input_sent)},
        {"input_received", std::to_string(input_received)},
        {"link_dropped", std::to_string(link_dropped)},
        {"key_frames", std::to_string(key_frames)},
        {"key_requests", std::to_string(key_requests)},
        {"mean_key_bytes", std::to_string(mean_key_bytes)},
        {"frames_produced", std::to_string(frames_produced)},
        {"frames_dropped", std::to_string(frames_dropped)},
        {"viewer_frames", std::to_string(viewer_frames)},
        {"viewer_units", std::to_string(viewer_units)},
        {"viewer_superseded", std::to_string(viewer_superseded)},
        {"viewer_lost_in_queue", std::to_string(viewer_lost_in_queue)},
        {"superseded_outside_cut", std::to_string(superseded_outside_cut)},
        {"viewer_key_requests", std::to_string(viewer_key_requests)},
        {"cuts_loss_burst_pressure_settling",
         std::to_string(cuts[0]) + "/" + std::to_string(cuts[1]) + "/" + std::to_string(cuts[2]) +
             "/" + std::to_string(cuts[3])},
        {"delay_rises", std::to_string(delay_rises)},
        {"loss_reports_ignored", std::to_string(loss_reports_ignored)},
    };
    if (recovery_after_burst) {
      t.emplace_back("recovery_after_burst_ms", std::to_string(to_ms(*recovery_after_burst)));
      t.emplace_back("recovery_starved_ms", std::to_string(to_ms(recovery_starved)));
      t.emplace_back("recovery_elapsed_ms", std::to_string(to_ms(recovery_elapsed)));
    }
    if (bitrate_before != 0) {
      t.emplace_back("bitrate_before_kbps", std::to_string(bitrate_before / 1000));
      t.emplace_back("worst_queue_ms", std::to_string(to_ms(worst_queue)));
      t.emplace_back("worst_queue_after_settled_ms",
                     std::to_string(to_ms(worst_queue_after_settled)));
      t.emplace_back("share_above_after", std::to_string(share_above_after));
      t.emplace_back("max_kbps_after_settled", std::to_string(max_bitrate_after_settled / 1000));
      if (under_after) {
        t.emplace_back("under_after_ms", std::to_string(to_ms(*under_after)));
      }
    }
    return t;
  }

  std::string text() const {
    std::ostringstream o;
    o << name << (ok ? "" : " FAILED: " + failure) << "\n";
    for (const auto& [k, v] : table()) {
      o << "  " << k << " = " << v << "\n";
    }
    o << "  each second, policy/estimate kbit/s/frames sent/queued video bytes/frames "
         "dropped:\n    "
      << trace << "\n";
    return o.str();
  }
};

// One sample of the host's status, 10 a second.
struct Sample {
  Span t{};
  std::uint32_t bitrate = 0;
  std::uint64_t estimate = 0;
  Span queue{};  // the viewer's shape's bottleneck queue
  std::uint64_t frames_sent = 0;
  std::uint64_t queued_video_bytes = 0;
  std::uint64_t dropped = 0;
};

// The run: both shapes, how long, and what to change as it goes (`tick`
// is called before every viewer pass with the time since the start and
// whether the viewer is connected; it returns the instant the measured
// window starts once it knows it).
struct SessionRun {
  std::shared_ptr<LinkShape> to_viewer = std::make_shared<LinkShape>();
  std::shared_ptr<LinkShape> to_host = std::make_shared<LinkShape>();
  Span duration = std::chrono::seconds(30);
  Span measure_from = std::chrono::seconds(5);
  std::function<void(Span t, bool connected, const std::vector<Sample>& samples)> tick;
};

struct SessionRecord {
  bool ok = false;
  std::string failure;
  std::vector<Span> decoded_at;
  // Each thread's schedstat at each decoded picture: how long the test's
  // own threads waited for a processor during a freeze.
  std::vector<ostrel::testing::ProcessThreadTimes> threads_at;
  std::vector<Span> key_asked_at;
  std::vector<Span> key_at;
  std::vector<Sample> samples;
  std::uint64_t frames_sent = 0;
  std::uint64_t frames_dropped = 0;
  std::uint64_t viewer_frames = 0;  // units the viewer's receiver queued
  std::uint64_t viewer_units = 0;   // units handed to the decoder
  // When units were found let go, replaced by the key frame taken first
  // after them, and how many; and the count let go otherwise.
  std::vector<std::pair<Span, std::uint64_t>> superseded_at;
  std::uint64_t lost_in_queue = 0;
  std::array<std::uint32_t, 4> cuts{};
  std::uint32_t delay_rises = 0;
  std::uint32_t loss_reports_ignored = 0;
  std::uint64_t input_sent = 0;
  std::vector<Bytes> input_received;
  SourceCounts counts;
};

inline PeerEnvironment shaped_environment(std::shared_ptr<LinkShape> shape) {
  PeerEnvironment env;
  env.make_stack =
      [shape](rtc::StackConfig config,
              base::Random& random) -> expected<std::unique_ptr<rtc::Stack>, rtc::RtcError> {
    auto inner = rtc::make_stack(std::move(config), random);
    if (!inner) {
      return make_unexpected(inner.error());
    }
    return std::unique_ptr<rtc::Stack>(std::make_unique<ShapedStack>(std::move(*inner), shape));
  };
  return env;
}

inline SessionRecord run_shaped_session(const SessionRun& run) {
  constexpr int kWidth = 1920;
  constexpr int kHeight = 1080;
  SessionRecord r;
  RealPair pair;
  if (!pair.negotiate(true, true, 0, 0, shaped_environment(run.to_viewer),
                      shaped_environment(run.to_host))) {
    r.failure = std::string("negotiation: ") + std::string(peer_code_name(*pair.failure));
    return r;
  }
  std::atomic<bool> producing{true};
  HandlerLog host_log;
  HostHandlers handlers;
  handlers.video = std::make_unique<SyntheticSource>(producing, r.counts, kWidth, kHeight);
  handlers.input = std::make_unique<RecordingInput>(host_log);
  auto thread = spawn_peer_thread(pair.host, std::move(handlers));
  if (!thread) {
    r.failure = std::string("spawn: ") + std::string(peer_code_name(thread.error()));
    return r;
  }
  ostrel::testing::OpenH264Decoder decoder;
  PeerSlot& viewer = pair.viewer;
  const auto start = SessionClock::now();
  auto since = [&] { return SessionClock::now() - start; };
  std::optional<std::string> failed;
  std::uint32_t seq = 0;
  std::uint64_t let_go = 0;  // units queued and not taken, as last accounted
  Span last_input{};
  Span last_sample{};
  auto viewer_round = [&]() {
    auto io = peer_drive_io(viewer);
    if (!io) {
      failed = std::string("viewer: ") + std::string(peer_code_name(io.error()));
      return;
    }
    r.viewer_frames = io->frames_received;
    // Every unit queued up to this pass is taken here or was let go; the
    // ones let go since the last look are a later key frame's when the
    // first unit taken is a key frame.
    std::optional<bool> first_is_key;
    while (viewer.get()->connected()) {
      auto f = peer_next_video_frame(viewer);
      if (!f) {
        failed = std::string("viewer video: ") + std::string(peer_code_name(f.error()));
        return;
      }
      if (!*f) {
        break;
      }
      ++r.viewer_units;
      if (!first_is_key) {
        first_is_key =
            video_frame::extract_parameter_sets(video_frame::Codec::H264, (*f)->access_unit)
                .has_value();
      }
      if (decoder.decode((*f)->access_unit, kWidth, kHeight)) {
        r.decoded_at.push_back(since());
        r.threads_at.push_back(ostrel::testing::process_thread_times());
      }
    }
    const std::uint64_t gone = r.viewer_frames - std::min(r.viewer_frames, r.viewer_units);
    if (first_is_key && gone > let_go) {
      if (*first_is_key) {
        r.superseded_at.emplace_back(since(), gone - let_go);
      } else {
        r.lost_in_queue += gone - let_go;
      }
      let_go = gone;
    }
    while (viewer.get()->connected()) {
      auto m = peer_next_files_message(viewer);
      if (!m || !*m) {
        break;
      }
    }
    if (viewer.get()->connected() && !peer_take_cursor_state(viewer)) {
      failed = "viewer cursor";
    }
  };
  while (!failed && since() < run.duration) {
    const Span t = since();
    if (run.tick) {
      run.tick(t, viewer.get() && viewer.get()->connected(), r.samples);
    }
    viewer_round();
    if (failed) {
      break;
    }
    if (viewer.get()->connected() && t - last_input >= std::chrono::milliseconds(20)) {
      const Bytes m = {2, static_cast<std::uint8_t>(seq >> 24),
                       static_cast<std::uint8_t>(seq >> 16), static_cast<std::uint8_t>(seq >> 8),
                       static_cast<std::uint8_t>(seq)};
      auto sent = peer_send_input(viewer, m);
      if (!sent) {
        failed = std::string("viewer input: ") + std::string(peer_code_name(sent.error()));
        break;
      }
      if (*sent) {
        ++seq;
        last_input = t;
      }
    }
    if (t - last_sample >= std::chrono::milliseconds(100)) {
      last_sample = t;
      auto status = peer_status_snapshot(*thread);
      if (!status) {
        failed = std::string("host: ") + std::string(peer_code_name(status.error()));
        break;
      }
      if (status->last_policy) {
        r.samples.push_back({t, status->last_policy->bitrate(), status->last_estimate.value_or(0),
                             std::chrono::microseconds(run.to_viewer->queue_us.load()),
                             status->frames_sent, status->queued_video_bytes,
                             status->dropped_frame_count});
      }
    }
    peer_wait_io(viewer, std::chrono::milliseconds(2));
  }
  // The source stops; what is in flight arrives.
  producing = false;
  const auto drain_end = SessionClock::now() + std::chrono::milliseconds(1500);
  while (!failed && SessionClock::now() < drain_end) {
    viewer_round();
    peer_wait_io(viewer, std::chrono::milliseconds(2));
  }
  auto final_status = peer_status_snapshot(*thread);
  stop_and_join_worker(*thread);
  if (final_status) {
    r.frames_sent = final_status->frames_sent;
    r.frames_dropped = final_status->dropped_frame_count;
    r.cuts = final_status->controller_counters;
    r.delay_rises = final_status->delay_rises;
    r.loss_reports_ignored = final_status->loss_reports_ignored;
  }
  for (auto at : r.counts.key_asked_at) {
    r.key_asked_at.push_back(at - start);
  }
  for (auto at : r.counts.key_at) {
    r.key_at.push_back(at - start);
  }
  r.input_sent = seq;
  r.input_received = host_log.input_delivered;
  r.ok = !failed;
  r.failure = failed.value_or("");
  return r;
}

// When a cut of the link ended (the loop's first round with the link whole
// again) and every thread's schedstat then.
struct CutEnd {
  Span at{};
  ostrel::testing::ProcessThreadTimes threads;
};

// The figures every scenario has: pictures, freezes, the settled bit rate,
// input. A freeze that overlaps [burst_from, burst_to) is the cut's own;
// the recovery runs from the cut's end.
inline ScenarioFigures session_figures(const SessionRecord& r, Span measure_from, Span end,
                                       std::optional<std::pair<Span, Span>> burst = {},
                                       const std::optional<CutEnd>& cut_end = {}) {
  ScenarioFigures f;
  f.ok = r.ok;
  f.failure = r.failure;
  f.frames_sent = r.frames_sent;
  f.key_frames = static_cast<std::uint32_t>(r.counts.keys);
  f.key_requests = static_cast<std::uint32_t>(r.key_asked_at.size());
  f.mean_key_bytes =
      r.counts.keys > 0 ? r.counts.key_bytes / static_cast<std::uint64_t>(r.counts.keys) : 0;
  f.frames_produced = static_cast<std::uint64_t>(r.counts.produced);
  f.frames_dropped = r.frames_dropped;
  f.viewer_frames = r.viewer_frames;
  f.viewer_units = r.viewer_units;
  for (const auto& [at, n] : r.superseded_at) {
    f.viewer_superseded += n;
  }
  f.viewer_lost_in_queue = r.lost_in_queue;
  f.cuts = r.cuts;
  f.delay_rises = r.delay_rises;
  f.loss_reports_ignored = r.loss_reports_ignored;
  f.measured = end - measure_from;
  double mean_ms = 0;
  int gaps = 0;
  std::optional<std::size_t> prev_index;
  for (std::size_t i = 0; i < r.decoded_at.size(); ++i) {
    const Span at = r.decoded_at[i];
    if (at < measure_from || at > end) {
      continue;
    }
    ++f.frames_decoded;
    if (prev_index) {
      const Span prev = r.decoded_at[*prev_index];
      const double gap = std::chrono::duration<double, std::milli>(at - prev).count();
      if (gaps >= 10 && gap > std::max(3 * mean_ms, mean_ms + 150)) {
        ++f.freezes;
        f.longest_freeze = std::max(f.longest_freeze, at - prev);
        // A freeze outside the cut is the session's own for the time the
        // test's threads could run: the longest wait for a processor of one
        // of them (the encoder, the peers, the decoder) is a machine too busy
        // to run them, not the link or the stack.
        const Span starved = std::chrono::duration_cast<Span>(std::chrono::nanoseconds(
            ostrel::testing::longest_wait_between(r.threads_at[*prev_index], r.threads_at[i])));
        const Span own = at - prev - std::min(starved, at - prev);
        const bool in_burst = burst && prev < burst->second && at > burst->first;
        if (!in_burst && own > f.longest_freeze_outside_burst) {
          f.longest_freeze_outside_burst = own;
          f.longest_outside_burst_from = prev;
          f.longest_outside_burst_starved = starved;
          f.longest_outside_burst_keys.clear();
          for (Span k : r.key_asked_at) {
            if (k >= prev && k <= at) {
              f.longest_outside_burst_keys += "?" + std::to_string(to_ms(k - prev)) + " ";
            }
          }
          for (Span k : r.key_at) {
            if (k >= prev && k <= at) {
              f.longest_outside_burst_keys += "K" + std::to_string(to_ms(k - prev)) + " ";
            }
          }
        }
      } else {
        // The mean of the recent intervals (about 30 of them), freezes left out.
        mean_ms = gaps == 0 ? gap : mean_ms + (gap - mean_ms) / std::min(gaps + 1, 30);
        ++gaps;
      }
    }
    prev_index = i;
  }
  f.decoded_per_second =
      static_cast<double>(f.frames_decoded) / std::chrono::duration<double>(f.measured).count();
  if (cut_end) {
    // As with a freeze: the time the test's threads could not run is a
    // machine too busy to run them, not the session recovering.
    for (std::size_t i = 0; i < r.decoded_at.size(); ++i) {
      const Span at = r.decoded_at[i];
      if (at >= cut_end->at) {
        f.recovery_elapsed = at - cut_end->at;
        f.recovery_starved = std::chrono::duration_cast<Span>(std::chrono::nanoseconds(
            ostrel::testing::longest_wait_between(cut_end->threads, r.threads_at[i])));
        f.recovery_after_burst =
            f.recovery_elapsed - std::min(f.recovery_starved, f.recovery_elapsed);
        break;
      }
    }
  }
  f.settled_min_bitrate = std::numeric_limits<std::uint32_t>::max();
  for (const Sample& s : r.samples) {
    if (s.t >= end - std::chrono::seconds(10) && s.t <= end) {
      f.settled_min_bitrate = std::min(f.settled_min_bitrate, s.bitrate);
      f.settled_max_bitrate = std::max(f.settled_max_bitrate, s.bitrate);
      f.settled_max_estimate = std::max(f.settled_max_estimate, s.estimate);
    }
  }
  if (f.settled_max_bitrate == 0) {
    f.settled_min_bitrate = 0;
  }
  std::optional<std::uint64_t> sent_from;
  std::uint64_t sent_to = 0;
  for (const Sample& s : r.samples) {
    if (s.t >= measure_from && s.t <= end) {
      sent_from = sent_from.value_or(s.frames_sent);
      sent_to = s.frames_sent;
    }
  }
  f.frames_sent_in_window = sent_from ? sent_to - std::min(*sent_from, sent_to) : 0;
  f.frames_sent_outside_cut = f.frames_sent_in_window;
  f.frames_decoded_outside_cut = f.frames_decoded;
  if (burst) {
    // The cut's own: from its start to the first picture after it (or the
    // end of the window when none came).
    const Span cut_from = burst->first;
    Span cut_to = end;
    if (cut_end) {
      for (Span at : r.decoded_at) {
        if (at >= cut_end->at) {
          cut_to = std::min(at, end);
          break;
        }
      }
    }
    auto sent_at = [&](Span t) {
      std::uint64_t n = 0;
      for (const Sample& s : r.samples) {
        if (s.t > t) {
          break;
        }
        n = s.frames_sent;
      }
      return n;
    };
    const std::uint64_t cut_sent = sent_at(cut_to) - std::min(sent_at(cut_from), sent_at(cut_to));
    f.frames_sent_outside_cut -= std::min(cut_sent, f.frames_sent_outside_cut);
    for (Span at : r.decoded_at) {
      if (at >= std::max(cut_from, measure_from) && at < cut_to) {
        --f.frames_decoded_outside_cut;
      }
    }
    for (const auto& [at, n] : r.superseded_at) {
      if (at >= measure_from && at <= end && !(at >= cut_from && at < cut_to)) {
        f.superseded_outside_cut += n;
      }
    }
  } else {
    for (const auto& [at, n] : r.superseded_at) {
      if (at >= measure_from && at <= end) {
        f.superseded_outside_cut += n;
      }
    }
  }
  Span next{};
  for (const Sample& s : r.samples) {
    if (s.t >= next) {
      f.trace += std::to_string(s.bitrate / 1000) + "/" + std::to_string(s.estimate / 1000) + "/" +
                 std::to_string(s.frames_sent) + "/" + std::to_string(s.queued_video_bytes) + "/" +
                 std::to_string(s.dropped) + " ";
      next = s.t + std::chrono::seconds(1);
    }
  }
  f.input_sent = r.input_sent;
  f.input_received = r.input_received.size();
  f.input_in_order = true;
  for (std::size_t i = 0; i < r.input_received.size(); ++i) {
    const Bytes& m = r.input_received[i];
    const std::uint32_t n = m.size() == 5 ? (std::uint32_t{m[1]} << 24 | std::uint32_t{m[2]} << 16 |
                                             std::uint32_t{m[3]} << 8 | m[4])
                                          : ~0u;
    f.input_in_order = f.input_in_order && n == i;
  }
  return f;
}

// Random loss both ways with a delay and its jitter on each way, from the
// moment the viewer is connected, and a cut of both ways at `burst_at`.
struct LossScenario {
  double loss = 0.05;
  std::chrono::milliseconds one_way{100};
  std::int64_t jitter_ms = 20;
  Span duration = std::chrono::seconds(30);
  Span measure_from = std::chrono::seconds(5);
  Span burst_at = std::chrono::seconds(20);
  Span burst_length = std::chrono::seconds(1);
  std::uint64_t seed = 7;
};

inline ScenarioFigures run_loss_scenario(const LossScenario& s) {
  SessionRun run;
  for (auto* shape : {&run.to_viewer, &run.to_host}) {
    (*shape)->delay = s.one_way;
    (*shape)->jitter_ms = s.jitter_ms;
  }
  run.to_viewer->seed = s.seed;
  run.to_host->seed = s.seed + 1;
  run.duration = s.duration;
  std::optional<CutEnd> cut_end;
  run.tick = [&](Span t, bool connected, const std::vector<Sample>&) {
    const bool cut = t >= s.burst_at && t < s.burst_at + s.burst_length;
    for (auto* shape : {&run.to_viewer, &run.to_host}) {
      (*shape)->loss = connected ? s.loss : 0.0;
      (*shape)->cut = cut;
    }
    if (!cut && t >= s.burst_at && !cut_end) {
      cut_end = CutEnd{t, ostrel::testing::process_thread_times()};
    }
  };
  const SessionRecord r = run_shaped_session(run);
  ScenarioFigures f = session_figures(r, s.measure_from, s.duration,
                                      std::pair(s.burst_at, s.burst_at + s.burst_length), cut_end);
  f.name = "loss " + std::to_string(static_cast<int>(s.loss * 100)) + " % both ways, " +
           std::to_string(2 * s.one_way.count()) + " ms round trip, " +
           std::to_string(s.jitter_ms) + " ms jitter, 1080p";
  f.link_dropped = run.to_viewer->dropped + run.to_host->dropped;
  f.viewer_key_requests = run.to_viewer->key_requests;
  return f;
}

// A bottleneck from the host to the viewer, once the policy is above it
// (or at `latest`), with a bounded drop-tail queue.
struct BottleneckScenario {
  std::uint64_t rate = 2'000'000;
  std::int64_t max_queue_ms = 1000;
  std::chrono::milliseconds one_way{20};
  Span duration = std::chrono::seconds(30);
  Span earliest = std::chrono::seconds(6);
  Span latest = std::chrono::seconds(10);
  Span queue_limit = std::chrono::milliseconds(200);
};

inline ScenarioFigures run_bottleneck_scenario(const BottleneckScenario& s) {
  SessionRun run;
  for (auto* shape : {&run.to_viewer, &run.to_host}) {
    (*shape)->delay = s.one_way;
  }
  run.duration = s.duration;
  std::optional<Span> started;
  std::uint32_t before = 0;
  run.tick = [&](Span t, bool, const std::vector<Sample>& samples) {
    if (started || t < s.earliest) {
      return;
    }
    const std::uint32_t now_rate = samples.empty() ? 0 : samples.back().bitrate;
    if (now_rate > s.rate * 3 / 2 || t >= s.latest) {
      started = t;
      before = now_rate;
      run.to_viewer->rate_bps = s.rate;
      run.to_viewer->max_queue_ms = s.max_queue_ms;
      run.to_viewer->worst_queue_us = 0;
    }
  };
  const SessionRecord r = run_shaped_session(run);
  ScenarioFigures f = session_figures(r, started.value_or(s.latest), s.duration, std::nullopt);
  f.name = "bottleneck " + std::to_string(s.rate / 1000) + " kbit/s, " +
           std::to_string(s.max_queue_ms) + " ms queue, " + std::to_string(2 * s.one_way.count()) +
           " ms round trip, 1080p";
  f.bitrate_before = before;
  f.link_dropped = run.to_viewer->dropped + run.to_host->dropped;
  f.viewer_key_requests = run.to_viewer->key_requests;
  f.worst_queue = std::chrono::microseconds(run.to_viewer->worst_queue_us.load());
  if (started) {
    // The first sample with the policy under the rate and the queue under
    // its limit; from then on the worst queue and the share of samples
    // with the policy above the rate (the controller probing upwards).
    std::optional<Span> from;
    std::size_t after = 0;
    std::size_t above = 0;
    for (const Sample& x : r.samples) {
      if (x.t < *started) {
        continue;
      }
      if (!from && x.bitrate <= s.rate && x.queue < s.queue_limit) {
        from = x.t;
      }
      if (from) {
        ++after;
        above += x.bitrate > s.rate ? 1 : 0;
        f.worst_queue_after_settled = std::max(f.worst_queue_after_settled, x.queue);
        f.max_bitrate_after_settled = std::max(f.max_bitrate_after_settled, x.bitrate);
      }
    }
    if (from) {
      f.under_after = *from - *started;
      f.share_above_after = after > 0 ? static_cast<double>(above) / static_cast<double>(after) : 0;
    }
  } else {
    f.ok = false;
    f.failure = "the bottleneck never started";
  }
  return f;
}

}  // namespace ostrel::webrtc_transport::testing
