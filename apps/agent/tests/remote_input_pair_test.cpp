// The supporter's keys and wheel as the host's X server gets them, between
// two desktop programs meeting through the local support service (the
// session of the product's end-to-end run, steps 1 and 2). An X client on
// the host's display records every key and button event that reaches it,
// and the host's keyboard state is read back:
//
// - a key held in the remote-screen window while "İşlemler" opens over the
//   picture is let go on the host at once (it used to stay down and repeat
//   until it was pressed again);
// - Shift held down, then Insert and Delete in later frames, reach the host
//   as Shift+Insert and Shift+Delete (they used to come as Ctrl+Shift+V and
//   Ctrl+Shift+X);
// - two wheel notches in quick succession scroll the host two steps;
// - a host without a seat layer does not offer Ctrl+Alt+Del.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "product_session/session_run.hpp"

// Last: the X headers define macros (None, Bool, Status) the others must not see.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using namespace session;

// A window of an X client of its own on the host's display, filled with one
// colour, that records the key and button events reaching it.
class EventRecorder {
 public:
  struct Event {
    bool key = false;      // else a button
    bool pressed = false;  // press or release
    std::string keysym;    // keys: the keysym's name without modifiers
    unsigned button = 0;   // buttons
  };

  static std::unique_ptr<EventRecorder> open(const std::string& display, int x, int y, int width,
                                             int height, unsigned long rgb) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
      return nullptr;
    }
    const Window w =
        XCreateSimpleWindow(d, RootWindow(d, DefaultScreen(d)), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, 0, rgb);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(d, w, &hints);
    XStoreName(d, w, "event recorder");
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask);
    XMapRaised(d, w);
    XSync(d, False);
    std::unique_ptr<EventRecorder> r(new EventRecorder());
    r->display_ = d;
    r->thread_ = std::thread([r = r.get(), d] {
      pollfd pfd{ConnectionNumber(d), POLLIN, 0};
      while (!r->stop_.load()) {
        while (XPending(d) > 0) {
          XEvent e;
          XNextEvent(d, &e);
          Event got;
          if (e.type == KeyPress || e.type == KeyRelease) {
            got.key = true;
            got.pressed = e.type == KeyPress;
            const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(e.xkey.keycode), 0, 0);
            const char* name = XKeysymToString(sym);
            got.keysym = name != nullptr ? name : "?";
          } else if (e.type == ButtonPress || e.type == ButtonRelease) {
            got.pressed = e.type == ButtonPress;
            got.button = e.xbutton.button;
          } else {
            continue;
          }
          std::lock_guard lock(r->mutex_);
          r->events_.push_back(got);
        }
        ::poll(&pfd, 1, 20);
      }
    });
    return r;
  }
  ~EventRecorder() {
    stop_.store(true);
    thread_.join();
    XCloseDisplay(display_);
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // The key events as "+name" and "-name", in order.
  std::vector<std::string> key_story() const {
    std::vector<std::string> out;
    for (const Event& e : events()) {
      if (e.key) {
        out.push_back((e.pressed ? "+" : "-") + e.keysym);
      }
    }
    return out;
  }
  int presses_of_button(unsigned button) const {
    int n = 0;
    for (const Event& e : events()) {
      n += !e.key && e.pressed && e.button == button ? 1 : 0;
    }
    return n;
  }

 private:
  EventRecorder() = default;
  Display* display_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whether the host's X server holds the key of that keysym down.
bool key_down_on(const std::string& display, const char* keysym_name) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return false;
  }
  char keys[32] = {};
  XQueryKeymap(d, keys);
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym_name));
  XCloseDisplay(d);
  return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

const testing::Rgb kRecorderColour{0xC0, 0x30, 0xC0};

class RemoteInputPair : public ::testing::Test {
 protected:
  void SetUp() override {
    OSTREL_START_PAIR(pair_.start());
    ASSERT_TRUE(pair_.paint_host_pattern());
  }
  // On the supporter's display.
  void xdotool(const std::string& args) { pair_.supporter().shell("xdotool " + args); }

  test::DesktopPair pair_;
  SessionRun run_{pair_};
};

