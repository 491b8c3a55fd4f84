#include "ostrel/windows-native/capture.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "ostrel/testing/xvfb.hpp"
#include "ostrel/windows-native/convert.hpp"
// Last: Xlib defines None, Bool, Status and CursorShape as macros.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "ostrel/testing/square_cursor.hpp"

#undef None
#undef Status
#undef Bool

namespace ostrel::windows_native {
namespace {

using K = NativeError::Kind;

Bytes bgra(std::initializer_list<std::uint8_t> v) {
  return Bytes(v);
}

TEST(CursorPixels, TwoRenderingRule) {
  // Transparent: black on black, white on white.
  EXPECT_EQ(cursor_to_rgba(bgra({0, 0, 0, 255}), bgra({255, 255, 255, 255}), 1),
            (Bytes{0, 0, 0, 0}));
  // Half-transparent grey: alpha 128, colour 64 x 255 / 128 = 127.
  EXPECT_EQ(cursor_to_rgba(bgra({64, 64, 64, 255}), bgra({191, 191, 191, 255}), 1),
            (Bytes{127, 127, 127, 128}));
  // Opaque red (BGRA on both backgrounds), straight RGBA out.
  EXPECT_EQ(cursor_to_rgba(bgra({0, 0, 255, 255}), bgra({0, 0, 255, 255}), 1),
            (Bytes{255, 0, 0, 255}));
  // An inverting pixel in the middle of a transparent 3 x 3 image: black
  // with a white edge all around.
  Bytes black(9 * 4, 0), white(9 * 4, 255);
  for (int k = 0; k < 3; ++k) {
    black[4 * 4 + k] = 255;
    white[4 * 4 + k] = 0;
  }
  const Bytes out = cursor_to_rgba(black, white, 3);
  for (int i = 0; i < 9; ++i) {
    const Bytes px(out.begin() + 4 * i, out.begin() + 4 * i + 4);
    EXPECT_EQ(px, i == 4 ? (Bytes{0, 0, 0, 255}) : (Bytes{255, 255, 255, 255})) << i;
  }
  // Unequal renderings: the shorter one, whole pixels.
  EXPECT_EQ(cursor_to_rgba(Bytes(10, 0), Bytes(9, 255), 1).size(), 8u);
}

TEST(CursorPixels, Scale) {
  EXPECT_EQ(cursor_scale(32), 100);
  EXPECT_EQ(cursor_scale(48), 150);
  EXPECT_EQ(cursor_scale(16), 50);
  EXPECT_EQ(cursor_scale(96), 300);
}

TEST(CaptureDisplay, Parsing) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> index;
  } cases[] = {{nullptr, 0u},
               {"+2", 2u},
               {"7", 7u},
               {"2a", std::nullopt},
               {"-1", std::nullopt},
               {"+", std::nullopt},
               {"", std::nullopt},
               {"4294967295", 4294967295u},
               {"4294967296", std::nullopt}};
  for (const auto& c : cases) {
    auto r = parse_capture_display(c.value);
    if (c.index) {
      ASSERT_TRUE(r) << (c.value ? c.value : "unset");
      EXPECT_EQ(*r, *c.index);
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().kind, K::Format);
    }
  }
}

TEST(Scaling, HalvesByPickingCentres) {
  Bytes src(4 * 4 * 4);
  for (std::size_t i = 0; i < 16; ++i) {
    src[4 * i] = static_cast<std::uint8_t>(i);
  }
  Bytes dst(2 * 2 * 4);
  scale_bgra(src.data(), 4, 4, dst.data(), 2, 2);
  EXPECT_EQ(dst[0], 5);
  EXPECT_EQ(dst[4], 7);
  EXPECT_EQ(dst[8], 13);
  EXPECT_EQ(dst[12], 15);
}

