#include "ostrel/windows-native/secure_desktop.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "entry/client_commands.hpp"
#include "entry/command_errors.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/platform/system_root.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "secure_desktop/secure_desktop_commands.hpp"
#include "system_host/host_link_test.hpp"

namespace ostrel::agent {

namespace wn = windows_native;
using json = nlohmann::json;

namespace {

constexpr auto kProbeLimit = std::chrono::milliseconds(60'000);

json number_or_null(const std::optional<std::uint32_t>& v) {
  return v ? json(*v) : json(nullptr);
}

std::string trim(std::string s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.back())) {
    s.pop_back();
  }
  std::size_t start = 0;
  while (start < s.size() && space(s[start])) {
    ++start;
  }
  return s.substr(start);
}

std::optional<std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  return text.str();
}

// The Windows directory's stand-in: the system root of this platform.
std::string windows_directory_text() {
  auto root = platform::system_root();
  return root ? root->string() : std::string("C:\\Windows");
}

}  // namespace

json launch_in_console_session(const std::filesystem::path& folder, const std::string& probe_step,
                               const std::optional<std::string>& pass_phrase) {
  const auto console = wn::active_console_session();
  if (!console) {
    return json{{"error", "no console session"}};
  }
  const auto probe_file = folder / ("probe-" + probe_step + ".json");
  std::error_code ignored;
  std::filesystem::remove(probe_file, ignored);
  const auto exe = own_executable_path();
  if (!exe) {
    return json{{"error", "no exe"}};
  }
  const std::string windows = windows_directory_text();
  wn::SecureSpawnSpec spec;
  spec.session = *console;
  spec.exe = *exe;
  spec.arguments = {"--secure-probe", probe_file.string()};
  spec.desktop = std::string(wn::kSecureDesktopName);
  spec.environment = {{"SystemRoot", windows},
                      {"WINDIR", windows},
                      {"PATH", (std::filesystem::path(windows) / "System32").string()},
                      {"OSTREL_CAPTURE_DISPLAY", "0"},
                      {"OSTREL_PROBE_STEP", probe_step}};
  if (probe_step == "unlock" && pass_phrase) {
    spec.environment.emplace_back("OSTREL_PROBE_SECRET", *pass_phrase);
  }
  auto child = wn::spawn_on_secure_desktop(spec, false);
  if (!child) {
    return json{{"error", child.error().display()}, {"spawned", false}};
  }
  json report = json::object();
  report["ended"] = child->process.wait_for(kProbeLimit);
  json probe = nullptr;
  if (auto text = read_text(probe_file)) {
    probe = json::parse(*text, nullptr, false);
    if (probe.is_discarded()) {
      probe = nullptr;
    }
  }
  report["probe"] = probe;
  const auto status = child->process.exit_status();
  report["exit_code"] = status.exited ? json(status.code) : json(nullptr);
  report["spawned"] = true;
  if (!status.exited) {
    child->process.terminate(1);
    (void)child->process.wait_for(std::chrono::seconds(5));
  }
  return report;
}

Result<> run_secure_desktop_test(const std::filesystem::path& folder, const std::string& step) {
  json report = json::object();
  report["schema"] = "ostrel-secure-desktop-test-v1";
  report["version"] = std::string(build::version);
  report["step"] = step;
  report["system"] = wn::is_local_system();
  report["console_session"] = number_or_null(wn::active_console_session());
  const auto& queries = host_service_queries();
  report["service_state"] = queries.state ? queries.state() : std::string("Unknown");
  report["software_sas"] = number_or_null(wn::software_sas_policy_value());
  report["software_sas_allowed"] = wn::software_sas_allowed();

  json result;
  if (step == "sas") {
    report["signalled"] = wn::signal_sas_event();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    result = launch_in_console_session(folder, "look", std::nullopt);
  } else if (step == "unlock") {
    std::optional<std::string> pass_phrase;
    if (auto text = read_text(folder / "pw.txt")) {
      pass_phrase = trim(std::move(*text));
    }
    report["signalled"] = wn::signal_sas_event();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    result = launch_in_console_session(folder, "unlock", pass_phrase);
  } else if (step == "escape") {
    result = launch_in_console_session(folder, "escape", std::nullopt);
  } else {
    result = launch_in_console_session(folder, "look", std::nullopt);
  }
  report["result"] = std::move(result);

  const auto file = folder / (step + ".json");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << report.dump(-1, ' ', false, json::error_handler_t::replace);
  out.close();
  if (!out) {
    return make_unexpected(
        AnyError(TextError{"the report could not be written: " + file.string()}));
  }
  return {};
}

Result<> run_signal_sas_test() {
  const bool signalled = wn::signal_sas_event();
  const std::string line = json{{"signalled", signalled}}.dump() + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stdout);
  (void)std::fflush(stdout);
  if (!signalled) {
    return make_unexpected(AnyError(RoleExit{2}));
  }
  return {};
}

}  // namespace ostrel::agent
