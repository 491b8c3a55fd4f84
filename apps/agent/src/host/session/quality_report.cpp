#include "host/session/quality_report.hpp"

#include <fstream>

#include "host/video/capture_diagnostics.hpp"
#include "ostrel/platform/displays.hpp"
#include "usage/usage_events.hpp"
#include "util/agent_utils.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 6> kCounterNames = {"backoff_loss",  "backoff_delay",
                                                           "backoff_queue", "backoff_estimate",
                                                           "bwe_floor",     "rtt_spikes"};

std::string_view fps_bucket(std::uint64_t fps) {
  return fps < 10   ? "fps_lt10"
         : fps < 20 ? "fps_10_19"
         : fps < 27 ? "fps_20_26"
         : fps < 45 ? "fps_27plus"
                    : "fps_45plus";
}

std::string_view screen_bucket(std::optional<std::uint32_t> h) {
  if (!h) {
    return "screen_unknown";
  }
  constexpr std::pair<std::uint32_t, std::string_view> steps[] = {
      {768, "screen_768"},   {900, "screen_900"},   {1080, "screen_1080"}, {1200, "screen_1200"},
      {1440, "screen_1440"}, {1600, "screen_1600"}, {2160, "screen_2160"}};
  for (const auto& [limit, tag] : steps) {
    if (*h <= limit) {
      return tag;
    }
  }
  return "screen_larger";
}

std::string_view gpu_bucket(std::optional<std::uint16_t> vendor) {
  if (!vendor) {
    return "gpu_unknown";
  }
  switch (*vendor) {
    case 0x10DE:
      return "gpu_nvidia";
    case 0x8086:
      return "gpu_intel";
    case 0x1002:
    case 0x1022:
      return "gpu_amd";
    case 0x1414:
      return "gpu_basic";
    default:
      return "gpu_other";
  }
}

std::string_view qp_bucket(std::uint32_t qp) {
  return qp == 255 ? "qp_none"
         : qp < 21 ? "qp_le20"
         : qp < 25 ? "qp_21_24"
         : qp < 29 ? "qp_25_28"
         : qp < 33 ? "qp_29_32"
         : qp < 37 ? "qp_33_36"
                   : "qp_ge37";
}

std::string_view mbps_bucket(std::uint32_t b) {
  return b < 1'000'000    ? "mbps_lt1"
         : b < 3'000'000  ? "mbps_1_3"
         : b < 6'000'000  ? "mbps_3_6"
         : b < 12'000'000 ? "mbps_6_12"
         : b < 20'000'000 ? "mbps_12_20"
         : b < 30'000'000 ? "mbps_20_30"
                          : "mbps_30plus";
}

std::string_view height_bucket(std::uint32_t h) {
  return h <= 360 ? "h360" : h <= 540 ? "h540" : h <= 720 ? "h720" : h <= 1080 ? "h1080" : "h1440";
}

std::string_view rtt_bucket(std::uint32_t ms) {
  return ms < 10    ? "rtt_lt10"
         : ms < 30  ? "rtt_10_30"
         : ms < 60  ? "rtt_30_60"
         : ms < 150 ? "rtt_60_150"
                    : "rtt_150plus";
}

std::string_view growth_bucket(std::uint32_t n) {
  return n == 1 ? "n1" : n <= 5 ? "n2_5" : n <= 20 ? "n6_20" : "n21plus";
}

constexpr std::array<std::string_view, 14> kAccessUnitTags = {
    "au_empty",      "au_not_annexb",    "au_no_sps",     "au_baseline_flags", "au_main",
    "au_high_flags", "au_profile_other", "au_level",      "au_no_slice",       "au_layout",
    "au_i_not_idr",  "au_no_pps",        "au_many_units", "au_idr_mixed"};
