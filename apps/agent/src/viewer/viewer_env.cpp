#include <array>
#include <cstring>
#include <thread>

#include "ostrel/ice/relay_selection.hpp"
#include "viewer/viewer_session.hpp"

namespace ostrel::agent {

std::thread ViewerEnv::spawn(std::function<void()> body) const {
  if (start_thread) {
    return start_thread(std::move(body));
  }
  return std::thread(std::move(body));
}

void ViewerEnv::wait(std::chrono::nanoseconds d) const {
  if (d.count() <= 0) {
    return;
  }
  if (sleep) {
    sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

std::uint64_t ViewerEnv::random_u64() const {
  base::Random& r = random ? *random : base::system_random();
  std::array<std::uint8_t, 8> bytes{};
  if (!r.fill(bytes)) {
    return 0;
  }
  std::uint64_t v = 0;
  std::memcpy(&v, bytes.data(), bytes.size());
  return v;
}

ViewerTransport viewer_transport_from_word(std::string_view word) {
  if (word == "udp") {
    return ViewerTransport::UdpOnly;
  }
  if (word == "tcp") {
    return ViewerTransport::TcpOnly;
  }
  return ViewerTransport::None;
}

namespace {

ViewerSessionError relay_error(const ice::RelayError<wt::PeerCode>& e) {
  if (const auto* api = std::get_if<device_client::ApiError>(&e)) {
    return *api;
  }
  if (const auto* ice_code = std::get_if<ice::IceCode>(&e)) {
    return wt::peer_code_from_ice(*ice_code);
  }
  if (const auto* text = std::get_if<ice::RelayTextError>(&e)) {
    return ViewerTextError{text->text};
  }
  if (const auto* config = std::get_if<ice::OperatorConfigError>(&e)) {
    return ViewerIoError{config->code != 0 ? std::strerror(config->code)
                                           : "invalid operator configuration"};
  }
  return std::get<wt::PeerCode>(e);
}

}  // namespace

PeerBuilder real_peer_builder() {
  return [](const PeerRequest& r) -> ViewerResult<std::unique_ptr<ViewerPeer>> {
    auto build = [&](std::optional<ice::TurnRelay> relay) -> expected<wt::Peer, wt::PeerCode> {
      if (r.files_only) {
        return wt::peer_new_files_offerer(r.context, r.permission, r.scope, std::move(relay));
      }
      return wt::peer_new_offerer(r.context, r.permission, r.scope, std::move(relay),
                                  r.files_channel, r.input_channel);
    };
    if (!r.relay) {
      if (r.stop && r.stop->load()) {
        return make_unexpected(ViewerTextError{std::string(viewer_text::kConnectionClosed)});
      }
      auto peer = build(std::nullopt);
      if (!peer) {
        return make_unexpected(peer.error());
      }
      return make_slot_peer(std::move(*peer));
    }
    static const std::atomic<bool> never(false);
    auto peer = ice::open_relay_peer_viewer(
        r.ice, r.context, r.relay_transport, r.retry_hint, r.stop ? *r.stop : never,
        [&](const ice::TurnRelay& relay) { return build(relay); });
    if (!peer) {
      return make_unexpected(relay_error(peer.error()));
    }
    return make_slot_peer(std::move(*peer));
  };
}

}  // namespace ostrel::agent
