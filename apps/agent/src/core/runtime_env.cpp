// What the runtime reaches of the world in production, its context and the
// host session worker's thread.

#include <array>
#include <exception>
#include <thread>
#include <utility>

#include "audio/viewer_audio.hpp"
#include "core/agent_runtime.hpp"
#include "core/print_names.hpp"
#include "core/service_worker.hpp"
#include "host/facility_probe.hpp"
#include "host/link/host_service.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/file-transfer/share_folder.hpp"
#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/platform/displays.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "power/power_request.hpp"
#include "service_install/service_requests.hpp"

namespace ostrel::agent {

namespace ls = local_stores;

HostServiceProbe HostServiceProbe::not_installed() {
  HostServiceProbe p;
  p.is_installed = [] { return host_service().is_installed && host_service().is_installed(); };
  p.read_registered_device_id = []() -> expected<std::string, std::string> {
    return make_unexpected(std::string("host service not installed"));
  };
  p.query_state = [] { return std::pair<std::uint8_t, std::uint32_t>{0, 0}; };
  p.try_start = [](std::uint8_t, std::uint32_t) {};
  p.read_failures = [] { return std::optional<std::uint32_t>(); };
  p.nudge_update = [] {};
  return p;
}

DesktopActions DesktopActions::production() {
  DesktopActions d;
  d.set_autostart = [](bool on) { return ls::set_autostart(on); };
  d.open_share_folder = []() -> Result<> {
    auto opened = file_transfer::open_shared_folder();
    if (!opened) {
      return make_unexpected(
          AnyError(TextError{std::string(platform::to_string(opened.error().kind))}));
    }
    return {};
  };
  d.reveal_recording = [](const std::string& path) {
    return ::ostrel::agent::reveal_recording(path);
  };
  d.list_share_folder = [] { return file_transfer::list_shared_folder(); };
  d.list_displays = [] {
    std::vector<DisplayEntry> out;
    for (const auto& info : platform::list_displays()) {
      if (info.number >= 1 && info.number <= 32) {
        out.push_back(DisplayEntry{info.number, info.number, info.width, info.height});
      }
    }
    return out;
  };
  d.request_service_install = [](bool install, std::optional<std::string> device_id,
                                 std::shared_ptr<AppShared> app) {
    return ::ostrel::agent::request_service_install(install, std::move(device_id), std::move(app));
  };
  d.answer_power_request = [](std::uint8_t answer, std::uint8_t mode) {
    answer_power_request_command(answer, mode);
  };
  d.offer_print_label = [](std::string_view name) {
    return input_protocol::set_pending_host_label(name);
  };
  d.host_label_enabled = [] { return input_protocol::host_label_enabled(); };
  d.host_link_supports_v4 = [] { return ::ostrel::agent::host_link_supports_v4(); };
  d.privileged_host_present = [] {
    return host_service().is_installed && host_service().is_installed();
  };
  d.missing_facilities = [] { return probe_missing_facilities(); };
  return d;
}

BuiltinDocuments BuiltinDocuments::of_build() {
  return BuiltinDocuments{signaling::builtin_signing_key_document(),
                          std::string(build::network_document)};
}

RuntimeEnv RuntimeEnv::production(SessionWorker worker) {
  RuntimeEnv env;
  env.clock = &base::system_clock();
  env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  env.session_worker = std::move(worker);
  env.host_service = production_host_service_probe();
  env.default_origin = ls::default_server_origin();
  env.random = [] {
    std::uint64_t v = 0;
    std::array<std::uint8_t, 8> bytes{};
    if (base::system_random().fill(bytes)) {
      for (auto b : bytes) {
        v = (v << 8) | b;
      }
    }
    return v;
  };
  return env;
}

AgentRuntime::AgentRuntime(ls::ClientPaths p, std::shared_ptr<AppShared> a, RuntimeEnv e)
    : paths(std::move(p)), app(std::move(a)), env(std::move(e)) {
  grants.app = app.get();
  if (!env.sleep) {
    env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }
  const auto now = clock().mono_now();
  next_service_check = now;
  next_identity_check = now;
  next_caller_refresh = now;
  if (env.random) {
    jitter_key0 = env.random();
    jitter_key1 = env.random();
  }
}

AgentRuntime::~AgentRuntime() {
  if (session && session->session_stop) {
    session->session_stop->store(true);
  }
}

// --- The session thread ---

SessionThread::~SessionThread() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

Result<SessionThread> SessionThread::spawn(SessionWorker worker, SessionWorkerStart start) {
  SessionThread out;
  out.shared_ = std::make_shared<Shared>();
  try {
    out.thread_ = base::spawn_named(
        "client-session",
        [shared = out.shared_, worker = std::move(worker), start = std::move(start)]() mutable {
          try {
            auto result = worker(std::move(start));
            if (!result) {
              shared->outcome.reason = result.error().display();
            }
          } catch (...) {
            shared->outcome.crashed = true;
          }
          shared->finished.store(true);
        });
  } catch (const std::system_error& e) {
    return make_unexpected(AnyError(TextError{std::string("client-session: ") + e.what()}));
  }
  return out;
}

bool SessionThread::finished() const {
  return shared_ && shared_->finished.load();
}

SessionThread::Outcome SessionThread::join() {
  if (thread_.joinable()) {
    thread_.join();
  }
  return shared_ ? shared_->outcome : Outcome{};
}

}  // namespace ostrel::agent
