// Steps 5 and 6: files cross both ways through the supporter's transfer
// window and show in its finished table; chat messages go both ways, and a
// message that comes while the host's main window is out of sight makes the
// minimised window ask for attention, or shows as a desktop notification
// while the window is in the tray.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "ostrel/base/crypto.hpp"
#include "ostrel/local_stores/settings.hpp"
#include "ostrel/testing/unprivileged.hpp"
#include "session_run.hpp"

namespace ostrel::agent::session {

using namespace std::chrono_literals;

namespace {

const std::string kChatTab = "Sohbet";
const std::string kChatComposer = "Mesaj yazın…";

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  return in ? got.str() : std::string();
}

bool same_file(const std::filesystem::path& path, const std::string& bytes) {
  return std::filesystem::exists(path) && base::sha256(file_bytes(path)) == base::sha256(bytes);
}

// The finished table of the transfer window lists both files: its header
// counts two, and each name shows under the header.
bool finished_lists(test::DesktopSide& side, const std::string& title,
                    const std::vector<std::string>& names) {
  const auto doc = side.gui->window(title);
  if (!doc) {
    return false;
  }
  std::optional<double> header;
  for (const auto& c : doc->nodes) {
    if (c.kind == "label" && c.label == "Tamamlananlar (2)" && c.rect.size() == 4) {
      header = c.rect[1];
    }
  }
  if (!header) {
    return false;
  }
  // The peer's folder listing below the table shows the same names.
  double folder_top = 1e9;
  for (const auto& c : doc->nodes) {
    if (c.kind == "label" && c.label == "Karşı bilgisayar" && c.rect.size() == 4) {
      folder_top = c.rect[1];
    }
  }
  for (const auto& name : names) {
    bool listed = false;
    for (const auto& c : doc->nodes) {
      listed = listed || (c.label == name && c.rect.size() == 4 && c.rect[1] > *header &&
                          c.rect[1] < folder_top);
    }
    if (!listed) {
      return false;
    }
  }
  return true;
}

// A file of the host's share folder: the supporter lists the folder in the
// transfer window and fetches the file; it lands in the supporter's share
// folder with the same bytes. It is 6 MiB, so that it comes within the
// minute only at more than 100 KB/s (the host's transfer beside its still
// screen's video was once held to 8 KB/s).
void fetch_from_host(SessionRun& run, const std::string& transfer_title, const std::string& sent) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const std::string name = "olcum-kayitlari.csv";
  std::string bytes;
  for (int i = 0; bytes.size() < 6 * 1024 * 1024; ++i) {
    bytes += std::to_string(i) + ";" + std::to_string((i * 37) % 1009) + ";ölçüm\n";
  }
  std::ofstream(host.home() / kShareFolder / name, std::ios::binary) << bytes;
  const auto transfer = supporter.gui->window(transfer_title);
  ASSERT_TRUE(transfer) << supporter.describe();
  supporter.gui->activate(transfer->x11_window);
  ASSERT_TRUE(list_remote_file(supporter, transfer_title, name))
      << "step 5: the host's file in the transfer window's listing of its folder\n"
      << supporter.describe() << "\n"
      << host.describe();
  const auto landed = supporter.home() / kShareFolder / name;
  // The click again only while the transfer has not begun (a slot in the
  // supporter's staging folder, or the file placed): a second one while it
  // runs would fetch it once more.
  const auto begun = [&] {
    std::error_code ec;
    const auto incoming = supporter.home() / kShareFolder / ".ostrel-incoming";
    return std::filesystem::exists(landed, ec) ||
           (std::filesystem::exists(incoming, ec) && !std::filesystem::is_empty(incoming, ec));
  };
  for (int i = 0; i < 3 && !begun(); ++i) {
    ASSERT_TRUE(fetch_remote_file(supporter, transfer_title, name))
        << "step 5: the listed file's \"Bu bilgisayara al\"\n"
        << supporter.describe();
    testing::eventually(begun, 5s, 50ms);
  }
  testing::eventually([&] { return same_file(landed, bytes); }, 60s, 250ms);
  ASSERT_TRUE(same_file(landed, bytes))
      << "step 5: the fetched file in the supporter's share folder with the same SHA-256\n"
      << supporter.describe() << "\n"
      << host.describe();
  run.log.done(
      5, "a file fetched from the host's share folder landed on the supporter, the same bytes");
  ASSERT_TRUE(testing::eventually(
      [&] {
        return finished_lists(supporter, transfer_title, {sent, name});
      },
      60s, 250ms))
      << "step 5: both files in the transfer window's finished table\n"
      << supporter.describe();
  run.log.done(5, "both files show in the transfer window's finished table");
}

