// The product session's terminal step with the host's program run as an
// ordinary user, as on a person's computer. The whole session
// (product_end_to_end_test.cpp) runs both programs as the test's user, root
// in CI, where the terminal rightly refuses a shell; here the pair runs the
// host's program and its session bus as the user "ostrel-host" with folders,
// keys and a CA copy of its own. The supporter connects by the host's code
// (steps 1 and 2) and types `id -un; id -u` and more in its terminal tab: the
// user's name and uid come back on the supporter's screen, and the file the
// command writes in the host's HOME is the user's.
#include <gtest/gtest.h>
#include <unistd.h>

#include "product_session/session_run.hpp"

namespace ostrel::agent {
namespace {

using namespace session;

TEST(ProductSessionAsUser, TheTerminalRunsACommandAsTheHostsOrdinaryUser) {
  test::DesktopPair pair;
  SessionRun run(pair);
  const StepGroup tools = tools_steps();
  run.steps = {1, 2, 7};
  run.rights_to_switch_on = tools.rights;
  test::DesktopPair::Options options;
  options.host_as_user = true;
  const std::string why = pair.start(options);
  if (why == "no Xvfb or openbox" || why == "no dbus-daemon") {
    GTEST_SKIP() << why;
  }
  ASSERT_EQ(why, "");
  ASSERT_TRUE(pair.paint_host_pattern());
  const bool as_root = ::geteuid() == 0;
  ASSERT_EQ(pair.host().user.has_value(), as_root)
      << "the host's program runs as " << (pair.host().user ? test::kHostUser : "the test's user");
  ASSERT_FALSE(pair.supporter().user.has_value());

  connect(run);
  if (HasFatalFailure()) {
    return;
  }
  tools.run(run, 7);
  EXPECT_TRUE(run.log.skips().empty()) << run.log.skips().front();
}

}  // namespace
}  // namespace ostrel::agent