constexpr std::array<std::string_view, 12> kResultTags = {
    "hr_unexpected",    "hr_invalidarg", "hr_stream_change",  "hr_need_input",
    "hr_not_accepting", "hr_fail",       "hr_type_not_set",   "hr_buffer_small",
    "hr_loop",          "hr_notimpl",    "hr_device_removed", "hr_other"};
constexpr std::array<std::string_view, 7> kRateTags = {
    "rc_cbr", "rc_quality", "rc_no_mode", "rc_no_qp", "rc_failed", "rc_obeyed", "rc_slow"};
constexpr std::array<std::string_view, 4> kPathTags = {"gdi_sw", "gpu_sw", "gdi_hw", "gpu_hw"};

void full_report(QualityReportState& state, const QualitySample& s, const QualityFacts& facts) {
  const auto& d = capture_diagnostics();
  record_usage_event("host_peak_fps", fps_bucket(state.peak_fps));
  if (const auto path = d.capture_path.load(std::memory_order_relaxed); path < kPathTags.size()) {
    record_usage_event("host_pipeline", kPathTags[path]);
  }
  if (const auto codec = d.codec.load(std::memory_order_relaxed); codec != 0) {
    record_usage_event("host_codec", codec == 2 ? "codec_hevc" : "codec_h264");
  }
  record_usage_event(
      "host_screen",
      screen_bucket(facts.primary_output_height ? facts.primary_output_height() : std::nullopt));
  record_usage_event("host_gpu",
                     gpu_bucket(facts.gpu_vendor_id ? facts.gpu_vendor_id() : std::nullopt));
  if (const auto caps = d.encoder_caps.load(std::memory_order_relaxed); caps <= 255) {
    record_usage_event("host_enc_caps", capability_tags()[caps]);
  }
  if (const auto rc = d.rate_control.load(std::memory_order_relaxed); rc < kRateTags.size()) {
    record_usage_event("host_enc_mode", kRateTags[rc]);
  }
  const std::uint32_t summary = d.quality_summary.load(std::memory_order_relaxed);
  if (summary >= 65'536 && (summary >> 16) != state.summary_serial) {
    state.summary_serial = static_cast<std::uint16_t>(summary >> 16);
    const std::uint32_t end = summary & 3;
    if (end != 3) {
      record_usage_event("host_topoff", qp_bucket((summary >> 8) & 0xff));
      static constexpr std::array<std::string_view, 3> ends = {"end_converged", "end_cap",
                                                               "end_interrupted"};
      std::string tag(ends[end]);
      if ((summary & 4) != 0) {
        tag += "_boost";
      }
      record_usage_event("host_topoff_end", tag);
    }
  }
  const std::uint8_t code = d.hevc_fail_code.load(std::memory_order_relaxed);
  if (code >= 1 && code <= 31) {
    record_usage_event("host_hw_fail", "hwf_" + std::to_string(code));
    const std::uint8_t detail = d.hevc_fail_detail.load(std::memory_order_relaxed);
    if (code == 12 || code == 28) {
      if (detail >= 1 && detail <= kAccessUnitTags.size()) {
        record_usage_event("host_hw_hr", kAccessUnitTags[detail - 1]);
      }
    } else if (detail >= 1 && detail <= kResultTags.size()) {
      record_usage_event("host_hw_hr", kResultTags[detail - 1]);
    }
  }
  record_usage_event("host_mbps", mbps_bucket(s.bitrate));
  record_usage_event("host_fps", fps_bucket(s.frame_rate));
  record_usage_event("host_height", height_bucket(s.height));
  if (s.rtt_ms) {
    record_usage_event("rtt_base", rtt_bucket(*s.rtt_ms));
  }
  for (std::size_t i = 0; i < kCounterNames.size(); ++i) {
    const std::uint32_t before = state.counters_reported[i];
    state.counters_reported[i] = s.counters[i];
    if (s.counters[i] > before) {
      record_usage_event(kCounterNames[i], growth_bucket(s.counters[i] - before));
    }
  }
}

}  // namespace

