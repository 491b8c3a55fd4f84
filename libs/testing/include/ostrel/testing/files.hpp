#pragma once

#include <filesystem>
#include <string>

namespace ostrel::testing {

// The whole content of a file as bytes; empty when it cannot be opened.
std::string read_file_text(const std::filesystem::path& path);

}  // namespace ostrel::testing
