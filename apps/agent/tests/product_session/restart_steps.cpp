// Step 12: the supporter asks for a restart from the remote-screen window's
// actions menu, the host's person confirms in the restart prompt, the
// privileged host schedules the reboot at logind's mock (never a real one),
// and the machine comes back: the host's program is stopped and started
// again on the same folders, with the restart state it saved.

#include "restart_env.hpp"
#include "session_run.hpp"

namespace ostrel::agent::session {

using namespace std::chrono_literals;

namespace {

const std::string kActions = "İşlemler";
const std::string kRestartMenu = "Yeniden Başlat";
const std::string kRestartNormal = "Normal modda yeniden başlat";
// The host's answer in its restart prompt.
const std::string kConfirmRestart = "Yeniden Başlat";

struct RestartState {
  std::shared_ptr<HostMachine> machine;
  std::string why;
  bool tried = false;
};

bool is_restart_prompt_title(const std::string& title) {
  return title == "Yeniden Başlatma İsteği · ostrel";
}

// The one-time start entry the program leaves for the next sign-in.
std::filesystem::path restart_entry(test::DesktopSide& host) {
  return host.dir / "config" / "autostart" / "ostrelRestart.desktop";
}

void ask_restart(SessionRun& run, RestartState& state) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const std::string title = run.remote->title;
  auto describe = [&] {
    return supporter.describe() + "\n" + host.describe() + "\n" + state.machine->describe();
  };
  // The supporter: the actions menu, its restart entry, the dialog's normal
  // restart. The menu may close again under a click while the bar settles.
  std::optional<testing::GuiWindow> prompt;
  for (int i = 0; i < 4 && !prompt; ++i) {
    supporter.gui->activate(run.remote->x11_window);
    if (!supporter.gui->find(title, "", kRestartNormal)) {
      if (!supporter.gui->find(title, "", kRestartMenu)) {
        const auto actions = supporter.gui->wait_for(title, "", kActions, 30s);
        ASSERT_TRUE(actions) << "step 12: the remote-screen window's \"İşlemler\"\n" << describe();
        supporter.gui->click(*actions);
      }
      const auto entry = supporter.gui->wait_for(title, "", kRestartMenu, 10s);
      if (!entry) {
        continue;
      }
      supporter.gui->click(*entry);
    }
    if (const auto normal = supporter.gui->wait_for(title, "", kRestartNormal, 10s)) {
      supporter.gui->click(*normal);
    }
    prompt = host.gui->wait_window_if(is_restart_prompt_title, 20s);
  }
  ASSERT_TRUE(prompt) << "step 12: the host's restart prompt\n" << describe();
  run.log.done(12, "the supporter asked for a restart in normal mode from the actions menu");

  // The host's person: the prompt's answers wait out its first second.
  bool answered = false;
  for (int i = 0; i < 3 && !answered; ++i) {
    if (const auto yes = host.gui->wait_enabled(prompt->title, "button", kConfirmRestart, 20s)) {
      host.gui->click(*yes);
    }
    answered = host.gui->wait_window_gone(prompt->title, 10s);
  }
  ASSERT_TRUE(answered) << "step 12: the restart prompt closes once confirmed\n" << describe();

  // The privileged host restarts through logind: the mock records it.
  std::vector<testing::LogindMock::Call> calls;
  testing::eventually(
      [&] {
        calls = state.machine->logind().calls_of("ScheduleShutdown");
        return !calls.empty();
      },
      60s, 200ms);
  ASSERT_FALSE(calls.empty()) << "step 12: the reboot scheduled at logind\n" << describe();
  ASSERT_FALSE(calls.front().args.empty());
  EXPECT_EQ(calls.front().args.front(), "\"reboot\"") << describe();
  EXPECT_TRUE(state.machine->logind().calls_of("Reboot").empty());
  // Autostart is off: the program leaves a one-time start entry.
  EXPECT_TRUE(
      testing::eventually([&] { return std::filesystem::exists(restart_entry(host)); }, 30s, 100ms))
      << "step 12: the one-time start entry " << restart_entry(host) << "\n"
      << describe();
  run.log.done(12, "the host's person confirmed; the reboot was scheduled at logind's mock");
}

// The supporter, a guest reached by the host's code, connects again with
// the new code the host's program shows once it is back; the host's person
// accepts; the new remote-screen window shows the host's screen.
void connect_again(SessionRun& run, const std::string& code, unsigned long old_window) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const auto host_main = host.gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->minimize(host_main->x11_window);
  const auto main = supporter.gui->wait_window(kMainTitle);
  ASSERT_TRUE(main);
  supporter.gui->activate(main->x11_window);
  // The steps before may have left another page of the rail open.
  ASSERT_TRUE(open_tab(supporter, "Bağlan")) << "step 12: the connect page\n"
                                             << supporter.describe();
  const auto shown = [&] {
    return supporter.gui
        ->find_if(kMainTitle,
                  [&](const testing::GuiControl& c) {
                    std::string digits;
                    for (char ch : c.text.value_or("")) {
                      if (ch != ' ') {
                        digits += ch;
                      }
                    }
                    return c.kind == "text_edit" && c.label == "000 000 000" && digits == code;
                  })
        .has_value();
  };
  // The field still holds the earlier code: all of it is replaced.
  for (int i = 0; i < 3 && !shown(); ++i) {
    ASSERT_TRUE(supporter.gui->click(kMainTitle, "text_edit", "000 000 000"))
        << "step 12: the code field\n"
        << supporter.describe();
    supporter.gui->key("a", {"ctrl"});
    supporter.gui->key("BackSpace");
    supporter.gui->type_text(code);
    testing::eventually(shown, 5s, 100ms);
  }
  ASSERT_TRUE(shown()) << "step 12: the new code typed\n" << supporter.describe();
  const auto connect = supporter.gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
    return c.kind == "button" && c.label == "Bağlan" && !c.selected && c.enabled &&
           c.rect.size() == 4 && c.rect[1] < 260;
  });
  ASSERT_TRUE(connect) << "step 12: the connect button\n" << supporter.describe();
  supporter.gui->click(*connect);
  const auto request = host.gui->wait_window(kRequestTitle, 90s);
  ASSERT_TRUE(request) << "step 12: the request window again\n"
                       << host.describe() << "\n"
                       << supporter.describe();
  accept_in_request_window(run, 12);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  std::string why;
  const auto remote = wait_host_picture(run, 120s, old_window, &why);
  ASSERT_TRUE(remote) << "step 12: a new remote-screen window shows the host's screen: " << why
                      << "\n"
                      << supporter.describe();
  run.remote = remote;
}