QualitySample quality_sample(const webrtc_transport::PeerStatus& status) {
  QualitySample s;
  s.net_known = status.connected && status.path_kind != webrtc_transport::PathKind::Pending;
  s.host_wifi = status.local_wifi;
  s.viewer_wifi = status.remote_wifi;
  s.quiet_by_link = status.stalls_prompt;
  s.quiet_by_host = status.stalls_late;
  s.sample_valid = status.connected;
  s.frames_sent = status.frames_sent;
  const auto policy = status.last_policy.value_or(media_policy::MediaPolicy::initial());
  s.bitrate = policy.bitrate();
  s.height = policy.height();
  s.frame_rate = policy.frame_rate();
  s.rtt_ms = status.min_rtt_ms;
  s.counters = {status.controller_counters[0], status.controller_counters[1],
                status.controller_counters[2], status.controller_counters[3],
                status.estimator_restarts,     status.rtt_over_count};
  return s;
}

QualityFacts system_quality_facts() {
  QualityFacts f;
  f.primary_output_height = []() -> std::optional<std::uint32_t> {
    if (auto d = platform::display_size(0)) {
      return d->height;
    }
    return std::nullopt;
  };
  f.gpu_vendor_id = []() -> std::optional<std::uint16_t> {
    std::ifstream in("/sys/class/drm/card0/device/vendor");
    std::string text;
    if (!(in >> text) || text.size() != 6 || !text.starts_with("0x")) {
      return std::nullopt;
    }
    try {
      return static_cast<std::uint16_t>(std::stoul(text.substr(2), nullptr, 16));
    } catch (...) {
      return std::nullopt;
    }
  };
  return f;
}

std::vector<std::string_view> tags_over_threshold(std::span<const std::string_view> names,
                                                  std::span<const std::uint32_t> current,
                                                  std::span<const std::uint32_t> previous) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < names.size() && i < current.size() && i < previous.size(); ++i) {
    if (current[i] > previous[i]) {
      out.push_back(names[i]);
    }
  }
  return out;
}

void report_session_quality(QualityReportState& state, const QualitySample& s, base::MonoTime now,
                            const QualityFacts& facts) {
  // 1. The network kind, once.
  if (s.net_known && !state.net_reported) {
    state.net_reported = true;
    record_usage_event("host_net", s.host_wifi ? "wifi" : "wired");
    if (s.viewer_wifi) {
      record_usage_event("host_net", "viewer_wifi");
    }
  }
  // 2. The quiet counters, at most every 30 s.
  const std::array<std::uint32_t, 2> quiet = {s.quiet_by_link, s.quiet_by_host};
  if (quiet != state.quiet_reported &&
      (!state.quiet_reported_at || now - *state.quiet_reported_at >= 30s)) {
    static constexpr std::array<std::string_view, 2> names = {"by_link", "by_host"};
    const auto grown = tags_over_threshold(names, quiet, state.quiet_reported);
    state.quiet_reported = quiet;
    state.quiet_reported_at = now;
    for (const auto tag : grown) {
      record_usage_event("host_quiet", tag);
    }
  }
  // 3. Only a valid sample goes on.
  if (!s.sample_valid) {
    return;
  }
  // 4. The peak frame rate per sample interval of a second or more.
  if (!state.last_sample_at) {
    state.last_sample_at = now;
    state.last_frames = s.frames_sent;
  } else if (now - *state.last_sample_at >= 1s) {
    const std::uint64_t grown =
        s.frames_sent > state.last_frames ? s.frames_sent - state.last_frames : 0;
    state.peak_fps = std::max(state.peak_fps, grown);
    state.last_sample_at = now;
    state.last_frames = s.frames_sent;
  }
  // 5. The cadence.
  if (!state.next_report) {
    state.next_report = now + 10s;
  }
  if (now < *state.next_report) {
    return;
  }
  state.next_report = now + 30s;
  full_report(state, s, facts);
  state.peak_fps = 0;
}

}  // namespace ostrel::agent
