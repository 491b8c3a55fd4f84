#include "system_host/host_link_test.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "entry/command_errors.hpp"
#include "errors/error_forms.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/platform/data_folder.hpp"
#include "ostrel/windows-native/host_link.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "ostrel/windows-native/service_control.hpp"
#include "ostrel/windows-native/session_launch.hpp"

namespace ostrel::agent {

namespace wn = windows_native;

namespace {

constexpr auto kStandardLimit = std::chrono::seconds(60);

nlohmann::json number_or_null(const std::optional<std::uint32_t>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

std::string user_name() {
  for (const char* name : {"USERNAME", "USER"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
      const std::string_view text(v);
      for (std::size_t at = 0; at < text.size();) {
        const auto seq = base::decode_utf8_at(text, at);
        if (seq.length == 0) {
          return {};
        }
        at += seq.length;
      }
      return std::string(text);
    }
  }
  return {};
}

void print_line(const std::string& text) {
  const std::string line = text + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stdout);
  (void)std::fflush(stdout);
}

}  // namespace

HostServiceQueries& host_service_queries() {
  // The service manager is asked only once the installed host exists.
  static const auto installed_file = [] {
    const auto path = wn::installed_host_path();
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
  };
  static HostServiceQueries queries{
      [] {
        return installed_file() ? wn::query_host_service_state().text()
                                : std::string("NotInstalled");
      },
      [] { return installed_file() && wn::is_host_service_installed(); }};
  return queries;
}

HostLinkReport host_link_test_report() {
  nlohmann::json r = nlohmann::json::object();
  r["schema"] = "ostrel-host-link-test-v1";
  r["version"] = std::string(build::version);
  r["process_session"] = wn::current_session_id();
  r["console_session"] = number_or_null(wn::active_console_session());
  const auto& queries = host_service_queries();
  r["service_state"] = queries.state ? queries.state() : std::string("Unknown");
  r["service_installed"] = queries.installed ? queries.installed() : false;
  const auto device = wn::registered_device_id();
  r["registered_device"] = device ? nlohmann::json(*device) : nlohmann::json(nullptr);
  r["user"] = user_name();

  auto link = wn::install_host_link();
  const auto connected = wn::connect_host_link(*link);
  const auto error = link->last_error();
  r["connect"] = error ? *error : std::string("ok");
  bool ok = false;
  if (connected) {
    r["host_version"] = connected->level;
    r["host_info"] = connected->host_version;

    bool nonce_check = false;
    if (const auto nonce = link->current_nonce()) {
      const auto outcome = link->present_lease("forged.lease.token", *nonce);
      const auto renewed = link->current_nonce();
      const bool was_renewed = renewed && *renewed != *nonce;
      r["forged_lease"] = std::string(wn::lease_outcome_name(outcome));
      r["nonce_renewed"] = was_renewed;
      nonce_check = outcome == wn::LeaseOutcome::Refused && was_renewed;
    } else {
      r["forged_lease"] = "no_nonce";
    }

    const std::uint8_t release_none[1] = {0};
    const auto input = link->send_request(wn::host_request::kReleaseModifiers, release_none);
    r["input_without_lease"] =
        input ? std::string("Some(") + (*input ? "true" : "false") + ")" : std::string("None");
    const bool input_check = !input.has_value();

    r["secure_desktop"] = link->supports_secure_desktop();
    const bool capture = link->open_secure_capture(wn::SecureCaptureRequest{}).has_value();
    r["secure_capture_without_lease"] = capture;
    const bool sas = link->send_sas();
    r["sas_without_lease"] = sas;
    r["power_supported"] = link->supports_power();
    const auto power = link->request_power(0);
    r["power_without_lease"] = std::string(wn::power_outcome_name(power));

    nlohmann::json fallbacks = nlohmann::json::array();
    for (auto reason : link->take_fallbacks()) {
      fallbacks.push_back(std::string(wn::fallback_reason_name(reason)));
    }
    r["fallbacks"] = fallbacks;
    const bool still = link->is_connected();
    r["still_connected"] = still;
    ok = nonce_check && input_check && !capture && !sas && power != wn::PowerOutcome::Started &&
         still;
  }
  link.reset();
  wn::clear_host_link();
  r["ok"] = ok;
  return HostLinkReport{r.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), ok};
}

Result<> run_host_link_test(const std::optional<std::string>& report_path) {
  const auto report = host_link_test_report();
  if (report_path) {
    std::ofstream out(*report_path, std::ios::binary | std::ios::trunc);
    out << report.text;
    out.close();
    if (!out) {
      return make_unexpected(
          AnyError(TextError{"the report could not be written: " + *report_path}));
    }
  } else {
    print_line(report.text);
  }
  if (!report.ok) {
    return make_unexpected(AnyError(RoleExit{2}));
  }
  return {};
}

Result<> run_host_link_test_standard(const std::string& report_path) {
  const auto exe = platform::current_executable_path();
  if (!exe) {
    return make_unexpected(AnyError(TextError{"the path of the running program is unknown"}));
  }
  auto code = wn::spawn_restricted(*exe, {"--test-host-link", report_path}, kStandardLimit);
  if (!code) {
    return make_unexpected(AnyError(code.error()));
  }
  std::string text;
  {
    std::ifstream in(report_path, std::ios::binary);
    if (in) {
      std::ostringstream s;
      s << in.rdbuf();
      text = std::move(s).str();
    }
  }
  print_line(text);
  if (*code != 0) {
    return make_unexpected(AnyError(RoleExit{*code < 0 ? 1 : *code}));
  }
  return {};
}

}  // namespace ostrel::agent