TEST_F(RemoteInputPair, KeysAndTheWheelReachTheHostAsTheSupporterGaveThem) {
  connect(run_);
  ASSERT_FALSE(HasFatalFailure());
  test::DesktopSide& host = pair_.host();
  test::DesktopSide& supporter = pair_.supporter();
  const testing::GuiWindow remote = *run_.remote;
  auto recorder = EventRecorder::open(host.display(), 1250, 760, 300, 180, 0xC030C0);
  ASSERT_TRUE(recorder);
  // Where the recorder shows in the supporter's picture; a click there
  // gives it the host's keyboard.
  testing::ColourSpread at;
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto image = supporter.gui->capture(remote.x11_window);
        at = image ? testing::colour_spread(*image, kRecorderColour, 40) : testing::ColourSpread{};
        return at.share > 0.005;
      },
      60s, 300ms))
      << "the host's recorder in the supporter's picture";
  const int rx = static_cast<int>(at.x);
  const int ry = static_cast<int>(at.y);
  const auto focus_recorder = [&] {
    supporter.gui->activate(remote.x11_window);
    for (int i = 0; i < 3; ++i) {
      const int clicks = recorder->presses_of_button(1);
      supporter.gui->click_at(remote.x11_window, rx, ry);
      if (testing::eventually([&] { return recorder->presses_of_button(1) > clicks; }, 20s, 50ms)) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(focus_recorder()) << supporter.describe();
  const std::string title = remote.title;

  // 1. A key held while the actions menu opens over the picture.
  recorder->clear();
  xdotool("keydown a");
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto story = recorder->key_story();
        return !story.empty() && story.front() == "+a";
      },
      20s, 50ms))
      << ::testing::PrintToString(recorder->key_story());
  ASSERT_TRUE(supporter.gui->click(title, "button", "İşlemler", 20s)) << supporter.describe();
  ASSERT_TRUE(supporter.gui->wait_for(title, "button", "Dosyalar", 20s)) << supporter.describe();
  // This host has no seat layer (no seat record, no privileged host): the
  // menu offers no Ctrl+Alt+Del.
  EXPECT_FALSE(supporter.gui->find(title, "button", "Ctrl+Alt+Del")) << supporter.describe();
  // The host lets go of it within moments, while the supporter still holds
  // it down.
  EXPECT_TRUE(testing::eventually([&] { return !key_down_on(host.display(), "a"); }, 5s, 100ms))
      << "the key stays down on the host: " << ::testing::PrintToString(recorder->key_story());
  std::this_thread::sleep_for(1s);
  const std::size_t after = recorder->key_story().size();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(recorder->key_story().size(), after)
      << "the host still repeats the key: " << ::testing::PrintToString(recorder->key_story());
  xdotool("keyup a");
  // The menu closes again with a click on its button.
  ASSERT_TRUE(supporter.gui->click(title, "button", "İşlemler", 20s));
  ASSERT_TRUE(testing::eventually([&] { return !supporter.gui->find(title, "button", "Dosyalar"); },
                                  20s, 100ms));

  // 2. Shift held down; Insert and Delete a few frames later. Shift+Insert
  // pastes: the supporter's clipboard text goes to the host's clipboard
  // before the keys.
  const std::string text = "destekten yapıştır";
  supporter.shell("sh -c 'printf %s \"$0\" | xclip -selection clipboard -i >/dev/null 2>&1' '" +
                  text + "'");
  ASSERT_TRUE(focus_recorder());
  recorder->clear();
  xdotool("keydown shift");
  std::this_thread::sleep_for(400ms);
  xdotool("key Insert");
  std::this_thread::sleep_for(400ms);
  xdotool("key Delete");
  std::this_thread::sleep_for(400ms);
  xdotool("keyup shift");
  const std::vector<std::string> shift_story{"+Shift_L", "+Insert", "-Insert",
                                             "+Delete",  "-Delete", "-Shift_L"};
  EXPECT_TRUE(testing::eventually([&] { return recorder->key_story() == shift_story; }, 20s, 100ms))
      << ::testing::PrintToString(recorder->key_story());
  EXPECT_TRUE(testing::eventually(
      [&] { return host.shell("xclip -selection clipboard -o 2>/dev/null") == text; }, 20s, 200ms));

  // 3. Two wheel notches in quick succession over the recorder.
  supporter.gui->move_to(remote.x11_window, rx, ry);
  std::this_thread::sleep_for(300ms);
  recorder->clear();
  xdotool("click --repeat 2 --delay 40 5");
  EXPECT_TRUE(testing::eventually([&] { return recorder->presses_of_button(5) >= 2; }, 10s, 50ms))
      << "wheel steps on the host: " << recorder->presses_of_button(5);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(recorder->presses_of_button(5), 2);
}

}  // namespace
}  // namespace ostrel::agent
