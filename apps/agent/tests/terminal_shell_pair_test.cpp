// The remote terminal between two desktop programs of this build meeting
// through the local support service, driven through their windows: the host
// is a Linux computer, so the supporter's tab offers only the account's own
// shell (no picker of Windows shells) and, once it runs, both the supporter's
// tab and the host's card name the shell that was started; a host whose
// program runs as root refuses the shell and both people are told why.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_pair.hpp"
#include "ostrel/pty/shell_command.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using test::kMainTitle;

bool is_tools_title(const std::string& title) {
  return title.rfind("Oturum araçları", 0) == 0;
}

std::function<bool(const testing::GuiControl&)> labelled(std::string label) {
  return [label = std::move(label)](const testing::GuiControl& c) { return c.label == label; };
}

// The name of the shell the host's account starts: its login shell by the
// rule the terminal follows.
std::string expected_shell_name(const std::string& user) {
  std::vector<std::string> listed;
  std::ifstream in("/etc/shells");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() == '/') {
      listed.push_back(line);
    }
  }
  const passwd* pw = user.empty() ? ::getpwuid(::geteuid()) : ::getpwnam(user.c_str());
  const std::string shell = pw != nullptr && pw->pw_shell != nullptr ? pw->pw_shell : "";
  return std::filesystem::path(pty::choose_login_shell(shell, listed)).filename().string();
}

class TerminalShellPair : public ::testing::Test {
 protected:
  // The session with the terminal right: the supporter connects by the
  // host's code; the host's person switches the terminal on in the request
  // card and accepts; the supporter opens the terminal tab from the
  // transfer pane's tools card. The tools window, or none.
  std::optional<testing::GuiWindow> open_terminal_tab() {
    test::DesktopSide& host = pair_.host();
    test::DesktopSide& supporter = pair_.supporter();
    const auto code = pair_.host_code();
    EXPECT_TRUE(code) << host.describe();
    if (!code) {
      return std::nullopt;
    }
    host_main_ = host.gui->wait_window(kMainTitle);
    EXPECT_TRUE(host_main_);
    if (!host_main_) {
      return std::nullopt;
    }
    EXPECT_EQ(pair_.supporter_requests(*code), "");
    host.gui->activate(host_main_->x11_window);
    const auto terminal_switch = host.gui->wait_for(kMainTitle, "checkbox", "Uzak Terminal", 90s);
    EXPECT_TRUE(terminal_switch) << host.describe();
    if (!terminal_switch || !host.gui->click(*terminal_switch)) {
      return std::nullopt;
    }
    EXPECT_TRUE(host.gui->wait_for_if(
        kMainTitle,
        [](const testing::GuiControl& c) {
          return c.kind == "checkbox" && c.label == "Uzak Terminal" && c.selected == true;
        },
        30s))
        << host.describe();
    host.gui->move_to(host_main_->x11_window, 150, 400);
    host.gui->scroll(10);
    std::this_thread::sleep_for(1300ms);
    EXPECT_TRUE(host.gui->click(kMainTitle, "button", "Kabul Et", 30s)) << host.describe();
    EXPECT_TRUE(testing::eventually(
        [&] { return !host.gui->find(kMainTitle, "button", "Kabul Et"); }, 60s, 200ms))
        << host.describe();
    const auto supporter_main = supporter.gui->wait_window(kMainTitle);
    EXPECT_TRUE(supporter_main);
    if (!supporter_main) {
      return std::nullopt;
    }
    std::optional<testing::GuiWindow> tools;
    testing::eventually(
        [&] {
          supporter.gui->activate(supporter_main->x11_window);
          supporter.gui->click(kMainTitle, "button", "Dosya", 5s);
          supporter.gui->activate(supporter_main->x11_window);
          supporter.gui->move_to(supporter_main->x11_window, 700, 400);
          supporter.gui->scroll(15);
          supporter.gui->click(kMainTitle, "button", "Terminal", 5s);
          tools = supporter.gui->wait_window_if(is_tools_title, 5s);
          if (!tools) {
            std::cerr << "no tools window after a click on the card:\n" << supporter.describe();
          }
          return tools.has_value();
        },
        90s, 1s);
    EXPECT_TRUE(tools) << supporter.describe();
    return tools;
  }