void come_back(SessionRun& run, RestartState& state) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const testing::GuiWindow old_remote = *run.remote;
  // The machine goes down: the program ends with the session.
  host.program->stop(10s);
  // A guest supporter reached by code cannot wait for the same session: its
  // session ends and the window closes (a new code is needed).
  EXPECT_TRUE(supporter.gui->wait_window_gone(old_remote.title, 120s))
      << "step 12: the supporter's session ends with the host's program\n"
      << supporter.describe();

  // The machine comes back: the program starts again on the same folders.
  run.pair.start_program(host);
  const auto code = run.pair.host_code();
  ASSERT_TRUE(code) << "step 12: the host's program is back with its code\n"
                    << host.describe() << "\n"
                    << state.machine->describe();
  // The program takes its one-time start entry when it starts.
  EXPECT_TRUE(testing::eventually([&] { return !std::filesystem::exists(restart_entry(host)); },
                                  30s, 100ms))
      << "step 12: the one-time start entry removed\n"
      << host.describe();
  run.log.done(12, "the host's program is back after the restart and shows its code " + *code);
  connect_again(run, *code, old_remote.x11_window);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  run.log.done(12, "the supporter connected again with the new code; the host's screen shows");
  run.log.skipped(12,
                  "the remote-screen window waiting in its restart overlay and reconnecting by "
                  "itself: the product does that for a signed-in supporter with the host in its "
                  "device book; the session's supporter is a guest reached by code, whom the "
                  "product asks for the new code");
}

void restart_and_back(SessionRun& run, RestartState& state) {
  if (!state.machine) {
    run.log.skipped(12, "the host's computer for a restart: " + state.why);
    return;
  }
  if (!run.remote) {
    run.log.skipped(12, "no remote-screen window");
    return;
  }
  // The privileged host comes up only now, so that the steps before run
  // as they would without it; the session approved before holds no restart
  // right: the host's person ends it and the supporter connects again.
  state.machine->serve();
  ASSERT_TRUE(testing::eventually([&] { return state.machine->host_serving(); }, 60s, 200ms))
      << "step 12: the privileged host serving\n"
      << state.machine->describe();
  test::DesktopSide& host = run.host();
  const auto host_main = host.gui->window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->activate(host_main->x11_window);
  ASSERT_TRUE(host.gui->click(kMainTitle, "button", kEndSession, 30s))
      << "step 12: \"Oturumu bitir\"\n"
      << host.describe();
  ASSERT_TRUE(run.supporter().gui->wait_window_gone(run.remote->title, 60s))
      << "step 12: the earlier session ends\n"
      << run.supporter().describe();
  const auto code = run.pair.host_code();
  ASSERT_TRUE(code) << host.describe();
  connect_again(run, *code, run.remote->x11_window);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  run.log.done(12, "with the privileged host up the supporter connected again");
  ask_restart(run, state);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  come_back(run, state);
}

}  // namespace

StepGroup restart_steps() {
  auto state = std::make_shared<RestartState>();
  StepGroup g;
  g.steps = {12};
  g.run = [state](SessionRun& run, int) { restart_and_back(run, *state); };
  g.prepare = [state](SessionRun& run, test::DesktopSide& side, std::vector<std::string>& env) {
    if (&side != &run.host() || !run.chosen(12)) {
      return;
    }
    if (!state->tried) {
      state->tried = true;
      state->machine = HostMachine::start(side, state->why);
    }
    if (state->machine) {
      const auto entries = state->machine->program_env();
      env.insert(env.end(), entries.begin(), entries.end());
    }
  };
  return g;
}

}  // namespace ostrel::agent::session
