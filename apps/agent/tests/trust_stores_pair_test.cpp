// The trust stores in the real desktop programs: two programs on their own
// private desktops (Xvfb, openbox, a session bus each) meet through the
// local support service.
//
// A damaged "known-devices.json" on the host (cut to half its size after a
// first session recorded the supporter): the next session of the same
// supporter is not held by a key question; it connects, stays connected,
// shows no key verdict, the damaged file is left as it was for the person,
// and the host's settings say the trust records could not be read.
//
// The supporter's side: after a session the supporter's "Tanınan cihazlar"
// lists the host, the host's entry carries its connection code, and the
// saved computer's row blocks and unblocks the host from its menu.
//
// A changed supporter key that the host's person accepts after reading the
// warning for a while: the held attempt connects as it is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/local_stores/known_devices.hpp"
#include "ostrel/testing/scoped_variable.hpp"
#include "product_session/session_run.hpp"
#include "product_session/unattended_grant.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using namespace session;
namespace fs = std::filesystem;

const std::string kReconnecting = "Bağlantı koptu · yeniden bağlanılıyor…";
const std::string kUnreadableNotice =
    "Güven kayıtları okunamadı; liste eksik olabilir. Ayrıntı Günlük'te.";

bool is_key_warning_title(const std::string& title) {
  return title.rfind("Güvenlik", 0) == 0 && title.find("ostrel") != std::string::npos;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class TrustStoresPair : public ::testing::Test {
 protected:
  test::DesktopPair pair;
  std::unique_ptr<SessionRun> run;

  test::DesktopSide& host() { return pair.host(); }
  test::DesktopSide& supporter() { return pair.supporter(); }
  std::string both() { return host().describe() + "\n" + supporter().describe(); }

  void start() {
    // Both programs check their layout: what a test finds on screen is laid
    // out soundly (nothing clipped or overlapping).
    test::DesktopPair::Options options;
    options.before_program = [](test::DesktopSide&, std::vector<std::string>& env) {
      env.emplace_back("OSTREL_LAYOUT_CHECK=1");
    };
    OSTREL_START_PAIR(pair.start(options));
    ASSERT_TRUE(pair.paint_host_pattern());
    run = std::make_unique<SessionRun>(pair);
    run->steps = {1, 2};
  }

  // The host ends the session in its banner; both sides' windows close.
  void end_session() {
    const auto main = host().gui->window(kMainTitle);
    ASSERT_TRUE(main);
    host().gui->activate(main->x11_window);
    ASSERT_TRUE(host().gui->click(kMainTitle, "button", kEndSession, 30s)) << host().describe();
    if (run->remote) {
      EXPECT_TRUE(supporter().gui->wait_window_gone(run->remote->title, 60s))
          << supporter().describe();
    }
    EXPECT_TRUE(testing::eventually(
        [&] { return !host().gui->find(kMainTitle, "button", kEndSession); }, 60s, 100ms))
        << host().describe();
    run->remote.reset();
    host().gui->minimize(main->x11_window);
  }

  // The supporter connects again by the host's code from its connect page.
  void connect_again(const std::string& code) {
    const auto main = supporter().gui->wait_window(kMainTitle);
    ASSERT_TRUE(main);
    supporter().gui->activate(main->x11_window);
    ASSERT_TRUE(open_tab(supporter(), "Bağlan")) << supporter().describe();
    const auto field = supporter().gui->wait_for(kMainTitle, "text_edit", "000 000 000", 30s);
    ASSERT_TRUE(field) << supporter().describe();
    ASSERT_TRUE(fill_field(supporter(), *field, code));
    const auto connect = supporter().gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
      return c.kind == "button" && c.label == "Bağlan" && !c.selected && c.enabled;
    });
    ASSERT_TRUE(connect) << supporter().describe();
    ASSERT_TRUE(supporter().gui->click(*connect));
  }

  // A side's settings page on its "Cihazlar" tab.
  ::testing::AssertionResult open_device_settings(test::DesktopSide& side) {
    const auto main = side.gui->wait_window(kMainTitle, 30s);
    if (!main) {
      return ::testing::AssertionFailure() << "no main window";
    }
    side.gui->activate(main->x11_window);
    if (!open_tab(side, "Ayarlar")) {
      return ::testing::AssertionFailure() << "no settings tab\n" << side.describe();
    }
    // Clicked until it is the chosen tab (a click in the page's first
    // frames may miss it).
    const auto tab_is = [&](bool selected) {
      return side.gui->find_if(kMainTitle, [&](const testing::GuiControl& c) {
        return (c.kind == "selectable_label" || c.kind == "button") &&
               c.label.rfind("Cihazlar", 0) == 0 && c.enabled && c.selected == selected;
      });
    };
    for (int i = 0; i < 5 && !tab_is(true); ++i) {
      testing::eventually([&] { return tab_is(false).has_value(); }, 30s, 200ms);
      if (const auto tab = tab_is(false)) {
        side.gui->click(*tab);
      }
      testing::eventually([&] { return tab_is(true).has_value(); }, 3s, 100ms);
    }
    if (!tab_is(true)) {
      return ::testing::AssertionFailure() << "no \"Cihazlar\" tab\n" << side.describe();
    }
    return ::testing::AssertionSuccess();
  }

  // The main window's last frame is laid out soundly.
  ::testing::AssertionResult laid_out(test::DesktopSide& side) {
    std::vector<std::string> reports;
    testing::eventually(
        [&] {
          const auto now = side.gui->window(kMainTitle);
          reports = now ? now->layout : std::vector<std::string>{"gone"};
          return reports.empty();
        },
        5s, 200ms);
    if (!reports.empty()) {
      return ::testing::AssertionFailure() << side.name << "'s main window: " << reports.front();
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(TrustStoresPair, ADamagedKnownDevicesStoreOnTheHostLetsTheKnownSupporterConnect) {
  start();
  if (HasFatalFailure() || IsSkipped()) {
    return;
  }
  // The first session records the supporter on the host.
  connect(*run);
  if (HasFatalFailure()) {
    return;
  }
  const fs::path store = host().client_dir() / "known-devices.json";
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto known = local_stores::load_known_devices(store);
        return known && !known->devices.empty();
      },
      30s, 200ms))
      << "the host remembers the supporter";
  end_session();
  if (HasFatalFailure()) {
    return;
  }
  // The store cut to half its size: no longer readable.
  const std::string whole = read_bytes(store);
  const std::string damaged = whole.substr(0, whole.size() / 2);
  write_bytes(store, damaged);
  ASSERT_FALSE(local_stores::load_known_devices(store));

  // The same supporter again: no key question, the picture comes.
  const auto code = pair.host_code();
  ASSERT_TRUE(code) << host().describe();
  if (const auto main = host().gui->window(kMainTitle)) {
    host().gui->minimize(main->x11_window);
  }
  connect_again(*code);
  if (HasFatalFailure()) {
    return;
  }
  ASSERT_TRUE(host().gui->wait_window(kRequestTitle, 90s)) << both();
  accept_in_request_window(*run, 2);
  if (HasFatalFailure()) {
    return;
  }
  std::optional<testing::GuiWindow> remote;
  bool asked = false;
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (!remote && !asked && std::chrono::steady_clock::now() < until) {
    asked = host().gui->wait_window_if(is_key_warning_title, 100ms).has_value();
    remote = wait_host_picture(*run, 1s);
  }
  ASSERT_FALSE(asked) << "the host asked about the supporter's key although it could not read "
                         "what it remembers\n"
                      << both();
  ASSERT_TRUE(remote) << "the supporter sees the host's screen\n" << both();
  run->remote = remote;

  // It stays connected: 20 s on the picture still comes, and nobody was asked.
  std::this_thread::sleep_for(20s);
  EXPECT_TRUE(supporter().gui->window(remote->title)) << "the remote-screen window closed\n"
                                                      << both();
  EXPECT_TRUE(shows_host_screen(*run, remote->x11_window)) << both();
  EXPECT_FALSE(host().gui->wait_window_if(is_key_warning_title, 100ms)) << both();
  // No verdict on the supporter's key in the host's session banner.
  const auto main = host().gui->window(kMainTitle);
  ASSERT_TRUE(main);
  host().gui->activate(main->x11_window);
  ASSERT_TRUE(host().gui->wait_for(kMainTitle, "button", kEndSession, 30s)) << host().describe();
  EXPECT_FALSE(host().gui->find(kMainTitle, "", "Doğrulandı")) << host().describe();
  EXPECT_FALSE(host().gui->find(kMainTitle, "", "Yeni cihaz")) << host().describe();
  // The damaged file is left for the person as it was.
  EXPECT_EQ(read_bytes(store), damaged);
  // The host's settings say the records could not be read.
  ASSERT_TRUE(open_device_settings(host()));
  EXPECT_TRUE(host().gui->wait_for(kMainTitle, "label", kUnreadableNotice, 30s))
      << host().describe();
  EXPECT_TRUE(laid_out(host()));
  run->log.done(3, "the host's settings say its trust records could not be read");
  host().gui->minimize(main->x11_window);
  end_session();
}

