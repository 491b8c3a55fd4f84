#include "timing/session_marks.hpp"

#include <fcntl.h>
#include <time.h>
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

long long steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void write_mark(int fd, std::string_view name, std::uint64_t value, long long ns) {
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%.*s %llu %lld\n",
                              static_cast<int>(std::min<std::size_t>(name.size(), 64)), name.data(),
                              static_cast<unsigned long long>(value), static_cast<long long>(ns));
  if (n > 0 && static_cast<std::size_t>(n) < sizeof line) {
    (void)!::write(fd, line, static_cast<std::size_t>(n));
  }
}

}  // namespace

void note_session_mark(std::string_view name, std::uint64_t value) {
  const int fd = marks_file();
  if (fd >= 0) {
    write_mark(fd, name, value, steady_ns());
  }
}

void note_session_mark_boot(std::string_view name, std::uint64_t value, std::uint64_t boot_ns) {
  const int fd = marks_file();
  if (fd < 0) {
    return;
  }
  // The two clocks differ by the time the machine was suspended: the
  // distance back from now is the same on both.
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) {
    return;
  }
  const long long steady = steady_ns();
  const long long boot_now = static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
  const long long back = boot_now - static_cast<long long>(boot_ns);
  write_mark(fd, name, value, steady - back);
}

}  // namespace ostrel::agent
