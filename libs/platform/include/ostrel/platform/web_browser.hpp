#pragma once

// Opening a web address in the user's browser: the commands listed in
// $BROWSER (separated by ":", each split at spaces, "%s" standing for the
// address, else the address goes last), then `xdg-open`. The first command
// that can be started wins. Children are started with posix_spawn, without
// a shell (the address is one argument of its own, never parsed), with
// standard input and output on /dev/null, and reaped by a thread that waits
// for them.

#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

struct OpenUrlError {
  std::string text;
};

// Only http and https addresses without control characters or spaces are
// opened; others are refused before anything is started.
expected<void, OpenUrlError> open_url_in_browser(std::string_view url);

// The argument vectors that open_url_in_browser tries, in order, for the
// given $BROWSER value (empty: only xdg-open).
std::vector<std::vector<std::string>> browser_commands(std::string_view browser_variable,
                                                       std::string_view url);

}  // namespace ostrel::platform
