// Step 14: the supporter signs in to an account of the local support service
// in its main window, saves the host's code in its book and connects by the
// code; the host turns the clipboard off in the request card, accepts, and
// gives the supporter an unattended grant in its session banner ("Daha
// fazla ayar" > "Hep İzin Ver"); after the session ends, a connection from
// the supporter's book starts without a request on the host and with
// exactly the rights of the grant.
// Step 15: the supporter's program gets a new device key; its next
// connection shows the host the key-change warning, and no picture reaches
// the supporter until the host's person accepts the new key there.
#include <algorithm>
#include <cmath>
#include <thread>

#include "session_run.hpp"
#include "unattended_grant.hpp"

namespace ostrel::agent::session {

using namespace std::chrono_literals;

namespace {

const std::string kCodeField = "000 000 000";
const std::string kConnect = "Bağlan";
const std::string kBookLabel = "Musteri bilgisayari";
const std::string kBookNameHint = "Örn. Ev bilgisayarı";
const std::string kClipboard = "Pano (Kopyala-Yapıştır)";
const std::string kAcceptKey = "Yine de bağlan";
// The switches of the host's banner, one per right group the session holds.
const std::vector<std::string> kRightGroups = {"Klavye ve Fare",   kClipboard,
                                               "Dosyalar",         "Uzak Terminal",
                                               "Port Yönlendirme", "Yeniden başlatma"};

bool is_key_warning_title(const std::string& title) {
  return title.rfind("Güvenlik", 0) == 0 && title.find("ostrel") != std::string::npos;
}

std::string both(SessionRun& run) {
  return run.host().describe() + "\n" + run.supporter().describe();
}

// The supporter signs in on its account page with an account the service
// holds, and saves the host's code in its book there.
void sign_in_and_save_code(SessionRun& run, const std::string& code) {
  test::DesktopSide& supporter = run.supporter();
  const std::string why = sign_in_supporter(run.pair);
  ASSERT_EQ(why, "") << "step 14: the supporter signs in";
  run.log.done(14, "the supporter signed in to its account in the main window");

  ASSERT_TRUE(open_tab(supporter, "Hesap"));
  const auto name = supporter.gui->wait_for(kMainTitle, "text_edit", kBookNameHint, 30s);
  ASSERT_TRUE(name) << "step 14: the book's name field\n" << supporter.describe();
  ASSERT_TRUE(fill_field(supporter, *name, kBookLabel));
  const auto id = field_next_to(supporter, *name, true);
  ASSERT_TRUE(id) << "step 14: the book's code field\n" << supporter.describe();
  ASSERT_TRUE(fill_field(supporter, *id, code));
  ASSERT_TRUE(supporter.gui->click(kMainTitle, "button", "Rehbere kaydet", 30s))
      << "step 14: \"Rehbere kaydet\"\n"
      << supporter.describe();
  // The book is the account's, kept by the service.
  const bool saved = testing::eventually(
      [&] { return run.pair.service().model().dump().find(code) != std::string::npos; }, 30s,
      300ms);
  ASSERT_TRUE(saved) << "step 14: the service holds the code in the account's book\n"
                     << supporter.describe();
  run.log.done(14, "the supporter saved the host's code in its book");
}

// The supporter types the code on the connect page and connects.
void connect_by_code(SessionRun& run, const std::string& code, int step) {
  test::DesktopSide& supporter = run.supporter();
  const auto main = supporter.gui->wait_window(kMainTitle);
  ASSERT_TRUE(main);
  supporter.gui->activate(main->x11_window);
  ASSERT_TRUE(open_tab(supporter, kConnect)) << "step " << step << ": the connect tab\n"
                                             << supporter.describe();
  const auto field = supporter.gui->wait_for(kMainTitle, "text_edit", kCodeField, 30s);
  ASSERT_TRUE(field) << "step " << step << ": the code field\n" << supporter.describe();
  ASSERT_TRUE(fill_field(supporter, *field, code));
  const auto connect = supporter.gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
    return c.kind == "button" && c.label == kConnect && !c.selected && c.enabled;
  });
  ASSERT_TRUE(connect) << "step " << step << ": the connect button\n" << supporter.describe();
  ASSERT_TRUE(supporter.gui->click(*connect));
}

// The code the host's main window shows (brought back from the taskbar).
std::optional<std::string> shown_code(SessionRun& run) {
  if (const auto main = run.host().gui->window(kMainTitle)) {
    run.host().gui->activate(main->x11_window);
  }
  auto code = run.pair.host_code();
  if (const auto main = run.host().gui->window(kMainTitle)) {
    run.host().gui->minimize(main->x11_window);
  }
  return code;
}

