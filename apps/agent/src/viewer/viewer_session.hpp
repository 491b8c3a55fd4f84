#pragma once

// What one viewer session thread works with: the record the viewer worker
// (or a test client) moves into the thread, and the environment its timed
// rules run on (clock, sleep, randomness, the peer builder), which the
// tests replace with a virtual clock and a scripted peer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/device_client/ice.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/device_client/signaling_context.hpp"
#include "ostrel/ice/turn_relay.hpp"
#include "ostrel/input-protocol/clipboard.hpp"
#include "ostrel/webrtc-transport/peer.hpp"
#include "viewer/viewer_error.hpp"
#include "viewer/viewer_peer.hpp"
#include "viewer/viewer_services.hpp"
#include "viewer/viewer_shared.hpp"

namespace ostrel::agent {

// The viewer's transport restriction: which TURN transport the viewer may
// use. None (3) lets the session go direct. (The host's own choice, whose 3
// means "direct" there, is TransportChoice; the relay opening's "udp, then
// tcp, then tls" is ice::TurnTransport::Any.)
enum class ViewerTransport : std::uint8_t { UdpOnly = 0, TcpOnly = 1, TlsOnly = 2, None = 3 };

// One peer to build for an attempt.
struct PeerRequest {
  device_client::Context context;
  wt::PermissionSource permission;
  device_client::NetworkScope scope;
  device_client::IceConfiguration ice;
  bool relay = false;
  ice::TurnTransport relay_transport = ice::TurnTransport::Any;  // Any: udp, tcp, tls in order
  bool retry_hint = false;
  bool files_only = false;
  bool files_channel = false;
  bool input_channel = false;
  std::shared_ptr<std::atomic<bool>> stop;
};
using PeerBuilder = std::function<ViewerResult<std::unique_ptr<ViewerPeer>>(const PeerRequest&)>;

// The real builder: the peer library's offerers, directly or through a
// TURN relay (ice::open_relay_peer_viewer).
PeerBuilder real_peer_builder();

struct ViewerEnv {
  const base::Clock* clock = nullptr;                   // the system clock
  std::function<void(std::chrono::nanoseconds)> sleep;  // a real sleep
  base::Random* random = nullptr;                       // the system's generator
  PeerBuilder build_peer;                               // real_peer_builder()
  // Whether a media worker (the viewer's sound and recordings on the
  // system's devices) runs beside a full session.
  bool media_worker = true;
  // The local clipboard of the clipboard exchange; none: the X clipboard.
  std::function<std::unique_ptr<input_protocol::ClipboardProvider>()> open_clipboard;
  // Starts the session loop's decoder thread; none: a plain std::thread
  // (tests hand in one that fails as a system without threads would).
  std::function<std::thread(std::function<void()>)> start_thread;
  // Also given each 90 kHz time the loop hands the media worker for the
  // recording's audio-video clock, with or without a worker (tests).
  std::function<void(std::uint32_t)> video_clock;

  const base::Clock& the_clock() const { return clock ? *clock : base::system_clock(); }
  // std::system_error when the thread cannot be started.
  std::thread spawn(std::function<void()> body) const;
  void wait(std::chrono::nanoseconds d) const;
  std::uint64_t random_u64() const;
};

struct ViewerSessionParams {
  device_client::NetworkScope scope = device_client::NetworkScope::loopback_bound();
  std::string target_device_id;
  std::string peer_name;
  std::optional<std::filesystem::path> peer_keys_path;
  std::optional<std::filesystem::path> outgoing_queue_path;
  // Where received files go; none: the share folder of the desktop program.
  std::optional<std::filesystem::path> share_folder;
  std::shared_ptr<ViewerShared> hub;
  std::shared_ptr<ViewerServices> services;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  bool files_mode = false;
  bool view_only = false;
  ViewerTransport transport = ViewerTransport::None;
  ViewerEnv env;
};

// "udp" and "tcp" restrict the TURN transport; any other word none.
ViewerTransport viewer_transport_from_word(std::string_view word);

}  // namespace ostrel::agent
