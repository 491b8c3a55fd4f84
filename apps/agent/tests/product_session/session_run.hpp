#pragma once

// The product session as two people use it, split into its steps. The test
// (product_end_to_end_test.cpp) starts a DesktopPair, connects the two
// programs (steps 1 and 2) and then runs the groups of steps in their
// order; each group lives in a file of its own beside this one and is
// reached through a StepGroup:
//
//   StepGroup tools_steps() {
//     return {{7, 8}, &run_tools_step, {"Terminal"}, nullptr};
//   }
//
// A group may name request switches the host's person turns on before
// accepting (the session tools start switched off), and may prepare each
// program's environment before it starts (a sound server, a printer, a
// system bus): what it starts it keeps in SessionRun::held.
//
// OSTREL_SESSION_STEPS chooses the steps: unset or "all" is every step,
// "short" is what tools/run shows (1-6 and 13), else a list ("7,8,13").
// Steps 1 and 2 always run.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../desktop_pair.hpp"
#include "window_steps.hpp"

namespace ostrel::agent::session {

using test::kMainTitle;

// Texts of the two programs the steps share.
inline const std::string kRequestTitle = "Gelen Bağlantı İsteği · ostrel";
inline const std::string kAccept = "Kabul Et";
inline const std::string kEndSession = "Oturumu bitir";
// The remote-screen window's actions menu.
inline const std::string kActions = "İşlemler";

// The host's screen as the fixture paints it, less the top-left quadrant
// (the host's own windows stand there).
inline const testing::Rgb kTopRight{0x20, 0xC0, 0x40};
inline const testing::Rgb kBottomLeft{0x20, 0x40, 0xE0};
inline const testing::Rgb kBottomRight{0xF0, 0xD0, 0x20};

std::string environment(const char* name);
bool is_remote_screen_title(const std::string& title);

// Each step as it ends: its time since the start, and with a folder
// (OSTREL_SESSION_SHOTS) both screens as PNG files.
class StepLog {
 public:
  explicit StepLog(test::DesktopPair& pair);
  void done(int step, const std::string& what);
  void skipped(int step, const std::string& why);
  const std::vector<std::string>& skips() const { return skips_; }

 private:
  test::DesktopPair& pair_;
  std::string folder_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::vector<std::string> skips_;
  int shots_ = 0;
};

// What the steps share while the session runs.
struct SessionRun {
  explicit SessionRun(test::DesktopPair& p) : pair(p), log(p) {}
  test::DesktopPair& pair;
  StepLog log;
  std::set<int> steps;  // the steps chosen for this run
  // Request switches (their labels) the host's person turns on in the
  // request card before accepting.
  std::vector<std::string> rights_to_switch_on;
  // Known after step 2: the supporter's remote-screen window.
  std::optional<testing::GuiWindow> remote;
  // Known after step 3: an X client on the host's display that records the
  // input reaching it, and where it shows in the remote-screen window.
  std::shared_ptr<test::InputProbe> probe;
  int probe_x = 0;
  int probe_y = 0;
  // From step 12 on: the host's program is bound to the supporter's
  // account (until host_leaves_account).
  bool host_enrolled = false;
  // What the groups started for the run (servers, folders); kept to its end.
  std::vector<std::shared_ptr<void>> held;

  test::DesktopSide& host() { return pair.host(); }
  test::DesktopSide& supporter() { return pair.supporter(); }
  bool chosen(int step) const { return steps.contains(step); }
};

// The host's screen in a window of the supporter: the three quadrants
// that show, each a fair part of the window, in their places.
::testing::AssertionResult shows_host_screen(SessionRun& run, unsigned long window);

// The host's person answers "Kabul Et" in the request window: after the
// window's first second, and again where it asks for a second click.
void accept_in_request_window(SessionRun& run, int step);

// A remote-screen window of the supporter (other than other_than) that shows
// the host's screen, within limit; why says what the last look found.
std::optional<testing::GuiWindow> wait_host_picture(SessionRun& run, std::chrono::seconds limit,
                                                    unsigned long other_than = 0,
                                                    std::string* why = nullptr);

// The remote-screen window's actions menu open, with one of the entries
// named; which one it shows.
std::optional<testing::GuiControl> menu_entry(SessionRun& run,
                                              const std::vector<std::string>& labels);
// Turns an entry of the actions menu from one of `from` to one of `to`
// (the menu opened when it is closed, the entry clicked until it shows the
// new state).
bool menu_switch(SessionRun& run, const std::vector<std::string>& from,
                 const std::vector<std::string>& to);
// Waits until the actions menu shows the entry `label` (`all`: the entries
// it may show instead).
bool menu_shows(SessionRun& run, const std::string& label, const std::vector<std::string>& all,
                std::chrono::milliseconds limit);
// Closes the actions menu when it shows one of the entries.
void close_menu(SessionRun& run, const std::vector<std::string>& entries);

struct StepGroup {
  std::vector<int> steps;
  // Runs one step of the group (called for each chosen step, in order).
  std::function<void(SessionRun&, int step)> run;
  std::vector<std::string> rights;
  // Before each program starts (and starts again): environment entries
  // ("NAME=value") to add or replace.
  std::function<void(SessionRun&, test::DesktopSide&, std::vector<std::string>& env)> prepare;
};

// Steps 1 and 2: the supporter connects by the host's code, the host's
// person accepts in the request window, the supporter's remote-screen
// window shows the host's screen. Sets run.remote.
void connect(SessionRun& run);

// The host's program bound as a guest again, as before step 12 bound it to
// the supporter's account: started again, it shows a code (what steps 14
// and 15 connect by). Nothing when it is not bound to the account.
void host_leaves_account(SessionRun& run);

// The groups, in the order the session runs them (each in its own file).
StepGroup input_steps();       // 3 input, 4 clipboard
StepGroup files_chat_steps();  // 5 files, 6 chat
StepGroup tools_steps();       // 7 terminal, 8 port forward
StepGroup sound_steps();       // 9 sound, 10 recording
StepGroup print_steps();       // 11 print
StepGroup restart_steps();     // 12 restart and back
StepGroup end_steps();         // 13 rights paused, the session ended
StepGroup unattended_steps();  // 14 unattended access, 15 a changed device key

}  // namespace ostrel::agent::session
