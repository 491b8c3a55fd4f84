// The program's own roles and tools behind the dispatcher's rows. A role or
// tool whose part of the program is not built yet answers RoleUnavailable
// naming it; the part that builds it replaces that entry here.

#include <cstdio>
#include <string>

#include "audio/audio_check_command.hpp"
#include "capture_helper.hpp"
#include "desktop/gui_app.hpp"
#include "diagnostics/report.hpp"
#include "entry/client_commands.hpp"
#include "entry/command_errors.hpp"
#include "entry/command_handlers.hpp"
#include "errors/error_forms.hpp"
#include "host/offers/offer_intake.hpp"
#include "host/session/session_worker.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/windows-native/capture.hpp"
#include "ostrel/windows-native/hevc_probe.hpp"
#include "secure_desktop/secure_desktop_commands.hpp"
#include "service_install/service_commands.hpp"
#include "service_install/service_update_test.hpp"
#include "service_role/service_role.hpp"
#include "system_host/host_link_test.hpp"
#include "system_host/power_test.hpp"
#include "system_host/system_host.hpp"
#include "tools/device_tools.hpp"
#include "tools/network_command.hpp"
#include "tools/tool_io.hpp"
#include "viewer/files_network.hpp"
#include "viewer/remote_view.hpp"

namespace ostrel::agent {

namespace {

// A role or tool this build does not have yet, for any arguments.
template <class... Args>
auto unavailable(std::string_view role, std::string_view what) {
  return [role = std::string(role), what](Args...) -> Result<> {
    return make_unexpected(AnyError(RoleUnavailable{role, what}));
  };
}

// A role that reports its own failure and ends with its own exit code.
Result<> role_exit_code(int code) {
  if (code == 0) {
    return {};
  }
  return make_unexpected(AnyError(RoleExit{code}));
}

void print_stdout(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
  (void)std::fflush(stdout);
}

}  // namespace

CommandHandlers production_handlers() {
  using Opt = std::optional<std::string>;
  using Str = std::string;
  CommandHandlers h;
  h.print = [](std::string_view text) { return ToolIo::standard().print(text); };

  h.gui_app = [](bool background) { return desktop::run_gui_app(background); };
  h.audio_check = [] { return run_audio_check_command(); };
  h.native_encoder_helper = [] { return role_exit_code(helper::run_ipc_h264({})); };
  h.enable_input_desktop_following = [] { windows_native::enable_input_desktop_following(); };
  h.service_role = [] { return run_service_role(); };
  h.input_desktop_is_default = [] { return windows_native::capture_desktop_ready(); };
  h.hevc_probe_child = [] { return role_exit_code(windows_native::run_hevc_probe_child()); };
  h.system_host = [] { return run_system_host(); };
  h.host_link_test = [](Opt report) { return run_host_link_test(report); };
  h.signal_sas_test = [] { return run_signal_sas_test(); };
  h.power_abort_test = [] { return run_power_abort_test(); };
  h.uninstall_service = [] { return run_uninstall_service_command(); };
  h.service_update_test = [] { return run_service_update_test(); };
  h.power_test = [](Str report) { return run_power_test(report); };
  h.secure_probe = [](Str report) { return run_secure_probe(report); };
  h.install_service = [](Str device_id) { return run_install_service_command(device_id); };
  h.windows_diagnostics = [](Str output, Opt peer) -> Result<> {
    return diagnostics::run_windows_diagnostics(output, peer, print_stdout);
  };
  h.host_link_test_standard = [](Str report) { return run_host_link_test_standard(report); };
  h.secure_desktop_test = [](Str folder, Str step) {
    return run_secure_desktop_test(folder, step);
  };

  h.inspect_offer = [](Arguments args) { return run_inspect_offer(args, ToolIo::standard()); };
  h.client_preflight = [](Arguments& args) {
    return print_client_preflight(args, own_executable_path());
  };

  h.files_network_test = [](Arguments args, bool local_http) {
    return run_files_network_test(args, local_http);
  };
  h.network_command = [](Arguments args, bool local_http) {
    return run_network_command(args, local_http);
  };
  h.remote_view = [](Arguments args) { return run_remote_view(args); };
  h.create_device_key = [](Str dir) -> Result<> {
    auto made = local_stores::create_device_key(dir);
    if (!made) {
      return make_unexpected(AnyError(std::move(made.error())));
    }
    return {};
  };
  h.poll = [](Str server, Str dir, bool local_http) {
    return run_poll_command(server, dir, local_http);
  };
  h.watch = [](Str server, Str dir, bool local_http) -> Result<> {
    return make_unexpected(run_watch_command(server, dir, local_http));
  };
  h.enroll = [](Str server, Str dir, bool local_http) {
    return run_enroll_command(server, dir, local_http);
  };
  h.approve = [](Str server, Str dir, Str session, Str caps, bool local_http) {
    return run_approve_command(server, dir, session, caps, local_http);
  };
  h.agent_session = [](CliSession s) {
    std::optional<std::filesystem::path> source;
    if (s.source) {
      source = *s.source;
    }
    return start_agent_session_from_cli(
        s.server, s.identity_dir, s.session_id, s.permissions, s.trust_path, s.kind,
        s.transport.value_or(TransportChoice::Direct), source, s.local_http);
  };

  h.version = []() -> Result<> {
    print_stdout("ostrel " + std::string(build::version) + "\n");
    return {};
  };
  return h;
}

}  // namespace ostrel::agent
