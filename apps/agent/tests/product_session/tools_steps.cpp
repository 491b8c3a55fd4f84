// Steps 7 terminal, 8 port forward: the supporter opens the session's tools
// window from the remote-screen window's "İşlemler" menu; a command typed in
// the terminal tab runs on the host as the host's program's own user (an
// ordinary user: as root the shell is refused); a
// forward to a server on the host's loopback carries a connection once the
// host's person allows it in the main window's card, and the card's
// "Yönlendirmeyi kapat" ends it.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "../../../../libs/session-extras/tests/loopback.hpp"
#include "session_run.hpp"

namespace ostrel::agent::session {

using namespace std::chrono_literals;
namespace lb = session_extras::testing;

namespace {

const std::string kTerminalRight = "Uzak Terminal";
const std::string kForwardRight = "Port Yönlendirme";

bool is_tools_title(const std::string& title) {
  return title.rfind("Oturum araçları", 0) == 0;
}

std::function<bool(const testing::GuiControl&)> labelled(std::string label) {
  return [label = std::move(label)](const testing::GuiControl& c) { return c.label == label; };
}

// The tools window on the tab of that label, opened from the remote-screen
// window's actions menu (the menu's entry of the tab's name). A menu that
// did not open, or an entry the click missed, is tried again.
std::optional<testing::GuiWindow> open_tools_tab(SessionRun& run, const std::string& tab) {
  test::DesktopSide& supporter = run.supporter();
  const auto& remote = *run.remote;
  const auto tab_shown = [&] {
    const auto w = supporter.gui->wait_window_if(is_tools_title, 0ms);
    return w && supporter.gui->find_if(w->title, [&](const testing::GuiControl& c) {
      return c.kind == "button" && c.label == tab && c.selected == true;
    });
  };
  for (int attempt = 0; attempt < 4 && !tab_shown(); ++attempt) {
    supporter.gui->activate(remote.x11_window);
    if (!supporter.gui->click(remote.title, "button", kActions, 20s)) {
      continue;
    }
    const auto entry = supporter.gui->wait_for_if(
        remote.title,
        [&](const testing::GuiControl& c) {
          return c.kind == "button" && c.label == tab && c.enabled;
        },
        10s);
    if (entry) {
      supporter.gui->click(*entry);
    }
    testing::eventually(tab_shown, 10s, 100ms);
  }
  if (!tab_shown()) {
    return std::nullopt;
  }
  return supporter.gui->wait_window_if(is_tools_title, 1s);
}

// The enabled control once it stands still: the column reflows when a card
// comes or goes (and its scroll offset follows), and the export may show
// the place of a frame before; a click goes where two reads agree.
std::optional<testing::GuiControl> settled(test::DesktopSide& side, const std::string& title,
                                           const std::string& label) {
  std::optional<testing::GuiControl> last;
  for (int i = 0; i < 40; ++i) {
    auto now = side.gui->wait_enabled(title, "button", label, 10s);
    if (!now) {
      return std::nullopt;
    }
    if (last && last->rect == now->rect) {
      return now;
    }
    last = std::move(now);
    std::this_thread::sleep_for(250ms);
  }
  return last;
}

// The account the host's program runs as: the pair's host user, else the
// test's own.
test::ProgramUser program_user(const test::DesktopSide& host) {
  if (host.user) {
    return *host.user;
  }
  test::ProgramUser own{std::to_string(::geteuid()), ::geteuid(), ::getegid()};
  if (const passwd* pw = ::getpwuid(own.uid); pw != nullptr && pw->pw_name != nullptr) {
    own.name = pw->pw_name;
  }
  return own;
}

// The owner of a file, or -1 when there is none.
long owner_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Step 7: a command typed in the terminal tab runs on the host as the host's
// user (its name, uid and HOME come back on the screen) and writes a file in
// the host's HOME that the user owns.
void terminal(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const test::ProgramUser user = program_user(host);
  const auto tools = open_tools_tab(run, "Terminal");
  ASSERT_TRUE(tools) << "step 7: the tools window on its terminal tab\n" << supporter.describe();
  const auto screen_has = [&](const std::string& what) {
    return supporter.gui->find_if(tools->title, [&](const testing::GuiControl& c) {
      return c.kind == "other" && c.label == "Terminal" && c.text &&
             c.text->find(what) != std::string::npos;
    });
  };
  ASSERT_TRUE(supporter.gui->click(tools->title, "button", "Başlat", 30s)) << "step 7: \"Başlat\"\n"
                                                                           << supporter.describe();
  // A shell with the system's rights is refused (a remote terminal never
  // gets them): where the host's program runs as root (the pair could not
  // run it as its ordinary user) the supporter is told the shell did not
  // start, and the command cannot run.
  if (user.uid == 0) {
    const bool refused =
        supporter.gui
            ->wait_for(tools->title, "label",
                       "Uzak kabuk başlatılamadı: ostrel uzak bilgisayarda yönetici (root) "
                       "hesabıyla çalışıyor ve terminal bu haklarla açılmaz.",
                       60s)
            .has_value();
    EXPECT_TRUE(refused) << "step 7: the refused shell's reason on the supporter's tab\n"
                         << supporter.describe();
    if (refused) {
      run.log.skipped(7,
                      "the host's program runs as root here (the pair could not run it as an "
                      "ordinary user), and the terminal refused a shell with root's rights (the "
                      "supporter's tab says so)");
    }
    supporter.gui->close_window(tools->x11_window);
    supporter.gui->wait_window_gone(tools->title, 10s);
    return;
  }
  // The shell is running once the start form is gone and its prompt shows.
  ASSERT_TRUE(testing::eventually(
      [&] { return !supporter.gui->find(tools->title, "button", "Başlat"); }, 60s, 100ms))
      << "step 7: the shell starts\n"
      << supporter.describe() << "\n"
      << host.describe();
  const auto screen = supporter.gui->wait_for(tools->title, "other", "Terminal", 30s);
  ASSERT_TRUE(screen) << "step 7: the terminal's screen\n" << supporter.describe();
  supporter.gui->click(*screen);
  const std::string marker = "terminal-step-7";
  const auto written = host.home() / (marker + ".txt");
  std::filesystem::remove(written);
  supporter.gui->type_text(
      "id -un; id -u; echo \"$HOME\"; echo " + marker + " > \"$HOME/" + marker + ".txt\"", 120ms);
  supporter.gui->key("Return");
  const std::string uid = std::to_string(user.uid);
  EXPECT_TRUE(testing::eventually(
      [&] {
        return screen_has(host.home().string()) && screen_has("\n" + user.name + "\n") &&
               screen_has("\n" + uid + "\n");
      },
      60s, 200ms))
      << "step 7: the command's output (the user " << user.name << ", uid " << uid << ", HOME "
      << host.home() << ")\n"
      << supporter.describe();
  EXPECT_TRUE(testing::eventually([&] { return file_text(written) == marker + "\n"; }, 30s, 200ms))
      << "step 7: the file the command wrote in the host's HOME: " << written;
  // The shell itself ran as the user, not as root.
  EXPECT_EQ(owner_of(written), static_cast<long>(user.uid))
      << "step 7: the owner of the file the shell wrote";
  supporter.gui->close_window(tools->x11_window);
  supporter.gui->wait_window_gone(tools->title, 10s);
  run.log.done(7, "a command typed in the terminal ran on the host as " + user.name + " (uid " +
                      uid + ") and its output showed");
}

// Step 8: a forward to a server on the host's loopback carries a local
// client's bytes after the host's consent; the host's card closes it.
void port_forward(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  auto echo = std::make_shared<lb::TcpServer>(lb::TcpServer::Echo);
  run.held.push_back(echo);
  const auto tools = open_tools_tab(run, kForwardRight);
  ASSERT_TRUE(tools) << "step 8: the tools window on its forwarding tab\n" << supporter.describe();

  const std::uint16_t local = lb::free_port();
  ASSERT_TRUE(supporter.gui->click(tools->title, "text_edit", "8080", 30s)) << supporter.describe();
  ASSERT_TRUE(supporter.gui->type_text(std::to_string(local)));
  ASSERT_TRUE(supporter.gui->click(tools->title, "text_edit", "80"));
  ASSERT_TRUE(supporter.gui->type_text(std::to_string(echo->port())));
  ASSERT_TRUE(supporter.gui->click(tools->title, "button", "Yönlendirme ekle"));
  ASSERT_TRUE(supporter.gui->wait_for_if(tools->title, labelled("Onay bekleniyor"), 60s))
      << "step 8: the forward waits for the host's consent\n"
      << supporter.describe();

  // The host's person allows the target in the main window's card.
  const auto host_main = host.gui->window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->activate(host_main->x11_window);
  const std::string question =
      "Destekçi bu bilgisayar üzerinden 127.0.0.1:" + std::to_string(echo->port()) +
      " adresine bağlanmak istiyor.";
  ASSERT_TRUE(host.gui->wait_for_if(kMainTitle, labelled(question), 60s))
      << "step 8: the host's consent question\n"
      << host.describe();
  // A click that found nothing (the column may still settle under the
  // pointer) is made again while the question is still asked.
  bool allowed = false;
  for (int attempt = 0; attempt < 4 && !allowed; ++attempt) {
    const auto allow = settled(host, kMainTitle, "İzin Ver");
    ASSERT_TRUE(allow) << host.describe();
    const auto shown = host.gui->window(kMainTitle);
    if (shown && (allow->rect[1] < 0 || allow->rect[3] > shown->height)) {
      // Out of the column's view: the person scrolls the column to it.
      std::printf("           step 8: \"İzin Ver\" out of view at %.0f..%.0f of %d\n",
                  allow->rect[1], allow->rect[3], shown->height);
      host.gui->move_to(shown->x11_window, 150, shown->height / 2);
      host.gui->scroll(allow->rect[3] > shown->height ? 10 : -10);
      std::this_thread::sleep_for(500ms);
      continue;
    }
    host.gui->click(*allow);
    allowed = supporter.gui->wait_for_if(tools->title, labelled("Etkin"), 20s).has_value();
    if (!allowed) {
      std::printf("           step 8: \"İzin Ver\" click %d not answered yet\n", attempt + 1);
      if (!host.gui->wait_for_if(kMainTitle, labelled(question), 1s)) {
        break;
      }
    }
  }
  ASSERT_TRUE(allowed) << "step 8: the forward active after the host's consent\n"
                       << supporter.describe() << "\n"
                       << host.describe();

  // A local client's bytes go through the forward to the host's server and
  // come back.
  const int fd = lb::connect_to(local);
  ASSERT_GE(fd, 0) << "step 8: the forward's local port " << local;
  EXPECT_TRUE(lb::write_all(fd, "ping"));
  std::string got;
  testing::eventually(
      [&] {
        lb::read_available(fd, got);
        return got.size() >= 4;
      },
      60s, 50ms);
  EXPECT_EQ(got, "ping") << "step 8: the echo through the forward";
  EXPECT_GE(echo->accepted(), 1) << "step 8: the host's server took the connection";

  // The host closes the forward from its card: the connection ends. A
  // click that did not take (once in a few runs the forward stayed) is made
  // again while the forward is still listed.
  std::string rest;
  bool ended = false;
  for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
    // The question's block has gone from the card above it.
    testing::eventually([&] { return !host.gui->find_if(kMainTitle, labelled(question)); }, 10s,
                        100ms);
    const auto button = settled(host, kMainTitle, "Yönlendirmeyi kapat");
    if (!button) {
      break;
    }
    host.gui->click(*button);
    ended = testing::eventually([&] { return lb::read_available(fd, rest); }, 20s, 50ms);
    if (!ended) {
      std::printf("           step 8: \"Yönlendirmeyi kapat\" click %d at %.0f,%.0f not taken\n",
                  attempt + 1, button->center_x(), button->center_y());
    }
  }
  EXPECT_TRUE(ended) << "step 8: the connection ends when the host closes the forward\n"
                     << host.describe();
  ::close(fd);
  EXPECT_TRUE(testing::eventually(
      [&] { return !host.gui->find(kMainTitle, "button", "Yönlendirmeyi kapat"); }, 60s, 100ms))
      << "step 8: the host's card lets the forward go\n"
      << host.describe();
  // Both people back where they were: the host's main window put away, the
  // supporter's tools window closed.
  host.gui->minimize(host_main->x11_window);
  supporter.gui->close_window(tools->x11_window);
  supporter.gui->wait_window_gone(tools->title, 10s);
  run.log.done(8,
               "a connection through the forward reached the host's loopback server after "
               "the host's consent; the host's card closed it");
}

}  // namespace

StepGroup tools_steps() {
  StepGroup g;
  g.steps = {7, 8};
  g.rights = {kTerminalRight, kForwardRight};
  g.run = [](SessionRun& run, int step) {
    if (step == 7) {
      terminal(run);
    } else {
      port_forward(run);
    }
  };
  return g;
}

}  // namespace ostrel::agent::session
