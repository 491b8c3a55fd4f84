// Input injection under Xvfb, read back by a small X client and the
// server's own pointer and key state: pointer moves inside the chosen
// display's rectangle, buttons and the wheel, characters typed on the us, de
// and tr layouts (remapped keycodes restored afterwards), and through the
// input engine: a locally held Shift released before a letter, Windows+L
// refused, held keys released when the session ends, and injection stopping
// at the lease's expiry.
#include "ostrel/windows-native/input_injection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "host/input/input_engine.hpp"
#include "ostrel/input-protocol/key_table.hpp"
#include "ostrel/platform/keyboard.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "test_lease.hpp"
#include "x11_input_client.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using test::XInputClient;
using test::XInputRecord;
using windows_native::kInjectDone;
using windows_native::X11LocalInjection;
using E = HostInputEvent;
using C = Capability;

std::uint8_t key(std::string_view name) {
  return *input_protocol::key_name_index(name);
}

// X keycodes (evdev) of a few keys.
constexpr unsigned kShiftL = 50, kKeyA = 38, kKeyL = 46, kSuperL = 133;

TEST(X11Injection, PointerMovesLandInsideTheChosenDisplay) {
  auto x = testing::Xvfb::start(2560, 720);
  ASSERT_TRUE(x);
  // 1 is the right monitor (listed first), 2 the left one at the origin.
  ASSERT_EQ(x->run("xrandr", {"--setmonitor", "right", "1000/264x720/191+1280+0", "none"}), 0);
  ASSERT_EQ(x->run("xrandr", {"--setmonitor", "left", "1280/339x720/191+0+0", "screen"}), 0);
  auto input = X11LocalInjection::open(x->display());
  ASSERT_TRUE(input);
  XInputClient client(x->display());
  ASSERT_TRUE(client.ok());
  struct Case {
    std::uint32_t display;
    std::uint16_t x, y;
    std::pair<int, int> at;
  };
  for (const Case& c : {Case{2, 65535, 65535, {1279, 719}}, Case{2, 0, 0, {0, 0}},
                        Case{1, 0, 0, {1280, 0}}, Case{1, 65535, 65535, {2279, 719}},
                        Case{1, 32768, 32768, {1280 + 499, 359}}, Case{0, 65535, 0, {1279, 0}}}) {
    ASSERT_EQ(input->send_mouse_move(c.display, c.x, c.y), kInjectDone);
    EXPECT_EQ(client.pointer(), c.at) << c.display << " " << c.x << " " << c.y;
  }
  EXPECT_EQ(input->send_mouse_move(3, 0, 0), windows_native::kInjectNoDisplay);
  EXPECT_EQ(input->jiggle_mouse(), kInjectDone);
  EXPECT_EQ(client.pointer(), (std::pair<int, int>{1279, 0}));
}

class X11Input : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = testing::Xvfb::start(1280, 720);
    ASSERT_TRUE(x_);
  }
  void layout(const std::string& name) { ASSERT_TRUE(x_->set_layout(name)) << name; }
  std::unique_ptr<testing::Xvfb> x_;
};

TEST_F(X11Input, ButtonsAndTheWheelArriveAsXButtons) {
  auto input = X11LocalInjection::open(x_->display());
  ASSERT_TRUE(input);
  XInputClient client(x_->display());
  ASSERT_EQ(input->send_mouse_move(0, 30000, 30000), kInjectDone);
  for (std::uint8_t b = 0; b <= 5; ++b) {
    ASSERT_EQ(input->send_mouse_button(b, true), kInjectDone);
    ASSERT_EQ(input->send_mouse_button(b, false), kInjectDone);
  }
  // One click per 40 units (a notch of the viewer's wheel) of a run in one
  // direction, on its first unit: smaller deltas click at once and then add
  // up; positive is down and right.
  ASSERT_EQ(input->send_mouse_wheel(0, 120), kInjectDone);
  ASSERT_EQ(input->send_mouse_wheel(0, -80), kInjectDone);
  ASSERT_EQ(input->send_mouse_wheel(30, 0), kInjectDone);
  ASSERT_EQ(input->send_mouse_wheel(30, 0), kInjectDone);
  ASSERT_EQ(input->send_mouse_wheel(0, 0), kInjectDone);
  // Four notches of the viewer's wheel (40 each) down, then one up: each a
  // click of its own.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(input->send_mouse_wheel(0, 40), kInjectDone);
  }
  ASSERT_EQ(input->send_mouse_wheel(0, -40), kInjectDone);
  const auto got = client.take(36);
  std::vector<unsigned> presses;
  for (const auto& r : got) {
    if (r.kind == XInputRecord::kButtonDown) {
      presses.push_back(r.detail);
    }
  }
  EXPECT_EQ(presses, (std::vector<unsigned>{1, 3, 2, 8, 9, 1, 5, 5, 5, 4, 4, 7, 7, 5, 5, 5, 5, 4}));
}

