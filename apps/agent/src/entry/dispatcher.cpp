#include "entry/dispatcher.hpp"

#include <utility>

#include "entry/command_errors.hpp"

namespace ostrel::agent {

namespace {

// One line of 1,144 characters, printed unchanged.
constexpr std::string_view kUsage =
    "usage: agent keygen <private-dir> | "
    "enroll/poll/watch <server> <private-dir> [--local-http] | "
    "approve <server> <private-dir> <session-id> <capabilities> [--local-http] | "
    "accept <server> <private-dir> <session-id> <capabilities> <public-trust-file> [--local-http] "
    "| "
    "capture <server> <private-dir> <session-id> <public-trust-file> <local-helper> [--local-http] "
    "| "
    "negotiate <server> <private-dir> <session-id> <public-trust-file> <local-description-json> "
    "[--local-http] | "
    "transport-loopback <server> <private-dir> <session-id> <public-trust-file> [--local-http] | "
    "stream-loopback <server> <private-dir> <session-id> <public-trust-file> <local-helper> "
    "[--local-http] | "
    "transport-ice <server> <private-dir> <session-id> <public-trust-file> <udp|tcp|tls> "
    "[--local-http] | "
    "stream-ice <server> <private-dir> <session-id> <public-trust-file> <udp|tcp|tls> "
    "<local-helper> [--local-http] | "
    "transport-network <server> <private-dir> <session-id> <trust> <network-profile> "
    "<direct|udp|tcp|tls> [--local-http] | "
    "stream-network <server> <private-dir> <session-id> <trust> <network-profile> "
    "<direct|udp|tcp|tls> <local-helper> [--local-http] | "
    "inspect-offer ...";

using Handlers = CommandHandlers;

// Stage 1: roles, each with exactly its number of arguments.
std::optional<Result<>> dispatch_role(const Arguments& a, const Handlers& h) {
  const std::size_t n = a.size();
  if (n == 0) {
    return h.gui_app(false);
  }
  const std::string& first = a[0];
  if (n == 1) {
    if (first == "--background") {
      return h.gui_app(true);
    }
    if (first == "--audio-check") {
      auto line = h.audio_check();
      if (!line) {
        return Result<>(make_unexpected(std::move(line.error())));
      }
      return h.print(*line + "\n");
    }
    if (first == "--ipc-h264") {
      return h.native_encoder_helper();
    }
    if (first == "--service") {
      return h.service_role();
    }
    if (first == "--preflight") {
      return h.print(h.input_desktop_is_default() ? "{\"screen_capture\":true}\n"
                                                  : "{\"screen_capture\":false}\n");
    }
    if (first == "--hevc-probe") {
      return h.hevc_probe_child();
    }
    if (first == "--system-host") {
      return h.system_host();
    }
    if (first == "--test-host-link") {
      return h.host_link_test(std::nullopt);
    }
    if (first == "--secure-ipc-h264") {
      h.enable_input_desktop_following();
      return h.native_encoder_helper();
    }
    if (first == "--test-signal-sas") {
      return h.signal_sas_test();
    }
    if (first == "--test-power-abort") {
      return h.power_abort_test();
    }
    if (first == "--uninstall-service") {
      return h.uninstall_service();
    }
    if (first == "--test-service-update") {
      return h.service_update_test();
    }
    if (first == "--version") {
      return h.version();
    }
    return std::nullopt;
  }
  if (n == 2) {
    if (first == "--test-power") {
      return h.power_test(a[1]);
    }
    if (first == "--secure-probe") {
      return h.secure_probe(a[1]);
    }
    if (first == "--test-host-link") {
      return h.host_link_test(a[1]);
    }
    if (first == "--install-service") {
      return h.install_service(a[1]);
    }
    if (first == "windows-diagnostics") {
      return h.windows_diagnostics(a[1], std::nullopt);
    }
    if (first == "--test-host-link-standard") {
      return h.host_link_test_standard(a[1]);
    }
    return std::nullopt;
  }
  if (n == 3 && first == "--test-secure-desktop") {
    return h.secure_desktop_test(a[1], a[2]);
  }
  if (n == 4 && first == "windows-diagnostics" && a[2] == "--peer") {
    return h.windows_diagnostics(a[1], a[3]);
  }
  return std::nullopt;
}

Result<> agent_session(const Handlers& h, const Arguments& a, std::string permissions,
                       SessionKind kind, std::optional<TransportChoice> transport,
                       std::optional<std::string> source, bool local_http) {
  return h.agent_session(CliSession{a[1], a[2], a[3], std::move(permissions), a[4], kind, transport,
                                    std::move(source), local_http});
}

// Stage 5: the agent tools, on the list without a trailing "--local-http".
Result<> dispatch_tool(Arguments a, bool local_http, const Handlers& h) {
  const std::size_t n = a.size();
  if (n == 0) {
    return make_unexpected(AnyError(UsageError{}));
  }
  const std::string first = a[0];
  if (first == "files-network" || first == "stream-files-network") {
    return h.files_network_test(std::move(a), local_http);
  }
  if (is_network_command_name(first)) {
    return h.network_command(std::move(a), local_http);
  }
  if (first == "remote-view") {
    return h.remote_view(std::move(a));
  }
  if (n == 2 && first == "keygen") {
    return h.create_device_key(a[1]);
  }
  if (n == 3 && first == "poll") {
    return h.poll(a[1], a[2], local_http);
  }
  if (n == 3 && first == "watch") {
    return h.watch(a[1], a[2], local_http);
  }
  if (n == 3 && first == "enroll") {
    return h.enroll(a[1], a[2], local_http);
  }
  if (n == 5 && first == "approve") {
    return h.approve(a[1], a[2], a[3], a[4], local_http);
  }
  if (n == 5 && first == "transport-loopback") {
    return agent_session(h, a, "view_screen", SessionKind::TransportLoopback, std::nullopt,
                         std::nullopt, local_http);
  }
  if (n == 6) {
    if (first == "accept") {
      // accept S D I capabilities T: the trust file comes after the capabilities.
      return h.agent_session(CliSession{a[1], a[2], a[3], a[4], a[5], SessionKind::Accept,
                                        std::nullopt, std::nullopt, local_http});
    }
    if (first == "capture") {
      return agent_session(h, a, "view_screen", SessionKind::Capture, std::nullopt, a[5],
                           local_http);
    }
    if (first == "negotiate") {
      return agent_session(h, a, "view_screen", SessionKind::Negotiate, std::nullopt, a[5],
                           local_http);
    }
    if (first == "transport-ice") {
      auto transport = parse_ice_transport(a[5]);
      if (!transport) {
        return make_unexpected(std::move(transport.error()));
      }
      return agent_session(h, a, "view_screen", SessionKind::TransportIce, *transport, std::nullopt,
                           local_http);
    }
    if (first == "stream-loopback") {
      return agent_session(h, a, "view_screen", SessionKind::StreamLoopback, std::nullopt, a[5],
                           local_http);
    }
  }
  if (n == 7 && first == "stream-ice") {
    auto transport = parse_ice_transport(a[5]);
    if (!transport) {
      return make_unexpected(std::move(transport.error()));
    }
    return agent_session(h, a, "view_screen", SessionKind::TransportIce, *transport, a[6],
                         local_http);
  }
  return make_unexpected(AnyError(UsageError{}));
}

}  // namespace

std::string_view usage_text() {
  return kUsage;
}

expected<TransportChoice, AnyError> parse_ice_transport(std::string_view text) {
  if (text == "udp") {
    return TransportChoice::UdpRelay;
  }
  if (text == "tcp") {
    return TransportChoice::TcpRelay;
  }
  if (text == "tls") {
    return TransportChoice::TlsRelay;
  }
  return make_unexpected(AnyError(TextError{"ICE transport must be udp, tcp or tls"}));
}

bool is_network_command_name(std::string_view text) {
  return text == "transport-network" || text == "stream-network";
}

Result<> dispatch_command_line(Arguments args, const CommandHandlers& handlers) {
  if (auto role = dispatch_role(args, handlers)) {
    return std::move(*role);
  }
  if (!args.empty() && args[0] == "inspect-offer") {
    return handlers.inspect_offer(std::move(args));
  }
  bool local_http = false;
  if (!args.empty() && args.back() == "--local-http") {
    args.pop_back();
    local_http = true;
  }
  auto client = handlers.client_preflight(args);
  if (!client) {
    return make_unexpected(std::move(client.error()));
  }
  if (*client == ClientCommand::Handled) {
    return {};
  }
  return dispatch_tool(std::move(args), local_http, handlers);
}

}  // namespace ostrel::agent
