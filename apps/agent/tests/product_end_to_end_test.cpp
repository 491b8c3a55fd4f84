// The product as two people use it: the host's and the supporter's desktop
// programs, each on its own X display with its own session bus and folders,
// meeting through the local support service, driven only through their
// windows (XTest at controls found by the windows' accessible descriptions).
// Each step of the session is one check that names it. A step whose window
// or page is not part of the program yet is skipped with what is missing.
//
// Each step is printed with its time. tools/run runs this session to show
// it: with OSTREL_SESSION_SHOTS=<folder> both screens are saved there as PNG
// files after each step, and with OSTREL_SESSION_SUPPORTER_DISPLAY=<display>
// the supporter's program runs on that display (the person's own).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_pair.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/ui/textures.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using test::kMainTitle;

// What the program has of the session's windows and pages so far; a step
// that needs one it does not have is skipped, never driven some other way.
constexpr bool kConnectPage = true;
constexpr bool kRequestWindow = true;
constexpr bool kRemoteScreenWindow = true;
constexpr bool kSessionBanner = true;
// The clipboard crosses both ways once the remote-screen window has switched
// the session's clipboard sync on.
constexpr bool kClipboardCrosses = true;

// The connect page's code field (its hint) and its full-control button.
const std::string kCodeField = "000 000 000";
const std::string kConnect = "Bağlan";
const std::string kRequestTitle = "Gelen Bağlantı İsteği · ostrel";
const std::string kAccept = "Kabul Et";
const std::string kEndSession = "Oturumu bitir";
const std::string kChatTab = "Sohbet";
const std::string kTransferTab = "Dosya";
const std::string kPopOut = "Ayrı pencerede aç";
const std::string kTransferTitle = "Dosya Aktarımı · ";
const std::string kChatComposer = "Mesaj yazın…";

// The host's screen as the fixture paints it, less the top-left quadrant
// (the host's own windows stand there).
const testing::Rgb kTopRight{0x20, 0xC0, 0x40};
const testing::Rgb kBottomLeft{0x20, 0x40, 0xE0};
const testing::Rgb kBottomRight{0xF0, 0xD0, 0x20};

bool is_remote_screen_title(const std::string& title) {
  const std::string tail = " · ostrel";
  return title != kMainTitle && title != kRequestTitle && title.size() > tail.size() &&
         title.compare(title.size() - tail.size(), tail.size(), tail) == 0;
}

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Each step as it ends: its time since the start, and with a folder both
// screens as PNG files ("05-step3-host.png", "05-step3-supporter.png").
class StepLog {
 public:
  explicit StepLog(test::DesktopPair& pair)
      : pair_(pair), folder_(environment("OSTREL_SESSION_SHOTS")) {}
  void done(int step, const std::string& what) {
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::printf("[%6.1f s] step %d: %s\n", t, step, what.c_str());
    std::fflush(stdout);
    if (folder_.empty()) {
      return;
    }
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%02d-step%d", ++shots_, step);
    for (test::DesktopSide* side : {&pair_.host(), &pair_.supporter()}) {
      const auto path =
          std::filesystem::path(folder_) / (std::string(prefix) + "-" + side->name + ".png");
      if (save(*side, path)) {
        std::printf("           %s\n", path.c_str());
      }
    }
    std::fflush(stdout);
  }
  void skipped(int step, const std::string& why) {
    std::printf("[  skip  ] step %d: %s\n", step, why.c_str());
    std::fflush(stdout);
    skips_.push_back("step " + std::to_string(step) + ": " + why);
  }
  const std::vector<std::string>& skips() const { return skips_; }

 private:
  static bool save(test::DesktopSide& side, const std::filesystem::path& path) {
    const auto image = side.gui->capture(0);
    if (!image) {
      return false;
    }
    std::vector<std::uint8_t> rgba;
    rgba.reserve(image->pixels.size() * 4);
    for (const auto& p : image->pixels) {
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(p.r), static_cast<std::uint8_t>(p.g),
                               static_cast<std::uint8_t>(p.b), 255});
    }
    const auto png = ui::encode_png(image->width, image->height, rgba.data());
    if (!png) {
      return false;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png->data()),
              static_cast<std::streamsize>(png->size()));
    return static_cast<bool>(out);
  }
  test::DesktopPair& pair_;
  std::string folder_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::vector<std::string> skips_;
  int shots_ = 0;
};

class ProductEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    test::DesktopPair::Options options;
    options.supporter_display = environment("OSTREL_SESSION_SUPPORTER_DISPLAY");
    const std::string why = pair_.start(options);
    if (why == "no Xvfb or openbox" || why == "no dbus-daemon") {
      GTEST_SKIP() << why;
    }
    ASSERT_EQ(why, "");
    ASSERT_TRUE(pair_.paint_host_pattern());
  }

  // The host's screen in a window of the supporter: the three quadrants
  // that show, each a fair part of the window, in their places.
  ::testing::AssertionResult shows_host_screen(unsigned long window) {
    const auto image = pair_.supporter().gui->capture(window);
    if (!image) {
      return ::testing::AssertionFailure() << "the window could not be read";
    }
    const auto tr = testing::colour_spread(*image, kTopRight, 48);
    const auto bl = testing::colour_spread(*image, kBottomLeft, 48);
    const auto br = testing::colour_spread(*image, kBottomRight, 48);
    auto shares = [&] {
      std::ostringstream o;
      o << "shares " << tr.share << " " << bl.share << " " << br.share << " in " << image->width
        << "x" << image->height;
      return o.str();
    };
    if (tr.share < 0.03 || bl.share < 0.03 || br.share < 0.03) {
      return ::testing::AssertionFailure() << "the host's quadrants are not there: " << shares();
    }
    if (!(tr.x > bl.x && br.x > bl.x && tr.y < bl.y && tr.y < br.y)) {
      return ::testing::AssertionFailure() << "the quadrants are out of place: " << shares();
    }
    return ::testing::AssertionSuccess() << shares();
  }

  test::DesktopPair pair_;
};

