#pragma once

// What the GUI shell needs of the operating system, from libs/platform: the
// tray icon (a StatusNotifierItem; none without a watcher on the session
// bus) and the system-theme poller.

#include "ostrel/client_ui/app_shell.hpp"

namespace ostrel::agent::desktop {

client_ui::ShellPlatform desktop_shell_platform();

}  // namespace ostrel::agent::desktop
