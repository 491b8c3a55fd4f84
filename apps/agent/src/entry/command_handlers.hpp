#pragma once

// What the rows of the command-line dispatcher run. The dispatcher only
// matches words and counts; each row calls one of these with the arguments it
// picked out. production_handlers() wires the program's real roles and
// tools; tests hand in their own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/any_error.hpp"
#include "host/session_kind.hpp"

namespace ostrel::agent {

using Arguments = std::vector<std::string>;

// One host session started from the command line.
struct CliSession {
  std::string server;
  std::string identity_dir;
  std::string session_id;
  std::string permissions;  // a capability list text ("view_screen" unless given)
  std::string trust_path;
  SessionKind kind = SessionKind::Accept;
  std::optional<TransportChoice> transport;  // only the ICE rows carry one
  std::optional<std::string> source;         // the local helper or description file
  bool local_http = false;
  friend bool operator==(const CliSession&, const CliSession&) = default;
};

// The client commands' answer: handled (the dispatcher returns success) or
// not handled (it goes on with the agent tools).
enum class ClientCommand { Handled, NotHandled };

struct CommandHandlers {
  // Output of the reports the dispatcher prints itself (standard output);
  // a text that could not be written whole is a local I/O error.
  std::function<Result<>(std::string_view)> print;

  // Roles.
  std::function<Result<>(bool background)> gui_app;
  std::function<Result<std::string>()> audio_check;  // its one-line report
  std::function<Result<>()> native_encoder_helper;
  std::function<void()> enable_input_desktop_following;
  std::function<Result<>()> service_role;
  std::function<bool()> input_desktop_is_default;
  std::function<Result<>()> hevc_probe_child;
  std::function<Result<>()> system_host;
  std::function<Result<>(std::optional<std::string> report_file)> host_link_test;
  std::function<Result<>()> signal_sas_test;
  std::function<Result<>()> power_abort_test;
  std::function<Result<>()> uninstall_service;
  std::function<Result<>()> service_update_test;
  std::function<Result<>(std::string report_file)> power_test;
  std::function<Result<>(std::string report_file)> secure_probe;
  std::function<Result<>(std::string device_id)> install_service;
  std::function<Result<>(std::string output_file, std::optional<std::string> peer)>
      windows_diagnostics;
  std::function<Result<>(std::string report_file)> host_link_test_standard;
  std::function<Result<>(std::string report_file, std::string step)> secure_desktop_test;

  // Offer inspection: the whole list, the first word included.
  std::function<Result<>(Arguments)> inspect_offer;
  // Client information and the local-helper path: may append this
  // executable's path to the list.
  std::function<Result<ClientCommand>(Arguments&)> client_preflight;

  // Agent tools.
  std::function<Result<>(Arguments, bool local_http)> files_network_test;
  std::function<Result<>(Arguments, bool local_http)> network_command;
  std::function<Result<>(Arguments)> remote_view;
  std::function<Result<>(std::string private_dir)> create_device_key;
  std::function<Result<>(std::string server, std::string private_dir, bool local_http)> poll;
  std::function<Result<>(std::string server, std::string private_dir, bool local_http)> watch;
  std::function<Result<>(std::string server, std::string private_dir, bool local_http)> enroll;
  std::function<Result<>(std::string server, std::string private_dir, std::string session_id,
                         std::string capabilities, bool local_http)>
      approve;
  std::function<Result<>(CliSession)> agent_session;

  // Not part of the product's table: prints the program version.
  std::function<Result<>()> version;
};

// The program's own roles and tools; those not built yet answer RoleUnavailable.
CommandHandlers production_handlers();

}  // namespace ostrel::agent
