// Steps 1 and 2: the supporter types the host's code and chooses full
// control; the host's person accepts in the request window; the supporter's
// remote-screen window shows the host's screen.

#include "session_run.hpp"

namespace ostrel::agent::session {

using namespace std::chrono_literals;

namespace {

// The request card of the host's main window: each switch named is turned
// on (the session tools start switched off); the choice is the request's,
// shared with the request window.
void switch_on_in_card(SessionRun& run, const testing::GuiWindow& host_main) {
  test::DesktopSide& host = run.host();
  host.gui->activate(host_main.x11_window);
  for (const auto& label : run.rights_to_switch_on) {
    const auto on = [&] {
      return host.gui
          ->find_if(kMainTitle,
                    [&](const testing::GuiControl& c) {
                      return c.kind == "checkbox" && c.label == label && c.selected == true;
                    })
          .has_value();
    };
    for (int i = 0; i < 3 && !on(); ++i) {
      const auto sw = host.gui->wait_for(kMainTitle, "checkbox", label, 60s);
      ASSERT_TRUE(sw) << "step 2: the request card's switch \"" << label << "\"\n"
                      << host.describe();
      host.gui->click(*sw);
      testing::eventually(on, 5s, 100ms);
    }
    ASSERT_TRUE(on()) << "step 2: \"" << label << "\" switched on\n" << host.describe();
  }
  host.gui->minimize(host_main.x11_window);
}

}  // namespace

void connect(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();

  // Step 1: the host's program shows its nine-digit code; the supporter
  // types it on the connect page and chooses full control.
  const auto code = run.pair.host_code();
  ASSERT_TRUE(code) << "step 1: the host shows its connection code\n" << host.describe();
  run.log.done(1, "the host's program shows its code " + *code);
  // The host's person goes on with other work: the main window is put away,
  // so a request shows in a window of its own.
  const auto host_main = host.gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->minimize(host_main->x11_window);
  ASSERT_TRUE(supporter.gui->wait_window(kMainTitle)) << "step 1: the supporter's main window\n"
                                                      << supporter.describe();
  ASSERT_EQ(run.pair.supporter_requests(*code), "") << "step 1";
  run.log.done(1, "the supporter typed the code on the connect page and chose full control");

  // Step 2: the host's request window; the click on "Kabul Et" after its
  // first second starts the session, and the supporter's remote-screen
  // window shows the host's screen.
  const auto request = host.gui->wait_window(kRequestTitle, 90s);
  ASSERT_TRUE(request) << "step 2: the request window\n"
                       << host.describe() << "\n"
                       << supporter.describe();
  if (!run.rights_to_switch_on.empty()) {
    switch_on_in_card(run, *host_main);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
    ASSERT_TRUE(host.gui->wait_window(kRequestTitle, 30s))
        << "step 2: the request window again once the main window is put away\n"
        << host.describe();
  }
  // The answers wait out the window's first second; the click comes after.
  accept_in_request_window(run, 2);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  run.log.done(2, "the host accepted the request in its request window");
  std::string why;
  const auto remote = wait_host_picture(run, 120s, 0, &why);
  ASSERT_TRUE(remote) << "step 2: the remote-screen window shows the host's screen: " << why << "\n"
                      << supporter.describe();
  run.remote = remote;
  run.log.done(2, "the supporter's remote-screen window shows the host's screen");
}

}  // namespace ostrel::agent::session
