#pragma once

// The product benchmark's one pair of desktop programs (product_bench.cpp),
// for its cases in other files: the host's and the supporter's programs
// started, the supporter signed in with an unattended grant from the host.

#include <string>

#include "desktop_pair.hpp"

namespace ostrel::agent {

// The pair, or null with `why` when it could not be started.
test::DesktopPair* bench_pair(std::string& why);
// A session open (the supporter connects by the code when none is): the
// remote-screen window shows the host's screen.
bool bench_session(std::string& why);
// The open session ended from the host's banner (nothing when none is).
bool bench_end_session(std::string& why);

}  // namespace ostrel::agent
