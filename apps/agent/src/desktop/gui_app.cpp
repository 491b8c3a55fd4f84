#include "desktop/gui_app.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>

#include "core/instance_channel.hpp"
#include "core/worker_threads.hpp"
#include "desktop/desktop_agent_link.hpp"
#include "desktop/desktop_backend.hpp"
#include "desktop/desktop_platform.hpp"
#include "errors/error_forms.hpp"
#include "host/session/display_adjustments.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/local_stores/settings.hpp"
#include "ostrel/platform/console.hpp"
#include "ostrel/platform/message_box.hpp"
#include "ostrel/window_glue/log.hpp"
#include "ostrel/window_glue/stop_signals.hpp"
#include "supporter/supporter_worker.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent::desktop {

namespace {

// The window glue's warnings and errors as lines of the program's log
// (standard error, "window: " and the line); its tracing goes nowhere.
void log_window_glue_line(window_glue::LogLevel level, const std::string& line) {
  if (level == window_glue::LogLevel::Warning || level == window_glue::LogLevel::Error) {
    std::fprintf(stderr, "window: %s\n", line.c_str());
  }
}

namespace ls = local_stores;

// "remote-runtime": the viewer worker until the stop flag.
struct ViewerThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

Result<ViewerThread> spawn_viewer_thread(std::shared_ptr<ViewerShared> hub,
                                         std::shared_ptr<supporter::SupporterDisplay> display,
                                         std::shared_ptr<supporter::AgentLink> link,
                                         std::shared_ptr<supporter::CommandQueue> queue,
                                         const std::filesystem::path& folder) {
  supporter::WorkerOptions options;
  options.server_origin = ls::default_server_origin().value_or(std::string());
  options.data_dir = folder;
  // The account pages' web-panel links start with the same origin.
  hub->set_service_origin(options.server_origin);
  ViewerThread out;
  try {
    out.thread = std::thread(
        [hub, display, link, queue, options = std::move(options), stop = out.stop]() mutable {
          base::set_current_thread_name("remote-runtime");
          try {
            supporter::viewer_worker_main(hub, display, link, queue, std::move(options), *stop);
          } catch (...) {
            // A failure of the viewer side ends its thread only; the stop ignores it.
          }
        });
  } catch (const std::system_error& e) {
    return make_unexpected(
        AnyError(TextError{std::string("remote-runtime could not start: ") + e.what()}));
  }
  return out;
}

void show_box(std::string_view text) {
  platform::show_info_message_box("ostrel", text);
}

}  // namespace

std::string gui_start_failure_text() {
  const std::string code = usage_run_code();
  if (!code.empty()) {
    return i18n::interpolate_placeholders(
        i18n::tr("ostrel açılamadı. Ekran kartı sürücünüzü güncelleyip yeniden deneyin; sorun "
                 "sürerse tanı kodunu destek ekibine iletin: {code}"),
        {{"code", code}});
  }
  return std::string(
      i18n::tr("ostrel açılamadı. Ekran kartı sürücünüzü güncelleyip yeniden deneyin; sorun "
               "sürerse destek ekibine başvurun."));
}

Result<> run_gui_app(bool background, GuiAppOptions options) {
  auto step = [&](std::string_view name) {
    if (options.on_stop_step) {
      options.on_stop_step(name);
    }
  };
  // 1. One instance per user.
  InstanceStart instance = acquire_desktop_instance(!background, desktop_instance_wait());
  switch (instance.kind) {
    case InstanceStart::Kind::Shown:
    case InstanceStart::Kind::Running:
      return {};
    case InstanceStart::Kind::NoAnswer: {
      if (auto paths = ls::client_data_dir()) {
        const auto settings = ls::load_settings(paths->folder);
        i18n::set_ui_language(
            i18n::resolve_language(static_cast<i18n::Language>(settings.language)));
      }
      show_instance_not_responding();
      return {};
    }
    case InstanceStart::Kind::Primary:
    case InstanceStart::Kind::Failed:
      break;
  }
  // 2. A terminal that only this program holds is given up.
  platform::detach_console_if_sole();
  // 3. What a session of an earlier run left changed.
  restore_session_display();
  // From here on a stop signal waits for the window loop, which then ends
  // as a quit does: the stop below runs in its order.
  const auto stop_signals = window_glue::StopSignals::take();
  // 4.-13. The agent side, in its own fixed order.
  auto paths = ls::client_data_dir();
  if (!paths) {
    return make_unexpected(AnyError(std::move(paths.error())));
  }
  const std::filesystem::path folder = paths->folder;
  DesktopAgentOptions agent_options;
  agent_options.instance = std::move(instance.channel);
  auto agent = DesktopAgent::start(*paths, std::move(agent_options));
  if (!agent) {
    return make_unexpected(agent.error());
  }
  auto app = agent->app();
  const auto settings = ls::load_settings(folder);
  i18n::set_ui_language(i18n::resolve_language(static_cast<i18n::Language>(settings.language)));
  // The sign-in start is written again at every start while the setting is
  // on: a first start (on by default) and a program that moved start at the
  // next sign-in without the switch being touched. A failure is left to the
  // switch, which reports its own.
  if (settings.autostart) {
    (void)ls::set_autostart(true);
  }
  // 14.-16. The viewer side.
  auto hub = ViewerShared::create();
  auto display = std::make_shared<supporter::LocalDisplay>([hub] { hub->request_ui_repaint(); });
  auto queue = std::make_shared<supporter::CommandQueue>();
  auto link = std::make_shared<DesktopAgentLink>(app, folder);
  auto viewer = spawn_viewer_thread(hub, display, link, queue, folder);
  if (!viewer) {
    // The agent runtime is left to run on; the process ends with the error.
    app->request_stop();
    (void)agent->stop(false);
    return make_unexpected(viewer.error());
  }
  // 17. The GUI. What its window glue could not do (open a link, read or
  // write the clipboard, open a window) goes to the program's log.
  window_glue::set_log_sink(log_window_glue_line);
  auto update = std::make_shared<UpdateSlot>();
  auto closing = std::make_shared<std::atomic<bool>>(false);
  auto backend = std::make_unique<DesktopBackend>(
      BackendParts{app, hub, display, queue, update, closing}, BackendEnv::production());
  client_ui::MainWindowOptions window;
  window.background = background;
  window.platform = desktop_shell_platform();
  auto run_gui = options.run_gui ? options.run_gui : client_ui::create_main_window;
  const auto gui = run_gui(std::move(backend), std::move(window));

  // Stop, in this order. The update slot and the closing flag stay for the
  // life of the process: a "client-update" thread still running refers to
  // them, and with the flag set it drops what it finds.
  static std::vector<std::shared_ptr<void>> kept;
  kept.push_back(update);
  kept.push_back(closing);
  closing->store(true);
  app->request_stop();
  viewer->stop->store(true);
  if (!background && !gui) {
    show_box(gui_start_failure_text());
  }
  if (options.watchdog) {
    spawn_exit_watchdog();
  }
  if (viewer->thread.joinable()) {
    viewer->thread.join();
  }
  step("remote-runtime");
  auto runtime = agent->stop(false);
  step("client-runtime");
  if (!runtime && runtime.error().display() == kRuntimeNotEnded) {
    return runtime;
  }
  if (!gui) {
    return make_unexpected(AnyError(TextError{gui.error()}));
  }
  return runtime;
}

}  // namespace ostrel::agent::desktop
