#pragma once

// The capture-and-encode helper process: its permit, the two permit threads,
// the frames it writes, and the capture loop that captures, encodes and
// reports. The loop reaches the outside only through HelperEnv, so that
// tests run it on fake capture, encoder and clock objects.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/guarded.hpp"
#include "ostrel/capture-ipc/frames.hpp"
#include "ostrel/media-policy/refresh_cycle.hpp"
#include "ostrel/video-frame/media_helpers.hpp"
#include "ostrel/windows-native/capture.hpp"
#include "ostrel/windows-native/encoder.hpp"

namespace ostrel::agent::helper {

using capture_ipc::Bytes;
using capture_ipc::ByteView;
using media_policy::MediaPolicy;
using platform::NativeError;
using windows_native::HardwareEncoder;

enum class CaptureIpcError : std::uint8_t {
  Io,
  Protocol,
  PermissionDenied,
  Stopped,
  Backpressure,
  Clock
};
// "local capture failed: " and the variant's name.
std::string display(CaptureIpcError e);

// An error that ends the helper (exit code 1 through the dispatch).
using LoopError = std::variant<std::string_view, CaptureIpcError, NativeError>;
std::string display(const LoopError& e);

inline constexpr std::uint64_t kMs = 1'000'000;
inline constexpr std::uint64_t kSecond = 1'000'000'000;

struct PermitState {
  bool permitted = false;
  std::uint64_t expiry = 0;
  std::uint64_t last_seen = 0;
  std::uint64_t start = 0;
  std::uint64_t last_sequence = 0;
  bool expired = false;
  MediaPolicy policy = MediaPolicy::initial();
  std::optional<capture_ipc::ViewerSize> viewer_size;
  bool inter_frames = false;
  bool key_frame_request = true;
  bool cursor_forwarding = false;
  bool high_profile = false;
  bool detail_priority = false;
  bool hevc = false;