// The host ends the session in its banner; both sides' windows close.
void end_session(SessionRun& run, int step) {
  test::DesktopSide& host = run.host();
  const auto host_main = host.gui->window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->activate(host_main->x11_window);
  // The further settings closed again: open, they push the button below the
  // window's edge.
  if (checkbox_is(host, kMoreSettings, true)) {
    EXPECT_TRUE(set_checkbox(host, kMoreSettings, false, 30s))
        << "step " << step << ": \"" << kMoreSettings << "\" closed\n"
        << host.describe();
  }
  ASSERT_TRUE(host.gui->click(kMainTitle, "button", kEndSession, 30s))
      << "step " << step << ": \"Oturumu bitir\"\n"
      << host.describe();
  if (run.remote) {
    EXPECT_TRUE(run.supporter().gui->wait_window_gone(run.remote->title, 60s))
        << "step " << step << ": the supporter's remote-screen window closes\n"
        << run.supporter().describe();
  }
  EXPECT_TRUE(testing::eventually(
      [&] { return !host.gui->find(kMainTitle, "button", kEndSession); }, 60s, 100ms))
      << "step " << step << ": the host's session banner closes\n"
      << host.describe();
  run.remote.reset();
  host.gui->minimize(host_main->x11_window);
  // Both programs settle before the next connection.
  std::this_thread::sleep_for(2s);
}

// The right groups the host's banner lists for the session.
std::vector<std::string> banner_groups(test::DesktopSide& host) {
  std::vector<std::string> out;
  for (const auto& label : kRightGroups) {
    if (host.gui->find(kMainTitle, "checkbox", label)) {
      out.push_back(label);
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) {
    out += (out.empty() ? "" : ", ") + s;
  }
  return out;
}

void unattended_access(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  if (run.remote) {
    end_session(run, 14);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
  }
  host_leaves_account(run);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  const auto code = shown_code(run);
  ASSERT_TRUE(code) << "step 14: the host's code\n" << host.describe();
  sign_in_and_save_code(run, *code);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }

  // The first connection, by code: the host's person turns the clipboard off
  // in the request card and accepts in the request window.
  connect_by_code(run, *code, 14);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  ASSERT_TRUE(host.gui->wait_window(kRequestTitle, 90s)) << "step 14: the request window\n"
                                                         << both(run);
  const auto host_main = host.gui->window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->activate(host_main->x11_window);
  ASSERT_TRUE(set_checkbox(host, kClipboard, false))
      << "step 14: the request card's clipboard switch off\n"
      << host.describe();
  host.gui->minimize(host_main->x11_window);
  ASSERT_TRUE(host.gui->wait_window(kRequestTitle, 30s))
      << "step 14: the request window again once the main window is put away\n"
      << host.describe();
  accept_in_request_window(run, 14);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  run.remote = wait_host_picture(run, 90s);
  ASSERT_TRUE(run.remote) << "step 14: the remote-screen window shows the host's screen\n"
                          << both(run);
  run.log.done(14,
               "the signed-in supporter connected by code; the host accepted without the "
               "clipboard");

  // The grant, in the session banner's further settings.
  host.gui->activate(host_main->x11_window);
  const auto first_groups = banner_groups(host);
  EXPECT_EQ(std::count(first_groups.begin(), first_groups.end(), kClipboard), 0)
      << "step 14: the clipboard was switched off: " << joined(first_groups);
  const std::string granted = grant_in_banner(host);
  ASSERT_EQ(granted, "") << "step 14: the host's grant in its session banner";
  run.log.done(14, "the host gave the supporter an unattended grant in its session banner (" +
                       joined(first_groups) + ")");
  end_session(run, 14);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }

  // The second connection, from the book: no request on the host.
  const auto main = supporter.gui->wait_window(kMainTitle);
  ASSERT_TRUE(main);
  supporter.gui->activate(main->x11_window);
  ASSERT_TRUE(open_tab(supporter, kConnect));
  const auto book_tab = supporter.gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
    return c.kind == "button" && c.label == "Rehber";
  });
  ASSERT_TRUE(book_tab) << "step 14: the device list's book\n" << supporter.describe();
  supporter.gui->click(*book_tab);
  const auto entry = supporter.gui->wait_for_if(
      kMainTitle,
      [](const testing::GuiControl& c) {
        return c.kind == "button" && c.label.find(kBookLabel) != std::string::npos && c.enabled;
      },
      30s);
  ASSERT_TRUE(entry) << "step 14: the book's card of the host\n" << supporter.describe();
  supporter.gui->click(*entry);
  std::optional<testing::GuiWindow> remote;
  bool asked = false;
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < until && !asked) {
    asked = host.gui->window(kRequestTitle).has_value();
    remote = supporter.gui->wait_window_if(is_remote_screen_title, 200ms);
    if (remote && shows_host_screen(run, remote->x11_window)) {
      break;
    }
    remote.reset();
  }
  ASSERT_FALSE(asked) << "step 14: the host was asked although the supporter holds a grant\n"
                      << both(run);
  ASSERT_TRUE(remote) << "step 14: the connection from the book shows the host's screen\n"
                      << both(run);
  run.remote = remote;
  // The banner's rights are those of the grant (its status line is taken
  // over by the session's progress at once, so it is not looked at).
  host.gui->activate(host_main->x11_window);
  const auto second_groups = banner_groups(host);
  EXPECT_EQ(second_groups, first_groups)
      << "step 14: the session holds the granted rights: " << joined(second_groups) << " / "
      << joined(first_groups);
  host.gui->minimize(host_main->x11_window);
  run.log.done(14,
               "the connection from the book started without a request, with the granted "
               "rights (" +
                   joined(second_groups) + ")");
}

