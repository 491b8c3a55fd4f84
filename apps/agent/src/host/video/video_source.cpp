#include "host/video/video_source.hpp"

#include <array>
#include <limits>
#include <utility>

#include "host/lease/lease_checks.hpp"
#include "host/video/capture_diagnostics.hpp"
#include "host/video/secure_host_link.hpp"
#include "timing/session_marks.hpp"
#include "usage/capture_exit_record.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using capture_ipc::kStatusUp;

constexpr auto kPushInterval = 250ms;
constexpr auto kFirstClockLimit = 5s;
constexpr auto kFirstFrameLimit = 20s;
constexpr auto kResumeGrace = 2s;
constexpr auto kPauseLimit = 600s;
constexpr auto kLongPause = 30s;
constexpr auto kRecentPause = 30s;
constexpr auto kRestartWindow = 60s;
constexpr auto kSecureFirstKey = 10s;
constexpr auto kAheadLimit = 3s;
constexpr std::uint32_t kPauseEventLimit = 12;
constexpr std::uint8_t kSendNotNow = 4;
constexpr std::uint8_t kSendRefused = 5;
constexpr std::uint8_t kSendQueued = 6;
constexpr std::uint8_t kNoFailure = 4;
constexpr std::uint8_t kNoPipeline = 5;

// A start failure or a status without a helper, by kind.
PeerCode start_failure_code(std::uint8_t kind) {
  switch (kind) {
    case 1:
    case 5:
      return PeerCode::Binding;
    case 2:
      return PeerCode::Permission;
    case 3:
      return PeerCode::Closed;
    default:
      return PeerCode::Resources;
  }
}

constexpr std::array<std::string_view, 15> kAccessUnitTags = {
    "au_empty",      "au_not_annexb",    "au_no_sps",     "au_baseline_flags", "au_not_main",
    "au_high_flags", "au_profile_other", "au_level",      "au_no_slice",       "au_layout",
    "au_i_not_idr",  "au_no_pps",        "au_many_units", "au_idr_mixed",      "au_hevc_picture"};
constexpr std::array<std::string_view, 12> kResultTags = {
    "hr_unexpected",    "hr_invalidarg", "hr_stream_change",  "hr_need_input",
    "hr_not_accepting", "hr_fail",       "hr_type_not_set",   "hr_buffer_small",
    "hr_loop",          "hr_notimpl",    "hr_device_removed", "hr_other"};
constexpr std::array<std::string_view, 5> kPipelineTags = {
    "gpu_fallback_open", "gpu_fallback_lost", "gpu_unsupported", "gpu_restored", "gpu_gave_up"};

bool older_than(base::MonoTime then, base::MonoTime now, base::MonoClock::duration d) {
  return now - then >= d;
}

void drop_older(std::deque<base::MonoTime>& list, base::MonoTime now) {
  while (!list.empty() && older_than(list.front(), now, kRestartWindow)) {
    list.pop_front();
  }
}

std::optional<capture_ipc::ViewerSize> to_viewer(
    std::optional<webrtc_transport::VideoSource::ViewSize> s) {
  if (!s) {
    return std::nullopt;
  }
  return capture_ipc::ViewerSize{s->width, s->height};
}

}  // namespace

HostVideoSource::HostVideoSource(VideoSourceConfig config, VideoSourceEnv env)
    : config_(std::move(config)), env_(std::move(env)) {
  if (!env_.clock) {
    env_.clock = &base::system_clock();
  }
  if (!env_.start_helper) {
    env_.start_helper = process_capture_starter();
  }
  if (!env_.secure_host) {
    env_.secure_host = installed_secure_host();
  }
  if (!env_.mark_hevc_failed) {
    env_.mark_hevc_failed = [] { webrtc_transport::set_hevc_enabled(false); };
  }
  if (!config_.paused_flag) {
    config_.paused_flag = std::make_shared<std::atomic<bool>>(false);
  }
  config_.paused_flag->store(false);
  next_push_ = now();
  next_secure_attempt_ = now();
}

