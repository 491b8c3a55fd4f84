// The settings page of the running desktop program against the real agent:
// on a private desktop (Xvfb with openbox) and a session bus of the test's
// own, the rail's "Ayarlar" entry opens the settings page and the
// appearance row's "Koyu" turns the window dark at once and the language
// row's "English" is stored in the settings and retitles the open window; a
// second start comes up dark
// and titled in English. The controls are clicked
// with XTest at the places the workspace lays them out in the main
// window's first size, and the window's pixels are read back with Xlib.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <thread>

#include "ostrel/local_stores/identity.hpp"
#include "ostrel/local_stores/settings.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/gui_driver.hpp"
#include "ostrel/testing/scoped_variable.hpp"
#include "ostrel/testing/session_bus.hpp"
#include "ostrel/testing/temp_dir.hpp"

// Last: the X headers define macros (None, Bool, Status) the others must not see.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedVariable;

const std::string kTitle = "ostrel - Uzaktan Kontrol";
// The main window's first size and where the workspace puts the controls in
// it: the rail's seventh entry ("Ayarlar"), the appearance row's third
// segment ("Koyu"), a point of the "my_device" column below its cards.
constexpr int kWidth = 1248;
// The program finds no sound server here (the test points it at none), so
// the permission banner's row (32 points and the page's 12 of spacing)
// stands above the settings page.
constexpr int kBanner = 32 + 12;
constexpr int kSettingsX = kWidth - 38, kSettingsY = 373;
constexpr int kDarkX = kWidth - 76 - 22 - 18 - 46, kDarkY = 396 + kBanner;
constexpr int kColumnX = 150, kColumnY = 600;
// The language row's combo box; "English" in its list is found by its
// accessible description (the list is kept on the window's screen, so
// where it opens depends on the room below the row).
constexpr int kLanguageX = kWidth - 76 - 22 - 18 - 105, kLanguageY = 461 + kBanner;
const std::string kEnglishTitle = "ostrel - Remote Control";
// A point of the settings card's right margin.
constexpr int kCardX = kWidth - 76 - 22 - 6, kCardY = 396 + kBanner;

struct Rgb {
  int r = 0, g = 0, b = 0;
};
int distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

class WorkspaceSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = testing::Desktop::start();
    if (!desktop_) {
      GTEST_SKIP() << "no Xvfb or openbox";
    }
    ASSERT_TRUE(bus_.running());
    for (const auto* d : {"run", "home", "config"}) {
      fs::create_directories(dir_ / d);
      fs::permissions(dir_ / d, fs::perms::owner_all, fs::perm_options::replace);
    }
    vars_.emplace_back("HOME", (dir_ / "home").string());
    vars_.emplace_back("XDG_CONFIG_HOME", (dir_ / "config").string());
    vars_.emplace_back("XDG_RUNTIME_DIR", (dir_ / "run").string());
    vars_.emplace_back("OSTREL_CLIENT_DIR", (dir_ / "client").string());
    vars_.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    vars_.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string());
    vars_.emplace_back("PULSE_SERVER", "unix:" + (dir_ / "no-sound-server").string());
    vars_.emplace_back("OSTREL_UI_ACCESS_FILE", (dir_ / "access.json").string());
    // The OpenGL driver keeps allocations of its own at exit.
    vars_.emplace_back("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
    display_ = XOpenDisplay(desktop_->display().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }
  pid_t start() {
    return desktop_->spawn((testing::binary_dir() / "apps" / "agent" / "ostrel").string(), {});
  }
  std::optional<std::string> wait_window(const std::string& title = kTitle) {
    std::optional<std::string> id;
    testing::eventually(
        [&] {
          const auto r = desktop_->run("/usr/bin/xdotool",
                                       {"search", "--onlyvisible", "--name", "^" + title + "$"});
          const auto end = r.out.find('\n');
          if (r.exit_code == 0 && end != std::string::npos && end > 0) {
            id = r.out.substr(0, end);
          }
          return id.has_value();
        },
        90s);
    return id;
  }
  // The pointer first rests on the control for a few frames: a press in the
  // frame that moves it there would go to the control it came from.
  void click(const std::string& id, int x, int y) {
    desktop_->run("/usr/bin/xdotool",
                  {"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(500ms);
    desktop_->run("/usr/bin/xdotool", {"click", "1"});
  }
  Rgb pixel(const std::string& id, int x, int y) {
    const Window w = std::stoul(id);
    XImage* image = XGetImage(display_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
      return {-999, -999, -999};
    }
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
            static_cast<int>(p & 0xFF)};
  }
  bool wait_pixel(const std::string& id, int x, int y, Rgb want,
                  std::chrono::milliseconds limit = 30s) {
    return testing::eventually([&] { return distance(pixel(id, x, y), want) <= 4; }, limit);
  }
  // Clicks until the point shows the colour (a click that a loaded machine
  // gave to the control the pointer came from is repeated; the controls
  // clicked here change nothing when clicked twice).
  bool click_until(const std::string& id, int x, int y, int px, int py, Rgb want) {
    for (int i = 0; i < 4; ++i) {
      click(id, x, y);
      if (wait_pixel(id, px, py, want, 10s)) {
        return true;
      }
    }
    return false;
  }

  std::unique_ptr<testing::Desktop> desktop_;
  testing::SessionBus bus_;
  testing::TempDir dir_{"ostrel-workspace"};
  std::list<ScopedVariable> vars_;
  Display* display_ = nullptr;
};

TEST_F(WorkspaceSettings, TheThemeAppliesAtOnceAndBothChoicesAreStored) {
  // The device key first: the agent takes a folder with files but no key
  // for a broken identity.
  ASSERT_TRUE(local_stores::create_device_key(dir_ / "client"));
  local_stores::Settings s;
  s.background = false;
  s.autostart = false;
  s.language = 0;
  s.theme = local_stores::Theme::Light;
  ASSERT_TRUE(local_stores::save_settings(dir_ / "client", s));
  const Rgb light_surface{0xFF, 0xFF, 0xFF};
  const Rgb dark_surface{0x16, 0x1C, 0x25};
  const pid_t first = start();
  ASSERT_GT(first, 0);
  const auto id = wait_window();
  ASSERT_TRUE(id);
  ASSERT_TRUE(wait_pixel(*id, kColumnX, kColumnY, light_surface)) << "the light column";
  // The settings page: its card's surface stands on the page's background.
  ASSERT_TRUE(click_until(*id, kSettingsX, kSettingsY, kCardX, kCardY, light_surface))
      << "the settings card";
  EXPECT_TRUE(click_until(*id, kDarkX, kDarkY, kColumnX, kColumnY, dark_surface))
      << "the dark column";
  EXPECT_TRUE(testing::eventually(
      [&] {
        return local_stores::load_settings(dir_ / "client").theme == local_stores::Theme::Dark;
      },
      30s));
  // The combo box's list, then "English": stored at once (a round that a
  // loaded machine lost is repeated).
  bool english = false;
  testing::GuiDriver gui(desktop_->display(), dir_ / "access.json");
  for (int i = 0; i < 4 && !english; ++i) {
    click(*id, kLanguageX, kLanguageY);
    // The list's first frame may still move it up into the window: the
    // item is clicked where two reads agree.
    std::optional<testing::GuiControl> item;
    testing::eventually(
        [&] {
          const auto before = gui.find(kTitle, "selectable_label", "English");
          std::this_thread::sleep_for(200ms);
          item = gui.find(kTitle, "selectable_label", "English");
          return before && item && before->rect == item->rect;
        },
        10s);
    if (item) {
      gui.click(*item);
    }
    english = testing::eventually(
        [&] { return local_stores::load_settings(dir_ / "client").language == 1; }, 10s);
  }
  EXPECT_TRUE(english);
  // The running window is retitled in English at once.
  EXPECT_TRUE(wait_window(kEnglishTitle)) << "the open window retitled";
  // Closed (background off: the program ends) and started again: dark and
  // in English from the start.
  desktop_->run("/usr/bin/xdotool", {"windowactivate", "--sync", *id, "key", "alt+F4"});
  int status = 0;
  EXPECT_TRUE(
      testing::eventually([&] { return ::waitpid(first, &status, WNOHANG) == first; }, 60s));
  ASSERT_GT(start(), 0);
  const auto again = wait_window(kEnglishTitle);
  ASSERT_TRUE(again);
  EXPECT_TRUE(wait_pixel(*again, kColumnX, kColumnY, dark_surface));
}

}  // namespace
}  // namespace ostrel::agent