TEST_F(ProductEndToEnd, TheShortSession) {
  test::DesktopSide& host = pair_.host();
  test::DesktopSide& supporter = pair_.supporter();

  // Step 1: the host's program shows its nine-digit code; the supporter
  // types it on the connect page and chooses full control.
  StepLog log(pair_);
  const auto code = pair_.host_code();
  ASSERT_TRUE(code) << "step 1: the host shows its connection code\n" << host.describe();
  log.done(1, "the host's program shows its code " + *code);
  // The host's person goes on with other work: the main window is put away,
  // so a request shows in a window of its own.
  const auto host_main = host.gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->minimize(host_main->x11_window);
  ASSERT_TRUE(supporter.gui->wait_window(kMainTitle)) << "step 1: the supporter's main window\n"
                                                      << supporter.describe();
  if (!kConnectPage) {
    GTEST_SKIP() << "step 1 stops after the host's code " << *code
                 << ": the connect page (code field and connect button) is not in the program yet";
  }
  ASSERT_TRUE(supporter.gui->click(kMainTitle, "text_edit", kCodeField))
      << "step 1: the code field\n"
      << supporter.describe();
  ASSERT_TRUE(supporter.gui->type_text(*code));
  // The page's own button (the rail's entry of the same name is a tab).
  const auto connect = supporter.gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
    return c.kind == "button" && c.label == kConnect && !c.selected && c.enabled;
  });
  ASSERT_TRUE(connect) << "step 1: the connect button\n" << supporter.describe();
  ASSERT_TRUE(supporter.gui->click(*connect));
  log.done(1, "the supporter typed the code on the connect page and chose full control");

  // Step 2: the host's request window; the click on "Kabul Et" after its
  // first second starts the session, and the supporter's remote-screen
  // window shows the host's screen.
  if (!kRequestWindow) {
    GTEST_SKIP() << "step 2: the host's request window is not in the program yet";
  }
  const auto request = host.gui->wait_window(kRequestTitle, 90s);
  ASSERT_TRUE(request) << "step 2: the request window\n"
                       << host.describe() << "\n"
                       << supporter.describe();
  // The answers wait out the window's first second; the click comes after.
  ASSERT_TRUE(host.gui->wait_enabled(kRequestTitle, "button", kAccept, 30s))
      << "step 2: \"Kabul Et\" enabled\n"
      << host.describe();
  std::this_thread::sleep_for(300ms);
  // A second click where the window asks for one (its two-click guard).
  bool answered = false;
  for (int i = 0; i < 3 && !answered; ++i) {
    if (const auto accept = host.gui->wait_enabled(kRequestTitle, "button", kAccept, 10s)) {
      host.gui->click(*accept);
    }
    answered = host.gui->wait_window_gone(kRequestTitle, 10s);
  }
  ASSERT_TRUE(answered) << "step 2: the request window closes once accepted\n" << host.describe();
  log.done(2, "the host accepted the request in its request window");
  if (!kRemoteScreenWindow) {
    GTEST_SKIP() << "step 2 stops after the answer: the supporter's remote-screen window is not in "
                    "the program yet";
  }
  const auto remote = supporter.gui->wait_window_if(is_remote_screen_title, 90s);
  ASSERT_TRUE(remote) << "step 2: the supporter's remote-screen window\n" << supporter.describe();
  ::testing::AssertionResult picture = ::testing::AssertionFailure();
  testing::eventually(
      [&] {
        picture = shows_host_screen(remote->x11_window);
        return static_cast<bool>(picture);
      },
      90s, 500ms);
  ASSERT_TRUE(picture) << "step 2: the remote-screen window shows the host's screen\n"
                       << supporter.describe();
  log.done(2, "the supporter's remote-screen window shows the host's screen");

  // Step 3: input. Text typed and a click in the supporter's window reach
  // an X client on the host's display; the wheel scrolls it.
  const testing::Rgb probe_colour{0xC0, 0x30, 0xC0};
  const auto probe = test::InputProbe::open(host.display(), 1250, 760, 300, 180, 0xC030C0);
  ASSERT_TRUE(probe) << "step 3: the host's input window";
  testing::ColourSpread probe_at;
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto image = supporter.gui->capture(remote->x11_window);
        probe_at =
            image ? testing::colour_spread(*image, probe_colour, 40) : testing::ColourSpread{};
        return probe_at.share > 0.005;
      },
      60s, 300ms))
      << "step 3: the host's input window in the supporter's picture";
  const int probe_x = static_cast<int>(probe_at.x), probe_y = static_cast<int>(probe_at.y);
  supporter.gui->activate(remote->x11_window);
  bool clicked = false;
  for (int i = 0; i < 3 && !clicked; ++i) {
    supporter.gui->click_at(remote->x11_window, probe_x, probe_y);
    clicked = testing::eventually([&] { return probe->clicks() > 0; }, 20s, 50ms);
  }
  EXPECT_TRUE(clicked) << "step 3: the click reaches the host's window\n" << supporter.describe();
  const std::string typed = "merhaba 42";
  supporter.gui->type_text(typed, 120ms);
  EXPECT_TRUE(testing::eventually([&] { return probe->text() == typed; }, 30s, 50ms))
      << "step 3: the typed text reaches the host's window: \"" << probe->text() << "\"";
  supporter.gui->move_to(remote->x11_window, probe_x, probe_y);
  for (int i = 0; i < 3; ++i) {
    supporter.gui->scroll(1);
    std::this_thread::sleep_for(300ms);
  }
  // Three notches turned; at least one wheel step arrives (their count is not checked).
  EXPECT_TRUE(testing::eventually([&] { return probe->wheel_down() >= 1; }, 30s, 50ms))
      << "step 3: the wheel reaches the host's window";
  log.done(3, "a click, typed text and the wheel reached a window on the host's display");

  // Step 4: the clipboard both ways (xclip on each display).
  const auto set_clipboard = [](test::DesktopSide& side, const std::string& text) {
    side.shell("sh -c 'printf %s \"$0\" | xclip -selection clipboard -i >/dev/null 2>&1' '" + text +
               "'");
  };
  const auto clipboard = [](test::DesktopSide& side) {
    return side.shell("xclip -selection clipboard -o 2>/dev/null");
  };
  if (!kClipboardCrosses) {
    log.skipped(4, "the clipboard does not cross between the programs yet");
  } else {
    // The supporter's text goes over with the paste chord in the window.
    const std::string to_host = "destekten panoya 1";
    set_clipboard(supporter, to_host);
    supporter.gui->activate(remote->x11_window);
    supporter.gui->move_to(remote->x11_window, probe_x, probe_y);
    supporter.gui->key("v", {"ctrl"});
    EXPECT_TRUE(testing::eventually([&] { return clipboard(host) == to_host; }, 30s, 200ms))
        << "step 4: the supporter's clipboard on the host: \"" << clipboard(host) << "\"";
    // The host's text comes back while the supporter works in the window.
    const std::string to_supporter = "ana bilgisayardan 2";
    set_clipboard(host, to_supporter);
    bool back = false;
    for (int i = 0; i < 6 && !back; ++i) {
      supporter.gui->move_to(remote->x11_window, probe_x + 2 * (i % 2), probe_y);
      back = testing::eventually([&] { return clipboard(supporter) == to_supporter; }, 5s, 200ms);
    }
    EXPECT_TRUE(back) << "step 4: the host's clipboard on the supporter's side: \""
                      << clipboard(supporter) << "\"";
    log.done(4, "the clipboard crossed both ways");
  }
  // Step 5: a file dropped on the supporter's transfer window (an XDND drag
  // source) lands in the host's share folder with the same bytes.
  {
    supporter.gui->activate(supporter.gui->window(kMainTitle)->x11_window);
    const auto tab = supporter.gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
      return c.kind == "button" && c.label == kTransferTab && c.selected && c.enabled;
    });
    ASSERT_TRUE(tab && supporter.gui->click(*tab)) << "step 5: the supporter's transfer page\n"
                                                   << supporter.describe();
    ASSERT_TRUE(supporter.gui->click(kMainTitle, "button", kPopOut, 30s))
        << "step 5: the transfer page's own window\n"
        << supporter.describe();
    const auto transfer = supporter.gui->wait_window_if(
        [](const std::string& t) { return t.rfind(kTransferTitle, 0) == 0; }, 30s);
    ASSERT_TRUE(transfer) << "step 5: the transfer window\n" << supporter.describe();
    const auto sent = supporter.dir / "rapor-2026.bin";
    std::string bytes;
    for (int i = 0; i < 300000; ++i) {
      bytes.push_back(static_cast<char>((i * 7919) ^ (i >> 5)));
    }
    std::ofstream(sent, std::ios::binary) << bytes;
    const std::string drop = (testing::source_dir() / "libs/client-ui/tests/xdnd_drop.py").string();
    supporter.shell("/usr/bin/python3 '" + drop + "' '" + transfer->title + "' '" + sent.string() +
                    "' >/dev/null 2>&1");
    const auto landed = host.home() / "ostrel Paylaşım" / "rapor-2026.bin";
    EXPECT_TRUE(testing::eventually(
        [&] {
          std::ifstream in(landed, std::ios::binary);
          std::stringstream got;
          got << in.rdbuf();
          return in && base::sha256(got.str()) == base::sha256(bytes);
        },
        90s, 250ms))
        << "step 5: the dropped file in the host's share folder with the same SHA-256\n"
        << supporter.describe() << "\n"
        << host.describe();
    log.done(
        5, "a file dropped on the supporter's transfer window landed on the host, the same bytes");
    log.skipped(
        5, "a file fetched from the host's folder and the finished tables are not checked yet");
  }
  // Step 6: the chat both ways, each side on its main window's chat page.
  const auto open_chat = [](test::DesktopSide& side) {
    const auto tab = side.gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
      return c.kind == "button" && c.label == kChatTab && c.selected && c.enabled;
    });
    return tab && side.gui->click(*tab) &&
           side.gui->wait_enabled(kMainTitle, "text_edit", kChatComposer, 30s).has_value();
  };
  const auto send_chat = [](test::DesktopSide& side, const std::string& text) {
    return side.gui->click(kMainTitle, "text_edit", kChatComposer) && side.gui->type_text(text) &&
           side.gui->key("Return");
  };
  const auto shows_message = [](test::DesktopSide& side, const std::string& text) {
    return side.gui
        ->wait_for_if(
            kMainTitle,
            [&](const testing::GuiControl& c) {
              return c.kind != "text_edit" && c.label.find(text) != std::string::npos;
            },
            60s)
        .has_value();
  };
  const auto host_main_now = host.gui->window(kMainTitle);
  ASSERT_TRUE(host_main_now);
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
  log.done(6, "chat messages went both ways");
  log.skipped(6, "the new-message notice while the window is hidden is not checked yet");

  // Step 13: the host ends the session; both windows close.
  if (!kSessionBanner) {
    GTEST_SKIP() << "step 13: the host's session banner is not in the program yet";
  }
  // The main window back from the taskbar, its banner's button.
  host.gui->activate(host_main->x11_window);
  ASSERT_TRUE(host.gui->click(kMainTitle, "button", kEndSession, 30s))
      << "step 13: \"Oturumu bitir\"\n"
      << host.describe();
  EXPECT_TRUE(supporter.gui->wait_window_gone(remote->title, 60s))
      << "step 13: the supporter's remote-screen window closes\n"
      << supporter.describe();
  EXPECT_TRUE(testing::eventually(
      [&] { return !host.gui->find(kMainTitle, "button", kEndSession); }, 60s, 100ms))
      << "step 13: the host's session banner closes\n"
      << host.describe();
  log.done(13, "the host ended the session; the remote-screen window and the banner closed");
  if (!log.skips().empty()) {
    std::string all;
    for (const auto& s : log.skips()) {
      all += "\n  " + s;
    }
    GTEST_SKIP() << "every other step passed; not checked:" << all;
  }
}

}  // namespace
}  // namespace ostrel::agent