void changed_device_key(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  if (run.remote) {
    end_session(run, 15);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
  }
  host_leaves_account(run);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  const auto code = shown_code(run);
  ASSERT_TRUE(code) << "step 15: the host's code\n" << host.describe();
  // A new device key for the supporter's program.
  supporter.program->stop(10s);
  {
    testing::ScopedVariable config("XDG_CONFIG_HOME", (supporter.dir / "config").string());
    testing::ScopedVariable home("HOME", (supporter.dir / "home").string());
    // The key is made in an empty folder (as a first run makes it) and
    // takes the old one's place; the binding to the service stays.
    const auto fresh = supporter.dir / "new-key";
    std::filesystem::remove_all(fresh);
    ASSERT_TRUE(local_stores::create_device_key(fresh));
    std::filesystem::copy_file(fresh / "device.pkcs8", supporter.client_dir() / "device.pkcs8",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove_all(fresh);
  }
  // The stopped program's last export names windows that are gone.
  std::filesystem::remove(supporter.access_file());
  run.pair.start_program(supporter);
  ASSERT_TRUE(supporter.gui->wait_window(kMainTitle, 90s))
      << "step 15: the supporter's program again\n"
      << supporter.describe();
  run.log.done(15, "the supporter's program started again with a new device key");

  connect_by_code(run, *code, 15);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  ASSERT_TRUE(host.gui->wait_window(kRequestTitle, 90s)) << "step 15: the request window\n"
                                                         << both(run);
  accept_in_request_window(run, 15);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  const auto warning = host.gui->wait_window_if(is_key_warning_title, 60s);
  ASSERT_TRUE(warning) << "step 15: the host's key-change warning\n" << both(run);
  // The answer waits out the window's first second.
  const auto accept = host.gui->find(warning->title, "button", kAcceptKey);
  ASSERT_TRUE(accept) << "step 15: \"" << kAcceptKey << "\"\n" << host.describe();
  // Until the host's person accepts, no picture reaches the supporter.
  std::this_thread::sleep_for(5s);
  if (const auto remote = supporter.gui->wait_window_if(is_remote_screen_title, 100ms)) {
    EXPECT_FALSE(shows_host_screen(run, remote->x11_window))
        << "step 15: the supporter sees the host's screen before the new key was accepted";
  }
  run.log.done(15, "the host shows the key-change warning; the supporter has no picture");
  bool answered = false;
  for (int i = 0; i < 3 && !answered; ++i) {
    if (const auto b = host.gui->wait_enabled(warning->title, "button", kAcceptKey, 10s)) {
      host.gui->click(*b);
    }
    answered = host.gui->wait_window_gone(warning->title, 10s);
  }
  ASSERT_TRUE(answered) << "step 15: the warning closes once accepted\n" << host.describe();
  run.remote = wait_host_picture(run, 90s);
  ASSERT_TRUE(run.remote) << "step 15: after the host accepted the new key the supporter sees "
                             "the host's screen\n"
                          << both(run);
  run.log.done(15, "the host accepted the new key; the session started");
  end_session(run, 15);
}

}  // namespace

StepGroup unattended_steps() {
  StepGroup g;
  g.steps = {14, 15};
  g.run = [](SessionRun& run, int step) {
    if (step == 14) {
      unattended_access(run);
    } else {
      changed_device_key(run);
    }
  };
  return g;
}

}  // namespace ostrel::agent::session