// Step 5: a file dropped on the supporter's transfer window (an XDND drag
// source) lands in the host's share folder with the same bytes.
void files(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const auto transfer = open_transfer_window(supporter);
  ASSERT_TRUE(transfer) << "step 5: the transfer page in a window of its own\n"
                        << supporter.describe();
  const auto sent = supporter.dir / "rapor-2026.bin";
  std::string bytes;
  for (int i = 0; i < 300000; ++i) {
    bytes.push_back(static_cast<char>((i * 7919) ^ (i >> 5)));
  }
  std::ofstream(sent, std::ios::binary) << bytes;
  const auto landed = host.home() / kShareFolder / "rapor-2026.bin";
  // A drop the window did not take (the drag source says why) is made again.
  std::string said;
  for (int i = 0; i < 3 && !same_file(landed, bytes); ++i) {
    if (!drop_files(supporter, transfer->title, {sent}, said)) {
      std::this_thread::sleep_for(1s);
      continue;
    }
    testing::eventually([&] { return same_file(landed, bytes); }, 60s, 250ms);
  }
  EXPECT_TRUE(same_file(landed, bytes))
      << "step 5: the dropped file in the host's share folder with the same SHA-256 (the drag "
         "source said: "
      << said << ")\n"
      << supporter.describe() << "\n"
      << host.describe();
  run.log.done(
      5, "a file dropped on the supporter's transfer window landed on the host, the same bytes");
  fetch_from_host(run, transfer->title, sent.filename().string());
}