class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = testing::Xvfb::start(1280, 720);
    if (!xvfb_) {
      GTEST_SKIP() << "Xvfb is not available";
    }
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    disable_input_desktop_following();
    reset_desktop_connection();
    unsetenv("OSTREL_CAPTURE_DISPLAY");
    dpy_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(dpy_, nullptr);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x000000;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1280, 720, 0, CopyFromParent,
                         InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
  }
  void TearDown() override {
    reset_desktop_connection();
    if (dpy_ != nullptr) {
      XCloseDisplay(dpy_);
    }
  }
  void fill(int x, int y, int w, int h, unsigned long colour) {
    GC gc = XCreateGC(dpy_, win_, 0, nullptr);
    XSetForeground(dpy_, gc, colour);
    XFillRectangle(dpy_, win_, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(dpy_, gc);
    XSync(dpy_, False);
  }
  // A white square cursor of the size, its hot spot at the top left.
  Cursor square_cursor(unsigned size) { return testing::square_cursor(dpy_, win_, size); }
  std::unique_ptr<testing::Xvfb> xvfb_;
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

const expected<bool, NativeError> kNew = true;
const expected<bool, NativeError> kNothing = false;

TEST_F(X11Capture, DuplicationDeliversNv12AndSmallChanges) {
  auto bad = DesktopDuplication::create(0, 900, std::nullopt, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, K::Format);
  auto d = DesktopDuplication::create(0, 720, std::nullopt, false);
  ASSERT_TRUE(d) << d.error().debug();
  auto& dup = **d;
  EXPECT_EQ(dup.output_width(), 1280u);
  EXPECT_EQ(dup.frame().size(), 1'382'400u);
  ASSERT_EQ(dup.acquire_frame(), kNew);      // the first image
  EXPECT_EQ(dup.frame()[0], 16);             // black
  EXPECT_EQ(dup.acquire_frame(), kNothing);  // nothing new
  fill(10, 10, 40, 50, 0xffffff);            // 2,000 pixels: a small change
  ASSERT_EQ(dup.acquire_frame(), kNew);
  EXPECT_TRUE(dup.small_change());
  EXPECT_EQ(dup.frame()[20 * 1280 + 20], 235);
  fill(100, 100, 200, 100, 0xff0000);  // 20,000 pixels: not small
  ASSERT_EQ(dup.acquire_frame(), kNew);
  EXPECT_FALSE(dup.small_change());
  EXPECT_EQ(dup.frame()[150 * 1280 + 150], 82);  // red
}

// A duplication warmed up before the first frame still takes that frame
// anew (with what the screen shows by then), as a fresh one does.
TEST_F(X11Capture, WarmedDuplicationTakesItsFirstFrameAnew) {
  auto d = DesktopDuplication::create(0, 720, std::nullopt, false);
  ASSERT_TRUE(d) << d.error().debug();
  auto& dup = **d;
  dup.warm_up();
  EXPECT_FALSE(dup.has_frame());
  EXPECT_TRUE(dup.change_pending());
  fill(10, 10, 40, 50, 0xffffff);
  ASSERT_EQ(dup.acquire_frame(), kNew);
  EXPECT_FALSE(dup.small_change());  // a first frame, not a change
  EXPECT_EQ(dup.frame()[20 * 1280 + 20], 235);
  EXPECT_EQ(dup.frame()[0], 16);
  EXPECT_EQ(dup.acquire_frame(), kNothing);
}

// Asked for I420 (the software encoder's layout), the duplication takes its
// next frame anew and writes the planes apart, with the values NV12 has.
TEST_F(X11Capture, DuplicationWritesI420WhenAsked) {
  auto d = DesktopDuplication::create(0, 720, std::nullopt, false);
  ASSERT_TRUE(d) << d.error().debug();
  auto& dup = **d;
  fill(100, 100, 200, 100, 0xff0000);
  ASSERT_EQ(dup.acquire_frame(), kNew);
  EXPECT_EQ(dup.frame_format(), InputFormat::NV12);
  const std::size_t luma = 1280 * 720;
  const Bytes nv12 = dup.frame();
  dup.set_frame_format(InputFormat::I420);
  EXPECT_FALSE(dup.has_frame());
  ASSERT_EQ(dup.acquire_frame(), kNew);
  const Bytes& i420 = dup.frame();
  ASSERT_EQ(i420.size(), nv12.size());
  for (const auto& [x, y] : {std::pair<std::size_t, std::size_t>{150, 150}, {10, 10}}) {
    EXPECT_EQ(i420[y * 1280 + x], nv12[y * 1280 + x]);
    const std::size_t c = (y / 2) * 640 + x / 2;
    EXPECT_EQ(i420[luma + c], nv12[luma + (y / 2) * 1280 + (x / 2) * 2]) << x;
    EXPECT_EQ(i420[luma + luma / 4 + c], nv12[luma + (y / 2) * 1280 + (x / 2) * 2 + 1]) << x;
  }
  EXPECT_EQ(i420[150 * 1280 + 150], 82);  // red
}

// After the first frame only the damaged part of the screen is taken again:
// the frames that follow, in both layouts, equal the frame a new capture
// takes of the same screen and the plain grab of the screen converted in
// one piece, for changes at odd places, at the edges, in wide and tall
// strips and over the whole screen.
TEST_F(X11Capture, ChangedPartsGiveTheWholeFrameAnew) {
  struct Change {
    int x, y, w, h;
    unsigned long colour;
  };
  for (const InputFormat format : {InputFormat::I420, InputFormat::NV12}) {
    fill(0, 0, 1280, 720, 0x000000);
    auto d = DesktopDuplication::create(0, 720, std::nullopt, false);
    ASSERT_TRUE(d) << d.error().debug();
    auto& dup = **d;
    dup.set_frame_format(format);
    ASSERT_EQ(dup.acquire_frame(), kNew);
    for (const Change c : {Change{11, 7, 3, 5, 0xffffff}, Change{1277, 719, 3, 1, 0x00ff00},
                           Change{0, 0, 1, 1, 0x0000ff}, Change{300, 101, 517, 333, 0x806040},
                           Change{0, 0, 1280, 720, 0x203040}, Change{640, 360, 1, 1, 0xff0000},
                           Change{0, 201, 1280, 301, 0x60a0e0}, Change{33, 0, 70, 720, 0xe0a060},
                           Change{1, 1, 1278, 718, 0x102030}}) {
      fill(c.x, c.y, c.w, c.h, c.colour);
      GC gc = XCreateGC(dpy_, win_, 0, nullptr);
      XCopyArea(dpy_, win_, win_, gc, c.x, c.y, 40, 30, c.x + 5, c.y + 3);  // a small scroll
      XFreeGC(dpy_, gc);
      XSync(dpy_, False);
      ASSERT_EQ(dup.acquire_frame(), kNew);
      auto fresh = DesktopDuplication::create(0, 720, std::nullopt, false);
      ASSERT_TRUE(fresh) << fresh.error().debug();
      (**fresh).set_frame_format(format);
      ASSERT_EQ((**fresh).acquire_frame(), kNew);
      EXPECT_TRUE(dup.frame() == (**fresh).frame())
          << "after the change at " << c.x << "," << c.y << " "
          << (format == InputFormat::NV12 ? "NV12" : "I420");
      auto plain = GdiCapture::open(720, std::nullopt, false);
      ASSERT_TRUE(plain) << plain.error().debug();
      auto bgra = (**plain).grab(false);
      ASSERT_TRUE(bgra) << bgra.error().debug();
      auto whole = bgra_to_planar_420_with(*bgra, 1280, 720, format == InputFormat::NV12, 1);
      ASSERT_TRUE(whole);
      EXPECT_TRUE(dup.frame() == *whole)
          << "against the plain grab after the change at " << c.x << "," << c.y << " "
          << (format == InputFormat::NV12 ? "NV12" : "I420");
    }
  }
}

// Its descriptor stays quiet while nothing is drawn and becomes readable
// when the screen is drawn on.
TEST_F(X11Capture, DuplicationDescriptorWakesForDamage) {
  auto d = DesktopDuplication::create(0, 720, std::nullopt, false);
  ASSERT_TRUE(d) << d.error().debug();
  auto& dup = **d;
  ASSERT_EQ(dup.acquire_frame(), kNew);
  ASSERT_FALSE(dup.change_pending());
  pollfd p{dup.change_fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 100), 0);
  fill(10, 10, 40, 50, 0xffffff);
  p.revents = 0;
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_TRUE(dup.change_pending());
}

