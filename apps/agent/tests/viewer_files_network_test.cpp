// `files-network`: its words, the rights they give and the budget read from
// the environment, all checked before any session starts.
#include <gtest/gtest.h>

#include <map>

#include "errors/error_forms.hpp"
#include "viewer/files_network.hpp"

namespace ostrel::agent {
namespace {

// Gives "ok" on success, so a comparison with an expected message also fails when the arguments
// are unexpectedly accepted.
std::string failure(const std::vector<std::string>& args) {
  auto r = run_files_network_test(args, false);
  return r ? std::string("ok") : r.error().display();
}

// Builds the nine words in the order the command reads them by position: access is the seventh and
// transport the last. A test changes one of them or appends a tenth.
std::vector<std::string> words(std::string name, std::string access, std::string transport) {
  return {std::move(name),      "https://s",  "/nonexistent/id", "s-1",
          "/nonexistent/trust", "/srv/share", std::move(access), "/nonexistent/profile.json",
          std::move(transport)};
}

TEST(FilesNetworkArguments, WordsAndRights) {
  EXPECT_EQ(failure({"files-network", "a", "b"}), std::string(kFilesNetworkUsage));
  // Nine words plus one make ten: this gets the general message, while the three words above get
  // the usage text.
  auto ten = words("files-network", "read", "direct");
  ten.push_back("extra");
  EXPECT_EQ(failure(ten), "invalid file sharing arguments");
  EXPECT_EQ(failure(words("stream-files-network", "read", "direct")),
            "invalid file sharing arguments")
      << "the stream form needs its helper";
  // Also ten words, but the tenth is a known flag, so the count passes and the run fails on the
  // rights instead: control does not go with read access.
  auto read_control = words("files-network", "read", "direct");
  read_control.push_back("--control");
  EXPECT_EQ(failure(read_control), "file access must be read or read-write");
  EXPECT_EQ(failure(words("files-network", "write", "direct")),
            "file access must be read or read-write");

  EXPECT_EQ(*files_rights("read-write", false), "view_screen,read_files,write_files");
  EXPECT_EQ(*files_rights("read-write", true), "view_screen,control_input,read_files,write_files");
  EXPECT_EQ(*files_rights("read", false), "view_screen,read_files");
  // The access word is matched by case.
  EXPECT_FALSE(files_rights("READ", false));
  // Without a picture (plain files-network) the session is files-only.
  EXPECT_EQ(*files_rights("read-write", false, false), "read_files,write_files");
  // Control does not bring view_screen with it: without a picture that right stays out.
  EXPECT_EQ(*files_rights("read-write", true, false), "control_input,read_files,write_files");
  EXPECT_EQ(*files_rights("read", false, false), "read_files");
  EXPECT_FALSE(files_rights("read", true, false));
}

TEST(FilesNetworkArguments, TheBudgetFromTheEnvironment) {
  // The inner lambda holds its own copy of the map. An absent name gives nullopt, which selects
  // the default; a name set to "" is a value and fails to parse below.
  const auto budget = [](std::map<std::string, std::string> vars) {
    return files_budget_from_environment([vars](const char* name) -> std::optional<std::string> {
      const auto it = vars.find(name);
      if (it == vars.end()) {
        return std::nullopt;
      }
      return it->second;
    });
  };
  auto defaults = budget({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->idle_seconds, 20u);
  EXPECT_EQ(defaults->max_file_bytes, 16'777'216u);
  EXPECT_EQ(defaults->session_bytes, 67'108'864u);
  EXPECT_EQ(defaults->max_operations, 256u);

  // One leading plus is accepted, and 4294967295 is the largest 32-bit unsigned value; one more is
  // the first failing case below.
  auto set = budget({{"OSTREL_FILES_MAX_BYTES", "+1024"},
                     {"OSTREL_FILES_SESSION_BYTES", "4096"},
                     {"OSTREL_FILES_MAX_OPERATIONS", "4294967295"}});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->max_file_bytes, 1024u);
  EXPECT_EQ(set->session_bytes, 4096u);
  EXPECT_EQ(set->max_operations, 4294967295u);

  struct Case {
    const char* value;
    const char* error;
  };
  // A lone "+" has no digits left after the sign, so it gets the empty string's error.
  for (const Case& c : {Case{"4294967296", "number too large to fit in target type"},
                        Case{"", "cannot parse integer from empty string"},
                        Case{"+", "cannot parse integer from empty string"},
                        Case{"12a", "invalid digit found in string"},
                        Case{"-1", "invalid digit found in string"}}) {
    auto r = budget({{"OSTREL_FILES_MAX_OPERATIONS", c.value}});
    // Stops here on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error().display(), c.error) << c.value;
  }
  // A value that is not valid Unicode keeps the default.
  auto odd = budget({{"OSTREL_FILES_MAX_BYTES", "\xff"}});
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->max_file_bytes, 16'777'216u);
}

}  // namespace
}  // namespace ostrel::agent
