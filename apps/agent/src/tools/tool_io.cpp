#include "tools/tool_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace ostrel::agent {

std::string ErrorForms<LocalIoError>::display(const LocalIoError& e) {
  std::string out = "local I/O error: " + e.stream;
  if (e.code != 0) {
    out += ": ";
    out += std::strerror(e.code);
  }
  return out;
}

std::string ErrorForms<LocalIoError>::debug(const LocalIoError& e) {
  return "LocalIoError { stream: " + debug_quoted(e.stream) + ", code: " + std::to_string(e.code) +
         " }";
}

std::string ErrorForms<FileReadError>::display(const FileReadError& e) {
  return "cannot read " + e.path + ": " + std::strerror(e.code);
}

std::string ErrorForms<FileReadError>::debug(const FileReadError& e) {
  return "FileReadError { path: " + debug_quoted(e.path) + ", code: " + std::to_string(e.code) +
         " }";
}

namespace {

// The whole text and a flush; errno of the failure in `code`.
bool write_all(std::FILE* f, std::string_view text, int& code) {
  errno = 0;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  code = ok ? 0 : errno;
  return ok;
}

thread_local int g_last_write_errno = 0;

}  // namespace

ToolIo ToolIo::standard() {
  ToolIo io;
  io.out = [](std::string_view t) { return write_all(stdout, t, g_last_write_errno); };
  io.err = [](std::string_view t) { return write_all(stderr, t, g_last_write_errno); };
  io.read_input = [](std::size_t limit) -> expected<std::string, int> {
    std::string buf(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
      const std::size_t n = std::fread(buf.data() + got, 1, limit - got, stdin);
      got += n;
      if (n == 0) {
        if (std::ferror(stdin) != 0) {
          return make_unexpected(errno != 0 ? errno : EIO);
        }
        break;
      }
    }
    buf.resize(got);
    return buf;
  };
  io.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  return io;
}

Result<> ToolIo::print(std::string_view text) const {
  g_last_write_errno = 0;
  if (!out(text)) {
    return make_unexpected(AnyError(LocalIoError{"standard output", g_last_write_errno}));
  }
  return {};
}

Result<> ToolIo::print_error(std::string_view text) const {
  g_last_write_errno = 0;
  if (!err(text)) {
    return make_unexpected(AnyError(LocalIoError{"standard error", g_last_write_errno}));
  }
  return {};
}

}  // namespace ostrel::agent
