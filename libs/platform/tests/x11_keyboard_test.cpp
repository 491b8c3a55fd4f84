#include <gtest/gtest.h>

#include "ostrel/platform/keyboard.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "x11_key_recorder.hpp"

namespace ostrel::platform {
namespace {

using test::KeyRecorder;
using test::Press;

constexpr std::uint16_t kShiftL = 0x2a;
constexpr std::uint16_t kAltR = 0x38;  // with the E0 prefix: AltGr on de and tr

class X11KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = testing::Xvfb::start(640, 480);
    ASSERT_TRUE(x_) << "Xvfb did not start";
    kb_ = X11Keyboard::open(x_->display());
    ASSERT_TRUE(kb_);
  }

  void layout(const std::string& name) { ASSERT_TRUE(x_->set_layout(name)) << name; }

  void tap(std::uint16_t scan, bool ext = false) {
    ASSERT_TRUE(kb_->send_key_input(scan, ext, 0, true));
    ASSERT_TRUE(kb_->send_key_input(scan, ext, 0, false));
  }
  void hold(std::uint16_t scan, bool ext, bool down) {
    ASSERT_TRUE(kb_->send_key_input(scan, ext, 0, down));
  }

  std::unique_ptr<testing::Xvfb> x_;
  std::unique_ptr<X11Keyboard> kb_;
};

struct Want {
  std::uint32_t ch;
  std::uint16_t scan;
  bool shift, altgr, dead;
};

void expect_key(X11Keyboard& kb, const Want& w, const std::string& where) {
  const auto k = kb.key_for_char(w.ch);
  ASSERT_TRUE(k) << where << " U+" << std::hex << w.ch;
  EXPECT_EQ(k->scan_code, w.scan) << where << " U+" << std::hex << w.ch;
  EXPECT_EQ(k->shift, w.shift) << where << " U+" << std::hex << w.ch;
  EXPECT_EQ(k->ctrl, w.altgr) << where << " U+" << std::hex << w.ch;
  EXPECT_EQ(k->alt, w.altgr) << where << " U+" << std::hex << w.ch;
  EXPECT_EQ(k->dead, w.dead) << where << " U+" << std::hex << w.ch;
  EXPECT_FALSE(k->further) << where << " U+" << std::hex << w.ch;
}

TEST_F(X11KeyboardTest, LayoutsGiveTheirKeys) {
  layout("us");
  for (const Want& w : {Want{'a', 0x1e, false, false, false}, Want{'A', 0x1e, true, false, false},
                        Want{'@', 0x03, true, false, false}, Want{'z', 0x2c, false, false, false},
                        Want{';', 0x27, false, false, false}}) {
    expect_key(*kb_, w, "us");
  }
  EXPECT_FALSE(kb_->key_for_char(0x20ac));  // no euro sign on us
  layout("de");
  for (const Want& w :
       {Want{'z', 0x15, false, false, false}, Want{'@', 0x10, false, true, false},
        Want{0x20ac, 0x12, false, true, false}, Want{0xf6, 0x27, false, false, false},
        Want{'^', 0x29, false, false, true}}) {
    expect_key(*kb_, w, "de");
  }
  layout("tr");
  for (const Want& w :
       {Want{0x131, 0x17, false, false, false}, Want{0x130, 0x28, true, false, false},
        Want{0x15f, 0x27, false, false, false}, Want{0x11f, 0x1a, false, false, false},
        Want{'i', 0x28, false, false, false}}) {
    expect_key(*kb_, w, "tr");
  }
}

TEST_F(X11KeyboardTest, InjectedKeysArriveAsTyped) {
  // The recorder connects after each layout change, so it reads the new keymap.
  {
    // us: Shift+A types A.
    layout("us");
    KeyRecorder rec(x_->display());
    ASSERT_TRUE(rec.ok());
    hold(kShiftL, false, true);
    tap(0x1e);
    hold(kShiftL, false, false);
    tap(0x1e);
    auto got = rec.presses(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].text, 'A');
    EXPECT_EQ(got[2].text, 'a');
  }
  {
    // de: AltGr+Q types @; the key left of 1 is a dead circumflex; Z and Y swap.
    layout("de");
    KeyRecorder rec(x_->display());
    hold(kAltR, true, true);
    tap(0x10);
    hold(kAltR, true, false);
    tap(0x29);
    tap(0x15);
    auto got = rec.presses(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].text, '@');
    EXPECT_EQ(got[2].keysym, "dead_circumflex");
    EXPECT_EQ(got[3].text, 'z');
  }
  {
    // tr: I types dotless ı, Shift with the key right of Ş types İ.
    layout("tr");
    KeyRecorder rec(x_->display());
    tap(0x17);
    hold(kShiftL, false, true);
    tap(0x28);
    hold(kShiftL, false, false);
    auto got = rec.presses(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, 0x131u);
    EXPECT_EQ(got[2].text, 0x130u);
  }
}

TEST_F(X11KeyboardTest, VirtualKeysAndModifiers) {
  layout("us");
  KeyRecorder rec(x_->display());
  ASSERT_TRUE(kb_->send_key_input(0, false, 0x13, true));
  ASSERT_TRUE(kb_->send_key_input(0, false, 0x13, false));
  auto got = rec.presses(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].keysym, "Pause");

  EXPECT_EQ(kb_->held_modifier_mask(), 0u);
  hold(kShiftL, false, true);
  hold(0x1d, true, true);  // right Ctrl
  hold(0x5b, true, true);  // left Windows key
  EXPECT_EQ(kb_->held_modifier_mask(), kModShift | kModCtrl | kModMeta);
  kb_->release_held_modifiers(kModShift | kModMeta);
  EXPECT_EQ(kb_->held_modifier_mask(), kModCtrl);
  kb_->release_held_modifiers(kModCtrl);
  EXPECT_EQ(kb_->held_modifier_mask(), 0u);

  EXPECT_EQ(kb_->scan_to_virtual_key(0x26, false), 0x4c);  // L
  EXPECT_EQ(kb_->char_has_key('l'), 0x4c);
  layout("de");
  EXPECT_EQ(kb_->scan_to_virtual_key(0x15, false), 'Z');
  EXPECT_FALSE(kb_->send_key_input(0x7f, false, 0, true));
}

TEST_F(X11KeyboardTest, CapsLockState) {
  layout("us");
  EXPECT_FALSE(kb_->key_for_char('a')->caps_lock);
  tap(0x3a);
  EXPECT_TRUE(kb_->key_for_char('a')->caps_lock);
  tap(0x3a);
  EXPECT_FALSE(kb_->key_for_char('a')->caps_lock);
}

TEST(X11Keyboard, NoDisplay) {
  EXPECT_FALSE(X11Keyboard::open(":65000"));
}

TEST(KeysymTable, Conversions) {
  EXPECT_EQ(keysym_to_unicode(0x1ba), 0x15fu);  // scedilla
  EXPECT_EQ(keysym_to_unicode(0x2b9), 0x131u);  // idotless
  EXPECT_EQ(keysym_to_unicode(0x20ac), 0x20acu);
  EXPECT_EQ(keysym_to_unicode(0x100263a), 0x263au);
  EXPECT_EQ(unicode_to_keysym(0x15f), 0x1bau);
  EXPECT_EQ(unicode_to_keysym('a'), static_cast<std::uint32_t>('a'));
  EXPECT_EQ(keysym_to_unicode(0xff0d), 0u);  // Return has no character here
}

}  // namespace
}  // namespace ostrel::platform