HostVideoSource::~HostVideoSource() {
  if (secure_) {
    secure_->stop();
  }
  if (primary_) {
    primary_->stop();
  }
}

expected<base::MonoTime, PeerCode> HostVideoSource::lease_check() {
  // check_view_lease records the session's one lease_lost event itself.
  auto permit = check_view_lease(config_.guard);
  if (!permit) {
    return make_unexpected(PeerCode::Permission);
  }
  return *permit;
}

PeerCode HostVideoSource::apply_media_settings(const media_policy::MediaPolicy& policy) {
  if (!lease_check()) {
    return PeerCode::Permission;
  }
  if (policy != policy_) {
    next_push_ = now();
  }
  policy_ = policy;
  return PeerCode::Ok;
}

void HostVideoSource::set_gop(bool deltas_accepted) {
  if (deltas_accepted != long_gop_) {
    long_gop_ = deltas_accepted;
    key_frame_wanted_ = true;
  }
}

void HostVideoSource::want_key_frame() {
  key_frame_wanted_ = true;
}

void HostVideoSource::set_cursor_enabled(bool enabled) {
  if (enabled != cursor_separate_) {
    cursor_separate_ = enabled;
    next_push_ = now();
  }
}

void HostVideoSource::set_high_profile_allowed(bool allowed) {
  if (allowed != high_profile_) {
    high_profile_ = allowed;
    next_push_ = now();
  }
}

void HostVideoSource::set_hevc(bool hevc) {
  if (hevc == hevc_allowed_) {
    return;
  }
  if (hevc_allowed_ && !hevc) {
    record_usage_event("host_codec", "hevc_fallback_viewer");
  }
  hevc_allowed_ = hevc;
  key_frame_wanted_ = true;
}

std::vector<Bytes> HostVideoSource::take_cursor_messages() {
  std::vector<Bytes> out;
  if (!primary_) {
    return out;
  }
  out = primary_->take_cursor_messages();
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    if (!it->empty() && (*it)[0] == 1) {
      cursor_image_ = *it;
      cursor_resend_ = false;
      break;
    }
  }
  if (std::exchange(cursor_resend_, false) && cursor_image_) {
    out.insert(out.begin(), *cursor_image_);
  }
  return out;
}

void HostVideoSource::resend_cursor_image() {
  cursor_resend_ = true;
}

void HostVideoSource::set_view_size(std::optional<ViewSize> size) {
  const auto wanted = to_viewer(size);
  if (wanted != viewer_size_) {
    viewer_size_ = wanted;
    next_push_ = now();
  }
}

void HostVideoSource::set_full_quality(bool full) {
  if (full != boost_allowed_) {
    boost_allowed_ = full;
    next_push_ = now();
  }
}

bool HostVideoSource::is_paused() {
  return pause_started_.has_value() || ui_paused_;
}

bool HostVideoSource::take_pipeline_restored() {
  return std::exchange(pipeline_changed_, false);
}

void HostVideoSource::rebase() {
  base_start_ = last_start_;
  base_end_ = last_end_;
}

void HostVideoSource::switch_back() {
  secure_active_ = false;
  secure_announced_ = false;
  rebase();
  key_frame_wanted_ = true;
}

void HostVideoSource::record_secure(std::string_view outcome) {
  if (secure_event_budget_ > 0) {
    --secure_event_budget_;
    record_usage_event("host_desktop", outcome);
  }
}

void HostVideoSource::record_pause_event(std::string_view outcome) {
  last_pause_event_ = now();
  if (pause_events_ < kPauseEventLimit) {
    ++pause_events_;
    record_usage_event("host_desktop", outcome);
  }
}