TEST_F(X11Input, CharactersAreTypedOnEveryLayoutAndRemappedKeysRestored) {
  const std::vector<std::uint32_t> text = {0xe9, 0x15f, 0x1f600, 'a', 'Z', '@'};
  for (const std::string name : {"us", "de", "tr"}) {
    SCOPED_TRACE(name);
    layout(name);
    auto input = X11LocalInjection::open(x_->display());
    ASSERT_TRUE(input);
    XInputClient client(x_->display());
    // A Shift and an AltGr held on the keyboard do not change the characters.
    auto kb = platform::X11Keyboard::open(x_->display());
    ASSERT_TRUE(kb->send_key_input(0x2a, false, 0, true));
    for (const std::uint32_t ch : text) {
      ASSERT_EQ(input->send_unicode_char(ch, true, false), kInjectDone) << ch;
      ASSERT_EQ(input->send_unicode_char(ch, false, false), kInjectDone) << ch;
    }
    ASSERT_TRUE(kb->send_key_input(0x2a, false, 0, false));
    std::vector<XInputRecord> got;
    ASSERT_TRUE(test::eventually([&] {
      for (auto& r : client.take(1, 10ms)) {
        got.push_back(r);
      }
      return XInputClient::typed(got).size() >= text.size() && got.back().detail == 50 &&
             got.back().kind == XInputRecord::kKeyUp;
    }));
    EXPECT_EQ(XInputClient::typed(got), text);
    std::vector<unsigned> remapped;
    for (const auto& r : got) {
      if (r.kind == XInputRecord::kKeyDown && !client.keycode_empty(r.detail) &&
          r.text == 0x1f600) {
        remapped.push_back(r.detail);
      }
    }
    ASSERT_FALSE(remapped.empty());
    // Nothing stays down; the remapped keycode has no symbols again.
    EXPECT_TRUE(client.keys_down().empty());
    input->restore_keymap();
    EXPECT_TRUE(client.keycode_empty(remapped.front()));
  }
}

// The input engine over the real X11 injection of the test's display.
class X11Engine : public X11Input {
 protected:
  void start(LeaseGuard guard) {
    InputSessionContext ctx{std::move(guard), nullptr, {}, {}, {}};
    const std::string display = x_->display();
    ctx.open_local_input = [display]() -> std::unique_ptr<windows_native::LocalInjection> {
      return X11LocalInjection::open(display);
    };
    ctx.on_applied = [this](const E&, std::uint8_t answer) {
      std::lock_guard l(m_);
      applied_.push_back({std::chrono::steady_clock::now(), answer});
    };
    auto spawned = spawn_input_engine(0, std::move(ctx));
    ASSERT_TRUE(spawned);
    engine_ = std::move(*spawned);
  }
  void start() {
    start(
        test::renewed_lease(base::system_clock(), test::rights({C::ViewScreen, C::ControlInput})));
  }
  void send(std::initializer_list<E> list) {
    std::size_t before = 0;
    {
      std::lock_guard l(m_);
      before = applied_.size();
    }
    for (const E& e : list) {
      ASSERT_EQ(engine_->push(e), InputQueue::Push::Accepted);
    }
    ASSERT_TRUE(test::eventually([&] {
      std::lock_guard l(m_);
      return applied_.size() >= before + list.size();
    }));
  }
  std::mutex m_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint8_t>> applied_;
  std::unique_ptr<InputEngine> engine_;
};

