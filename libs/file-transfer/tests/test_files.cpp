/*
 * Puts files on disk for tests and dates them relative to a fixed moment, throwing on failure.
 */
#include "test_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace ostrel::file_transfer::test {

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failed open is caught here too, as writing to an unopened stream sets its error state.
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void set_mtime(const std::filesystem::path& path, std::uint64_t unix_seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unix_seconds);
  times[0].tv_nsec = 0;
  // Access time goes first, modification time second; both get the same whole second.
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat " + path.string());
  }
}

void set_age(const std::filesystem::path& path, std::uint64_t age_seconds) {
  // An age of 60 gives 1699999940; ages must not exceed kNow, or the unsigned subtraction wraps.
  set_mtime(path, kNow - age_seconds);
}

}  // namespace ostrel::file_transfer::test
