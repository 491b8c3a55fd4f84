/*
 * Reads a whole file as text or counts its lines; a file that cannot be opened gives an empty
 * string or 0.
 */
#include "ostrel/testing/files.hpp"

#include <fstream>
#include <sstream>

namespace ostrel::testing {

std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  if (in) {
    out << in.rdbuf();
  }
  return std::move(out).str();
}

std::size_t count_file_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  // A last line without a newline counts too: "a\nb" gives 2.
  for (std::string line; std::getline(in, line);) {
    ++n;
  }
  return n;
}

}  // namespace ostrel::testing
