/*
 * Checks a table of prerequisites against the running machine and turns the gaps into one
 * printable line. Module names are gathered first and tried in a single Python run; a second pass
 * over the table then looks up programs and files directly and reads the module results from that
 * set. Missing rows are reduced to one per package, in table order, and an empty string means
 * nothing is missing.
 */
#include "prerequisites.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

namespace ostrel::agent::session {

namespace {

// The regular-file test matters because access with X_OK also succeeds on a directory that can be
// searched.
bool executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool on_path(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    return executable_file(std::string(name));
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry is skipped, so the current directory is not searched through one.
    if (!dir.empty() && executable_file(dir + "/" + std::string(name))) {
      return true;
    }
  }
  return false;
}

bool regular_file(std::string_view name) {
  struct stat st {};
  return ::stat(std::string(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The modules that /usr/bin/python3 cannot import (every one when it does
// not run). One interpreter tries them all.
std::set<std::string> unimportable(const std::vector<std::string>& modules) {
  // Starts with every module as missing and removes those the script prints, so an interpreter
  // that dies midway leaves the untried ones reported.
  std::set<std::string> missing(modules.begin(), modules.end());
  if (modules.empty() || !executable_file("/usr/bin/python3")) {
    return missing;
  }
  std::string command =
      "/usr/bin/python3 -c 'import importlib, sys\n"
      "for m in sys.argv[1:]:\n"
      "    try:\n"
      "        importlib.import_module(m)\n"
      "        print(m)\n"
      "    except Exception:\n"
      "        pass\n' ";
  for (const auto& m : modules) {
    command += " '" + m + "'";
  }
  command += " 2>/dev/null";
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      std::string name(line);
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
        name.pop_back();
      }
      // Erasing a name not in the set does nothing, so other lines a module prints while importing
      // do no harm.
      missing.erase(name);
    }
    ::pclose(p);
  }
  return missing;
}

}  // namespace

std::string missing_prerequisites(std::span<const Prerequisite> table) {
  std::vector<std::string> modules;
  for (const auto& p : table) {
    if (p.kind == Kind::python_module) {
      modules.emplace_back(p.name);
    }
  }
  const auto no_module = unimportable(modules);
  std::vector<const Prerequisite*> missing;
  std::set<std::string_view> named;
  for (const auto& p : table) {
    bool there = false;
    switch (p.kind) {
      case Kind::program:
        there = on_path(p.name);
        break;
      case Kind::python_module:
        there = !no_module.contains(std::string(p.name));
        break;
      case Kind::file:
        there = regular_file(p.name);
        break;
    }
    // The insert runs only for an absent entry, so a package with several missing rows is listed
    // once, with the first such row's list and use.
    if (!there && named.insert(p.package).second) {
      missing.push_back(&p);
    }
  }
  if (missing.empty()) {
    return {};
  }
  std::string line = "the session's prerequisites not found:";
  std::string install;
  for (const auto* p : missing) {
    line += std::string(p == missing.front() ? " " : "; ") + std::string(p->package) + " (tools/" +
            std::string(p->list) + ", for " + std::string(p->used_by) + ")";
    install += " " + std::string(p->package);
  }
  // With only xclip absent the line ends "apt-get install xclip".
  return line + " -- install them: apt-get install" + install;
}

}  // namespace ostrel::agent::session
