// The real body of a viewer session thread: the transport scope (the
// built-in profile, else network.json, else loopback), the session's
// services over its controller client (a guest client repeats its guest
// connect through the request), and the viewer's connect flow with its
// power reconnect.

#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/ice/operator_config.hpp"
#include "supporter/supporter_worker.hpp"
#include "viewer/session_wrapper.hpp"

namespace ostrel::agent::supporter {

namespace {

device_client::NetworkScope session_scope(const std::filesystem::path& network_file) {
  if (auto scope = device_client::builtin_network_scope()) {
    return std::move(*scope);
  }
  if (auto scope = ice::load_network_profile_file(network_file)) {
    return std::move(*scope);
  }
  return device_client::NetworkScope::loopback_bound();
}

}  // namespace

SessionBody viewer_session_body(std::optional<device_client::NetworkScope> scope) {
  return [scope](SessionLaunch launch) {
    ViewerSessionParams params;
    params.scope = scope ? *scope : session_scope(launch.network_file);
    params.target_device_id = launch.device_id;
    params.peer_name = launch.peer_name;
    params.peer_keys_path = launch.peer_keys_path;
    params.outgoing_queue_path = launch.outgoing_path;
    params.hub = launch.hub;
    params.stop = launch.stop;
    params.files_mode = launch.files_only;
    params.view_only = launch.view_only;
    params.transport = launch.transport;
    GuestReconnect reconnect;
    if (launch.reconnect) {
      reconnect = [request = *launch.reconnect] { return guest_connect_request(request); };
    }
    params.services = controller_services(*launch.client, std::move(reconnect));
    run_power_reconnect(params);
  };
}

}  // namespace ostrel::agent::supporter
