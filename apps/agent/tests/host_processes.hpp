#pragma once

// The processes of the system as /proc shows them, for the tests of the
// service and its `--system-host` children.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/testing/files.hpp"

namespace ostrel::agent::test {

// A process of the system as /proc shows it.
struct ProcessView {
  pid_t pid = 0;
  pid_t parent = 0;
  uid_t uid = 0;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

inline std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

inline std::optional<ProcessView> view_process(pid_t pid) {
  const std::filesystem::path dir = std::filesystem::path("/proc") / std::to_string(pid);
  std::ifstream status(dir / "status");
  if (!status) {
    return std::nullopt;
  }
  ProcessView v;
  v.pid = pid;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("PPid:")) {
      v.parent = static_cast<pid_t>(std::stol(line.substr(5)));
    } else if (line.starts_with("Uid:")) {
      v.uid = static_cast<uid_t>(std::stoul(line.substr(4)));
    }
  }
  v.args = nul_separated(testing::read_file_text(dir / "cmdline"));
  for (const auto& e : nul_separated(testing::read_file_text(dir / "environ"))) {
    const auto eq = e.find('=');
    if (eq != std::string::npos) {
      v.env[e.substr(0, eq)] = e.substr(eq + 1);
    }
  }
  return v;
}

// The parent and the state letter from /proc/<pid>/stat (the name may hold
// spaces and parentheses: the fields follow its last ')').
inline std::optional<std::pair<pid_t, char>> parent_and_state(const std::string& pid) {
  const std::string stat = testing::read_file_text(std::filesystem::path("/proc") / pid / "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) {
    return std::nullopt;
  }
  std::istringstream fields(stat.substr(close + 2));
  char state = 0;
  long parent = 0;
  if (!(fields >> state >> parent)) {
    return std::nullopt;
  }
  return std::pair{static_cast<pid_t>(parent), state};
}

// The `--system-host` children of the service, also those that have
// already ended and wait to be reaped (their command line is gone then).
inline std::vector<ProcessView> host_children(pid_t service) {
  std::vector<ProcessView> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const auto ps = parent_and_state(name);
    if (!ps || ps->first != service) {
      continue;
    }
    if (ps->second == 'Z') {
      ProcessView ended;
      ended.pid = static_cast<pid_t>(std::stol(name));
      ended.parent = service;
      out.push_back(std::move(ended));
      continue;
    }
    auto v = view_process(static_cast<pid_t>(std::stol(name)));
    if (v && v->parent == service && v->args.size() == 2 && v->args[1] == "--system-host") {
      out.push_back(std::move(*v));
    }
  }
  return out;
}

// Only those that still run (their command line and environment read).
inline std::vector<ProcessView> running_host_children(pid_t service) {
  auto hosts = host_children(service);
  std::erase_if(hosts, [](const ProcessView& h) { return h.args.empty() || h.env.empty(); });
  return hosts;
}

}  // namespace ostrel::agent::test
