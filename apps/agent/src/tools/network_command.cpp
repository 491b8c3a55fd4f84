#include "tools/network_command.hpp"

#include "host/session/session_worker.hpp"
#include "ostrel/ice/operator_config.hpp"

namespace ostrel::agent {

Result<> run_network_command(const std::vector<std::string>& args, bool local_http) {
  if (args.size() < 7) {
    return fail_text(std::string(kNetworkCommandUsage));
  }
  std::vector<std::string> extra(args.begin() + 7, args.end());
  std::string permissions = "view_screen";
  if (!extra.empty() && extra.back() == "--control") {
    extra.pop_back();
    permissions = "view_screen,control_input";
  }
  const bool stream = args[0] == "stream-network";
  if (!(stream && extra.size() == 1) && !(args[0] == "transport-network" && extra.empty())) {
    return fail_text("invalid network command arguments");
  }
  auto scope = ice::load_network_profile_file(args[5]);
  if (!scope) {
    return std::visit([](const auto& e) -> Result<> { return make_unexpected(AnyError(e)); },
                      scope.error());
  }
  const std::string& word = args[6];
  TransportChoice transport = TransportChoice::Direct;
  if (word == "udp") {
    transport = TransportChoice::UdpRelay;
  } else if (word == "tcp") {
    transport = TransportChoice::TcpRelay;
  } else if (word == "tls") {
    transport = TransportChoice::TlsRelay;
  } else if (word != "direct") {
    return fail_text("ICE transport must be udp, tcp or tls");
  }
  SessionRequest r;
  r.kind = SessionKind::ScopedWebRtc;
  r.transport = transport;
  if (stream) {
    r.source = extra[0];
  }
  r.scope = *scope;
  r.server = args[1];
  r.identity_dir = args[2];
  r.session_id = args[3];
  r.permissions = permissions;
  r.lease_trust_path = args[4];
  r.status_sink = cli_status_sink(r.input_running);
  r.allow_local_http = local_http;
  return start_agent_session(std::move(r));
}

}  // namespace ostrel::agent
