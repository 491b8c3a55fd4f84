/*
 * Gives tests a scratch directory that is removed with its object, and finds the source and build
 * trees.
 */
#include "ostrel/testing/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::testing {

TempDir::TempDir(std::string_view prefix) {
  std::string templ =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp() writes the final name over the six X, so it needs a writable, terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path source_dir() {
  // The environment overrides the compiled-in path, even with an empty value.
  if (const char* s = std::getenv("OSTREL_SOURCE_DIR")) {
    return s;
  }
  return OSTREL_COMPILED_SOURCE_DIR;
}

std::filesystem::path binary_dir() {
  if (const char* s = std::getenv("OSTREL_BINARY_DIR")) {
    return s;
  }
  return OSTREL_COMPILED_BINARY_DIR;
}

}  // namespace ostrel::testing
