#pragma once

// Running test cases as an ordinary user. CI runs as root, for whom the
// kernel grants every access; cases that must meet permission refusals run
// in a forked child that has dropped to an unprivileged system user (created
// with useradd when it is missing).

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

struct UnprivilegedUser {
  uid_t uid;
  gid_t gid;
};

// The test user "ostrel-test" (created when missing; only possible as root).
// Nothing when it does not exist and cannot be created.
std::optional<UnprivilegedUser> unprivileged_test_user();

// Runs fn in a forked child after setgroups/setgid/setuid to the user, and
// returns the lines fn returned (each one a failed expectation), or one line
// describing why the child failed. fn must not use GoogleTest assertions.
// Only for a single-threaded test process.
std::vector<std::string> run_as_user(const UnprivilegedUser& user,
                                     const std::function<std::vector<std::string>()>& fn);

}  // namespace ostrel::testing