TEST_F(X11Engine, ALocallyHeldShiftIsReleasedBeforeARemoteLetter) {
  layout("us");
  XInputClient client(x_->display());
  auto local = platform::X11Keyboard::open(x_->display());
  ASSERT_TRUE(local->send_key_input(0x2a, false, 0, true));  // the person at the computer
  start();
  send({E::key(key("KeyA"), true), E::key(key("KeyA"), false)});
  const auto got = client.take(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].detail, kShiftL);
  EXPECT_EQ(got[1].kind, XInputRecord::kKeyUp);
  EXPECT_EQ(got[1].detail, kShiftL);
  EXPECT_EQ(got[2].detail, kKeyA);
  EXPECT_EQ(got[2].text, static_cast<std::uint32_t>('a'));
  EXPECT_TRUE(client.keys_down().empty());
}

TEST_F(X11Engine, WindowsLIsRefusedAndOtherChordsPass) {
  layout("us");
  XInputClient client(x_->display());
  start();
  send({E::key(key("MetaLeft"), true), E::key(key("KeyL"), true)});
  auto down = client.keys_down();
  EXPECT_EQ(down, (std::vector<unsigned>{kSuperL}));
  send({E::key(key("KeyL"), false), E::key(key("MetaLeft"), false), E::key(key("KeyL"), true),
        E::key(key("KeyL"), false)});
  const auto got = client.take(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].detail, kSuperL);
  EXPECT_EQ(got[1].detail, kSuperL);  // its release: no L came between
  EXPECT_EQ(got[2].detail, kKeyL);
  EXPECT_EQ(got[2].text, static_cast<std::uint32_t>('l'));
}

TEST_F(X11Engine, HeldKeysAreReleasedWhenTheSessionEnds) {
  layout("de");
  XInputClient client(x_->display());
  start();
  send({E::key(key("ShiftLeft"), true), E::key(key("KeyA"), true),
        E::key_text(key("KeyQ"), 0x1f600), E::mouse_button(0, true, 100, 100)});
  const auto held = client.take(3);
  ASSERT_EQ(held.size(), 3u);
  const unsigned emoji_key = held[2].detail;
  EXPECT_EQ(held[2].text, 0x1f600u);
  EXPECT_EQ(client.keys_down().size(), 3u);
  engine_.reset();
  EXPECT_TRUE(client.keys_down().empty());
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(client.display(), DefaultRootWindow(client.display()), &root, &child, &rx, &ry, &wx,
                &wy, &mask);
  EXPECT_EQ(mask & Button1Mask, 0u);
  EXPECT_TRUE(client.keycode_empty(emoji_key));
}

TEST_F(X11Engine, InjectionStopsAtTheLeasesExpiry) {
  LeaseGuard guard =
      test::renewed_lease(base::system_clock(), test::rights({C::ViewScreen, C::ControlInput}), 1);
  const auto permit = guard.check_lease_clock(C::ControlInput);
  ASSERT_TRUE(permit);
  start(guard);
  // Moves every 2 ms until the engine has ended.
  std::uint16_t n = 0;
  while (engine_->stopped() == 0 && std::chrono::steady_clock::now() < *permit + 1s) {
    (void)engine_->push(E::mouse_move(n, n));
    n = static_cast<std::uint16_t>(n + 100);
    std::this_thread::sleep_for(2ms);
  }
  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_EQ(engine_->stopped(), 1);
  std::lock_guard l(m_);
  ASSERT_FALSE(applied_.empty());
  // Nothing was let through after the expiry (the last one's injection
  // itself takes some microseconds).
  EXPECT_LT(applied_.back().first, *permit + 5ms);
  const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(stopped_at - *permit);
  EXPECT_LT(late, 50ms) << late.count() << " ms";
}

}  // namespace
}  // namespace ostrel::agent
