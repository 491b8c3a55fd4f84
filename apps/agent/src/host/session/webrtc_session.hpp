#pragma once

// The host side of the real session, one step at a time: the session
// monitor calls run_webrtc_session on every tick (at most every 250 ms).
// While the peer thread runs, a step reads its status, feeds the quality
// report and prints the session's progress; at most every 2 s it reads the
// signaling record and, when the viewer has offered, verifies the signed
// offer (and the supporter's device key in the desktop program), answers on
// a peer (direct, or through a TURN relay), publishes the signed answer,
// checks that the service stored exactly it and hands the peer with its
// handlers to the peer thread.
//
//   per exchange: unbound -> bound (context kept) -> answered (thread runs)
//                 -> lost (reset: the exchange id is kept, never answered again)

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/any_error.hpp"
#include "host/input/input_engine.hpp"
#include "host/lease/lease_guard.hpp"
#include "host/session/host_handlers.hpp"
#include "host/session/quality_report.hpp"
#include "host/session/session_common.hpp"
#include "host/session_kind.hpp"
#include "host/video/video_source.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/device_client/signaling_context.hpp"
#include "ostrel/ice/tls_trust.hpp"
#include "ostrel/local_stores/known_devices.hpp"
#include "ostrel/session-extras/handlers.hpp"
#include "ostrel/session-extras/state.hpp"
#include "ostrel/webrtc-transport/peer_thread.hpp"

namespace ostrel::agent {

// The desktop program's check of the viewer's device key.
struct PeerKeyCheck {
  local_stores::KeyChangeSlot slot;
  // The key an automatic approval by a code supporter's grant requires.
  std::optional<std::string> required_key;
};

// What a step reaches beyond the service (replaceable for tests).
struct WebRtcSessionEnv {
  // One line of progress; false when it could not be written.
  std::function<bool(std::string_view)> print;
  VideoSourceEnv video;
  // The session's extras record, when the desktop program keeps one.
  std::function<std::shared_ptr<session_extras::ExtrasShared>()> extras_record;
  FileSessionOpener file_sessions;
  // Whether this host can send the Secure Attention Sequence (its answer
  // agrees to the supporter's line for it only then); unset: the privileged
  // host and the seat layer are asked (host_sends_secure_attention).
  std::function<bool()> secure_attention;
  // Whether a supporter's restart can be carried out here (the answer
  // agrees to the power feature only then); unset: the privileged host's
  // link is asked (host_link_supports_v4).
  std::function<bool()> power_requests;
};

// A progress line could not be written to standard output.
struct ProgressWriteError {};
template <>
struct ErrorForms<ProgressWriteError> {
  static std::string display(const ProgressWriteError&) {
    return "local I/O error: standard output";
  }
  static std::string debug(const ProgressWriteError&) { return "ProgressWriteError"; }
};

struct HostWebRtcState {
  std::string offer_text;
  std::string answer_text;
  std::optional<FileSharingOptions> sharing;
  std::optional<std::filesystem::path> outgoing_path;
  std::optional<PeerKeyCheck> peer_keys;
  std::optional<device_client::Context> context;
  std::optional<std::string> etag;
  std::optional<std::filesystem::path> helper_path;
  std::optional<device_client::NetworkScope> scope;
  ice::TlsConfigPtr turn_roots;
  std::optional<std::string> previous_exchange_id;
  base::MonoTime next_poll{};
  base::MonoTime attempt_start{};
  QualityReportState quality;
  std::optional<webrtc_transport::PeerThreadHandle> worker;
  struct VideoBudget {
    std::uint32_t bitrate = 0;
    std::uint8_t frame_rate = 0;
    std::uint16_t height = 0;
    friend bool operator==(const VideoBudget&, const VideoBudget&) = default;
  };
  std::optional<VideoBudget> video_budget;
  bool input_wanted = false;
  bool authenticated_reported = false;
  bool diagnostic_reported = false;
  bool video_reported = false;
  bool connected_off_tls = false;
  TransportChoice transport = TransportChoice::Direct;
  webrtc_transport::PathKind last_path = webrtc_transport::PathKind::Pending;
  // The running input engine's status cells (for the progress lines).
  std::shared_ptr<InputStatusCells> input_cells;
  WebRtcSessionEnv env;
};

// For kind ScopedWebRtc: the scope and transport of the network profile.
HostWebRtcState new_scoped_webrtc_state(std::optional<std::filesystem::path> helper,
                                        TransportChoice transport,
                                        device_client::NetworkScope scope,
                                        ice::TlsConfigPtr turn_roots, const base::Clock& clock);
// For the other WebRTC kinds: no scope.
HostWebRtcState new_direct_webrtc_state(std::optional<std::filesystem::path> helper,
                                        TransportChoice transport, ice::TlsConfigPtr turn_roots,
                                        const base::Clock& clock);

Result<> run_webrtc_session(HostWebRtcState& state, const DeviceSignIn& device,
                            std::string_view session_id, const LeaseGuard& guard);
bool is_recoverable_webrtc_error(const HostWebRtcState& state, const AnyError& error);
void reset_webrtc_session(HostWebRtcState& state, const base::Clock& clock);
void stop_peer_worker(HostWebRtcState& state);

// The viewer's window size from the offer's "a=x-ostrel-view:WxH" line, when
// it lies within 640..1920 x 480..1080.
std::optional<capture_ipc::ViewerSize> offer_view_size(std::string_view sdp);

// The desktop program's side of the supporter's key check: its shared state
// and the session's own id, under which the stores and the key prompt know
// the running session; none without the desktop program.
std::optional<local_stores::SessionLink> supporter_key_link(const LeaseGuard& guard,
                                                            std::string_view session_id);

// The host's extras handler set-up: the record, the lease gate, usage
// events and the guard's clock; with the desktop program, the record's
// repaint hook repaints its window and the record's peer label is the
// running session's supporter (when that session is this one).
session_extras::HostExtrasSetup host_extras_setup(
    std::shared_ptr<session_extras::ExtrasShared> record, const LeaseGuard& guard,
    std::string_view session_id);
// The host's extras handler of the session on that set-up, waking the peer
// thread (WakingHostExtras); none when there is no record.
std::unique_ptr<session_extras::ExtrasHandler> host_extras_handler(
    std::shared_ptr<session_extras::ExtrasShared> record, const LeaseGuard& guard,
    std::string_view session_id);

// "Direct", "RemoteRelay", "RelayUdp", "RelayTcp", "RelayTls".
std::string_view selected_path_word(webrtc_transport::PathKind kind);

}  // namespace ostrel::agent
