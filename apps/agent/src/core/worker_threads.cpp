/*
 * Starts, connects and ends the threads around the agent runtime. DesktopAgent::start makes the
 * device key, builds the shared state, starts the helpers and finally moves the paths and the
 * environment into the runtime thread; stop raises the stop flag and joins that thread. The show
 * request and the HEVC verdict are process-wide, while the audio callbacks hold the shared state
 * weakly. The runtime is the thread that is joined; the watchdog, the show listener and the HEVC
 * probe are detached and own whatever they use.
 */
#include "core/worker_threads.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "audio/host_audio.hpp"
#include "errors/error_forms.hpp"
#include "messages/user_messages.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/file-transfer/transfer_sweep.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/local_stores/sign_out_watch.hpp"
#include "ostrel/webrtc-transport/peer.hpp"
#include "ostrel/windows-native/hevc_cache.hpp"
#include "ostrel/windows-native/hevc_probe.hpp"
#include "power/power_request.hpp"
#include "update/update_handover.hpp"
#include "update/update_stage.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace fs = std::filesystem;
namespace ls = local_stores;
using namespace std::chrono_literals;

// --- "client-runtime" ---

RuntimeThread::~RuntimeThread() {
  // Destroying a joinable std::thread terminates the process, hence the join. It raises no stop
  // flag, so it blocks until the runtime ends; call DesktopAgent::stop first.
  if (thread_.joinable()) {
    thread_.join();
  }
}

Result<RuntimeThread> RuntimeThread::spawn(ls::ClientPaths paths, std::shared_ptr<AppShared> app,
                                           RuntimeEnv env) {
  RuntimeThread out;
  // The result lives on the heap, so the RuntimeThread can be moved while the thread runs. Its
  // fields need no lock: the thread writes them and join reads them only after the thread has
  // ended.
  out.shared_ = std::make_shared<Shared>();
  try {
    out.thread_ =
        base::spawn_named("client-runtime", [shared = out.shared_, paths = std::move(paths),
                                             app = std::move(app), env = std::move(env)]() mutable {
          // An exception leaving a thread's function would terminate the process, so it becomes a
          // flag that join reports.
          try {
            auto result = run_agent_runtime(std::move(paths), std::move(app), std::move(env));
            if (!result) {
              shared->error = result.error();
            }
          } catch (...) {
            shared->crashed = true;
          }
        });
  } catch (const std::system_error& e) {
    return make_unexpected(AnyError(TextError{std::string("client-runtime: ") + e.what()}));
  }
  return out;
}

// May be called again: a second call skips the wait and returns the same result. An object that
// never started a thread has no shared result and reports success.
Result<> RuntimeThread::join() {
  if (thread_.joinable()) {
    thread_.join();
  }
  if (!shared_) {
    return {};
  }
  if (shared_->crashed) {
    return make_unexpected(AnyError(TextError{std::string(kRuntimeNotEnded)}));
  }
  if (shared_->error) {
    return make_unexpected(*shared_->error);
  }
  return {};
}

Result<> prepare_client_folder(const ls::ClientPaths& paths) {
  if (ls::is_regular_file_nofollow(paths.folder / "device.pkcs8")) {
    return {};
  }
  // Only the parent is created here; the folder itself is left to create_device_key. The error
  // code is not read, so the key's creation alone decides the result. Once the key exists, the
  // same check in start_agent_runtime finds it and makes no second one.
  std::error_code ec;
  if (paths.folder.has_parent_path()) {
    fs::create_directories(paths.folder.parent_path(), ec);
  }
  if (auto made = ls::create_device_key(paths.folder); !made) {
    return make_unexpected(AnyError(made.error()));
  }
  return {};
}

// --- "instance-show" ---

namespace {
std::atomic<bool> g_show_requested{false};
}  // namespace

void set_show_requested() {
  g_show_requested.store(true);
}

bool take_show_requested() {
  // Reading and clearing in one step keeps a request that arrives in between from being lost.
  // Several requests before one take count as one.
  return g_show_requested.exchange(false);
}

