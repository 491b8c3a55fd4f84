// Step 13: the host's rights in its banner; the host ends the session and
// both windows close.
#include "session_run.hpp"

namespace ostrel::agent::session {

using namespace std::chrono_literals;

namespace {

void end_session(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  run.log.skipped(13, "pausing control in the host's banner is not checked yet");
  // The main window back from the taskbar, its banner's button.
  const auto host_main = host.gui->window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->activate(host_main->x11_window);
  ASSERT_TRUE(host.gui->click(kMainTitle, "button", kEndSession, 30s))
      << "step 13: \"Oturumu bitir\"\n"
      << host.describe();
  if (run.remote) {
    EXPECT_TRUE(supporter.gui->wait_window_gone(run.remote->title, 60s))
        << "step 13: the supporter's remote-screen window closes\n"
        << supporter.describe();
  }
  EXPECT_TRUE(testing::eventually(
      [&] { return !host.gui->find(kMainTitle, "button", kEndSession); }, 60s, 100ms))
      << "step 13: the host's session banner closes\n"
      << host.describe();
  run.remote.reset();
  run.log.done(13, "the host ended the session; the remote-screen window and the banner closed");
}

}  // namespace

StepGroup end_steps() {
  StepGroup g;
  g.steps = {13};
  g.run = [](SessionRun& run, int) { end_session(run); };
  return g;
}

}  // namespace ostrel::agent::session
