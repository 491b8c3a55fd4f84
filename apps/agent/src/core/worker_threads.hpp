#pragma once

// The agent's own worker threads and the desktop program's start and stop
// around the agent runtime: "client-runtime", "instance-show",
// "exit-watchdog" and "hevc-probe", the audio wiring of the shared state,
// and the order in which the desktop program brings them up.
//
//   DesktopAgent::start: client folder and device key first (nothing else
//     writes into the folder before the key exists), AppShared, update
//     marker or stage sweep, transfer sweep, instance show, audio wiring,
//     then "client-runtime"
//   DesktopAgent::stop: the stop flag, "exit-watchdog", join the runtime

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/agent_runtime.hpp"
#include "core/instance_channel.hpp"
#include "ostrel/audio/host_audio.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/windows-native/hevc_probe.hpp"

namespace ostrel::agent {

// --- "client-runtime" ---

class RuntimeThread {
 public:
  RuntimeThread() = default;
  RuntimeThread(RuntimeThread&&) = default;
  RuntimeThread& operator=(RuntimeThread&&) = default;
  ~RuntimeThread();
  // Starts run_agent_runtime on "client-runtime".
  static Result<RuntimeThread> spawn(local_stores::ClientPaths paths,
                                     std::shared_ptr<AppShared> app, RuntimeEnv env);
  // Waits for the runtime: its own error, or "cihaz çalışma döngüsü
  // sonlandırılamadı" when it ended abnormally.
  Result<> join();
  bool joinable() const { return thread_.joinable(); }

 private:
  struct Shared {
    bool crashed = false;
    std::optional<AnyError> error;
  };
  std::thread thread_;
  std::shared_ptr<Shared> shared_;
};
inline constexpr std::string_view kRuntimeNotEnded = "cihaz çalışma döngüsü sonlandırılamadı";

// The device key in the client data folder, made before anything else
// writes there (a key cannot be made into a folder that is not empty).
Result<> prepare_client_folder(const local_stores::ClientPaths& paths);

// --- "instance-show" ---

// The process-wide request to bring the main window forward: set by the
// listener, taken (read and cleared) by the GUI.
void set_show_requested();
bool take_show_requested();

// Waits for show requests in slices of 1 s; each one is ignored once the
// stop flag is set, otherwise wakes the GUI (AppState::touch), sets the
// show request and answers. Ends only when `quit` is set (the program's
// listener runs as long as the process).
void run_instance_show_listener(InstanceChannel channel, std::shared_ptr<AppShared> app,
                                const std::atomic<bool>* quit = nullptr);
std::thread spawn_instance_show(InstanceChannel channel, std::shared_ptr<AppShared> app);

// --- "exit-watchdog" ---

// Sleeps 30 s, records app_closed/timeout, flushes the usage events (at most
// 4 s) and ends the process with exit code 0.
void exit_after_close_timeout(const std::function<void(std::chrono::milliseconds)>& sleep,
                              const std::function<void(int)>& exit_process);
void spawn_exit_watchdog();

// --- "hevc-probe" ---

// At agent start: applies the cached HEVC verdict of the folder and, when
// the probe of this version has not run, starts "hevc-probe" (45 s after
// the start, after 30 quiet seconds, at most 3 attempts). Its verdict goes
// to the cache and the peer's HEVC switch, and each tag is recorded as a
// "host_hevc" usage event.
void start_hevc_probe_cache(const std::filesystem::path& folder,
                            std::shared_ptr<std::atomic<bool>> busy);
// After a host session failed while sending HEVC: HEVC stays off until the
// graphics configuration changes.
void record_hevc_failure();

// The body of "hevc-probe", with its waits and the probe child injected.
struct HevcProbeThreadEnv {
  base::Clock* clock = nullptr;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::optional<windows_native::HevcProbeTags>()> spawn;
  std::function<void(const std::optional<windows_native::HevcProbeTags>&)> finish;
};
void run_hevc_probe_thread(const std::filesystem::path& marker, const std::atomic<bool>& busy,
                           const HevcProbeThreadEnv& env);

// --- Audio ---

// The shared state's side of the host's audio: the three switches follow
// every change of the process-wide switches.
void wire_host_audio(const std::shared_ptr<AppShared>& app);
// What a host session's audio step publishes (HostAudioContext's publish).
std::function<void(const audio::HostAudioState&)> host_audio_publisher(
    std::shared_ptr<AppShared> app);

// --- The desktop program's agent side ---

// The sweeps of a start, each on its own detached thread: the update stages
// (also when a failed update left its marker in `folder`) and the transfer
// folders of the client folder. Tests hand in their own; none: the real ones.
struct StartSweeps {
  std::function<void()> update_stages;
  std::function<void(const std::filesystem::path&)> transfers;
};
void run_start_sweeps(const std::filesystem::path& folder, const StartSweeps& sweeps = {});

struct DesktopAgentOptions {
  // The host session worker (the production one unless a test gives its own).
  SessionWorker session_worker;
  // The environment of the runtime; its worker is replaced by session_worker.
  std::optional<RuntimeEnv> env;
  // The guard of the single-instance check (acquire_desktop_instance), when
  // this start is the running instance: "instance-show" listens on it.
  std::optional<InstanceChannel> instance;
  // The update-stage and transfer sweeps.
  bool sweeps = true;
};

class DesktopAgent {
 public:
  // Brings up the agent side in its fixed order (see the top of this file).
  static Result<DesktopAgent> start(local_stores::ClientPaths paths, DesktopAgentOptions options);
  const std::shared_ptr<AppShared>& app() const { return app_; }
  // The stop flag, the exit watchdog (unless told not to), the join.
  Result<> stop(bool start_watchdog = true);

 private:
  std::shared_ptr<AppShared> app_;
  RuntimeThread runtime_;
};

// The body of "client-session": the consent's start record handed to the
// host session worker (run_session_worker), its progress and transfers
// published into the shared state (session_worker_body.cpp).
Result<> run_client_session(SessionWorkerStart start);
// run_client_session as the runtime's worker.
SessionWorker production_session_worker();

}  // namespace ostrel::agent
