#pragma once

// Showing a folder in the desktop's file manager: `xdg-open <folder>`,
// started without a shell and not waited for (it runs on after the
// program ends). An error when xdg-open cannot be found or started.

#include <filesystem>
#include <string>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

struct OpenFolderError {
  std::string text;
};

expected<void, OpenFolderError> open_folder_in_file_manager(const std::filesystem::path& folder);

}  // namespace ostrel::platform
