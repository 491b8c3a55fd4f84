#pragma once

// Where per-user data lives: the Linux place of the Windows "local
// application data" folder.

#include <filesystem>
#include <optional>

namespace ostrel::platform {

// $XDG_DATA_HOME when it is set to an absolute path, else ~/.local/share
// ($HOME, else the home folder of the user's account entry); nothing when
// neither is known.
std::optional<std::filesystem::path> local_app_data_dir();

// $XDG_CONFIG_HOME when it is set to an absolute path, else ~/.config;
// nothing when neither is known.
std::optional<std::filesystem::path> user_config_dir();

// The full path of the running executable (/proc/self/exe); nothing on failure.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace ostrel::platform