TEST_F(X11Capture, PlainGrabAndDisplays) {
  fill(0, 0, 64, 64, 0x0000ff);
  auto g = GdiCapture::open(360, std::nullopt, false);
  ASSERT_TRUE(g) << g.error().debug();
  EXPECT_EQ((*g)->output_width(), 640u);
  EXPECT_EQ((*g)->output_height(), 360u);
  auto f = (*g)->grab(false);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 640u * 360 * 4);
  EXPECT_EQ((*f)[0], 255);  // blue, B first
  EXPECT_EQ((*f)[2], 0);
  auto r = display_rect(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (DisplayRect{0, 0, 1280, 720}));
  EXPECT_FALSE(display_rect(9));
  setenv("OSTREL_CAPTURE_DISPLAY", "2a", 1);
  auto e = GdiCapture::open(720, std::nullopt, false);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, K::Format);
  setenv("OSTREL_CAPTURE_DISPLAY", "+9", 1);
  e = GdiCapture::open(720, std::nullopt, false);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, K::Desktop);
  unsetenv("OSTREL_CAPTURE_DISPLAY");
}

TEST_F(X11Capture, ReadinessFollowsTheScreenSaver) {
  EXPECT_TRUE(capture_desktop_ready());
  ASSERT_EQ(xvfb_->run("xset", {"s", "activate"}), 0);
  EXPECT_FALSE(capture_desktop_ready());
  EXPECT_FALSE(GdiCapture::open(720, std::nullopt, false));
  ASSERT_EQ(xvfb_->run("xset", {"s", "reset"}), 0);
  EXPECT_TRUE(capture_desktop_ready());
  // The secure-desktop helper's mode: ready only while the other desktop shows.
  enable_input_desktop_following();
  EXPECT_FALSE(capture_desktop_ready());
  ASSERT_EQ(xvfb_->run("xset", {"s", "activate"}), 0);
  EXPECT_TRUE(capture_desktop_ready());
  disable_input_desktop_following();
}