void HostVideoSource::drop_secure(bool with_events) {
  if (auto link = std::move(secure_)) {
    link->stop();
    if (with_events) {
      record_secure(secure_announced_ ? "secure_capture_lost" : "secure_capture_failed");
    }
  }
  secure_started_.reset();
  next_secure_attempt_ = now() + (with_events ? 30s : 2s);
  if (secure_active_) {
    switch_back();
  }
}

HostVideoSource::Poll HostVideoSource::handle_helper_end(std::uint8_t status) {
  auto link = std::move(primary_);
  if (!link) {
    return make_unexpected(start_failure_code(status));
  }
  PeerCode code = PeerCode::Resources;
  std::string_view tag = "resources";
  auto& diag = capture_diagnostics();
  auto exited = [&](std::optional<int> exit) {
    diag.exit_kind.store(exit ? *exit : kExitUnknown, std::memory_order_relaxed);
    code = PeerCode::Closed;
    tag = exit ? capture_exit_tag(*exit) : std::string_view("capture");
  };
  switch (status) {
    case 0:
      if (auto exit = link->wait_exit()) {
        exited(exit);
      }
      break;
    case 1:
    case 5:
      code = PeerCode::Binding;
      tag = "binding";
      break;
    case 2:
      link->stop();
      return make_unexpected(PeerCode::Permission);
    case 3:
      exited(link->wait_exit());
      break;
    default:
      break;
  }
  link->stop();
  link.reset();

  const base::MonoTime t = now();
  const bool recent_pause =
      pause_started_ || (last_pause_event_ && !older_than(*last_pause_event_, t, kRecentPause));
  bool restart = false;
  if (frame_delivered_) {
    drop_older(restarts_, t);
    if (restarts_.size() <= 2) {
      restarts_.push_back(t);
      restart = true;
    }
  }
  if (!restart && recent_pause) {
    drop_older(pause_restarts_, t);
    if (pause_restarts_.size() <= 5) {
      pause_restarts_.push_back(t);
      restart = true;
    }
  }
  if (!restart) {
    return make_unexpected(code);
  }
  record_usage_event("capture_restart", tag);
  if (tag != "resources" && tag != "capture_exit_stop" && tag != "capture_exit_permit" &&
      tag != "capture_exit_expired") {
    hardware_qp_off_ = true;
  }
  first_frame_timer_.reset();
  rebase();
  key_frame_wanted_ = true;
  next_push_ = t;
  return std::optional<video_frame::VideoFrame>();
}

void HostVideoSource::follow_secure_desktop() {
  const base::MonoTime t = now();
  if (!secure_) {
    if (t < next_secure_attempt_) {
      return;
    }
    auto host = env_.secure_host();
    if (!host) {
      return;  // no host link: try again next poll
    }
    if (!host->supports_secure_desktop()) {
      next_secure_attempt_ = t + 5s;
      return;
    }
    auto link = host->open_secure_capture(config_.display_index,
                                          viewer_size_ ? viewer_size_ : config_.offer_view_size,
                                          !hardware_qp_off_);
    if (!link || !*link) {
      record_secure("secure_capture_failed");
      next_secure_attempt_ = t + 30s;
      return;
    }
    secure_ = std::move(*link);
    secure_wakes_ = hand_wake(*secure_);
    secure_started_ = t;
    secure_encoder_serial_ = 0;
    secure_capture_kind_ = 2;
    secure_announced_ = false;
    return;
  }
  if (!secure_announced_ && !secure_->desktop_elsewhere() && secure_started_ &&
      older_than(*secure_started_, t, kSecureFirstKey)) {
    drop_secure(true);
  }
}

void HostVideoSource::encoder_report(std::uint8_t kind, std::uint8_t code, std::uint8_t detail,
                                     bool primary) {
  if (kind != 2 && kind != 3) {
    return;
  }
  record_usage_event("host_codec", primary ? "hevc_fallback_encode" : "hevc_fallback_secure");
  if (code >= 1 && code <= 31) {
    record_usage_event("host_hevc_fail", "hwf_" + std::to_string(code));
  }
  if (code == 12 || code == 28) {
    if (detail >= 1 && detail <= kAccessUnitTags.size()) {
      record_usage_event("host_hevc_hr", kAccessUnitTags[detail - 1]);
    }
  } else if (detail >= 1 && detail <= kResultTags.size()) {
    record_usage_event("host_hevc_hr", kResultTags[detail - 1]);
  }
  if (kind == 2 && primary) {
    env_.mark_hevc_failed();
  }
}

