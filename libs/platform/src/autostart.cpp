#include "ostrel/platform/autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "ostrel/platform/data_folder.hpp"

namespace ostrel::platform {

std::filesystem::path autostart_entry_path(std::string_view name) {
  auto config = user_config_dir();
  if (!config) {
    return {};
  }
  return *config / "autostart" / (std::string(name) + ".desktop");
}

std::string desktop_exec_quote(std::string_view arg) {
  // Reserved characters force quoting; inside quotes ", `, $ and \ are
  // escaped with a backslash. Every backslash is then doubled once more,
  // because the Exec value is itself a string value of the entry.
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool needs_quotes = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
  std::string quoted;
  if (!needs_quotes) {
    quoted.assign(arg);
  } else {
    quoted.push_back('"');
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') {
        quoted.push_back('\\');
      }
      quoted.push_back(c);
    }
    quoted.push_back('"');
  }
  std::string out;
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

expected<void, AutostartError> write_autostart_entry(std::string_view name,
                                                     const std::filesystem::path& executable,
                                                     const std::vector<std::string>& args) {
  const auto path = autostart_entry_path(name);
  if (path.empty()) {
    return make_unexpected(AutostartError{"no configuration folder"});
  }
  for (char c : executable.native()) {
    if (c == '\n' || c == '\r' || c == '\0') {
      return make_unexpected(AutostartError{"executable path holds a line break"});
    }
  }
  std::string exec = desktop_exec_quote(executable.native());
  for (const auto& a : args) {
    exec += ' ';
    exec += desktop_exec_quote(a);
  }
  std::string text = "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                     "\nExec=" + exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    return make_unexpected(AutostartError{ec.message()});
  }
  const auto tmp = path.parent_path() / ("." + path.filename().string() + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return make_unexpected(AutostartError{std::strerror(errno)});
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return make_unexpected(AutostartError{std::strerror(err)});
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return make_unexpected(AutostartError{std::strerror(err)});
  }
  return {};
}

expected<void, AutostartError> remove_autostart_entry(std::string_view name) {
  const auto path = autostart_entry_path(name);
  if (path.empty()) {
    return make_unexpected(AutostartError{"no configuration folder"});
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return make_unexpected(AutostartError{std::strerror(errno)});
  }
  return {};
}

}  // namespace ostrel::platform
