// The capture loop of the helper: permit gate, desktop watch, cursor,
// pacing, the capture session with its fallback cascade, grab, encode, send.
#include <algorithm>
#include <limits>

#include "capture_helper.hpp"
#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/media-policy/media_policy.hpp"
#include "ostrel/video-frame/video_frame.hpp"

namespace ostrel::agent::helper {

namespace {

using capture_ipc::HelperStatus;
using K = NativeError::Kind;
namespace ip = input_protocol;
namespace wn = windows_native;

// How long after the helper's start, or after a blocked desktop returns, capture failures are
// taken as passing: they are then retried after a short sleep and not counted against duplication.
constexpr std::uint64_t kGraceWindow = 5 * kSecond;

// Saturates at zero, so a `then` that lies ahead of `now` gives an age of 0, not a huge unsigned
// number. That does happen: last_frame_time_ may be set slightly ahead of the clock.
std::uint64_t since(std::uint64_t now, std::uint64_t then) {
  return now >= then ? now - then : 0;
}

// The frame size handed to the still refinement as its budget: the bits per frame divided by 50,
// which is 16 % of the frame's share in bytes, and at least 1500. At 8,000,000 bit/s and 30 frames
// it is 266,666 / 50 = 5333 bytes; at 4,000,000 and 60 it would be 1333, so 1500 is used. A frame
// rate of 0 counts as 1.
std::uint32_t frame_byte_budget(std::uint32_t bit_rate, std::uint32_t frame_rate) {
  return std::max<std::uint32_t>(bit_rate / std::max<std::uint32_t>(frame_rate, 1) / 50, 1500);
}

}  // namespace

// Sets the deadlines to the start time, so the first permitted pass checks the desktop and
// captures without waiting for a tick. The grace window for capture failures starts here too.
CaptureLoop::CaptureLoop(HelperEnv& env, SharedPermit& permit, std::uint64_t start, bool hw_qp_off)
    : env_(env), permit_(permit), hw_qp_off_(hw_qp_off), grace_start_(start) {
  next_desktop_check_ = next_cursor_poll_ = next_frame_ = start;
}

CaptureLoop::~CaptureLoop() = default;

// An error from pass() is final. Failures that can be recovered from are kept in members and make
// pass() return success, so the next pass acts on them.
LoopError CaptureLoop::run() {
  while (true) {
    if (auto r = pass(); !r) {
      return r.error();
    }
  }
}

// Puts a status on the output and turns a write failure into an error that ends the loop, so
// callers only need to pass the result on.
expected<void, LoopError> CaptureLoop::send(const HelperStatus& s) {
  if (auto r = send_helper_status(env_, s); !r) {
    return unexpected(LoopError(r.error()));
  }
  return {};
}

expected<void, LoopError> CaptureLoop::send_quality(const StillRefinement::Report& r) {
  // The report says whether a boost was applied since the last one; sending
  // it starts the next period without one.
  const bool boosted = boost_;
  boost_ = false;
  return send(capture_ipc::QuantiserReport{r.reason, r.qp, boosted, r.frames});
}

expected<std::uint64_t, LoopError> CaptureLoop::now() {
  auto t = env_.uptime();
  if (!t) {
    return unexpected(LoopError(t.error()));
  }
  return *t;
}

// Takes the permit lock itself, so callers must not hold it: desktop_step and invalid_frame run
// after pass() has left its locked scopes. If the lock cannot be had, the request is dropped here
// and the next permit gate reports the failure.
void CaptureLoop::set_key_frame_request() {
  if (auto g = permit_.try_lock_clean()) {
    (**g).key_frame_request = true;
  }
}

// Drops encoder and capture together. The encoder's QP state is saved first, by codec (0 for
// H.264, 1 for HEVC), because it can only be asked of a live encoder; reopen() hands it to the
// next encoder of the same codec.
void CaptureLoop::release_capture_session() {
  if (encoder_) {
    if (auto q = encoder_->qp_report()) {
      saved_qp_[encoder_->hevc() ? 1 : 0] = *q;
    }
    encoder_.reset();
  }
  dup_.reset();
  gdi_.reset();
}

// The size and index getters read whichever source is open, duplication before GDI, and give 0
// when there is none. A 0 therefore means "no capture yet", and cursor_step then asks for
// positions on display 0.
std::uint32_t CaptureLoop::source_width() const {
  return dup_ ? dup_->source_width() : gdi_ ? gdi_->source_width() : 0;
}
std::uint32_t CaptureLoop::source_height() const {
  return dup_ ? dup_->source_height() : gdi_ ? gdi_->source_height() : 0;
}
std::uint32_t CaptureLoop::output_width() const {
  return dup_ ? dup_->output_width() : gdi_ ? gdi_->output_width() : 0;
}
std::uint32_t CaptureLoop::output_height() const {
  return dup_ ? dup_->output_height() : gdi_ ? gdi_->output_height() : 0;
}
std::uint32_t CaptureLoop::display_index() const {
  return dup_ ? dup_->display_index() : gdi_ ? gdi_->display_index() : 0;
}

// True when duplication may be used now: not after the fallback has given up and, while it is
// backing off, only once a retry is due. pass() compares this with the source in use, so a due
// retry by itself causes a reopen.
bool CaptureLoop::duplication_allowed(std::uint64_t t) const {
  return !backoff_.given_up() && (!backoff_.active() || backoff_.retry_due(t));
}

// Watches whether the desktop can be captured and moves between the normal and the blocked state.
// It sets end_pass when the pass must stop; a success without end_pass means the caller goes on,
// perhaps with a key frame request added to its settings.
expected<void, LoopError> CaptureLoop::desktop_step(Settings& s, std::uint64_t t, bool& end_pass) {
  if (blocked_) {
    if (env_.desktop_ready()) {
      ++ready_checks_;
    } else {
      ready_checks_ = 0;
    }
    // Two ready answers in a row, 250 ms apart, are needed to leave the blocked state; one refusal
    // in between starts the count again. This keeps a desktop that flickers between states from
    // reopening the capture each time.
    if (ready_checks_ < 2) {
      env_.sleep_ns(250 * kMs);
      end_pass = true;
      return {};
    }
    blocked_ = false;
    ready_checks_ = 0;
    if (auto r = send(capture_ipc::HelperFlag{false}); !r) {
      return r;
    }
    // The screen is back, so what was learned before the block no longer holds: duplication gets a
    // fresh start, and the cleared cursor state makes cursor_step send shape and position again.
    backoff_ = video_frame::PipelineFallback{};
    next_desktop_check_ = t + 500 * kMs;
    // The request goes both into the shared permit, where it lasts until a key frame passes the
    // final check, and into this pass's copy, which was taken before it was set.
    set_key_frame_request();
    s.key_frame_request = true;
    shape_held_ = false;
    shape_id_ = 0;
    last_position_.clear();
    grace_start_ = t;
    grace_open_ = true;
    return {};
  }
  if (t < next_desktop_check_) {
    return {};
  }
  next_desktop_check_ = t + 500 * kMs;
  if (env_.desktop_ready()) {
    return {};
  }
  // Entering the blocked state: the capture is released first, then any open quality report is
  // sent, then the blocked flag. With cursor forwarding on, a position marked invisible follows,
  // so the viewer is not left with a cursor over a stopped picture.
  return [&]() -> expected<void, LoopError> {
    release_capture_session();
    if (auto rep = refinement_.flush()) {
      if (auto r = send_quality(*rep); !r) {
        return r;
      }
    }
    if (auto r = send(capture_ipc::HelperFlag{true}); !r) {
      return r;
    }
    if (s.cursor_forwarding) {
      auto msg = ip::encode_cursor_channel_message(ip::CursorPosition{shape_id_, 0, 0, false});
      if (!msg) {
        return unexpected(LoopError(std::string_view("cursor position")));
      }
      if (auto body = capture_ipc::encode_cursor_message(*msg)) {
        if (auto w = env_.write(*body); !w) {
          return unexpected(LoopError(w.error()));
        }
      }
    }
    blocked_ = true;
    ready_checks_ = 0;
    end_pass = true;
    return {};
  }();
}

// Polls the cursor at most once every 16 ms and sends its shape and position when they changed. It
// runs before the pacing step, so the cursor keeps moving while no video frame is due.
expected<void, LoopError> CaptureLoop::cursor_step(const Settings& s, std::uint64_t t) {
  if (!s.cursor_forwarding || t < next_cursor_poll_) {
    return {};
  }
  next_cursor_poll_ = t + 16 * kMs;
  const auto handle = env_.cursor_handle();
  // The shape is read again when none is held, when the handle changed, or on each poll while the
  // handle cannot be read, since a change could not be noticed then. The hash below keeps an
  // identical image from being sent twice.
  if (!shape_held_ || (handle && handle != last_handle_) || (!handle && shape_held_)) {
    if (auto shape = env_.cursor_shape()) {
      const std::uint32_t id = ip::fnv1a_shape_hash(shape->width, shape->height, shape->hot_x,
                                                    shape->hot_y, shape->rgba);
      if (id != shape_id_) {
        ip::CursorImage img{id,           shape->width, shape->height, shape->hot_x,
                            shape->hot_y, shape->scale, shape->rgba};
        if (auto msg = ip::encode_cursor_channel_message(img)) {
          if (auto body = capture_ipc::encode_cursor_message(*msg)) {
            if (auto w = env_.write(*body); !w) {
              return unexpected(LoopError(w.error()));
            }
          }
        }
      }
      shape_id_ = id;
      shape_held_ = true;
    }
    last_handle_ = handle;
  }
  if (auto pos = env_.cursor_position(display_index())) {
    auto msg = ip::encode_cursor_channel_message(
        ip::CursorPosition{shape_id_, pos->x, pos->y, pos->visible});
    if (!msg) {
      return unexpected(LoopError(std::string_view("cursor position")));
    }
    // An unchanged position is repeated once a second. The comparison is on the encoded message,
    // which holds the shape id, so a new shape also sends the position again.
    if (*msg != last_position_ || since(t, last_position_sent_) >= kSecond ||
        last_position_.empty()) {
      if (auto body = capture_ipc::encode_cursor_message(*msg)) {
        if (auto w = env_.write(*body); !w) {
          return unexpected(LoopError(w.error()));
        }
      }
      last_position_ = *msg;
      last_position_sent_ = t;
    }
  }
  return {};
}

// Builds a new capture and encoder for the settings, falling back step by step. The two size
// arguments are unused, because the encoder takes the size the opened source reports. end_pass
// means no session was finished and the next pass tries again with the state changed here. Success
// does not set session_healthy_; a later grab or encode in pass() does.
expected<void, LoopError> CaptureLoop::reopen(const Settings& s, std::uint32_t, std::uint32_t,
                                              bool i, bool p, bool hevc_wanted, bool dup_allowed,
                                              bool& end_pass) {
  auto t0 = now();
  if (!t0) {
    return unexpected(t0.error());
  }
  const std::uint64_t t = *t0;
  // When duplication is only being retried, the working GDI capture stays open until the retry
  // succeeds. If it fails, capture goes on from GDI without opening it anew. The encoder is
  // replaced in either case.
  const bool keep_gdi = dup_allowed && backoff_.active() && gdi_ != nullptr;
  if (!keep_gdi) {
    release_capture_session();
  } else if (encoder_) {
    if (auto q = encoder_->qp_report()) {
      saved_qp_[encoder_->hevc() ? 1 : 0] = *q;
    }
    encoder_.reset();
  }
  // Once a reopen finds the window passed, the grace stays closed until the desktop has been
  // blocked and come back.
  const bool in_grace = grace_open_ && since(t, grace_start_) < kGraceWindow;
  if (!in_grace) {
    grace_open_ = false;
  }
  bool opened_dup = false;
  if (dup_allowed) {
    auto index = env_.capture_display();
    if (!index) {
      return unexpected(LoopError(std::string_view("capture display")));
    }
    auto d = env_.open_duplication(*index, s.policy.height(), s.viewer, s.detail_priority);
    if (d) {
      gdi_.reset();
      dup_ = std::move(*d);
      opened_dup = true;
    } else {
      // The failure may only mean that the desktop has gone, for example behind a secure screen.
      // That is asked before the failure is counted, so it does not push duplication into its
      // backoff.
      if (!env_.desktop_ready()) {
        blocked_ = false;
        next_desktop_check_ = t;  // the desktop step blocks at once
        end_pass = true;
        return {};
      }
      if (in_grace) {
        env_.sleep_ns(100 * kMs);
        end_pass = true;
        return {};
      }
      // The fallback is told whether the format was the cause and gives the code to report. With
      // no GDI capture at hand the pass ends here, and the next one asks duplication_allowed()
      // whether to try again or open GDI.
      const std::uint8_t code = backoff_.on_failure(d.error().kind == K::Format, t);
      if (auto r = send(capture_ipc::PipelineValue{code}); !r) {
        return r;
      }
      if (!gdi_) {
        end_pass = true;
        return {};
      }
    }
  }
  if (!opened_dup && !gdi_) {
    auto g = env_.open_gdi(s.policy.height(), s.viewer, s.detail_priority);
    if (!g) {
      if (!env_.desktop_ready()) {
        next_desktop_check_ = t;
        end_pass = true;
        return {};
      }
      if (in_grace) {
        env_.sleep_ns(100 * kMs);
        end_pass = true;
        return {};
      }
      // A capture that fails above 1080 lines gets one more chance at 1080: height_cap_ makes the
      // following passes lower the policy. At 1080 or less the error ends the helper.
      if (s.policy.height() > 1080) {
        height_cap_ = true;
        end_pass = true;
        return {};
      }
      return unexpected(LoopError(g.error()));
    }
    gdi_ = std::move(*g);
  }
  // The encoder cascade.
  const std::uint32_t w = output_width(), h = output_height();
  wn::TransformSource& src = env_.transforms();
  std::optional<HardwareEncoder> enc;
  std::optional<NativeError> last_error;
  bool hevc_opened = false;
  if (hevc_wanted) {
    // Constant-QP mode is tried first unless it is switched off, suspended or was refused before.
    // If only the attempt without it succeeds, the refusal is remembered, so later reopens skip
    // the failing attempt.
    const bool qp = !(hw_qp_off_ || qp_suspended_ || hevc_qp_refused_);
    auto e = wn::open_hardware_hevc(src, w, h, s.policy, i, qp);
    if (!e && qp) {
      e = wn::open_hardware_hevc(src, w, h, s.policy, i, false);
      if (e) {
        hevc_qp_refused_ = true;
      }
    }
    if (e) {
      enc = std::move(*e);
      hevc_opened = true;
    } else {
      // This size is not tried with HEVC again while it stays in the list, and the same call goes
      // on to H.264. The fallback status starts with 3 for a failure to open and with 2 for one
      // while running.
      hevc_list_.insert(w, h);
      if (auto r = send(capture_ipc::HevcFallback{3, helper_failure_code(e.error(), false),
                                                  helper_failure_class(e.error())});
          !r) {
        return r;
      }
    }
  }
  if (!enc) {
    auto open_sw = [&](bool inter, bool high) {
      auto e = wn::open_software_h264(src, w, h, s.policy, inter, high);
      if (e) {
        enc = std::move(*e);
      } else {
        last_error = e.error();
      }
    };
    // Hardware that already failed at this size is skipped. The list holds 32 sizes and drops the
    // oldest, so a size pushed out can be tried on hardware again.
    if (hw_fail_list_.contains(w, h)) {
      open_sw(i, p);
    } else {
      const bool qp = !(hw_qp_off_ || qp_suspended_ || h264_qp_refused_);
      auto e = wn::open_hardware_h264(src, w, h, s.policy, i, p, qp);
      if (!e && qp) {
        e = wn::open_hardware_h264(src, w, h, s.policy, i, p, false);
        if (e) {
          h264_qp_refused_ = true;
        }
      }
      if (e) {
        enc = std::move(*e);
      } else {
        hw_fail_list_.insert(w, h);
        // Kept for the capture report below, which tells why a software encoder is in use.
        last_failure_code_ = helper_failure_code(e.error(), false);
        last_failure_class_ = helper_failure_class(e.error());
        open_sw(i, p);
      }
    }
    // Lowering the height comes before giving up profile or inter frames: above 1080 lines the
    // session is dropped and rebuilt at 1080 with the same features.
    if (!enc && s.policy.height() > 1080) {
      height_cap_ = true;
      release_capture_session();
      end_pass = true;
      return {};
    }
    if (!enc && p) {
      high_list_.insert(w, h);
      if (auto e = wn::open_software_h264_baseline(src, w, h, s.policy, i)) {
        enc = std::move(*e);
      } else {
        last_error = e.error();
      }
    }
    if (!enc && i) {
      inter_list_.insert(w, h);
      if (auto e = wn::open_software_h264_baseline(src, w, h, s.policy, false)) {
        enc = std::move(*e);
      } else {
        last_error = e.error();
      }
    }
    if (!enc) {
      // The last resort: the next passes run with at most 4 Mbit/s, 30 frames and 1080 lines.
      // clamped_mode_ is not cleared again, so a second arrival here ends the helper with the last
      // encoder error.
      if (!clamped_mode_) {
        clamped_mode_ = true;
        release_capture_session();
        end_pass = true;
        return {};
      }
      return unexpected(LoopError(last_error.value_or(NativeError::unit(K::Encoding))));
    }
  }
  encoder_ = std::move(enc);
  session_ =
      Session{w, h, i, p, hevc_wanted, dup_ != nullptr, s.policy.bitrate(), s.policy.frame_rate()};
  if (dup_) {
    if (auto rep = backoff_.on_restored(t)) {
      if (auto r = send(capture_ipc::PipelineValue{*rep}); !r) {
        return r;
      }
    }
  }
  if (auto r = send(capture_ipc::HevcMode{static_cast<std::uint8_t>(hevc_opened ? 1 : 0)}); !r) {
    return r;
  }
  const bool hw = encoder_->event_driven();
  // Bit 0 says duplication, bit 1 hardware, and for software bits 2 to 5 hold the class of the
  // last failure. Duplication with hardware gives 3; duplication with software after a class 3
  // failure gives 1 | 3 << 2 = 13.
  const std::uint8_t a = static_cast<std::uint8_t>((dup_ ? 1 : 0) | (hw ? 2 : 0) |
                                                   (hw ? 0 : (last_failure_class_ & 15) << 2));
  const std::uint8_t b = hw ? 0 : static_cast<std::uint8_t>(std::min<int>(last_failure_code_, 31));
  if (auto body = capture_ipc::encode_capture_report(a, b)) {
    if (auto wr = env_.write(*body); !wr) {
      return unexpected(LoopError(wr.error()));
    }
  }
  if (auto mask = encoder_->capability_mask()) {
    if (auto r = send(capture_ipc::StatusValue{*mask}); !r) {
      return r;
    }
  }
  if (hw) {
    const std::uint8_t state = encoder_->qp_mode_state();
    if (state >= 2) {
      (encoder_->hevc() ? hevc_qp_refused_ : h264_qp_refused_) = true;
    }
    // The session's own state, else why constant-QP mode is not in use.
    const std::uint8_t report = state != 0 ? state : !qp_suspended_ ? 0 : overload_pending_ ? 6 : 4;
    if (auto r = send(capture_ipc::StateValue{report}); !r) {
      return r;
    }
  }
  // Gives the new encoder the QP state saved from the last one of its codec, so that it need not
  // start from nothing after a reopen.
  if (auto& saved = saved_qp_[encoder_->hevc() ? 1 : 0]) {
    encoder_->inherit_qp_state(*saved);
  }
  // State tied to the old encoder or source is cleared: the overload watch, an open refinement,
  // the GDI frame to compare with and the parameter sets. Without the last, the first key frame
  // could be taken for a continuation of the old stream.
  overload_ = media_policy::OverloadMonitor{};
  if (auto rep = refinement_.flush()) {
    if (auto r = send_quality(*rep); !r) {
      return r;
    }
  }
  have_previous_gdi_ = false;
  previous_gdi_.clear();
  stored_ps_.reset();
  // The capture writes the encoder's own layout, so that no frame is
  // converted twice.
  if (dup_) {
    dup_->set_frame_format(encoder_->input_format());
  }
  if (generation_ == std::numeric_limits<std::uint64_t>::max()) {
    return unexpected(LoopError(std::string_view("encoder generation exhausted")));
  }
  // A new session is a new generation. As the stored parameter sets are empty, its first key frame
  // raises the number once more: the first session opens as 1 and its key frame goes out as 2.
  ++generation_;
  boost_ = false;
  verdict_reported_ = false;
  return {};
}

// Takes one step down for each failure of a running encoder, the costliest feature first, and
// leaves the rebuilding to the next pass by clearing session_healthy_. The branches must stay in
// this order, as each one assumes that those above do not apply.
expected<void, LoopError> CaptureLoop::encoder_failure(const NativeError& e, bool) {
  auto t0 = now();
  if (!t0) {
    return unexpected(t0.error());
  }
  const std::uint64_t t = *t0;
  const std::uint8_t code = helper_failure_code(e, true);
  const std::uint8_t cls = helper_failure_class(e);
  // HEVC is given up for the rest of the process, not just for this size.
  if (encoder_->hevc()) {
    if (auto r = send(capture_ipc::HevcFallback{2, code, cls}); !r) {
      return r;
    }
    hevc_disabled_ = true;
    session_healthy_ = false;
    return {};
  }
  if (encoder_->qp_controller() && !qp_suspended_) {
    qp_suspended_ = true;
    last_failure_code_ = code;
    last_failure_class_ = cls;
    session_healthy_ = false;
    return {};
  }
  if (encoder_->event_driven()) {
    // Single hardware failures only reopen the session; three within 30 s move this size to
    // software. Failures at 0, 12 and 29 s do so, while at 0, 12 and 30 s the first has left the
    // window and two remain.
    while (!failure_window_.empty() && since(t, failure_window_.front()) >= 30 * kSecond) {
      failure_window_.pop_front();
    }
    failure_window_.push_back(t);
    if (failure_window_.size() >= 3) {
      hw_fail_list_.insert(session_.width, session_.height);
      failure_window_.clear();
    }
    last_failure_code_ = code;
    last_failure_class_ = cls;
    session_healthy_ = false;
    return {};
  }
  // The software encoder.
  if (session_.height > 1080 || encoder_->height() > 1080) {
    height_cap_ = true;
    session_healthy_ = false;
    return {};
  }
  if (session_.high) {
    high_list_.insert(session_.width, session_.height);
    session_healthy_ = false;
    return {};
  }
  if (session_.inter) {
    inter_list_.insert(session_.width, session_.height);
    session_healthy_ = false;
    return {};
  }
  // Nothing is left to switch off, so time decides: failures lasting 2 s without a sent frame lead
  // to the clamped mode, which then has its own 5 s before the process ends with code 5. Until
  // then the same encoder is simply tried again.
  if (!software_failure_since_) {
    software_failure_since_ = t;
  }
  const std::uint64_t age = since(t, *software_failure_since_);
  if (clamped_mode_) {
    if (age >= 5 * kSecond) {
      env_.terminate(5);
    }
    return {};
  }
  if (age >= 2 * kSecond) {
    clamped_mode_ = true;
    software_failure_since_.reset();
    session_healthy_ = false;
  }
  return {};
}

// For output that was encoded but did not pass the frame check or could not be put into a message.
// It steps down much as encoder_failure does and also ends a run of such frames that does not
// stop.
expected<void, LoopError> CaptureLoop::invalid_frame() {
  auto t0 = now();
  if (!t0) {
    return unexpected(t0.error());
  }
  const std::uint64_t t = *t0;
  if (encoder_->hevc()) {
    if (auto r = send(capture_ipc::HevcFallback{2, 28, 0}); !r) {
      return r;
    }
    hevc_disabled_ = true;
  } else if (encoder_->qp_controller() && !qp_suspended_) {
    qp_suspended_ = true;
  } else if (encoder_->event_driven()) {
    while (!failure_window_.empty() && since(t, failure_window_.front()) >= 30 * kSecond) {
      failure_window_.pop_front();
    }
    failure_window_.push_back(t);
    if (failure_window_.size() >= 3) {
      hw_fail_list_.insert(session_.width, session_.height);
      failure_window_.clear();
    }
  }
  if (encoder_->event_driven()) {
    last_failure_code_ = 28;
    last_failure_class_ = 0;
  }
  // A run goes on while invalid frames are less than 3 s apart; a longer gap starts a new one, and
  // a sent frame clears it. One invalid frame every 2 s from second 0 ends the process at second
  // 10.
  if (!(last_invalid_ && since(t, *last_invalid_) < 3 * kSecond && invalid_since_)) {
    invalid_since_ = t;
  }
  last_invalid_ = t;
  if (since(t, *invalid_since_) >= 10 * kSecond) {
    env_.terminate(5);
  }
  // The final check may already have cleared the request because of this very key frame, which was
  // never sent, so it has to be made again.
  set_key_frame_request();
  session_healthy_ = false;
  return {};
}

// One round of the loop. Many returns of success send no frame: they mean "not now" and leave a
// deadline or a cleared session_healthy_ for the next pass. Settings are copied under the permit
// lock at the start and compared with the shared ones before the frame may leave.
expected<void, LoopError> CaptureLoop::pass() {
  Settings s;
  std::uint64_t t = 0;
  // 1. Permit gate.
  {
    auto g = permit_.try_lock_clean();
    if (!g) {
      return unexpected(LoopError(std::string_view("native permit state unavailable")));
    }
    auto up = env_.uptime();
    if (!up) {
      return unexpected(LoopError(up.error()));
    }
    t = *up;
    PermitState& p = **g;
    auto ok = p.check(t);
    if (!ok) {
      return unexpected(LoopError(ok.error()));
    }
    if (!*ok) {
      // The lock is given back before the sleep, so that the reader thread can store the command
      // that grants the permit.
      g.reset();
      env_.sleep_ns(10 * kMs);
      return {};
    }
    s.policy = p.policy;
    if (p.viewer_size) {
      s.viewer = media_policy::ViewSize{p.viewer_size->width, p.viewer_size->height};
    }
    s.inter_frames = p.inter_frames;
    s.key_frame_request = p.key_frame_request;
    s.cursor_forwarding = p.cursor_forwarding;
    s.high_profile = p.high_profile;
    s.detail_priority = p.detail_priority;
    s.hevc = p.hevc;
  }
  // The settings as copied from the permit, before this pass clamps or caps
  // them: the final check compares the fresh ones with these.
  const Settings copied = s;
  // 2. Desktop.
  bool end_pass = false;
  if (auto r = desktop_step(s, t, end_pass); !r || end_pass) {
    return r;
  }
  // 3. Settings.
  {
    const MediaPolicy& p = s.policy;
    // Only s is changed, not the copy above. The clamped mode already includes the 1080 limit, so
    // height_cap_ matters only outside it.
    if (clamped_mode_) {
      auto c = MediaPolicy::create(std::min<std::uint32_t>(p.bitrate(), 4'000'000),
                                   std::min<std::uint32_t>(p.frame_rate(), 30),
                                   std::min<std::uint32_t>(p.height(), 1080));
      if (!c) {
        return unexpected(LoopError(std::string_view("native settings")));
      }
      s.policy = *c;
    } else if (height_cap_ && p.height() > 1080) {
      auto c = MediaPolicy::create(p.bitrate(), p.frame_rate(), 1080);
      if (!c) {
        return unexpected(LoopError(std::string_view("native settings")));
      }
      s.policy = *c;
    }
  }
  // 4. Cursor.
  if (auto r = cursor_step(s, t); !r) {
    return r;
  }
  // 5. Pacing.
  {
    // The time is read again, as the desktop and cursor steps may have taken a while and the
    // pacing needs the present.
    auto up = now();
    if (!up) {
      return unexpected(up.error());
    }
    t = *up;
    const std::uint64_t interval = kSecond / s.policy.frame_rate();
    // Asked first on every pass: the source reads what has come in, so that
    // a wait on it sees only what comes after.
    const bool pending = dup_ && dup_->change_pending();
    // A still screen holds its ticks: a tick would only find it unchanged
    // again. The screen changing, other settings, a key frame asked for, a
    // refinement to start or the frame due every 2 s end the hold.
    const auto refinement_start = refinement_.start_due();
    // A refinement's start is a reason to wake only if on_capture would be asked for one, so this
    // repeats the condition of the refinement step below.
    const bool refinement_asked =
        !s.key_frame_request && encoder_ && encoder_->inter_frames() && refinement_start;
    // No hold while an overload is pending: the check further down that lets constant-QP mode
    // return runs only on passes that get past the wait.
    const bool hold = still_ && dup_ && !pending && s == still_settings_ && session_healthy_ &&
                      !overload_pending_ && !refinement_.pending &&
                      since(t, last_frame_time_) < 2 * kSecond &&
                      !(refinement_asked && t >= *refinement_start) && duplication_allowed(t);
    if (t < next_frame_ || hold) {
      // A change is taken when it happens, not at the next tick, once the
      // last frame sent is a frame interval old and the send pacing lets a
      // frame go (the frame rate still holds); at most once a frame
      // interval, whatever the pass then does. The ticks go on from here.
      const auto old_enough = [&](std::uint64_t since_t) {
        return t >= since_t && t - since_t >= interval;
      };
      const bool at_once = pending && old_enough(last_frame_time_) &&
                           (!early_pass_ || old_enough(*early_pass_)) && t >= earliest_send_;
      if (!at_once) {
        // Until the next thing this loop has to do; a new command or a
        // change on the screen ends the wait sooner.
        std::uint64_t wake = hold ? last_frame_time_ + 2 * kSecond : next_frame_;
        if (hold && refinement_asked) {
          wake = std::min(wake, *refinement_start);
        }
        if (s.cursor_forwarding) {
          wake = std::min(wake, next_cursor_poll_);
        }
        wake = std::min(wake, next_desktop_check_);
        if (pending) {
          // A change already seen is taken once the rules above let it go.
          std::uint64_t free = std::max(last_frame_time_ + interval, earliest_send_);
          if (early_pass_) {
            free = std::max(free, *early_pass_ + interval);
          }
          wake = std::min(wake, free);
        }
        // With a change already pending the source is left out of the wait, since its readiness
        // would say nothing new; only the deadline or a new command ends it then.
        env_.wait_ns(wake > t ? wake - t : 0, pending ? nullptr : dup_.get());
        return {};
      }
      early_pass_ = t;
      next_frame_ = t;
    }
    if (still_) {
      // The ticks were held: they go on from here.
      next_frame_ = std::max(next_frame_, t);
      still_ = false;
    }
    // Ticks keep their grid after a short delay but are not made up for in a burst. With 20 ms
    // frames, a tick at 100 taken at 105 puts the next at 120; taken at 150, the next is at 150.
    next_frame_ = std::max(next_frame_ + interval, t);
    // After an overload, constant-QP mode comes back once no large change was seen for 1.5 s,
    // through a reopen. From the third overload on it stays suspended.
    if (overload_pending_ && overload_count_ < 3 &&
        (!last_large_change_ || since(t, *last_large_change_) >= 1500 * kMs)) {
      overload_pending_ = false;
      qp_suspended_ = false;
      session_healthy_ = false;
    }
  }
  const std::uint64_t pacing_left = t;
  // 6. Session check.
  const bool dup_allowed = duplication_allowed(t);
  const bool have_capture = dup_ || gdi_;
  const std::uint32_t sw = have_capture ? source_width() : 0;
  const std::uint32_t sh = have_capture ? source_height() : 0;
  const auto wanted =
      media_policy::fit_capture_size(sw, sh, s.policy.height(), s.viewer, s.detail_priority);
  const bool i = s.inter_frames && !inter_list_.contains(wanted.width, wanted.height);
  const bool p = s.high_profile && !high_list_.contains(wanted.width, wanted.height);
  const bool hevc_wanted =
      s.hevc && !hevc_disabled_ && !hevc_list_.contains(wanted.width, wanted.height);
  const bool reopen_needed = !have_capture || !encoder_ || wanted.width != output_width() ||
                             wanted.height != output_height() || i != session_.inter ||
                             p != session_.high || hevc_wanted != encoder_->hevc() ||
                             (dup_ != nullptr) != dup_allowed || !session_healthy_;
  if (reopen_needed) {
    if (auto r = reopen(s, wanted.width, wanted.height, i, p, hevc_wanted, dup_allowed, end_pass);
        !r || end_pass) {
      return r;
    }
    if (!encoder_ || !(dup_ || gdi_)) {
      return {};
    }
  } else {
    const std::uint32_t eb = encoder_->policy().bitrate();
    const std::uint32_t nb = s.policy.bitrate();
    const std::uint32_t diff = eb > nb ? eb - nb : nb - eb;
    // A new frame rate is applied at once, a bit rate only when it differs by more than a fifth
    // from the encoder's. From 5,000,000, a change to 4,000,000 is left alone and one to 3,900,000
    // is applied. The encoder's rate is the base, so small steps add up until they count.
    if (s.policy.frame_rate() != encoder_->policy().frame_rate() || diff > eb / 5) {
      const auto mask_before = encoder_->capability_mask();
      if (!encoder_->apply_media_policy(s.policy)) {
        session_healthy_ = false;
        return {};
      }
      if (auto mask = encoder_->capability_mask(); mask && mask != mask_before) {
        if (auto r = send(capture_ipc::StatusValue{*mask}); !r) {
          return r;
        }
      }
      // A lower bit rate ends the running refinement and its boost, so that it does not spend more
      // than the new rate allows. Otherwise a boost in force is set again on top of the new
      // policy.
      if (refinement_.pending) {
        if (nb < eb) {
          encoder_->boost_bit_rate(100);
          if (auto rep = refinement_.flush()) {
            if (auto r = send_quality(*rep); !r) {
              return r;
            }
          }
        } else if (boost_) {
          const std::uint32_t pct =
              s.detail_priority && s.policy.bitrate() >= 8'000'000 ? 150 : 100;
          boost_ = encoder_->boost_bit_rate(pct);
        }
      }
    }
  }
  // A key frame that was asked for does not wait for the previous frame's send time; other frames
  // move their tick to that point.
  if (!s.key_frame_request && t < earliest_send_) {
    next_frame_ = earliest_send_;
    return {};
  }
  // 10. Grab.
  auto up = now();
  if (!up) {
    return unexpected(up.error());
  }
  const std::uint64_t t0 = *up;
  if (last_frame_time_ > std::numeric_limits<std::uint64_t>::max() - 12'000) {
    return unexpected(LoopError(std::string_view("native clock overflow")));
  }
  // Encoder timestamps must rise even if the clock barely moved, so each is at least 12,000 ns
  // after the last sent one. With the last at 1,000,000 and now 1,005,000, t1 is 1,012,000. The
  // check above keeps the sum from overflowing.
  const std::uint64_t t1 = std::max(t0, last_frame_time_ + 12'000);
  std::uint8_t change = 2;
  ByteView gdi_frame;
  if (gdi_) {
    // The cursor is drawn into the picture only when it is not forwarded, else the viewer would
    // see it twice.
    auto f = gdi_->grab(!s.cursor_forwarding);
    if (!f) {
      if (!env_.desktop_ready()) {
        next_desktop_check_ = t0;
        return {};
      }
      if (grace_open_ && since(t0, grace_start_) < kGraceWindow) {
        env_.sleep_ns(100 * kMs);
        session_healthy_ = false;
        return {};
      }
      if (s.policy.height() > 1080) {
        height_cap_ = true;
        session_healthy_ = false;
        return {};
      }
      return unexpected(LoopError(f.error()));
    }
    gdi_frame = *f;
    // GDI gives no hint about changes, so the whole frame is compared with the last accepted one.
    // The result is 0 for unchanged or 2 for a large change; 1, a small change, comes only from
    // duplication.
    change = have_previous_gdi_ && previous_gdi_.size() == gdi_frame.size() &&
                     std::equal(gdi_frame.begin(), gdi_frame.end(), previous_gdi_.begin())
                 ? 0
                 : 2;
  } else if (dup_) {
    auto f = dup_->acquire_frame();
    if (!f) {
      if (!env_.desktop_ready()) {
        next_desktop_check_ = t0;
        return {};
      }
      // Losses inside the grace window do not reach the fallback. In either case the session is
      // marked unhealthy, and the next pass opens the capture again.
      if (!(grace_open_ && since(t0, grace_start_) < kGraceWindow)) {
        const std::uint8_t code = backoff_.on_loss(t0);
        if (code != video_frame::kPipelineNoReport) {
          if (auto r = send(capture_ipc::PipelineValue{code}); !r) {
            return r;
          }
        }
      }
      env_.sleep_ns(50 * kMs);
      session_healthy_ = false;
      return {};
    }
    // No picture has arrived yet, so there is nothing to encode. This is no fault, and the session
    // stays in use.
    if (!*f && !dup_->has_frame()) {
      session_healthy_ = true;
      return {};
    }
    backoff_.on_running(t0);
    change = !*f ? 0 : dup_->small_change() ? 1 : 2;
  } else {
    return unexpected(LoopError(std::string_view("native source unavailable")));
  }
  // 11. Refinement.
  const bool request = !s.key_frame_request && encoder_->inter_frames();
  const auto answer = refinement_.on_capture(t0, change, request, s.policy.frame_rate());
  if (answer.report) {
    encoder_->boost_bit_rate(100);
    if (auto r = send_quality(*answer.report); !r) {
      return r;
    }
  }
  // An unchanged screen sends nothing until 2 s after the last frame. Ticks are held only for
  // duplication, which can tell of a change by itself; GDI has to be grabbed to find one.
  if (change == 0 && !answer.encode_now && since(t0, last_frame_time_) < 2 * kSecond) {
    session_healthy_ = true;
    still_ = dup_ != nullptr && !refinement_.pending;
    still_settings_ = s;
    return {};
  }
  // 12. Boost.
  if (answer.boost) {
    const std::uint32_t pct = s.detail_priority && s.policy.bitrate() >= 8'000'000 ? 150 : 100;
    boost_ = encoder_->boost_bit_rate(pct);
  } else if (boost_ && !s.detail_priority) {
    encoder_->boost_bit_rate(100);
  }
  // 13. Encode.
  if (!encoder_) {
    return unexpected(LoopError(std::string_view("native encoder unavailable")));
  }
  encoder_->frame_hint = answer.encode_now ? answer.hint : change == 2 ? 2 : 3;
  // The frame due after 2 s on a still screen: the capture holds the frame
  // it last delivered, which went to this encoder. A refinement's frame is
  // encoded again, to gain detail.
  encoder_->input_unchanged = dup_ != nullptr && change == 0 && !answer.encode_now;
  // GDI frames are BGRA. Duplication frames go in directly when they already have the encoder's
  // layout; a source that kept NV12 takes the last path.
  auto encoded = gdi_ ? encoder_->encode_bgra_frame(gdi_frame, t1, s.key_frame_request)
                 : dup_->frame_format() == encoder_->input_format()
                     ? encoder_->encode_planar_frame(dup_->frame(), t1, s.key_frame_request)
                     : encoder_->encode_nv12_frame(dup_->frame(), t1, s.key_frame_request);
  const bool large_unasked = change == 2 && !answer.encode_now;
  if (large_unasked) {
    last_large_change_ = t0;
  }
  if (!encoded) {
    return encoder_failure(encoded.error(), true);
  }
  session_healthy_ = true;
  // 14. Verdict.
  if (const auto& qc = encoder_->qp_controller()) {
    const auto verdict = qc->state().verdict;
    // This frame still goes out. The suspension takes effect on the next pass, which reopens the
    // encoder without constant-QP mode.
    if (encoder_->frame_qp_refused() || verdict == media_policy::QpVerdict::Costly) {
      qp_suspended_ = true;
      session_healthy_ = false;
    } else if (verdict == media_policy::QpVerdict::Cheap && !verdict_reported_) {
      verdict_reported_ = true;
      if (auto r = send(capture_ipc::StateValue{5}); !r) {
        return r;
      }
    }
  }
  // 15. Final check under the permit lock.
  {
    // Grab and encode ran without the lock, so the permit may have ended or the settings changed
    // meanwhile. Nothing captured may leave without this second check.
    auto g = permit_.try_lock_clean();
    if (!g) {
      return unexpected(LoopError(std::string_view("native permit state unavailable")));
    }
    auto up2 = env_.uptime();
    if (!up2) {
      return unexpected(LoopError(up2.error()));
    }
    PermitState& ps = **g;
    auto ok = ps.check(*up2);
    if (!ok) {
      return unexpected(LoopError(ok.error()));
    }
    if (!*ok) {
      env_.terminate(6);
      return {};
    }
    // With a QP controller, a new frame rate alone does not discard the frame. A changed bit rate
    // does not either; the next pass applies it.
    bool differs =
        (!encoder_->qp_controller() && ps.policy.frame_rate() != copied.policy.frame_rate()) ||
        ps.inter_frames != copied.inter_frames || ps.high_profile != copied.high_profile ||
        ps.hevc != copied.hevc;
    std::optional<media_policy::ViewSize> fresh_viewer;
    if (ps.viewer_size) {
      fresh_viewer = media_policy::ViewSize{ps.viewer_size->width, ps.viewer_size->height};
    }
    // Viewer size, detail priority and height matter only if they give another picture size. A
    // viewer size that still leads to the current output keeps the frame.
    if (!differs &&
        (fresh_viewer != copied.viewer || ps.detail_priority != copied.detail_priority ||
         ps.policy.height() != copied.policy.height())) {
      std::uint16_t height = ps.policy.height();
      if ((clamped_mode_ || height_cap_) && height > 1080) {
        height = 1080;
      }
      const auto fresh = media_policy::fit_capture_size(source_width(), source_height(), height,
                                                        fresh_viewer, ps.detail_priority);
      differs = fresh.width != output_width() || fresh.height != output_height();
    }
    // The frame is dropped although the encoder has already moved past it, and later delta frames
    // could refer to it. A key frame is therefore requested to start the stream afresh.
    if (differs) {
      ps.key_frame_request = true;
      return {};
    }
    if (encoded->key) {
      ps.key_frame_request = false;
    }
  }
  // 16. Frame counter and refinement.
  if (frame_counter_ == std::numeric_limits<std::uint64_t>::max()) {
    return unexpected(LoopError(std::string_view("native sequence exhausted")));
  }
  // The number is used up even if the frame then fails its check, so ids rise but may have gaps.
  ++frame_counter_;
  if (auto rep = refinement_.on_encoded(
          change == 0, encoded->data.size(), encoder_->last_qp_valid(), encoder_->last_qp(),
          frame_byte_budget(s.policy.bitrate(), s.policy.frame_rate()))) {
    encoder_->boost_bit_rate(100);
    if (auto r = send_quality(*rep); !r) {
      return r;
    }
  }
  // 17. Previous GDI frame.
  if (gdi_) {
    previous_gdi_.assign(gdi_frame.begin(), gdi_frame.end());
    have_previous_gdi_ = true;
  }
  // 18. Parameter-set generation.
  const auto codec = encoder_->hevc() ? video_frame::Codec::Hevc : video_frame::Codec::H264;
  // A key frame with other parameter sets than the last one starts a new generation, even within a
  // session. If none can be extracted, the generation stays and the stored sets are emptied, so
  // the next sets found count as new.
  if (encoded->key) {
    auto ps = video_frame::extract_parameter_sets(codec, encoded->data);
    if (ps && (!stored_ps_ || !(*stored_ps_ == *ps))) {
      if (generation_ == std::numeric_limits<std::uint64_t>::max()) {
        return unexpected(LoopError(std::string_view("encoder generation exhausted")));
      }
      ++generation_;
    }
    stored_ps_ = ps;
  }
  // 19. The checked frame.
  const video_frame::Timing timing{frame_counter_, t0, t1, generation_};
  const std::uint32_t ow = output_width(), oh = output_height();
  auto vf = encoded->key ? video_frame::VideoFrame::new_key(codec, timing, ow, oh, encoded->data)
                         : video_frame::VideoFrame::new_delta(codec, timing, ow, oh, encoded->data);
  if (!vf) {
    return invalid_frame();
  }
  // 20. Send.
  capture_ipc::Frame msg;
  msg.data = std::move(encoded->data);
  msg.id = frame_counter_;
  msg.start = t0;
  msg.end = t1;
  msg.generation = generation_;
  msg.width = ow;
  msg.height = oh;
  msg.key = vf->key();
  msg.kind = encoder_->hevc() ? capture_ipc::kKindHevc : capture_ipc::kKindH264;
  const std::size_t length = msg.data.size();
  auto body = capture_ipc::encode_frame_message(msg);
  if (!body) {
    return invalid_frame();
  }
  if (auto w = env_.write(*body); !w) {
    return unexpected(LoopError(w.error()));
  }
  // 21. Send pacing.
  const std::uint64_t interval = kSecond / s.policy.frame_rate();
  const auto d = static_cast<std::uint64_t>(s.policy.frame_send_time(length).count());
  // A frame that takes longer to send than one interval delays the next: at 30 frames (33 ms), one
  // needing 50 ms holds back the following until 50 ms after this pass's pacing time. Smaller
  // frames leave the pace to the ticks.
  if (d > interval) {
    earliest_send_ = pacing_left + d;
  }
  // 22. Overload watch in constant-QP mode.
  if (const auto& qc = encoder_->qp_controller(); qc && !qp_suspended_) {
    // Only large changes the refinement did not ask for count, and only at a QP of 44 or more. The
    // monitor also gets the send time beyond one interval; when it reports an overload, the next
    // pass reopens without constant-QP mode.
    const bool flagged = large_unasked && qc->state().current_qp >= 44;
    if (overload_.observe(t0, flagged, d > interval ? d - interval : 0, s.policy.frame_rate())) {
      if (overload_count_ < 255) {
        ++overload_count_;
      }
      overload_pending_ = true;
      qp_suspended_ = true;
      session_healthy_ = false;
    }
  }
  // 23. Note the frame time and clear the failure clocks.
  last_frame_time_ = t1;
  software_failure_since_.reset();
  invalid_since_.reset();
  last_invalid_.reset();
  return {};
}

}  // namespace ostrel::agent::helper