void HostVideoSource::read_secure_reports() {
  const HelperReports r = secure_->reports();
  if (r.failure && r.failure->mode != kNoFailure && r.failure->count != secure_encoder_serial_) {
    secure_encoder_serial_ = r.failure->count;
    encoder_report(r.failure->mode, r.failure->stage, r.failure->detail, false);
  }
  if (r.capture_path) {
    const bool gpu = (r.capture_path->a & 1) != 0;
    secure_capture_kind_ = gpu ? 1 : 0;
    bool& reported = gpu ? secure_gpu_reported_ : secure_gdi_reported_;
    if (!reported) {
      reported = true;
      record_usage_event("host_desktop", gpu ? "secure_gpu" : "secure_gdi");
    }
  }
}

void HostVideoSource::read_primary_reports() {
  const HelperReports r = primary_->reports();
  auto& diag = capture_diagnostics();
  const bool hardware = r.capture_path && (r.capture_path->a & 2) != 0;
  if (r.capture_path) {
    diag.capture_path.store(r.capture_path->a & 3, std::memory_order_relaxed);
    diag.hevc_fail_detail.store(static_cast<std::uint8_t>(r.capture_path->a >> 2),
                                std::memory_order_relaxed);
    diag.hevc_fail_code.store(r.capture_path->b, std::memory_order_relaxed);
  }
  diag.encoder_caps.store(hardware && r.encoder_caps ? *r.encoder_caps : kCapsNone,
                          std::memory_order_relaxed);
  if (hardware) {
    if (r.rate_control == 6) {
      rc_slow_seen_ = true;
    }
    const std::uint8_t rc = rc_slow_seen_ ? 6 : r.rate_control <= 6 ? r.rate_control : kDiagNone;
    diag.rate_control.store(rc, std::memory_order_relaxed);
  } else {
    diag.rate_control.store(kDiagNone, std::memory_order_relaxed);
  }
  if (r.quality && r.quality->count != quality_serial_) {
    quality_serial_ = r.quality->count;
    const auto& q = r.quality->last;
    const std::uint32_t summary = static_cast<std::uint32_t>(next_quality_serial()) << 16 |
                                  static_cast<std::uint32_t>(q.quantiser.value_or(255)) << 8 |
                                  (q.flag ? 4u : 0u) | (q.category & 3u);
    diag.quality_summary.store(summary, std::memory_order_relaxed);
  }
  if (r.codec == 0 || r.codec == 1) {
    diag.codec.store(r.codec == 1 ? 2 : 1, std::memory_order_relaxed);
  }
  if (r.failure && r.failure->mode != kNoFailure && r.failure->count != primary_encoder_serial_) {
    primary_encoder_serial_ = r.failure->count;
    encoder_report(r.failure->mode, r.failure->stage, r.failure->detail, true);
  }
  if (r.pipeline.value != kNoPipeline && r.pipeline.count != pipeline_serial_) {
    pipeline_serial_ = r.pipeline.count;
    if (r.pipeline.value == 3) {
      pipeline_changed_ = true;
    }
    if (pipeline_event_budget_ > 0 && r.pipeline.value < kPipelineTags.size()) {
      --pipeline_event_budget_;
      record_usage_event("host_pipeline_change", kPipelineTags[r.pipeline.value]);
    }
  }
}

