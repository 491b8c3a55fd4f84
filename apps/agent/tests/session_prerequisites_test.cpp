// The session's prerequisites table (product_session/prerequisites.hpp):
// every package it names is in the list it names, and that list is one
// tools/run installs; the check names each missing package with its list,
// in one line, and takes a masked program or an empty module folder for
// missing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "ostrel/testing/scoped_variable.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "product_session/prerequisites.hpp"

namespace ostrel::agent::session {
namespace {

std::set<std::string> packages_of(const std::string& list) {
  std::ifstream in(testing::source_dir() / "tools" / list);
  std::set<std::string> packages;
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream words(line);
    std::string first;
    if (words >> first && first[0] != '#') {
      packages.insert(first);
    }
  }
  return packages;
}

TEST(SessionPrerequisites, EveryPackageIsInAListThatToolsRunInstalls) {
  const std::set<std::string> run_lists = {"packages.txt", "packages-run.txt"};
  ASSERT_FALSE(packages_of("packages.txt").empty());
  ASSERT_FALSE(packages_of("packages-run.txt").empty());
  for (const auto& p : kSessionPrerequisites) {
    SCOPED_TRACE(std::string(p.name));
    EXPECT_TRUE(run_lists.contains(std::string(p.list))) << p.list;
    EXPECT_TRUE(packages_of(std::string(p.list)).contains(std::string(p.package)))
        << p.package << " is not in tools/" << p.list;
  }
}

TEST(SessionPrerequisites, TheCheckNamesEveryMissingPackageWithItsList) {
  testing::TempDir dir;
  // A program masked as on a bare machine (a file that does not run), and
  // an empty module folder where the package's files would be.
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "ostrel-masked-tool") << "";
  ::chmod((bin / "ostrel-masked-tool").c_str(), 0644);
  std::filesystem::create_directories(dir.path() / "py" / "ostrel_empty_module");
  testing::ScopedVariable path("PATH", bin.string() + ":/usr/bin:/bin");
  testing::ScopedVariable python_path("PYTHONPATH", (dir.path() / "py").string());

  const Prerequisite table[] = {
      {Kind::program, "sh", "dash", "packages.txt", "a shell"},
      {Kind::program, "ostrel-masked-tool", "masked-tool", "packages-run.txt", "step 4"},
      {Kind::program, "/usr/bin/ostrel-no-such-program", "no-such-program", "packages-run.txt",
       "step 5"},
      {Kind::python_module, "json.decoder", "python3", "packages.txt", "the scripts"},
      {Kind::python_module, "ostrel_empty_module.sub", "empty-module", "packages-run.txt",
       "step 6"},
      {Kind::python_module, "ostrel_no_such_module", "no-such-module", "packages-run.txt",
       "step 6"},
      {Kind::file, "/etc/passwd", "base-files", "packages.txt", "the accounts"},
      {Kind::file, "/usr/share/ostrel-no-such-file", "no-such-file", "packages.txt", "fonts"},
      // A second row of a package already named is not named again.
      {Kind::file, "/usr/share/ostrel-no-such-file-2", "no-such-file", "packages.txt", "fonts"},
  };
  const std::string line = missing_prerequisites(table);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  for (const auto* named :
       {"masked-tool (tools/packages-run.txt", "no-such-program (tools/packages-run.txt",
        "empty-module (tools/packages-run.txt", "no-such-module (tools/packages-run.txt",
        "no-such-file (tools/packages.txt"}) {
    EXPECT_NE(line.find(named), std::string::npos) << named << " in: " << line;
  }
  for (const auto* there : {"dash", "python3 (", "base-files"}) {
    EXPECT_EQ(line.find(there), std::string::npos) << there << " in: " << line;
  }
  EXPECT_EQ(line.find("no-such-file (tools/packages.txt"),
            line.rfind("no-such-file (tools/packages.txt"));
  EXPECT_NE(line.find("apt-get install masked-tool no-such-program empty-module no-such-module "
                      "no-such-file"),
            std::string::npos)
      << line;

  EXPECT_EQ(missing_prerequisites(std::span(table, 1)), "");
}

}  // namespace
}  // namespace ostrel::agent::session
