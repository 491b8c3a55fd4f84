/*
 * Opens a web address in the user's browser without waiting for that browser to end. The address
 * is checked first, then the BROWSER variable is turned into a list of candidate commands with
 * xdg-open as the last. The candidates are tried in order until one process starts, and a detached
 * thread reaps that child. Success therefore means that a program was started, not that it showed
 * the page.
 */
#include "ostrel/platform/web_browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "program_path.hpp"

extern char** environ;

namespace ostrel::platform {
namespace {

bool is_openable_url(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return false;
  }
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> split_words(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && command[i] == ' ') {
      ++i;
    }
    const std::size_t start = i;
    while (i < command.size() && command[i] != ' ') {
      ++i;
    }
    if (i > start) {
      words.emplace_back(command.substr(start, i - start));
    }
  }
  return words;
}

// Starts argv[0] (looked up in PATH when it holds no "/"); the pid or none.
std::optional<pid_t> spawn_detached(const std::vector<std::string>& args) {
  std::filesystem::path program = args.front();
  if (args.front().find('/') == std::string::npos) {
    auto found = detail::find_program_in_path(args.front());
    if (!found) {
      return std::nullopt;
    }
    program = *found;
  }
  std::vector<char*> argv;
  // posix_spawn wants mutable strings, so argv points into this copy. The copy must not be resized
  // and must live until the spawn call has returned.
  std::vector<std::string> copy = args;
  for (auto& a : copy) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) {
    return std::nullopt;
  }
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  // Its own process group: a terminal's Ctrl+C meant for us does not reach it.
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return std::nullopt;
  }
  return pid;
}

}  // namespace

std::vector<std::vector<std::string>> browser_commands(std::string_view browser_variable,
                                                       std::string_view url) {
  std::vector<std::vector<std::string>> out;
  std::size_t start = 0;
  // Entries are separated by colons. The last one ends at the string's size, so start becomes size
  // + 1 and the loop stops. Empty entries, as in "a::b", yield no words and are skipped.
  while (start <= browser_variable.size() && !browser_variable.empty()) {
    const std::size_t end = std::min(browser_variable.find(':', start), browser_variable.size());
    auto words = split_words(browser_variable.substr(start, end - start));
    if (!words.empty()) {
      bool placed = false;
      for (auto& w : words) {
        // Only a word that is exactly %s is replaced; "firefox --new-window" has none and gets the
        // address appended. The replacement happens after splitting, so the address stays one
        // argument.
        if (w == "%s") {
          w = std::string(url);
          placed = true;
        }
      }
      if (!placed) {
        words.emplace_back(url);
      }
      out.push_back(std::move(words));
    }
    start = end + 1;
  }
  out.push_back({"xdg-open", std::string(url)});
  return out;
}

expected<void, OpenUrlError> open_url_in_browser(std::string_view url) {
  if (!is_openable_url(url)) {
    return make_unexpected(OpenUrlError{"not a web address"});
  }
  const char* browser = std::getenv("BROWSER");
  for (const auto& args : browser_commands(browser ? browser : "", url)) {
    const auto pid = spawn_detached(args);
    // A candidate that is not found in PATH or fails to spawn just passes the turn to the next
    // one.
    if (!pid) {
      continue;
    }
    const pid_t child = *pid;
    // The browser may run for long (a browser started directly): the
    // waiting thread reaps it whenever it ends.
    std::thread([child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }
  return make_unexpected(OpenUrlError{"no browser could be started"});
}

}  // namespace ostrel::platform