expected<void, PeerCode> HostVideoSource::push_settings(base::MonoTime permit,
                                                        std::optional<Poll>& ended) {
  const bool key_request = key_frame_wanted_ && !key_request_sent_;
  const base::MonoTime t = now();
  if (!key_request && t < next_push_) {
    return {};
  }
  const capture_ipc::OptionFlags flags = {long_gop_,     key_request,    cursor_separate_,
                                          high_profile_, boost_allowed_, hevc_allowed_};
  if (secure_ && secure_->status() == kStatusUp) {
    auto frames = secure_->has_frame_time();
    if (frames && *frames) {
      const std::uint8_t r = secure_->send_settings(permit, policy_, flags, viewer_size_);
      if (r != kSendNotNow && r != kSendRefused && r != kSendQueued) {
        drop_secure(true);
      }
    }
  }
  const std::uint8_t r = primary_->send_settings(permit, policy_, flags, viewer_size_);
  switch (r) {
    case kSendNotNow:
      return {};
    case kSendRefused:
      if (!check_view_lease(config_.guard)) {
        return make_unexpected(PeerCode::Permission);
      }
      return {};
    case kSendQueued:
      if (!frame_delivered_) {
        note_session_mark("host_permit_sent");
      }
      next_push_ = t + kPushInterval;
      if (key_request) {
        key_request_sent_ = true;
      }
      return {};
    default:
      ended = handle_helper_end(r);
      return {};
  }
}

void HostVideoSource::ask_key_frame_again() {
  // A key frame asked for during the pause may have been withheld: the
  // request goes out again with the next push.
  key_frame_wanted_ = true;
  key_request_sent_ = false;
}

HostVideoSource::Poll HostVideoSource::run_pause(bool& pausing) {
  const base::MonoTime t = now();
  if (pausing) {
    resume_grace_.reset();
    if (!pause_started_) {
      pause_started_ = t;
      record_pause_event("paused");
      config_.paused_flag->store(true);
    }
    return std::optional<video_frame::VideoFrame>();
  }
  if (pause_started_) {
    if (resume_grace_) {
      if (!older_than(*resume_grace_, t, kResumeGrace)) {
        pausing = true;  // still waiting for the new helper's picture
        return std::optional<video_frame::VideoFrame>();
      }
      resume_grace_.reset();
    }
    const bool long_pause = older_than(*pause_started_, t, kLongPause);
    pause_started_.reset();
    record_pause_event(long_pause ? "pause_30plus" : "resumed");
    ask_key_frame_again();
    if (!frame_delivered_) {
      first_frame_timer_ = t;
    }
  }
  return std::optional<video_frame::VideoFrame>();
}

HelperStart HostVideoSource::primary_start() const {
  HelperStart start;
  start.program = config_.helper_path;
  start.display_index = config_.display_index;
  start.viewer_size = config_.offer_view_size;
  start.hardware_qp = !hardware_qp_off_;
  return start;
}

void HostVideoSource::primary_started() {
  auto& diag = capture_diagnostics();
  diag.exit_kind.store(kExitNone, std::memory_order_relaxed);
  diag.capture_path.store(kDiagNone, std::memory_order_relaxed);
  pipeline_serial_ = 0;
  primary_encoder_serial_ = 0;
  quality_serial_ = 0;
  rc_slow_seen_ = false;
  first_frame_timer_ = now();
  resume_grace_ = pause_started_ ? std::optional(now()) : std::nullopt;
}

bool HostVideoSource::hand_wake(CaptureLink& link) {
  return wake_ && link.set_wake(wake_);
}

void HostVideoSource::set_wake(std::function<void()> wake) {
  wake_ = std::move(wake);
  primary_wakes_ = primary_ && hand_wake(*primary_);
  secure_wakes_ = secure_ && hand_wake(*secure_);
}

bool HostVideoSource::wakes() {
  // Without a helper yet, the next poll starts one: polled until then.
  return primary_ && primary_wakes_ && (!secure_ || secure_wakes_);
}

