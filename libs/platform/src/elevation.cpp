#include "ostrel/platform/elevation.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "ostrel/platform/process.hpp"

extern char** environ;

namespace ostrel::platform {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
constexpr auto kSudoProbeLimit = std::chrono::milliseconds(10'000);

// Starts the command line; the child's pid or -1.
pid_t start(const std::vector<std::string>& line) {
  std::vector<char*> argv;
  argv.reserve(line.size() + 1);
  for (const auto& word : line) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  return pid;
}

// A child left running is awaited on a thread of its own, so that it does
// not stay behind as a zombie of this process once it ends.
void reap_later(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the child is reaped by nobody, as before.
  }
}

// The exit code, kStillActive when it still runs at the limit (the child
// is left running), nothing when the wait itself failed.
std::optional<int> wait_limited(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = 5ms;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
      }
      return 128 + WTERMSIG(status);
    }
    if (r < 0 && errno != EINTR) {
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      reap_later(pid);
      return kStillActive;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, 50ms);
  }
}

std::optional<int> run_line(const std::vector<std::string>& line, std::chrono::milliseconds limit) {
  const pid_t pid = start(line);
  if (pid <= 0) {
    return std::nullopt;
  }
  return wait_limited(pid, limit);
}

}  // namespace

std::string_view elevation_route_name(ElevationRoute route) {
  switch (route) {
    case ElevationRoute::Direct:
      return "direct";
    case ElevationRoute::Pkexec:
      return "pkexec";
    case ElevationRoute::Sudo:
      return "sudo";
    case ElevationRoute::None:
      break;
  }
  return "none";
}

ElevationContext ElevationContext::current() {
  ElevationContext context;
  context.root = ::geteuid() == 0;
  const char* path = std::getenv("PATH");
  context.path = path != nullptr ? path : "/usr/bin:/bin";
  return context;
}

std::optional<fs::path> find_in_path(std::string_view name, std::string_view path) {
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find(':', at), path.size());
    const std::string_view folder = path.substr(at, end - at);
    // An empty or relative entry would search the current folder: skipped.
    if (!folder.empty() && folder.front() == '/') {
      const fs::path candidate = fs::path(folder) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    at = end + 1;
  }
  return std::nullopt;
}

ElevationRoute choose_elevation_route(const ElevationContext& context) {
  if (context.root) {
    return ElevationRoute::Direct;
  }
  if (find_in_path("pkexec", context.path)) {
    return ElevationRoute::Pkexec;
  }
  if (find_in_path("sudo", context.path)) {
    return ElevationRoute::Sudo;
  }
  return ElevationRoute::None;
}

std::vector<std::string> elevated_command_line(ElevationRoute route, const fs::path& helper,
                                               const fs::path& program,
                                               const std::vector<std::string>& args) {
  std::vector<std::string> line;
  switch (route) {
    case ElevationRoute::Direct:
      break;
    case ElevationRoute::Pkexec:
      line.push_back(helper.string());
      break;
    case ElevationRoute::Sudo:
      line.push_back(helper.string());
      line.emplace_back("-n");
      line.emplace_back("--");
      break;
    case ElevationRoute::None:
      return {};
  }
  line.push_back(program.string());
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

ElevatedRun run_elevated(const fs::path& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit, const ElevationContext& context) {
  if (!program.is_absolute()) {
    return {};
  }
  if (context.root) {
    return {ElevationRoute::Direct,
            run_line(elevated_command_line(ElevationRoute::Direct, {}, program, args), limit)};
  }
  ElevationRoute tried = ElevationRoute::None;
  if (const auto pkexec = find_in_path("pkexec", context.path)) {
    tried = ElevationRoute::Pkexec;
    auto code =
        run_line(elevated_command_line(ElevationRoute::Pkexec, *pkexec, program, args), limit);
    if (code && *code != kPkexecDismissed && *code != kPkexecNotAuthorized) {
      return {ElevationRoute::Pkexec, code};
    }
    if (code && *code == kPkexecDismissed) {
      return {ElevationRoute::Pkexec, std::nullopt};
    }
  }
  if (const auto sudo = find_in_path("sudo", context.path)) {
    // sudo's own refusal (a password would be needed) cannot be told from
    // the command's exit code 1: ask it first whether it lets us at all.
    const auto allowed = run_line({sudo->string(), "-n", "--", "/bin/true"}, kSudoProbeLimit);
    if (allowed && *allowed == 0) {
      return {ElevationRoute::Sudo,
              run_line(elevated_command_line(ElevationRoute::Sudo, *sudo, program, args), limit)};
    }
    return {ElevationRoute::Sudo, std::nullopt};
  }
  return {tried, std::nullopt};
}

}  // namespace ostrel::platform