TEST_F(X11Capture, CursorShapeAndPosition) {
  auto shape = capture_cursor_shape();
  ASSERT_TRUE(shape);
  EXPECT_GE(shape->width, 1);
  EXPECT_LE(shape->width, 96);
  EXPECT_EQ(shape->rgba.size(), std::size_t{shape->width} * shape->height * 4);
  EXPECT_LT(shape->hot_x, shape->width);
  EXPECT_TRUE(current_cursor_handle());
  XWarpPointer(dpy_, 0, DefaultRootWindow(dpy_), 0, 0, 0, 0, 640, 360);
  XSync(dpy_, False);
  auto p = cursor_position(0);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->visible);
  EXPECT_EQ(p->x, 640 * 65535 / 1280);
  EXPECT_EQ(p->y, 360 * 65535 / 720);
  XWarpPointer(dpy_, 0, DefaultRootWindow(dpy_), 0, 0, 0, 0, 0, 0);
  XSync(dpy_, False);
  p = cursor_position(0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 0);
}

// The handle is read from the server's reports of cursor changes after the
// first read: after each change below it moves, and it and the shape taken
// then are those a fresh read of the cursor image gives; a move that keeps
// the cursor keeps the handle.
TEST_F(X11Capture, CursorHandleFollowsEveryChange) {
  const Cursor c8 = square_cursor(8), c24 = square_cursor(24), c40 = square_cursor(40);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.cursor = c40;
  const Window child = XCreateWindow(dpy_, win_, 600, 300, 100, 100, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWCursor, &a);
  XMapRaised(dpy_, child);
  XWarpPointer(dpy_, 0, win_, 0, 0, 0, 0, 100, 100);
  XSync(dpy_, False);
  struct Step {
    const char* what;
    std::function<void()> change;
    bool changes;
  };
  const std::vector<Step> steps = {
      {"8 x 8 on the window", [&] { XDefineCursor(dpy_, win_, c8); }, true},
      {"a move inside the window", [&] { XWarpPointer(dpy_, 0, win_, 0, 0, 0, 0, 300, 200); },
       false},
      {"24 x 24 on the window", [&] { XDefineCursor(dpy_, win_, c24); }, true},
      {"into the child with its own", [&] { XWarpPointer(dpy_, 0, win_, 0, 0, 0, 0, 650, 350); },
       true},
      {"a move inside the child", [&] { XWarpPointer(dpy_, 0, win_, 0, 0, 0, 0, 660, 340); },
       false},
      {"back out of the child", [&] { XWarpPointer(dpy_, 0, win_, 0, 0, 0, 0, 100, 100); }, true},
      {"the window's undefined", [&] { XUndefineCursor(dpy_, win_); }, true},
      {"the same cursor again", [&] { XUndefineCursor(dpy_, win_); }, false},
  };
  auto handle = current_cursor_handle();
  ASSERT_TRUE(handle);
  for (const Step& step : steps) {
    step.change();
    XSync(dpy_, False);
    XFixesCursorImage* fresh = XFixesGetCursorImage(dpy_);
    ASSERT_NE(fresh, nullptr) << step.what;
    const std::uint64_t fresh_serial = fresh->cursor_serial;
    const unsigned fresh_width = fresh->width, fresh_height = fresh->height;
    XFree(fresh);
    // The report comes over the other connection: at most a moment later.
    std::optional<std::uint64_t> now = current_cursor_handle();
    for (int i = 0; i < 200 && now && *now != fresh_serial; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      now = current_cursor_handle();
    }
    if (!step.changes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      now = current_cursor_handle();
    }
    ASSERT_TRUE(now) << step.what;
    EXPECT_EQ(*now, fresh_serial) << step.what;
    EXPECT_EQ(*now != *handle, step.changes) << step.what;
    const auto shape = capture_cursor_shape();
    ASSERT_TRUE(shape) << step.what;
    EXPECT_EQ(shape->width, std::min(fresh_width, 96u)) << step.what;
    EXPECT_EQ(shape->height, std::min(fresh_height, 96u)) << step.what;
    handle = now;
  }
  // Reports taken by the desktop check (while the cursor is not forwarded)
  // leave the handle right.
  XDefineCursor(dpy_, win_, c24);
  XSync(dpy_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(capture_desktop_ready());
  XFixesCursorImage* fresh = XFixesGetCursorImage(dpy_);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(current_cursor_handle(), std::optional<std::uint64_t>(fresh->cursor_serial));
  EXPECT_NE(current_cursor_handle(), handle);
  XFree(fresh);
  XDestroyWindow(dpy_, child);
  XFreeCursor(dpy_, c8);
  XFreeCursor(dpy_, c24);
  XFreeCursor(dpy_, c40);
}

// The cursor drawn into a plain grab shrinks with the picture: a 32 x 32
// cursor on a 1280 x 720 screen captured at 640 x 360 covers 16 x 16 pixels.
TEST_F(X11Capture, PlainGrabScalesTheCursor) {
  const Cursor cursor = square_cursor(32);
  XDefineCursor(dpy_, win_, cursor);
  XWarpPointer(dpy_, 0, win_, 0, 0, 0, 0, 400, 200);
  XSync(dpy_, False);
  auto g = GdiCapture::open(360, std::nullopt, false);
  ASSERT_TRUE(g) << g.error().debug();
  ASSERT_EQ((*g)->output_width(), 640u);
  auto f = (*g)->grab(true);
  ASSERT_TRUE(f);
  std::size_t lit = 0;
  std::uint32_t min_x = 640, min_y = 360;
  for (std::uint32_t y = 0; y < 360; ++y) {
    for (std::uint32_t x = 0; x < 640; ++x) {
      const std::uint8_t* p = f->data() + (std::size_t{y} * 640 + x) * 4;
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
        ++lit;
        min_x = std::min(min_x, x);
        min_y = std::min(min_y, y);
      }
    }
  }
  EXPECT_EQ(lit, 16u * 16u);
  EXPECT_EQ(min_x, 200u);
  EXPECT_EQ(min_y, 100u);
  // Without the cursor the frame stays black there.
  f = (*g)->grab(false);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[(std::size_t{100} * 640 + 200) * 4], 0);
  XFreeCursor(dpy_, cursor);
}

