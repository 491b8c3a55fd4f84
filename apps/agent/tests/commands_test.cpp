/*
 * Checks that each entry of the command table has its own name and a function to run, and that an
 * unknown command makes run_command_line return 2.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ostrel::agent {
namespace {

TEST(CommandTable, NamesAreUnique) {
  std::set<std::string_view> seen;
  for (const auto& c : command_table()) {
    EXPECT_TRUE(seen.insert(c.name).second) << c.name;
    EXPECT_NE(c.run, nullptr) << c.name;
  }
  EXPECT_TRUE(seen.count("--version"));
}

TEST(CommandTable, UnknownCommandFails) {
  char prog[] = "ostrel";
  char arg[] = "--no-such-command";
  char* argv[] = {prog, arg, nullptr};
  EXPECT_EQ(run_command_line(2, argv), 2);
}

}  // namespace
}  // namespace ostrel::agent
