#include "timing/session_marks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace ostrel::agent {
namespace {

int marks_file() {
  static const int fd = [] {
    const char* path = std::getenv("OSTREL_SESSION_MARKS");
    if (path == nullptr || *path == '\0') {
      return -1;
    }
    return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }();
  return fd;
}

}  // namespace

void note_session_mark(std::string_view name, std::uint64_t value) {
  const int fd = marks_file();
  if (fd < 0) {
    return;
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%.*s %llu %lld\n",
                              static_cast<int>(std::min<std::size_t>(name.size(), 64)), name.data(),
                              static_cast<unsigned long long>(value), static_cast<long long>(ns));
  if (n > 0 && static_cast<std::size_t>(n) < sizeof line) {
    (void)!::write(fd, line, static_cast<std::size_t>(n));
  }
}

}  // namespace ostrel::agent