std::optional<base::MonoTime> HostVideoSource::next_due() {
  if (!primary_ || started_ahead_ || !first_frame_timer_ || secure_ || secure_active_ ||
      primary_->desktop_elsewhere()) {
    return std::nullopt;
  }
  if (key_frame_wanted_ && !key_request_sent_) {
    return now();  // the request goes out with the next push
  }
  base::MonoTime t = next_push_;
  const auto sooner = [&](base::MonoTime at) { t = std::min(t, at); };
  if (!frame_delivered_) {
    sooner(*first_frame_timer_ + kFirstFrameLimit);
    if (const auto known = primary_->has_frame_time(); known && !*known) {
      sooner(*first_frame_timer_ + kFirstClockLimit);
    }
  }
  if (pause_started_) {
    sooner(*pause_started_ + kPauseLimit);
  }
  if (resume_grace_) {
    sooner(*resume_grace_ + kResumeGrace);
  }
  return t;
}

void HostVideoSource::start_ahead() {
  if (primary_ || !lease_check()) {
    return;
  }
  auto link = env_.start_helper(primary_start());
  if (!link || !*link) {
    return;
  }
  primary_ = std::move(*link);
  primary_wakes_ = hand_wake(*primary_);
  started_ahead_ = now();
  note_session_mark("host_helper_started_ahead");
}

HostVideoSource::Poll HostVideoSource::poll_frame() {
  // 1. The lease, then what the person at the computer allows.
  auto permit = lease_check();
  if (!permit) {
    return make_unexpected(permit.error());
  }
  const bool ui_allowed = ui_allows(config_.guard, Capability::ViewScreen);
  if (ui_allowed && ui_paused_) {
    ask_key_frame_again();
  }
  ui_paused_ = !ui_allowed;

  // 2. The helper of the user's desktop (one started ahead counts from here).
  if (const auto ahead = std::exchange(started_ahead_, std::nullopt)) {
    if (primary_->status() != kStatusUp || older_than(*ahead, now(), kAheadLimit)) {
      primary_->stop();
      primary_.reset();
    } else {
      primary_started();
    }
  }
  if (!primary_) {
    note_session_mark("host_helper_starting");
    auto link = env_.start_helper(primary_start());
    if (!link || !*link) {
      return make_unexpected(start_failure_code(link ? 0 : link.error()));
    }
    primary_ = std::move(*link);
    primary_wakes_ = hand_wake(*primary_);
    note_session_mark("host_helper_started");
    primary_started();
  }
  // 3. A source without its first-frame timer is closed.
  if (!first_frame_timer_) {
    return make_unexpected(PeerCode::Closed);
  }
  // 4. The helper must be up.
  if (const std::uint8_t status = primary_->status(); status != kStatusUp) {
    return handle_helper_end(status);
  }
  // 5. The helper's frame clock within 5 s.
  auto clock_known = primary_->has_frame_time();
  if (!clock_known) {
    return handle_helper_end(clock_known.error());
  }
  if (!*clock_known) {
    if (now() - *first_frame_timer_ < kFirstClockLimit) {
      return std::optional<video_frame::VideoFrame>();
    }
    return make_unexpected(PeerCode::Timeout);
  }
  // 6. to 8. The secure desktop.
  const bool elsewhere = primary_->desktop_elsewhere();
  if (elsewhere) {
    follow_secure_desktop();
  } else {
    if (secure_) {
      drop_secure(false);
    } else if (secure_active_) {
      switch_back();
    }
  }
  if (secure_) {
    if (secure_->status() != kStatusUp) {
      drop_secure(true);
    } else {
      auto secure_frames = secure_->has_frame_time();
      if (secure_frames && *secure_frames && elsewhere) {
        if (secure_->desktop_elsewhere() == secure_active_) {
          secure_active_ = !secure_active_;
          secure_announced_ = false;
          rebase();
          key_frame_wanted_ = true;
        }
      } else if (secure_active_) {
        switch_back();
      }
    }
  }
  // 9. Pause.
  bool pausing = elsewhere && !(secure_active_ && secure_announced_);
  if (auto p = run_pause(pausing); !p) {
    return p;
  }
  const base::MonoTime t = now();
  // 10. and 11. The pause limit and the first-frame limit.
  if (pause_started_ && older_than(*pause_started_, t, kPauseLimit)) {
    record_usage_event("host_desktop", "pause_limit");
    return make_unexpected(PeerCode::Timeout);
  }
  if (!pause_started_ && !ui_paused_ && !frame_delivered_ &&
      older_than(*first_frame_timer_, t, kFirstFrameLimit)) {
    return make_unexpected(PeerCode::Timeout);
  }
  // 12. Settings and permit.
  std::optional<Poll> ended;
  if (auto pushed = push_settings(*permit, ended); !pushed) {
    return make_unexpected(pushed.error());
  }
  if (ended) {
    return std::move(*ended);
  }
  // 13. Frames.
  auto primary_frame = primary_->next_frame();
  if (!primary_frame) {
    return handle_helper_end(primary_frame.error());
  }
  std::optional<capture_ipc::FrameRead> secure_frame;
  if (secure_) {
    auto f = secure_->next_frame();
    if (!f) {
      drop_secure(true);
    } else {
      secure_frame = std::move(*f);
    }
  }
  capture_ipc::FrameRead chosen;
  if (secure_active_) {
    if (secure_frame) {
      chosen = std::move(*secure_frame);
    }
  } else {
    chosen = std::move(*primary_frame);
  }
  // 14. and 15. Reports.
  if (secure_) {
    read_secure_reports();
  }
  read_primary_reports();
  // 16. No frame, or withheld while the view is paused.
  if (!chosen.frame) {
    return std::optional<video_frame::VideoFrame>();
  }
  if (ui_paused_) {
    return std::optional<video_frame::VideoFrame>();  // withheld; a key frame follows
  }
  return deliver(std::move(*chosen.frame), chosen.dropped);
}

