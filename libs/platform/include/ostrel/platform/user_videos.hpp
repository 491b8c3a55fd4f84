#pragma once

// The user's videos folder, where session recordings are kept (the Linux
// place of the Windows user profile for them): what `xdg-user-dir VIDEOS`
// answers (run without a shell), else $HOME/Videos. An answer that is not
// an absolute path, or is the home folder itself (xdg-user-dir's answer
// when no videos folder is configured), counts as none.

#include <filesystem>
#include <optional>

namespace ostrel::platform {

std::optional<std::filesystem::path> user_videos_dir();

}  // namespace ostrel::platform