  // The refusals shared by the reader, the watchdog and the loop: true when
  // the permit must end now (it is then marked expired).
  bool refuse(std::uint64_t now);
  // The loop's check: the permitted flag, or Stopped.
  expected<bool, CaptureIpcError> check(std::uint64_t now);
  // Applies an accepted command; false (and expired) when it is refused.
  bool accept(const capture_ipc::HelperCommand& c, std::uint64_t now);
};
using SharedPermit = base::Guarded<PermitState>;

// Failure code (1..31) and class (0..15) of an encoder error.
std::uint8_t helper_failure_code(const NativeError& e, bool running);
std::uint8_t helper_failure_class(const NativeError& e);

// Where a capture comes from. The shared-memory (duplication) source delivers
// NV12, the plain one BGRA.
class DuplicationSource {
 public:
  virtual ~DuplicationSource() = default;
  virtual expected<bool, NativeError> acquire_frame() = 0;
  // Whether acquire_frame would find something new; a source that cannot
  // tell says false (its changes are then taken at the frame ticks).
  virtual bool change_pending() { return false; }
  // A descriptor that becomes readable when a change may have come after
  // change_pending() last said false; -1 when the source has none.
  virtual int change_fd() const { return -1; }
  // The layout of frame(): NV12, or the encoder's own input layout once
  // asked for it (a source that cannot keeps NV12).
  virtual windows_native::InputFormat frame_format() const {
    return windows_native::InputFormat::NV12;
  }
  virtual void set_frame_format(windows_native::InputFormat) {}
  virtual const Bytes& frame() const = 0;
  virtual bool has_frame() const = 0;
  virtual bool small_change() const = 0;
  virtual std::uint32_t source_width() const = 0;
  virtual std::uint32_t source_height() const = 0;
  virtual std::uint32_t output_width() const = 0;
  virtual std::uint32_t output_height() const = 0;
  virtual std::uint32_t display_index() const = 0;
};
class GdiSource {
 public:
  virtual ~GdiSource() = default;
  virtual expected<ByteView, NativeError> grab(bool draw_cursor) = 0;
  virtual std::uint32_t source_width() const = 0;
  virtual std::uint32_t source_height() const = 0;
  virtual std::uint32_t output_width() const = 0;
  virtual std::uint32_t output_height() const = 0;
  virtual std::uint32_t display_index() const = 0;
};

// Thrown by test environments instead of ending the process.
struct HelperExit {
  int code = 0;
};

class HelperEnv {
 public:
  virtual ~HelperEnv() = default;
  // Nanoseconds since boot.
  virtual expected<std::uint64_t, NativeError> uptime() = 0;
  virtual void sleep_ns(std::uint64_t ns) = 0;
  // Waits up to ns, or less once the parent's commands have changed the
  // permit or, with a source, once it may have a change. An environment
  // that cannot be woken early sleeps at most 2 ms at a time.
  virtual void wait_ns(std::uint64_t ns, DuplicationSource* source) {
    (void)source;
    sleep_ns(ns < 2 * kMs ? ns : 2 * kMs);
  }
  // Ends the process with the code (tests throw HelperExit).
  virtual void terminate(int code) = 0;
  // One frame on standard output under the output lock.
  virtual expected<void, CaptureIpcError> write(ByteView body) = 0;
  virtual bool desktop_ready() = 0;
  virtual expected<std::uint32_t, NativeError> capture_display() = 0;
  virtual expected<std::unique_ptr<DuplicationSource>, NativeError> open_duplication(
      std::uint32_t index, std::uint32_t height, std::optional<media_policy::ViewSize> viewer,
      bool detail) = 0;
  virtual expected<std::unique_ptr<GdiSource>, NativeError> open_gdi(
      std::uint32_t height, std::optional<media_policy::ViewSize> viewer, bool detail) = 0;
  virtual std::optional<std::uint64_t> cursor_handle() = 0;
  virtual std::optional<windows_native::CursorShape> cursor_shape() = 0;
  virtual std::optional<windows_native::CursorPos> cursor_position(std::uint32_t index) = 0;
  virtual windows_native::TransformSource& transforms() = 0;
};

// The writers: each takes the output lock for exactly one frame.
expected<void, CaptureIpcError> write_helper_frame(int fd, ByteView body);
expected<void, CaptureIpcError> send_helper_status(HelperEnv& env,
                                                   const capture_ipc::HelperStatus& status);

// Adds a size unless present; with 32 held, the oldest goes first.
struct SizeList {
  std::deque<std::pair<std::uint32_t, std::uint32_t>> sizes;
  void insert(std::uint32_t w, std::uint32_t h);
  bool contains(std::uint32_t w, std::uint32_t h) const;
};

// The still-image refinement and its pending quality report.
struct StillRefinement {
  struct Report {
    std::uint8_t reason = 0;
    std::optional<std::uint8_t> qp;
    std::uint16_t frames = 0;
  };
  struct Answer {
    std::optional<Report> report;
    bool encode_now = false;
    std::uint8_t hint = 2;
    bool boost = false;
  };
  std::optional<std::uint64_t> last_large_change;
  bool large_since = false;
  std::optional<std::uint64_t> last_start;
  bool pending = false;
  std::uint64_t started = 0;
  std::uint32_t countdown = 0;
  std::uint16_t frames = 0;
  std::uint8_t good = 0;
  std::optional<std::uint8_t> qp;

  Answer on_capture(std::uint64_t now, std::uint8_t change, bool request, std::uint32_t frame_rate);
  // The first instant at which an unchanged capture asked for (with the
  // request flag) starts a refinement; none while one is pending or none
  // would start.
  std::optional<std::uint64_t> start_due() const;
  std::optional<Report> on_encoded(bool unchanged, std::size_t length, bool qp_valid,
                                   std::uint8_t qp_value, std::uint32_t byte_budget);
  std::optional<Report> flush();
};

class CaptureLoop {
 public:
  CaptureLoop(HelperEnv& env, SharedPermit& permit, std::uint64_t start, bool hw_qp_off);
  ~CaptureLoop();
  // Runs passes until an error ends the helper.
  LoopError run();
  // One pass; an error ends the helper.
  expected<void, LoopError> pass();

  // Read by tests.
  bool blocked() const { return blocked_; }
  bool clamped_mode() const { return clamped_mode_; }
  bool height_cap() const { return height_cap_; }
  bool hevc_disabled() const { return hevc_disabled_; }
  bool qp_suspended() const { return qp_suspended_; }
  const SizeList& hardware_failures() const { return hw_fail_list_; }
  const SizeList& inter_frame_failures() const { return inter_list_; }
  const SizeList& high_profile_failures() const { return high_list_; }
  const SizeList& hevc_failures() const { return hevc_list_; }
  const HardwareEncoder* encoder() const { return encoder_ ? &*encoder_ : nullptr; }
  bool capturing_duplication() const { return dup_ != nullptr; }
  std::uint64_t generation() const { return generation_; }
  std::uint64_t frames_sent() const { return frame_counter_; }