HostVideoSource::Poll HostVideoSource::deliver(capture_ipc::Frame frame, bool dropped) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t grabbed_at = frame.start;  // the helper's boot clock
  // 17. The timeline.
  if (frame.start > kMax - base_start_ || frame.end > kMax - base_end_) {
    return make_unexpected(PeerCode::Binding);
  }
  frame.start += base_start_;
  frame.end += base_end_;
  last_start_ = frame.start;
  last_end_ = frame.end;
  // 18. The view lease.
  if (!check_view_lease(config_.guard)) {
    return make_unexpected(PeerCode::Permission);
  }
  // 19. The frame kind: none is refused, HEVC only where allowed.
  if (frame.kind == 0) {
    return make_unexpected(PeerCode::Binding);
  }
  if (frame.kind == capture_ipc::kKindHevc && !hevc_allowed_) {
    return std::optional<video_frame::VideoFrame>();
  }
  const bool key = frame.key;
  auto video = capture_ipc::ipc_frame_to_video_frame(std::move(frame));
  if (!video) {
    return make_unexpected(PeerCode::Binding);
  }
  // 20. A dropped frame asks for a key frame.
  if (dropped) {
    key_frame_wanted_ = true;
  }
  resume_grace_.reset();
  // 21. The key-frame gate.
  if (key) {
    key_frame_wanted_ = false;
    key_request_sent_ = false;
    if (secure_active_ && !secure_announced_) {
      secure_announced_ = true;
      record_secure("secure_capture");
    }
    if (!pause_started_) {
      config_.paused_flag->store(false);
    }
  } else if (key_frame_wanted_ || !long_gop_) {
    return std::optional<video_frame::VideoFrame>();
  }
  // 22. Deliver the frame.
  frame_delivered_ = true;
  note_session_mark("host_unit", ++units_delivered_);
  note_session_mark_boot("host_grab", units_delivered_, grabbed_at);
  return std::optional<video_frame::VideoFrame>(std::move(*video));
}

}  // namespace ostrel::agent