// The host's desktop for step 6: a notification service on its session bus
// (python3-dbusmock's notification daemon, which logs each Notify call with
// its texts) and a tray host (the platform tests' stand-in panel, fed
// commands through a FIFO), with "run in the background" switched on so
// that closing the main window puts it into the tray.
struct HostDesktopExtras {
  std::filesystem::path notice_log;
  std::unique_ptr<test::ProgramProcess> notices;
  std::unique_ptr<test::ProgramProcess> tray;
  int tray_input = -1;
  HostDesktopExtras() = default;
  HostDesktopExtras(const HostDesktopExtras&) = delete;
  HostDesktopExtras& operator=(const HostDesktopExtras&) = delete;
  ~HostDesktopExtras() {
    tray.reset();
    notices.reset();
    if (tray_input >= 0) {
      ::close(tray_input);
    }
  }
  std::string calls() const { return file_bytes(notice_log); }
  // The panel's click on the tray icon.
  bool activate_tray_icon() {
    const std::string line = "{\"n\": 1, \"do\": \"activate\"}\n";
    return tray_input >= 0 &&
           ::write(tray_input, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
};

std::weak_ptr<HostDesktopExtras> host_extras;

std::unique_ptr<test::ProgramProcess> run_script(const test::DesktopSide& side,
                                                 const std::string& name,
                                                 const std::string& command) {
  const auto script = side.dir / (name + ".sh");
  std::ofstream(script) << "#!/bin/sh\n" << command << "\n";
  ::chmod(script.c_str(), 0755);
  return std::make_unique<test::ProgramProcess>(
      std::vector<std::string>{script.string()},
      std::vector<std::string>{"PATH=/usr/bin:/bin",
                               "DBUS_SESSION_BUS_ADDRESS=" + side.bus_address()},
      side.dir / (name + ".out"), side.user ? &*side.user : nullptr);
}

void prepare_host_desktop(SessionRun& run, test::DesktopSide& side) {
  if (host_extras.lock()) {
    return;
  }
  auto extras = std::make_shared<HostDesktopExtras>();
  extras->notice_log = side.dir / "notifications.log";
  extras->notices = run_script(side, "notification-daemon",
                               "exec /usr/bin/python3 -m dbusmock --template notification_daemon "
                               "-l '" +
                                   extras->notice_log.string() + "'");
  const auto fifo = side.dir / "tray.in";
  const auto ready = side.dir / "tray.ready";
  if (::mkfifo(fifo.c_str(), 0600) == 0 &&
      (!side.user || ::chown(fifo.c_str(), side.user->uid, side.user->gid) == 0)) {
    // Held open for writing (and reading, so that the open does not wait)
    // for the whole run: the panel ends when its input ends.
    extras->tray_input = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    const std::string panel =
        (testing::source_dir() / "libs/platform/tests/fake_tray_host.py").string();
    extras->tray = run_script(side, "tray-host",
                              "exec /usr/bin/python3 '" + panel + "' '" + side.bus_address() +
                                  "' '" + (side.dir / "tray.log").string() + "' '" +
                                  ready.string() + "' < '" + fifo.string() + "'");
    testing::eventually([&] { return std::filesystem::exists(ready); }, 20s, 50ms);
  }
  // The settings are the program's user's own: that user writes them.
  const auto background_on = [&side] {
    testing::ScopedVariable config("XDG_CONFIG_HOME", (side.dir / "config").string());
    testing::ScopedVariable home("HOME", side.home().string());
    auto settings = local_stores::load_settings(side.client_dir());
    settings.background = true;
    return local_stores::save_settings(side.client_dir(), settings)
               ? std::vector<std::string>{}
               : std::vector<std::string>{"the settings were not saved"};
  };
  if (side.user) {
    (void)testing::run_as_user({side.user->uid, side.user->gid}, background_on);
  } else {
    (void)background_on();
  }
  host_extras = extras;
  run.held.push_back(extras);
}

bool open_chat(test::DesktopSide& side) {
  return open_tab(side, kChatTab) &&
         side.gui->wait_enabled(kMainTitle, "text_edit", kChatComposer, 30s).has_value();
}

bool send_chat(test::DesktopSide& side, const std::string& text) {
  return side.gui->click(kMainTitle, "text_edit", kChatComposer) && side.gui->type_text(text) &&
         side.gui->key("Return");
}

bool shows_message(test::DesktopSide& side, const std::string& text) {
  return side.gui
      ->wait_for_if(
          kMainTitle,
          [&](const testing::GuiControl& c) {
            return c.kind != "text_edit" && c.label.find(text) != std::string::npos;
          },
          60s)
      .has_value();
}

void notice_of_new_message(SessionRun& run, const testing::GuiWindow& host_main);

// Step 6: the chat both ways, each side on its main window's chat page.
void chat(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const auto host_main = host.gui->window(kMainTitle);
  ASSERT_TRUE(host_main);
  supporter.gui->activate(supporter.gui->window(kMainTitle)->x11_window);
  ASSERT_TRUE(open_chat(supporter)) << "step 6: the supporter's chat page\n"
                                    << supporter.describe();
  const std::string to_host = "Merhaba, ben destek ekibinden Ayşe.";
  ASSERT_TRUE(send_chat(supporter, to_host));
  host.gui->activate(host_main->x11_window);
  ASSERT_TRUE(open_chat(host)) << "step 6: the host's chat page\n" << host.describe();
  EXPECT_TRUE(shows_message(host, to_host)) << "step 6: the supporter's message on the host\n"
                                            << host.describe();
  const std::string to_supporter = "Teşekkürler, ekranım sizde.";
  ASSERT_TRUE(send_chat(host, to_supporter));
  EXPECT_TRUE(shows_message(supporter, to_supporter))
      << "step 6: the host's message on the supporter's side\n"
      << supporter.describe();
  run.log.done(6, "chat messages went both ways");

  notice_of_new_message(run, *host_main);
}

bool urgent(test::DesktopSide& side, unsigned long window) {
  return side.shell("xprop -id " + std::to_string(window) + " WM_HINTS 2>/dev/null")
             .find("urgency hint bit is set") != std::string::npos;
}

// A message that comes while the host's main window is out of sight: with
// the window minimised the program asks for the person's attention; with
// the window closed into the tray a desktop notification shows the
// message.
void notice_of_new_message(SessionRun& run, const testing::GuiWindow& host_main) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const auto extras = host_extras.lock();
  ASSERT_TRUE(extras && extras->tray) << "step 6: the host's notification service and tray";
  const auto to_supporter_main = [&] {
    supporter.gui->activate(supporter.gui->window(kMainTitle)->x11_window);
  };
  host.gui->minimize(host_main.x11_window);
  std::this_thread::sleep_for(1500ms);
  to_supporter_main();
  const std::string while_minimised = "Ekranınızı birazdan yeniden açacağım.";
  ASSERT_TRUE(send_chat(supporter, while_minimised));
  EXPECT_TRUE(testing::eventually([&] { return urgent(host, host_main.x11_window); }, 60s, 250ms))
      << "step 6: the host's minimised main window asks for attention\n"
      << host.shell("xprop -id " + std::to_string(host_main.x11_window)) << host.describe();
  if (!::testing::Test::HasFailure()) {
    run.log.done(6, "a message to the host's minimised window made it ask for attention");
  }

  // Back in view, then closed into the tray.
  const auto shown = [&] {
    const auto w = host.gui->window(kMainTitle);
    return w && w->width > 0 && !w->nodes.empty();
  };
  host.gui->activate(host_main.x11_window);
  ASSERT_TRUE(testing::eventually(shown, 30s, 100ms)) << host.describe();
  host.gui->close_window(host_main.x11_window);
  ASSERT_TRUE(testing::eventually([&] { return !shown(); }, 30s, 100ms))
      << "step 6: the host's main window closed into the tray\n"
      << host.describe();
  std::this_thread::sleep_for(1000ms);
  to_supporter_main();
  const std::string while_in_tray = "Yazıcınızı da kontrol edeceğim.";
  ASSERT_TRUE(send_chat(supporter, while_in_tray));
  const auto notified = [&] {
    std::stringstream in(extras->calls());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(" Notify ") != std::string::npos &&
          line.find(while_in_tray) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(testing::eventually(notified, 60s, 250ms))
      << "step 6: the host's desktop notification of the new message\n"
      << "notifications: " << extras->calls() << "\n"
      << host.describe() << "\n"
      << supporter.describe();
  const bool noticed = notified();
  // The person opens the window again from the tray icon (clicked again
  // while the window has not come).
  for (int i = 0; i < 3 && !shown(); ++i) {
    extras->activate_tray_icon();
    testing::eventually(shown, 15s, 100ms);
  }
  ASSERT_TRUE(shown()) << "step 6: the host's main window back from the tray\n" << host.describe();
  if (noticed) {
    run.log.done(6, "a message to the host's window in the tray came as a desktop notification");
  }
}

}  // namespace

StepGroup files_chat_steps() {
  StepGroup g;
  g.steps = {5, 6};
  g.prepare = [](SessionRun& run, test::DesktopSide& side, std::vector<std::string>&) {
    if (run.chosen(6) && &side == &run.host()) {
      prepare_host_desktop(run, side);
    }
  };
  g.run = [](SessionRun& run, int step) {
    if (step == 5) {
      files(run);
    } else {
      chat(run);
    }
  };
  return g;
}

}  // namespace ostrel::agent::session