// The supporter's program comes back with a new device key; the host holds
// its offer while the person reads the key warning for 20 s and accepts.
// The held attempt itself connects: the supporter does not drop it and
// reconnect, and the host answers no second offer.
TEST_F(TrustStoresPair, AChangedKeyAcceptedAfterTwentySecondsConnectsTheHeldAttempt) {
  start();
  if (HasFatalFailure() || IsSkipped()) {
    return;
  }
  connect(*run);
  if (HasFatalFailure()) {
    return;
  }
  end_session();
  if (HasFatalFailure()) {
    return;
  }
  const auto code = pair.host_code();
  ASSERT_TRUE(code) << host().describe();
  if (const auto main = host().gui->window(kMainTitle)) {
    host().gui->minimize(main->x11_window);
  }
  // A new device key for the supporter's program, made as a first run
  // makes it, in the old one's place.
  supporter().program->stop(10s);
  {
    testing::ScopedVariable config("XDG_CONFIG_HOME", (supporter().dir / "config").string());
    testing::ScopedVariable home("HOME", (supporter().dir / "home").string());
    const auto fresh = supporter().dir / "new-key";
    fs::remove_all(fresh);
    ASSERT_TRUE(local_stores::create_device_key(fresh));
    fs::copy_file(fresh / "device.pkcs8", supporter().client_dir() / "device.pkcs8",
                  fs::copy_options::overwrite_existing);
    fs::remove_all(fresh);
  }
  fs::remove(supporter().access_file());
  pair.start_program(supporter());
  ASSERT_TRUE(supporter().gui->wait_window(kMainTitle, 90s)) << supporter().describe();
  const auto answers = [&] {
    const std::string log = host().log();
    std::size_t n = 0;
    for (auto at = log.find("WebRTC answer published"); at != std::string::npos;
         at = log.find("WebRTC answer published", at + 1)) {
      ++n;
    }
    return n;
  };
  const std::size_t answered_before = answers();

  connect_again(*code);
  if (HasFatalFailure()) {
    return;
  }
  ASSERT_TRUE(host().gui->wait_window(kRequestTitle, 90s)) << both();
  accept_in_request_window(*run, 2);
  if (HasFatalFailure()) {
    return;
  }
  const auto warning = host().gui->wait_window_if(is_key_warning_title, 60s);
  ASSERT_TRUE(warning) << both();
  std::this_thread::sleep_for(20s);
  bool answered = false;
  for (int i = 0; i < 3 && !answered; ++i) {
    if (const auto b = host().gui->wait_enabled(warning->title, "button", "Yine de bağlan", 10s)) {
      host().gui->click(*b);
    }
    answered = host().gui->wait_window_gone(warning->title, 10s);
  }
  ASSERT_TRUE(answered) << host().describe();
  bool dropped = false;
  bool asked_again = false;
  std::optional<testing::GuiWindow> remote;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!remote && std::chrono::steady_clock::now() < until) {
    dropped = dropped || supporter().gui->find(kMainTitle, "label", kReconnecting).has_value();
    asked_again = asked_again || host().gui->wait_window_if(is_key_warning_title, 10ms).has_value();
    remote = wait_host_picture(*run, 1s);
  }
  ASSERT_TRUE(remote) << "the supporter sees the host's screen\n" << both();
  run->remote = remote;
  EXPECT_FALSE(dropped) << "the held attempt dropped and the supporter reconnected";
  EXPECT_FALSE(asked_again) << "the host asked again";
  EXPECT_EQ(answers(), answered_before + 1) << host().log();
  end_session();
}

