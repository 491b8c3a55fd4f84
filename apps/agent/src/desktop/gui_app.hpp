#pragma once

// The desktop program: `ostrel` and `ostrel --background`.
//
//   start: one instance per user (a second start brings the first forward,
//          a background one leaves quietly, an instance that does not answer
//          gets the not-responding box) → the terminal given up when this
//          program alone holds it → the display settings an earlier session
//          left → the agent side (DesktopAgent: client folder and key, sweeps,
//          AppShared, instance show, update marker, settings, audio wiring,
//          sign-out watch, "client-runtime") → the interface language → the
//          viewer's root hub and "remote-runtime" → the GUI
//   stop:  the exiting flag → the start-failure box (not in the background)
//          → "exit-watchdog" (30 s) → join "remote-runtime" → join
//          "client-runtime" (a panic: "cihaz çalışma döngüsü
//          sonlandırılamadı") → the update check's thread → the guard

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "errors/any_error.hpp"
#include "ostrel/client_ui/app_shell.hpp"

namespace ostrel::agent::desktop {

struct GuiAppOptions {
  // The GUI itself (the main window's loop); tests give their own.
  std::function<expected<void, std::string>(std::unique_ptr<client_ui::AppBackend>,
                                            client_ui::MainWindowOptions)>
      run_gui;
  // The exit watchdog after the GUI ended (off in tests that stop in-process).
  bool watchdog = true;
  // Called after each stop step with its name ("remote-runtime",
  // "client-runtime"), for the tests of the order.
  std::function<void(std::string_view)> on_stop_step;
};

// The desktop role: success, or an error with a display text.
Result<> run_gui_app(bool background, GuiAppOptions options = {});

// The start-failure box's text when the GUI could not start.
std::string gui_start_failure_text();

}  // namespace ostrel::agent::desktop
