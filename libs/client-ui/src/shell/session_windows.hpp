#pragma once

// The windows the drawing step shows beside the main window, each kind from
// its own file: the prompt windows (prompt_windows.cpp), the remote-screen
// windows (remote_screen_windows.cpp), the popped-out chat and transfer
// windows (chat_transfer_windows.cpp) and the session tools windows
// (tools_windows.cpp). Each keeps what it needs between frames in its own
// record on the main window's state, created on first use.

#include "ostrel/client_ui/app_backend.hpp"
#include "shell_frame.hpp"

namespace ostrel::ui {
class Context;
}

namespace ostrel::client_ui {

// This frame's copies and lists, as the drawing step hands them on.
struct WindowsFrame {
  const AppView& app;
  const ViewerView& viewer;
  AppBackend& backend;
  MainWindowState& window;
  AppActions& actions;
  ViewerCommands& commands;
  double now = 0.0;
};

void show_prompt_windows(ui::Context& ctx, WindowsFrame& frame);
void show_remote_screen_windows(ui::Context& ctx, WindowsFrame& frame);
void show_chat_transfer_windows(ui::Context& ctx, WindowsFrame& frame);
void show_tools_windows(ui::Context& ctx, WindowsFrame& frame);

}  // namespace ostrel::client_ui