// Two monitors side by side on one X screen (RandR monitors defined with
// xrandr): display 0 is the primary monitor for both capture paths and the
// cursor position, else the monitor at (0, 0); never the joined screen.
class TwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = testing::Xvfb::start(2560, 720);
    if (!xvfb_) {
      GTEST_SKIP() << "Xvfb is not available";
    }
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    unsetenv("OSTREL_CAPTURE_DISPLAY");
    disable_input_desktop_following();
    reset_desktop_connection();
    dpy_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(dpy_, nullptr);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x000000;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 2560, 720, 0, CopyFromParent,
                         InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
    GC gc = XCreateGC(dpy_, win_, 0, nullptr);
    XSetForeground(dpy_, gc, 0xffffff);  // the right monitor is white, the left black
    XFillRectangle(dpy_, win_, gc, 1280, 0, 1280, 720);
    XFreeGC(dpy_, gc);
    XSync(dpy_, False);
  }
  void TearDown() override {
    reset_desktop_connection();
    if (dpy_ != nullptr) {
      XCloseDisplay(dpy_);
    }
  }
  void monitors(bool right_is_primary) {
    (void)xvfb_->run("xrandr", {"--delmonitor", "right"});
    (void)xvfb_->run("xrandr", {"--delmonitor", "left"});
    ASSERT_EQ(xvfb_->run("xrandr", {"--setmonitor", right_is_primary ? "*right" : "right",
                                    "1280/339x720/191+1280+0", "none"}),
              0);
    ASSERT_EQ(xvfb_->run("xrandr", {"--setmonitor", "left", "1280/339x720/191+0+0", "screen"}), 0);
  }
  std::unique_ptr<testing::Xvfb> xvfb_;
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

