// Step 12: the supporter asks for a restart from the remote-screen window's
// actions menu, the host's person confirms in the restart prompt, the
// privileged host schedules the reboot at logind's mock (never a real one),
// and the machine comes back: the host's program is stopped and started
// again on the same folders, with the restart state it saved. The
// supporter's window waits in its restart overlay and connects again by
// itself: the program does that for a host among the account's devices, so
// the supporter signs in first and the host's computer joins the account
// through an invitation code typed on its "Davet" page.

#include <cmath>
#include <thread>

#include "restart_env.hpp"
#include "session_run.hpp"
#include "unattended_grant.hpp"

namespace ostrel::agent::session {

using namespace std::chrono_literals;

namespace {

const std::string kRestartMenu = "Yeniden Başlat";
const std::string kRestartNormal = "Normal modda yeniden başlat";
// The host's answer in its restart prompt.
const std::string kConfirmRestart = "Yeniden Başlat";
// The restart prompt's offer of one reconnection without asking.
const std::string kReentry =
    "Açıldıktan sonra bu destekçi 10 dakika içinde bir kez onaysız yeniden bağlanabilsin";
// The host's computer among the account's devices ("Cihazlarım").
const std::string kDeviceName = "Ofis bilgisayari";
const std::string kMyDevices = "Cihazlarım";
const std::string kInviteField = "enr_ ile başlayan davet kodunu yapıştırın";
// The restart overlay of a supporter the host lets back in without asking.
const std::string kWaitingText =
    "Yeniden başlatılıyor… bağlantı bekleniyor. Bilgisayar açılıp ostrel başlayınca otomatik "
    "olarak yeniden bağlanılacak.";

struct RestartState {
  std::shared_ptr<HostMachine> machine;
  std::string why;
  bool tried = false;
  // The host's computer among the account's devices.
  std::string device_id;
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

