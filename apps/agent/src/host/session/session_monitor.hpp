#pragma once

// The host session monitor: it keeps one session alive after its lease was
// opened. About every 3 s it renews the lease; between renewals it ticks at
// most every 250 ms, stepping the WebRTC session or the signaling-only
// answer and watching the local capture guard. A lost transport is
// tolerated for 60 s while the viewer reconnects. It returns when the stop
// flag is set, when the service ended the session (then `server_ended`), or
// with the error that ended it.
//
//   round: [token refresh] -> renew (timed) -> capture guard -> [awake hold]
//          -> progress 0/1
//          -> ticks until the round's 3 s deadline

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "errors/any_error.hpp"
#include "host/host_session_event.hpp"
#include "host/lease/capture_guard.hpp"
#include "host/lease/lease_guard.hpp"
#include "host/link/host_service.hpp"
#include "host/session/negotiation.hpp"
#include "host/session/reconnect_window.hpp"
#include "host/session/session_common.hpp"
#include "host/session/webrtc_session.hpp"
#include "ostrel/signaling/lease.hpp"

namespace ostrel::agent {

using StatusSink = std::function<void(const HostSessionEvent&)>;

// The link to the service host of one session (with its once-only events).
struct HostInputState {
  std::shared_ptr<HostServiceLink> link;
  std::optional<std::string> last_lease_answer;
  std::set<std::pair<std::string, std::string>> recorded;
  void record_once(std::string_view event, std::string_view outcome);
};

struct MonitorContext {
  const std::atomic<bool>* stop = nullptr;
  DeviceSignIn* device = nullptr;
  std::string session_id;
  const signaling::LeaseTrust* trust = nullptr;
  const LeaseGuard* guard = nullptr;
  std::optional<HostInputState>* host_input = nullptr;
  bool lease_verified = false;
  bool server_ended = false;
  std::unique_ptr<CaptureGuard> capture_guard;
  std::optional<std::filesystem::path> capture_helper;
  bool display_adjusted = false;
  // The wish to keep the computer awake, and the hold taken after the
  // first verified lease (kept for the session's life).
  bool hold_awake = false;
  std::shared_ptr<void> awake_hold;
  // Takes the hold (default: hold_host_awake); tests count holds.
  std::function<std::shared_ptr<void>()> take_awake_hold;
  StatusSink status_sink;
  HostWebRtcState* webrtc = nullptr;
  NegotiationState* negotiation = nullptr;
  ReconnectWindow reconnect;
  std::optional<AnyError> last_transport_error;
  bool frames_reported = false;
  std::optional<base::MonoTime> last_renewal;
  // Whether the session's input engine is running (for the progress lines).
  std::shared_ptr<std::atomic<bool>> input_running = std::make_shared<std::atomic<bool>>(false);
  // Waits; the tests move a virtual clock instead.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // The display adjustments when the first capture guard starts.
  std::function<void()> disable_wallpaper;
};

inline constexpr std::string_view kReconnectTimedOut =
    "Bağlantı koptu ve süresinde yeniden kurulamadı.";

Result<> run_agent_session(MonitorContext& m);

// One lease renewal.
Result<> check_host_lease(DeviceSignIn& device, std::string_view session_id,
                          const signaling::LeaseTrust& trust, const LeaseGuard& guard,
                          std::optional<HostInputState>* host_input,
                          const std::function<void(std::chrono::nanoseconds)>& sleep);
void keep_host_link(std::optional<HostInputState>* host_input);
void report_host_fallbacks(std::optional<HostInputState>* host_input);

// "gap_5_10" below 10 s, "gap_10plus" from then on; nothing below 5 s.
std::optional<std::string_view> lease_gap_bucket(std::chrono::nanoseconds since_last);

// The command-line sink's line for one progress event.
std::string progress_line(const HostSessionEvent& event, bool input_running);

}  // namespace ostrel::agent