TEST_F(TrustStoresPair, TheSupporterKnowsTheHostAfterASessionAndBlocksItFromTheSavedRow) {
  start();
  if (HasFatalFailure() || IsSkipped()) {
    return;
  }
  const auto code = pair.host_code();
  ASSERT_TRUE(code) << host().describe();
  connect(*run);
  if (HasFatalFailure()) {
    return;
  }
  end_session();
  if (HasFatalFailure()) {
    return;
  }
  // The supporter's store holds the host, with its connection code.
  const auto known =
      local_stores::load_known_devices(supporter().client_dir() / "known-devices.json");
  ASSERT_TRUE(known);
  std::optional<local_stores::KnownDeviceRow> row;
  for (const auto& [id, entry] : known->devices) {
    if (entry.side == local_stores::KeySide::Host) {
      row = local_stores::known_device_row(id, entry);
    }
  }
  ASSERT_TRUE(row) << "no host in the supporter's known devices";
  EXPECT_EQ(row->code, *code) << row->name;
  ASSERT_TRUE(row->block_key);
  const std::string block_key = *row->block_key;

  // Its settings list the host among the known devices.
  ASSERT_TRUE(open_device_settings(supporter()));
  EXPECT_TRUE(supporter().gui->wait_for(kMainTitle, "label", row->name, 30s))
      << "\"Tanınan cihazlar\" lists " << row->name << "\n"
      << supporter().describe();
  EXPECT_TRUE(laid_out(supporter()));
  run->log.done(3, "the supporter's known devices list the host");

  // The saved computer's row: its menu blocks the host, then unblocks it.
  const fs::path blocked_file = supporter().client_dir() / "blocked-devices.json";
  const auto is_blocked = [&] {
    const auto blocked = local_stores::load_blocked_devices(blocked_file);
    return blocked && blocked->blocked.contains(block_key);
  };
  ASSERT_FALSE(is_blocked());
  ASSERT_TRUE(open_tab(supporter(), "Bağlan")) << supporter().describe();
  ASSERT_TRUE(supporter().gui->click(kMainTitle, "button", "Kayıtlı bilgisayarlar", 30s))
      << supporter().describe();
  const auto menu_entry = [&](const std::string& entry) -> std::optional<testing::GuiControl> {
    for (int i = 0; i < 3; ++i) {
      const auto options = supporter().gui->wait_for_if(
          kMainTitle,
          [](const testing::GuiControl& c) {
            return is_button(c) && c.label.rfind("Seçenekler", 0) == 0 && c.enabled;
          },
          30s);
      if (!options) {
        return std::nullopt;
      }
      supporter().gui->click(*options);
      if (auto found = supporter().gui->wait_for(kMainTitle, "button", entry, 5s)) {
        return found;
      }
      // The menu open without the entry (the lists are published a little
      // later): its button closes it again before the next look.
      supporter().gui->click(*options);
      std::this_thread::sleep_for(1s);
    }
    return std::nullopt;
  };
  const auto block = menu_entry("Bu Cihazı Engelle");
  ASSERT_TRUE(block) << "the saved row's menu offers the block\n" << supporter().describe();
  EXPECT_TRUE(laid_out(supporter()));
  run->log.done(4, "the saved row's menu offers the block");
  ASSERT_TRUE(supporter().gui->click(*block));
  EXPECT_TRUE(testing::eventually(is_blocked, 30s, 200ms)) << "the host is blocked";
  const auto unblock = menu_entry("Engeli kaldır");
  ASSERT_TRUE(unblock) << "the blocked host's menu offers the unblock\n" << supporter().describe();
  ASSERT_TRUE(supporter().gui->click(*unblock));
  EXPECT_TRUE(testing::eventually([&] { return !is_blocked(); }, 30s, 200ms))
      << "the host is unblocked";
  EXPECT_TRUE(menu_entry("Bu Cihazı Engelle")) << supporter().describe();
}

}  // namespace
}  // namespace ostrel::agent