 private:
  struct Settings {
    MediaPolicy policy = MediaPolicy::initial();
    std::optional<media_policy::ViewSize> viewer;
    bool inter_frames = false, key_frame_request = false, cursor_forwarding = false,
         high_profile = false, detail_priority = false, hevc = false;
    bool operator==(const Settings&) const = default;
  };
  struct Session {
    std::uint32_t width = 0, height = 0;
    bool inter = false, high = false, hevc = false, dup = false;
    std::uint32_t bit_rate = 0, frame_rate = 0;
  };

  expected<void, LoopError> send(const capture_ipc::HelperStatus& s);
  expected<void, LoopError> send_quality(const StillRefinement::Report& r);
  expected<std::uint64_t, LoopError> now();
  void release_capture_session();
  expected<void, LoopError> desktop_step(Settings& s, std::uint64_t t, bool& end_pass);
  expected<void, LoopError> cursor_step(const Settings& s, std::uint64_t t);
  expected<void, LoopError> reopen(const Settings& s, std::uint32_t w_wanted,
                                   std::uint32_t h_wanted, bool i, bool p, bool hevc_wanted,
                                   bool dup_allowed, bool& end_pass);
  expected<void, LoopError> encoder_failure(const NativeError& e, bool running);
  expected<void, LoopError> invalid_frame();
  bool duplication_allowed(std::uint64_t t) const;
  std::uint32_t source_width() const;
  std::uint32_t source_height() const;
  std::uint32_t output_width() const;
  std::uint32_t output_height() const;
  std::uint32_t display_index() const;
  void set_key_frame_request();

  HelperEnv& env_;
  SharedPermit& permit_;
  std::unique_ptr<DuplicationSource> dup_;
  std::unique_ptr<GdiSource> gdi_;
  std::optional<HardwareEncoder> encoder_;
  std::optional<media_policy::QpController> saved_qp_[2];
  SizeList inter_list_, high_list_, hevc_list_, hw_fail_list_;
  std::deque<std::uint64_t> failure_window_;
  video_frame::PipelineFallback backoff_;
  StillRefinement refinement_;
  media_policy::OverloadMonitor overload_;
  std::uint8_t overload_count_ = 0;
  bool overload_pending_ = false;
  bool qp_suspended_ = false;
  bool hevc_disabled_ = false, clamped_mode_ = false, height_cap_ = false, hevc_qp_refused_ = false,
       h264_qp_refused_ = false, hw_qp_off_ = false;
  bool session_healthy_ = false;
  Session session_;
  std::uint64_t frame_counter_ = 0, generation_ = 0;
  std::optional<video_frame::ParameterSets> stored_ps_;
  std::uint64_t last_frame_time_ = 0;
  Bytes previous_gdi_;
  bool have_previous_gdi_ = false;
  // Cursor state.
  std::uint32_t shape_id_ = 0;
  std::optional<std::uint64_t> last_handle_;
  bool shape_held_ = false;
  Bytes last_position_;
  std::uint64_t last_position_sent_ = 0;
  // Deadlines.
  std::uint64_t next_desktop_check_ = 0, next_cursor_poll_ = 0, next_frame_ = 0, earliest_send_ = 0;
  std::optional<std::uint64_t> early_pass_;  // the last pass taken before its tick for a change
  // The last frame tick found the duplicated screen unchanged with nothing
  // asked of it, under these settings: later ticks are held until the
  // screen changes, the settings change or a frame is due anyway.
  bool still_ = false;
  Settings still_settings_;
  std::uint8_t last_failure_code_ = 0, last_failure_class_ = 0;
  bool boost_ = false;
  std::uint64_t grace_start_ = 0;
  bool grace_open_ = true;
  bool blocked_ = false;
  int ready_checks_ = 0;
  std::optional<std::uint64_t> last_large_change_;
  std::optional<std::uint64_t> software_failure_since_;
  std::optional<std::uint64_t> invalid_since_;
  std::optional<std::uint64_t> last_invalid_;
  bool verdict_reported_ = false;
};

// The helper's entry (both helper options); returns only with an error.
LoopError run_native_encoder_helper();
// The command-table entries.
int run_ipc_h264(std::span<const std::string_view> args);
int run_secure_ipc_h264(std::span<const std::string_view> args);
int run_hevc_probe(std::span<const std::string_view> args);

}  // namespace ostrel::agent::helper