void run_instance_show_listener(InstanceChannel channel, std::shared_ptr<AppShared> app,
                                const std::atomic<bool>* quit) {
  while (quit == nullptr || !quit->load()) {
    pollfd p{channel.listen_fd(), POLLIN, 0};
    // A timeout and a poll error both lead back to the loop's condition, so an idle listener looks
    // at `quit` about once a second.
    if (::poll(&p, 1, 1000) <= 0) {
      continue;
    }
    const int fd = ::accept4(channel.listen_fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    pollfd request{fd, POLLIN, 0};
    char byte = 0;
    // Clients are served one at a time, so each gets at most 1 s to send its byte. The poll comes
    // first because recv would block on a silent client; a client that closes without sending
    // makes recv return 0 and is not answered.
    const bool asked = ::poll(&request, 1, 1000) > 0 && ::recv(fd, &byte, 1, 0) == 1 && byte == 's';
    if (asked && !app->stopping()) {
      app->touch();
      // Set before the answer is sent, so a caller that receives "k" knows its request is already
      // recorded.
      set_show_requested();
      (void)::send(fd, "k", 1, MSG_NOSIGNAL);
    }
    ::close(fd);
  }
}

std::thread spawn_instance_show(InstanceChannel channel, std::shared_ptr<AppShared> app) {
  // The thread's function must be copyable: the channel moves in shared.
  auto held = std::make_shared<InstanceChannel>(std::move(channel));
  return base::spawn_named("instance-show", [held, app = std::move(app)]() mutable {
    run_instance_show_listener(std::move(*held), std::move(app));
  });
}

// --- "exit-watchdog" ---

void exit_after_close_timeout(const std::function<void(std::chrono::milliseconds)>& sleep,
                              const std::function<void(int)>& exit_process) {
  sleep(30s);
  // Recorded before the flush so that this event is part of what is flushed; nothing can be sent
  // after the exit.
  record_usage_event("app_closed", "timeout");
  (void)flush_usage_events();
  exit_process(0);
}

void spawn_exit_watchdog() {
  try {
    base::spawn_named("exit-watchdog", [] {
      // std::_Exit runs no static destructors or atexit handlers, so a stuck thread cannot hold up
      // the end. The thread is detached: if the shut-down finishes within the 30 s, the process
      // ends while it still sleeps.
      exit_after_close_timeout([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                               [](int code) { std::_Exit(code); });
    }).detach();
  } catch (const std::system_error&) {
    // The normal shut-down goes on without it.
  }
}

// --- "hevc-probe" ---

namespace {

windows_native::HevcVerdict& hevc_verdict() {
  // Built on first use, which C++ makes thread-safe, and shared by the start-up check, the probe
  // thread and the failure reports, so all of them act on one verdict.
  static windows_native::HevcVerdict verdict(
      [](bool enabled) { webrtc_transport::set_hevc_enabled(enabled); });
  return verdict;
}

}  // namespace

void run_hevc_probe_thread(const fs::path& marker, const std::atomic<bool>& busy,
                           const HevcProbeThreadEnv& env) {
  windows_native::HevcProbeSchedule schedule;
  const auto start = env.clock->mono_now();
  // The quiet time counts from the thread's start, so a device idle throughout has its 30 s at
  // start + 30 s and the 45 s bound decides.
  schedule.quiet_since = start;
  schedule.not_before = start + 45s;
  schedule.quiet = 30s;
  auto tags = windows_native::run_hevc_probe_with_retries(busy, schedule, 1s, marker, 3, *env.clock,
                                                          env.sleep, env.spawn);
  // Without a result nothing is finished or recorded, and the verdict applied at start stays in
  // force.
  if (!tags) {
    return;
  }
  env.finish(tags);
  for (const auto& tag : *tags) {
    record_usage_event("host_hevc", tag);
  }
}

void start_hevc_probe_cache(const fs::path& folder, std::shared_ptr<std::atomic<bool>> busy) {
  fs::path marker;
  if (!hevc_verdict().cached_hevc_probe(folder, build::version, &marker)) {
    return;
  }
  try {
    base::spawn_named("hevc-probe", [marker, busy = std::move(busy)] {
      HevcProbeThreadEnv env;
      env.clock = &base::system_clock();
      env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
      // Refers to the closure's own shared pointer, which lives until the body returns; the probe
      // runs entirely inside that body.
      env.spawn = [&busy] { return windows_native::spawn_hevc_probe(*busy); };
      env.finish = [](const std::optional<windows_native::HevcProbeTags>& tags) {
        hevc_verdict().finish_probe(tags);
      };
      run_hevc_probe_thread(marker, *busy, env);
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the cached verdict stays as it is.
  }
}

void record_hevc_failure() {
  hevc_verdict().record_hevc_failure();
}

// --- Audio ---

void wire_host_audio(const std::shared_ptr<AppShared>& app) {
  // The listener is process-wide and may outlive the agent, so it must not keep the shared state
  // alive. Once the state is gone, a change does nothing.
  std::weak_ptr<AppShared> weak = app;
  set_host_audio_toggle_listener([weak](const audio::HostAudioToggles& t) {
    if (auto a = weak.lock()) {
      a->set_audio_switches({t.share_sound, t.microphone, t.hear_supporter});
    }
  });
}

std::function<void(const audio::HostAudioState&)> host_audio_publisher(
    std::shared_ptr<AppShared> app) {
  std::weak_ptr<AppShared> weak = app;
  return [weak](const audio::HostAudioState& s) {
    if (auto a = weak.lock()) {
      a->set_audio_state(s.notice, {s.share_sound, s.microphone, s.hear_supporter,
                                    s.sound_negotiated, s.sound_sent, s.voice_negotiated,
                                    s.supporter_mic_on, s.recording_notice, s.microphone_failed});
    }
  };
}

// --- The desktop program's agent side ---

void run_start_sweeps(const fs::path& folder, const StartSweeps& sweeps) {
  // Also after a failed update: the sweep keeps a stage the updater
  // preserved, and the stages of that run would otherwise stay for good.
  if (sweeps.update_stages) {
    sweeps.update_stages();
  } else {
    spawn_update_cleanup();
  }
  // Each sweep is replaced on its own: handing in only one still runs the real other one.
  if (sweeps.transfers) {
    sweeps.transfers(folder);
  } else {
    file_transfer::spawn_xfer_sweep(folder);
  }
}

Result<DesktopAgent> DesktopAgent::start(ls::ClientPaths paths, DesktopAgentOptions options) {
  // The key first: nothing else writes into the folder before it exists.
  if (auto prepared = prepare_client_folder(paths); !prepared) {
    return make_unexpected(prepared.error());
  }
  // The worker is copied here, not moved, because the next step may still move it into the
  // environment. If no worker is given, a supplied environment keeps its own.
  RuntimeEnv env =
      options.env ? std::move(*options.env)
                  : RuntimeEnv::production(options.session_worker ? options.session_worker
                                                                  : production_session_worker());
  if (options.session_worker) {
    env.session_worker = std::move(options.session_worker);
  }
  DesktopAgent out;
  if (options.sweeps) {
    run_start_sweeps(paths.folder);
  }
  out.app_ = std::make_shared<AppShared>(paths.folder.string());
  if (options.instance) {
    spawn_instance_show(std::move(*options.instance), out.app_).detach();
  }
  (void)read_update_failure_marker(paths.folder, *out.app_);
  out.app_->set_displays_and_settings(SettingsView::of(ls::load_settings(paths.folder)));
  wire_host_audio(out.app_);
  // A sign-out during a host session tells the supporter (and may leave a
  // re-entry permission); without a session manager the watch ends at once.
  (void)ls::spawn_sign_out_watch([] { handle_power_request(); });
  // Fills only an empty hook, so an environment that brings its own probe start keeps it.
  if (!env.start_hevc_probe) {
    env.start_hevc_probe = start_hevc_probe_cache;
  }
  // Moves the paths and the environment away, so every step that reads them has to come before
  // this line.
  auto runtime = RuntimeThread::spawn(std::move(paths), out.app_, std::move(env));
  if (!runtime) {
    return make_unexpected(runtime.error());
  }
  out.runtime_ = std::move(*runtime);
  return out;
}

// The order matters: the flag goes first, or the join would wait for a runtime that was never told
// to stop, and the watchdog starts before the join because that is the step that can hang.
Result<> DesktopAgent::stop(bool start_watchdog) {
  if (app_) {
    app_->request_stop();
  }
  if (start_watchdog) {
    spawn_exit_watchdog();
  }
  return runtime_.join();
}

}  // namespace ostrel::agent
