#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::platform::detail {

// A program looked up in PATH as execvp would, without running a shell:
// the first executable file of that name in the listed folders.
std::optional<std::filesystem::path> find_program_in_path(std::string_view name);

}  // namespace ostrel::platform::detail