  // The start form offers the account's own shell alone: its name as a
  // label, no picker of other shells.
  void expect_own_shell_only(const testing::GuiWindow& tools) {
    test::DesktopSide& supporter = pair_.supporter();
    ASSERT_TRUE(supporter.gui->wait_enabled(tools.title, "button", "Başlat", 30s))
        << supporter.describe();
    EXPECT_TRUE(supporter.gui->wait_for(tools.title, "label", "Varsayılan kabuk", 10s))
        << supporter.describe();
    EXPECT_FALSE(supporter.gui->find_if(
        tools.title, [](const testing::GuiControl& c) { return c.kind == "combo_box"; }))
        << "a shell picker on a Linux host\n"
        << supporter.describe();
    EXPECT_FALSE(supporter.gui->find_if(tools.title, [](const testing::GuiControl& c) {
      return c.label.find("PowerShell") != std::string::npos ||
             c.label.find("cmd.exe") != std::string::npos;
    })) << supporter.describe();
  }

  test::DesktopPair pair_;
  std::optional<testing::GuiWindow> host_main_;
};

class TerminalShellUserHost : public TerminalShellPair {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the host's program runs as an ordinary user only when the test is root";
    }
    test::DesktopPair::Options options;
    options.host_as_user = true;
    OSTREL_START_PAIR(pair_.start(options));
  }
};

class TerminalShellRootHost : public TerminalShellPair {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "a host's program running as root needs the test to be root";
    }
    OSTREL_START_PAIR(pair_.start());
  }
};

TEST_F(TerminalShellUserHost, OnlyTheOwnShellIsOfferedAndBothSidesNameTheShellStarted) {
  test::DesktopSide& host = pair_.host();
  test::DesktopSide& supporter = pair_.supporter();
  const auto tools = open_terminal_tab();
  ASSERT_TRUE(tools);
  expect_own_shell_only(*tools);
  ASSERT_TRUE(host.user);
  const std::string name = expected_shell_name(host.user->name);
  ASSERT_FALSE(name.empty());

  ASSERT_TRUE(supporter.gui->click(tools->title, "button", "Başlat", 30s)) << supporter.describe();
  EXPECT_TRUE(supporter.gui->wait_for_if(tools->title, labelled("Terminal · " + name), 60s))
      << "the supporter's tab names the shell started (" << name << ")\n"
      << supporter.describe();
  host.gui->activate(host_main_->x11_window);
  EXPECT_TRUE(host.gui->wait_for_if(kMainTitle, labelled("Uzak terminal açık · " + name), 60s))
      << "the host's card names the shell started (" << name << ")\n"
      << host.describe();
}

TEST_F(TerminalShellRootHost, AShellRefusedAsRootSaysWhyOnBothSides) {
  test::DesktopSide& host = pair_.host();
  test::DesktopSide& supporter = pair_.supporter();
  const auto tools = open_terminal_tab();
  ASSERT_TRUE(tools);
  expect_own_shell_only(*tools);
  ASSERT_TRUE(supporter.gui->click(tools->title, "button", "Başlat", 30s)) << supporter.describe();
  EXPECT_TRUE(supporter.gui->wait_for_if(
      tools->title,
      labelled("Uzak kabuk başlatılamadı: ostrel uzak bilgisayarda yönetici (root) hesabıyla "
               "çalışıyor ve terminal bu haklarla açılmaz."),
      60s))
      << supporter.describe();
  host.gui->activate(host_main_->x11_window);
  EXPECT_TRUE(host.gui->wait_for_if(
      kMainTitle,
      labelled("Destekçinin istediği terminal açılmadı: ostrel bu bilgisayarda yönetici (root) "
               "hesabıyla çalışıyor ve terminal bu haklarla açılmaz. ostrel'i kendi hesabınızla "
               "başlatın."),
      60s))
      << host.describe();
}

}  // namespace
}  // namespace ostrel::agent