  // The host's person lets this supporter back in once without asking
  // (the prompt offers it to a signed-in supporter without a grant).
  const auto reentry_is = [&](bool on) {
    return host.gui
        ->find_if(prompt->title,
                  [&](const testing::GuiControl& c) {
                    return c.kind == "checkbox" && c.label == kReentry && c.selected == on;
                  })
        .has_value();
  };
  for (int i = 0; i < 4 && !reentry_is(true); ++i) {
    if (const auto box = host.gui->wait_for(prompt->title, "checkbox", kReentry, 10s)) {
      host.gui->click(*box);
    }
    testing::eventually([&] { return reentry_is(true); }, 3s, 100ms);
  }
  ASSERT_TRUE(reentry_is(true)) << "step 12: \"" << kReentry << "\" in the restart prompt\n"
                                << describe();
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
  run.log.done(12,
               "the host's person let the supporter back in once and confirmed; the reboot was "
               "scheduled at logind's mock");
}

std::string both(SessionRun& run) {
  return run.supporter().describe() + "\n" + run.host().describe();
}

// The supporter signs in; the service makes an invitation of the account,
// and the host's person types its code on the host's "Davet" page and saves
// it: the host's computer is among the account's devices from then on.
void join_account(SessionRun& run, RestartState& state) {
  test::DesktopSide& host = run.host();
  const std::string signed_in = sign_in_supporter(run.pair);
  ASSERT_EQ(signed_in, "") << "step 12: the supporter signs in";
  const auto made = run.pair.service().seed(nlohmann::json{
      {"invitations", {{{"organization_id", kGrantUserId}, {"name", kDeviceName}}}}});
  ASSERT_TRUE(made.contains("invitations") && made["invitations"].size() == 1) << made.dump();
  const std::string token = made["invitations"][0].value("token", "");
  ASSERT_FALSE(token.empty()) << made.dump();

  const auto host_main = host.gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->activate(host_main->x11_window);
  ASSERT_TRUE(open_tab(host, "Davet")) << "step 12: the host's \"Davet\" page\n" << host.describe();
  const auto is_field = [](const testing::GuiControl& c) {
    return c.kind == "text_edit" && c.label == kInviteField;
  };
  const auto field = in_view(host, kMainTitle, is_field);
  ASSERT_TRUE(field) << "step 12: the invitation code field\n" << host.describe();
  ASSERT_TRUE(fill_field(host, *field, token));
  // The page's "Kaydet" of the field's row.
  const auto save = in_view(host, kMainTitle, [&](const testing::GuiControl& c) {
    return is_button(c) && c.label == "Kaydet" && c.enabled &&
           std::abs(c.center_y() - field->center_y()) < 30;
  });
  ASSERT_TRUE(save) << "step 12: \"Kaydet\" beside the invitation code\n" << host.describe();
  ASSERT_TRUE(host.gui->click(*save));
  // The service holds the host's computer in the account's organisation.
  const bool joined = testing::eventually(
      [&] {
        const auto model = run.pair.service().model();
        for (const auto& d : model.value("devices", nlohmann::json::array())) {
          if (d.value("organization_id", "") == kGrantUserId) {
            state.device_id = d.value("id", "");
            return true;
          }
        }
        return false;
      },
      60s, 300ms);
  ASSERT_TRUE(joined) << "step 12: the host's computer in the account\n"
                      << run.pair.service().model().dump() << "\n"
                      << host.describe();
  run.host_enrolled = true;
  ASSERT_TRUE(open_tab(host, "Bağlan"));
  host.gui->minimize(host_main->x11_window);
  run.log.done(12, "the supporter signed in; the host's computer joined the account by invitation");
}

// The supporter connects to the host from the account's devices; the
// host's person accepts; the remote-screen window shows the host's screen.
void connect_from_my_devices(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const auto main = supporter.gui->wait_window(kMainTitle);
  ASSERT_TRUE(main);
  supporter.gui->activate(main->x11_window);
  ASSERT_TRUE(open_tab(supporter, "Bağlan")) << "step 12: the connect page\n"
                                             << supporter.describe();
  // The device shows once the list is read again (every 10 s) and the
  // host's computer is online; its card connects only then.
  std::optional<testing::GuiWindow> request;
  for (int i = 0; i < 8 && !request; ++i) {
    if (const auto tab = supporter.gui->wait_for_if(
            kMainTitle,
            [](const testing::GuiControl& c) {
              return c.kind == "button" && c.label == kMyDevices;
            },
            10s)) {
      supporter.gui->click(*tab);
    }
    const auto card = supporter.gui->wait_for_if(
        kMainTitle,
        [](const testing::GuiControl& c) {
          return is_button(c) && c.label.find(kDeviceName) != std::string::npos && c.enabled;
        },
        15s);
    if (!card) {
      continue;
    }
    supporter.gui->click(*card);
    request = host.gui->wait_window(kRequestTitle, 20s);
  }
  ASSERT_TRUE(request) << "step 12: the request window of a connection from \"" << kMyDevices
                       << "\"\n"
                       << both(run);
  accept_in_request_window(run, 12);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  std::string why;
  const auto remote = wait_host_picture(run, 120s, run.remote ? run.remote->x11_window : 0, &why);
  ASSERT_TRUE(remote) << "step 12: the remote-screen window shows the host's screen: " << why
                      << "\n"
                      << supporter.describe();
  run.remote = remote;
  run.log.done(12, "the supporter connected from \"" + kMyDevices +
                       "\"; the host accepted and its screen shows");
}

bool shows_waiting(SessionRun& run, unsigned long window) {
  for (const auto& w : run.supporter().gui->read().windows) {
    if (w.x11_window != window) {
      continue;
    }
    for (const auto& c : w.nodes) {
      if (c.label == kWaitingText) {
        return true;
      }
    }
  }
  return false;
}

bool window_open(SessionRun& run, unsigned long window) {
  for (const auto& w : run.supporter().gui->read().windows) {
    if (w.x11_window == window) {
      return true;
    }
  }
  return false;
}

// The machine goes down and comes back; the supporter's window waits in its
// restart overlay, and once the host's program is back the same window
// shows the host's screen again, with no request on the host.
void come_back(SessionRun& run, RestartState& state) {
  test::DesktopSide& host = run.host();
  const testing::GuiWindow remote = *run.remote;
  const unsigned long window = remote.x11_window;
  EXPECT_TRUE(testing::eventually([&] { return shows_waiting(run, window); }, 60s, 200ms))
      << "step 12: the restart overlay \"" << kWaitingText << "\"\n"
      << both(run);
  // The machine goes down: the program ends with the session.
  host.program->stop(10s);
  // The window stays and waits while the host is away.
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(window_open(run, window)) << "step 12: the remote-screen window waits\n" << both(run);
  EXPECT_TRUE(shows_waiting(run, window)) << "step 12: the restart overlay while the host is away\n"
                                          << both(run);
  run.log.done(12, "the host's program is down; the supporter's window waits: " + kWaitingText);

  // The machine comes back: the program starts again on the same folders.
  run.pair.start_program(host);
  ASSERT_TRUE(host.gui->wait_window(kMainTitle, 90s)) << "step 12: the host's program is back\n"
                                                      << host.describe() << "\n"
                                                      << state.machine->describe();
  // The program takes its one-time start entry when it starts.
  EXPECT_TRUE(testing::eventually([&] { return !std::filesystem::exists(restart_entry(host)); },
                                  30s, 100ms))
      << "step 12: the one-time start entry removed\n"
      << host.describe();
  run.log.done(12, "the host's program is back after the restart");
  // The supporter connects again by itself: it looks for the host in the
  // account's list every 5 s and goes once the host is online after having
  // been seen offline, or two minutes after the restart began (this
  // service keeps no presence: the list always says online); the host lets
  // it in without asking.
  bool asked = false;
  bool back = false;
  std::string last;
  const auto until = std::chrono::steady_clock::now() + 180s;
  while (std::chrono::steady_clock::now() < until && !back && !asked) {
    asked = host.gui->window(kRequestTitle).has_value();
    if (!window_open(run, window)) {
      last = "the window closed";
      break;
    }
    if (!shows_waiting(run, window)) {
      const auto picture = shows_host_screen(run, window);
      last = picture.message();
      back = static_cast<bool>(picture) &&
             host.gui->find(kMainTitle, "button", kEndSession).has_value();
    }
    if (!back) {
      std::this_thread::sleep_for(500ms);
    }
  }
  ASSERT_FALSE(asked) << "step 12: the host asked its person again\n" << both(run);
  ASSERT_TRUE(back) << "step 12: the same window shows the host's screen again with the host in a "
                       "session: "
                    << last << "\n"
                    << both(run);
  run.log.done(12,
               "the supporter's window connected again by itself; the host's screen shows in it "
               "and the host holds the session without having been asked");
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
  join_account(run, state);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  // The privileged host comes up only now, so that the steps before run as
  // they would without it, and serves the device the computer is now bound
  // as; the session approved before held no restart right.
  state.machine->serve();
  ASSERT_TRUE(testing::eventually([&] { return state.machine->host_serving(); }, 60s, 200ms))
      << "step 12: the privileged host serving\n"
      << state.machine->describe();
  connect_from_my_devices(run);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  ask_restart(run, state);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  come_back(run, state);
}

}  // namespace

void host_leaves_account(SessionRun& run) {
  if (!run.host_enrolled) {
    return;
  }
  // The machine as it was before step 12: its program bound as a guest
  // again (it keeps that binding beside the account's), which shows a code.
  test::DesktopSide& host = run.host();
  host.program->stop(10s);
  std::filesystem::rename(host.client_dir() / "binding.json",
                          host.client_dir() / "binding.json.account");
  std::filesystem::remove(host.access_file());
  run.pair.start_program(host);
  run.host_enrolled = false;
  ASSERT_TRUE(run.pair.host_code()) << "the host's program shows a code again\n" << host.describe();
}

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