TEST_F(TwoMonitors, DisplayZeroIsThePrimaryMonitor) {
  monitors(true);
  const DisplayRect right{1280, 0, 1280, 720}, left{0, 0, 1280, 720};
  EXPECT_EQ(display_rect(0), right);
  EXPECT_EQ(display_rect(1), right);
  EXPECT_EQ(display_rect(2), left);
  EXPECT_FALSE(display_rect(3));
  // Shared-memory capture of display 0: the white monitor, at its own size.
  auto d = DesktopDuplication::create(0, 720, std::nullopt, false);
  ASSERT_TRUE(d) << d.error().debug();
  EXPECT_EQ((*d)->source_width(), 1280u);
  EXPECT_EQ((*d)->output_width(), 1280u);
  ASSERT_EQ((*d)->acquire_frame(), kNew);
  EXPECT_EQ((*d)->frame()[0], 235);
  EXPECT_EQ((*d)->frame()[1279], 235);
  // The plain grab.
  auto g = GdiCapture::open(720, std::nullopt, false);
  ASSERT_TRUE(g) << g.error().debug();
  EXPECT_EQ((*g)->source_width(), 1280u);
  auto f = (*g)->grab(false);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0], 255);
  // The cursor position, relative to display 0.
  XWarpPointer(dpy_, 0, DefaultRootWindow(dpy_), 0, 0, 0, 0, 1280 + 640, 360);
  XSync(dpy_, False);
  auto p = cursor_position(0);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->visible);
  EXPECT_EQ(p->x, 640 * 65535 / 1280);
  XWarpPointer(dpy_, 0, DefaultRootWindow(dpy_), 0, 0, 0, 0, 100, 100);
  XSync(dpy_, False);
  p = cursor_position(0);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->visible);
  p = cursor_position(2);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->visible);
  // Without a primary monitor, display 0 is the one at (0, 0).
  monitors(false);
  EXPECT_EQ(display_rect(0), left);
  g = GdiCapture::open(720, std::nullopt, false);
  ASSERT_TRUE(g) << g.error().debug();
  f = (*g)->grab(false);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0], 0);
}

}  // namespace
}  // namespace ostrel::windows_native
