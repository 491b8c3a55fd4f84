#pragma once

// The host's picture source of one WebRTC session: the peer thread calls it
// (and only that thread), as webrtc_transport::VideoSource. It owns the
// capture helper of the user's desktop and, while the secure desktop is in
// front, a second helper that the privileged host started there; it keeps
// the helpers' settings and permit fresh, gates delta frames until a key
// frame, keeps the frame times increasing across helper restarts and
// desktop switches, pauses, restarts a failed helper within its budget and
// records what happened as usage events.
//
//   poll_frame: lease -> start helper -> first-frame timers -> secure desktop
//               -> pause -> settings push -> frames -> reports -> gate -> frame
//
// The picture is also withheld while the person at the computer has paused
// "view screen" in the desktop program (the UI check, granted minus paused):
// no frames leave, the source counts as paused, and the first frame after it
// is a key frame.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/lease/lease_guard.hpp"
#include "host/video/capture_link.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/webrtc-transport/host_handlers.hpp"

namespace ostrel::agent {

using webrtc_transport::PeerCode;

struct VideoSourceEnv {
  const base::Clock* clock = &base::system_clock();
  // Starts a helper (default: the real process).
  CaptureLinkStarter start_helper;
  // The installed host link's secure-desktop part (default: none here).
  SecureHostLookup secure_host;
  // After a hardware HEVC failure of the primary helper: later sessions use
  // H.264 (default: the peer's HEVC switch goes off).
  std::function<void()> mark_hevc_failed;
};

struct VideoSourceConfig {
  LeaseGuard guard;
  std::filesystem::path helper_path;
  std::uint32_t display_index = 0;
  // The viewer's window size from the signed offer.
  std::optional<capture_ipc::ViewerSize> offer_view_size;
  // Raised while the picture is paused (shared with the input engine).
  std::shared_ptr<std::atomic<bool>> paused_flag;
};

class HostVideoSource final : public webrtc_transport::VideoSource {
 public:
  HostVideoSource(VideoSourceConfig config, VideoSourceEnv env = {});
  ~HostVideoSource() override;

  PeerCode apply_media_settings(const media_policy::MediaPolicy& policy) override;
  expected<std::optional<video_frame::VideoFrame>, PeerCode> poll_frame() override;
  void set_gop(bool deltas_accepted) override;
  void want_key_frame() override;
  void set_cursor_enabled(bool enabled) override;
  void set_high_profile_allowed(bool allowed) override;
  void set_hevc(bool hevc) override;
  std::vector<Bytes> take_cursor_messages() override;
  void resend_cursor_image() override;
  void set_view_size(std::optional<ViewSize> size) override;
  void set_full_quality(bool full) override;
  bool is_paused() override;
  bool take_pipeline_restored() override;
  void set_wake(std::function<void()> wake) override;
  bool wakes() override;
  // The next settings push (every 250 ms), the first-frame, pause and
  // resume timers; none (the thread's 100 ms bound) while a helper starts
  // or the secure desktop is followed.
  std::optional<base::MonoTime> next_due() override;

  // Starts the desktop's helper now, before the peer asks for frames: its
  // start (the process, the display, its hello) then overlaps the ICE and
  // DTLS handshakes instead of following them. It captures nothing before
  // the first frame request pushes its permit. Best effort: when the lease
  // refuses or the start fails, the first request starts the helper as
  // usual; a helper started ahead that has ended by then, or waited 3 s or
  // more (it gives up by itself after 5 s without a permit), is stopped
  // without an event and replaced. Its first-frame limits count from the
  // first request.
  void start_ahead();

  // For the tests: the helpers running, and the settings last pushed.
  bool has_primary() const { return primary_ != nullptr; }
  bool has_secure() const { return secure_ != nullptr; }
  bool secure_active() const { return secure_active_; }

 private:
  using Poll = expected<std::optional<video_frame::VideoFrame>, PeerCode>;
  base::MonoTime now() const { return env_.clock->mono_now(); }
  expected<base::MonoTime, PeerCode> lease_check();
  Poll handle_helper_end(std::uint8_t status);
  void drop_secure(bool with_events);
  void switch_back();
  void rebase();
  void record_secure(std::string_view outcome);
  void record_pause_event(std::string_view outcome);
  void follow_secure_desktop();
  Poll run_pause(bool& pausing);
  // After a pause: a key frame wanted, its request sent anew.
  void ask_key_frame_again();
  expected<void, PeerCode> push_settings(base::MonoTime permit, std::optional<Poll>& ended);
  void read_secure_reports();
  void read_primary_reports();
  void encoder_report(std::uint8_t kind, std::uint8_t code, std::uint8_t detail, bool primary);
  Poll deliver(capture_ipc::Frame frame, bool dropped);
  HelperStart primary_start() const;
  void primary_started();
  // Hands the thread's wake-up to a link just taken; whether it calls it.
  bool hand_wake(CaptureLink& link);

  VideoSourceConfig config_;
  VideoSourceEnv env_;

  std::unique_ptr<CaptureLink> primary_;
  std::optional<base::MonoTime> started_ahead_;
  std::unique_ptr<CaptureLink> secure_;
  std::function<void()> wake_;
  bool primary_wakes_ = false;
  bool secure_wakes_ = false;
  bool hardware_qp_off_ = false;
  std::deque<base::MonoTime> restarts_;
  std::deque<base::MonoTime> pause_restarts_;

  std::optional<Bytes> cursor_image_;
  bool cursor_resend_ = false;

  base::MonoTime next_push_;
  base::MonoTime next_secure_attempt_;
  std::optional<base::MonoTime> first_frame_timer_;
  std::optional<base::MonoTime> pause_started_;
  std::optional<base::MonoTime> resume_grace_;
  std::optional<base::MonoTime> last_pause_event_;
  std::uint32_t pause_events_ = 0;
  std::optional<base::MonoTime> secure_started_;

  media_policy::MediaPolicy policy_ = media_policy::MediaPolicy::initial();
  std::optional<capture_ipc::ViewerSize> viewer_size_;
  bool long_gop_ = false;
  bool cursor_separate_ = false;
  bool high_profile_ = false;
  bool hevc_allowed_ = false;
  bool boost_allowed_ = false;
  bool key_frame_wanted_ = true;
  bool key_request_sent_ = false;

  std::uint64_t base_start_ = 0, base_end_ = 0, last_start_ = 0, last_end_ = 0;

  bool frame_delivered_ = false;
  std::uint64_t units_delivered_ = 0;  // for the session marks
  bool secure_active_ = false;
  bool secure_announced_ = false;
  bool pipeline_changed_ = false;
  bool rc_slow_seen_ = false;
  std::uint8_t secure_capture_kind_ = 2;
  bool secure_gdi_reported_ = false;
  bool secure_gpu_reported_ = false;
  // The person at the computer paused "view screen".
  bool ui_paused_ = false;

  std::uint32_t primary_encoder_serial_ = 0;
  std::uint32_t secure_encoder_serial_ = 0;
  std::uint32_t quality_serial_ = 0;
  std::uint32_t pipeline_serial_ = 0;
  std::uint32_t secure_event_budget_ = 12;
  std::uint32_t pipeline_event_budget_ = 12;
};

}  // namespace ostrel::agent
