#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace ostrel::testing {

// The whole content of a file as bytes; empty when it cannot be opened.
std::string read_file_text(const std::filesystem::path& path);

// How many lines a text file holds (a last one without its newline counts);
// 0 when it cannot be opened.
std::size_t count_file_lines(const std::filesystem::path& path);

}  // namespace ostrel::testing
