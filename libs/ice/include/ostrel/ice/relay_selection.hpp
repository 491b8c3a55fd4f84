#pragma once

// Which TURN transport a relayed peer uses: the side that builds its peer
// with a relay (the viewer when it offers, the host when it answers) tries
// udp, then tcp, then tls, each only when requested (or any is) and offered
// by the session's ICE configuration, and moves on to the next only when
// the peer failed in a way another transport may cure (the peer's codes
// Network, Closed and Timeout).
//
//   auto peer = ice::open_relay_peer_viewer(ice_config, context, TurnTransport::Any,
//       force_relay_only, cancel, [&](const ice::TurnRelay& relay) {
//         return peer_new_offerer(context, permission, scope, relay, files, input);
//       });
//
// The callable builds the peer for one relay and returns it or the peer's
// own failure code (an enumeration whose values are the peer's codes); the
// peer library lies above this one, so the sessions hand its constructors
// in. No state of a failed transport survives: its relay and peer are
// dropped before the next transport is tried.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/api.hpp"
#include "ostrel/device_client/ice.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/device_client/signaling_context.hpp"
#include "ostrel/ice/ice_code.hpp"
#include "ostrel/ice/operator_config.hpp"
#include "ostrel/ice/tls_trust.hpp"
#include "ostrel/ice/turn_relay.hpp"

namespace ostrel::ice {

// The selection's own failures, in their Turkish source form (the catalogue
// key; shown through the translation).
inline constexpr std::string_view kNoTurnTransportText = "Sunucu uygun TURN taşıması sunmadı";
inline constexpr std::string_view kConnectionClosedText = "Bağlantı kapatıldı";

struct RelayTextError {
  std::string text;
  friend bool operator==(const RelayTextError&, const RelayTextError&) = default;
};

// What a relayed peer's opening fails with: the configuration's or the
// clock's ApiError, the trust's IceCode or file error, a fixed text, or the
// peer's own failure.
template <class PeerError>
using RelayError =
    std::variant<device_client::ApiError, IceCode, OperatorConfigError, RelayTextError, PeerError>;

// The peer's codes after which the next transport is tried: Network (3),
// Closed (5), Timeout (6).
constexpr bool relay_retry_allowed(std::uint8_t peer_code) {
  return peer_code == 3 || peer_code == 5 || peer_code == 6;
}

// The trial order.
inline constexpr TurnTransport kRelayTrialOrder[] = {TurnTransport::Udp, TurnTransport::Tcp,
                                                     TurnTransport::Tls};

// True when the description has a candidate line of type host or srflx
// (the eighth field of an "a=candidate:" line; a trailing CR is dropped).
bool description_has_direct_candidate(std::string_view sdp);

namespace detail {

// How the two sides differ.
struct RelaySide {
  const std::atomic<bool>* cancel = nullptr;  // viewer: read once per transport
  TlsConfigPtr session_tls;                   // host: replaces the loaded trust
  bool relay_only = false;                    // host: the offer has no direct candidate
};

template <class Build>
using BuildResult = std::invoke_result_t<Build&, const TurnRelay&>;

template <class Build>
expected<typename BuildResult<Build>::value_type,
         RelayError<typename BuildResult<Build>::error_type>>
open_relay_peer(const device_client::IceConfiguration& config,
                const device_client::Context& context, TurnTransport requested,
                bool force_relay_only, const RelaySide& side, Build&& build,
                const base::Clock& clock) {
  using PeerError = typename BuildResult<Build>::error_type;
  static_assert(std::is_enum_v<PeerError>, "the peer's failure must be its code");
  using Error = RelayError<PeerError>;
  // 1. The server clock; 2. the configuration at that time.
  const auto now = device_client::server_clock_now_secs(clock);
  if (!now) {
    return make_unexpected(Error(now.error()));
  }
  if (auto valid = config.validate(context, *now); !valid) {
    return make_unexpected(Error(valid.error()));
  }
  // 3. The failure so far: none tried yet.
  std::optional<PeerError> pending;
  // 4. The transports in order.
  for (const TurnTransport transport : kRelayTrialOrder) {
    if (requested != TurnTransport::Any && requested != transport) {
      continue;
    }
    const std::string_view name = turn_transport_name(transport);
    if (!config.has_turn_transport(name)) {
      continue;
    }
    auto selection = config.turn_servers(context, name, clock);
    if (!selection) {
      return make_unexpected(Error(selection.error()));
    }
    TlsConfigPtr tls;
    if (transport == TurnTransport::Tls) {
      auto trust = load_turn_ca();
      if (!trust) {
        return make_unexpected(std::visit([](auto e) { return Error(e); }, trust.error()));
      }
      tls = side.session_tls ? side.session_tls : *trust;
    }
    TurnRelay relay;
    relay.username = selection->username;
    relay.credential = selection->credential;
    relay.server = selection->relay;
    relay.udp_server = selection->udp_relay;
    relay.tls_config = std::move(tls);
    relay.expires_at = selection->expires_at;
    relay.relay_only = selection->relay_only || force_relay_only || side.relay_only;
    relay.transport = transport;
    if (side.cancel && side.cancel->load()) {
      return make_unexpected(Error(RelayTextError{std::string(kConnectionClosedText)}));
    }
    auto peer = build(static_cast<const TurnRelay&>(relay));
    if (peer) {
      return std::move(*peer);
    }
    if (!relay_retry_allowed(static_cast<std::uint8_t>(peer.error()))) {
      return make_unexpected(Error(peer.error()));
    }
    pending = peer.error();
  }
  // 5. The last transport's failure, or the refusal when none was tried.
  if (pending) {
    return make_unexpected(Error(*pending));
  }
  return make_unexpected(Error(RelayTextError{std::string(kNoTurnTransportText)}));
}

}  // namespace detail

// The viewer's relayed peer. `build` makes the offering peer for a relay
// (the files-only or the full offerer); `cancel` is the session's cancel
// flag, read before each attempt.
template <class Build>
auto open_relay_peer_viewer(const device_client::IceConfiguration& config,
                            const device_client::Context& context, TurnTransport requested,
                            bool force_relay_only, const std::atomic<bool>& cancel, Build&& build,
                            const base::Clock& clock = base::system_clock()) {
  detail::RelaySide side;
  side.cancel = &cancel;
  return detail::open_relay_peer(config, context, requested, force_relay_only, side,
                                 std::forward<Build>(build), clock);
}

// The host's relayed peer. `build` answers the viewer's offer with a relay;
// `offer_sdp` is the offer's description text (in the internet mode an offer
// without a host or srflx candidate makes the relay relay-only);
// `session_tls` is the session's own trust, which replaces the loaded one.
template <class Build>
auto open_relay_peer_host(const device_client::IceConfiguration& config,
                          const device_client::Context& context, TurnTransport requested,
                          const device_client::NetworkScope& scope, std::string_view offer_sdp,
                          TlsConfigPtr session_tls, Build&& build,
                          const base::Clock& clock = base::system_clock()) {
  detail::RelaySide side;
  side.session_tls = std::move(session_tls);
  side.relay_only = scope.mode() == device_client::ScopeMode::Internet &&
                    !description_has_direct_candidate(offer_sdp);
  return detail::open_relay_peer(config, context, requested, false, side,
                                 std::forward<Build>(build), clock);
}

}  // namespace ostrel::ice
