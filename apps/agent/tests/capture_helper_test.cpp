// The real helper binary under an Xvfb the test starts: hello, access units
// that decode to what an X client drew, blocked reports that follow the
// screen saver, exit codes, and the HEVC probe's line.
#include <gtest/gtest.h>
// After the test framework: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "ostrel/base/clock.hpp"
#include "ostrel/capture-ipc/capture_link.hpp"
#include "ostrel/capture-ipc/frames.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/square_cursor.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "ostrel/windows-native/convert.hpp"

#undef None
#undef Status
#undef Bool

namespace ostrel::agent {
namespace {

namespace ci = capture_ipc;
using namespace std::chrono_literals;
using testing::eventually;

// Nanoseconds on CLOCK_BOOTTIME, which also counts time spent suspended. Permit deadlines are
// built from it and the helper's hello clock is compared with it, so another clock here would
// break both.
std::uint64_t boot_ns() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::filesystem::path program() {
  return testing::binary_dir() / "apps" / "agent" / "ostrel";
}

// A window over the whole screen with coloured blocks and thin stripes.
class Painter {
 public:
  // When the display can't be opened, dpy_ stays null and nothing is drawn; ok() reports that. The
  // picture is drawn once and never repainted, so a screenshot stays valid for as long as nothing
  // else touches the screen.
  Painter(const std::string& display, int w, int h) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) {
      return;
    }
    XSetWindowAttributes a{};
    // Keeps a window manager from moving or framing the window, so its coordinates equal the
    // screen's.
    a.override_redirect = True;
    a.background_pixel = 0x203040;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, static_cast<unsigned>(w),
                         static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy_, win_);
    // The map request must reach the server before the drawing does, as drawing into an unmapped
    // window is lost.
    XSync(dpy_, False);
    GC gc = XCreateGC(dpy_, win_, 0, nullptr);
    const unsigned long colours[] = {0xd04020, 0x20c060, 0x3050e0, 0xf0f0f0, 0x101010, 0xe0c020};
    for (int i = 0; i < 6; ++i) {
      XSetForeground(dpy_, gc, colours[i]);
      // Blocks are 90 wide at a pitch of 100, so 10 columns of background show between them: the
      // first covers x 40 to 129, the last 540 to 629.
      XFillRectangle(dpy_, win_, gc, 40 + i * 100, 60, 90, 200);
    }
    XSetForeground(dpy_, gc, 0xffffff);
    for (int y = 300; y < h - 20; y += 12) {
      // The y % 7 term staggers the right edges. For w = 1280, the stripe at y = 300 is 640 + 6 *
      // 20 = 760 wide and the one at y = 312 is 640 + 4 * 20 = 720.
      XFillRectangle(dpy_, win_, gc, 40, y, static_cast<unsigned>(w / 2 + (y % 7) * 20), 3);
    }
    XFreeGC(dpy_, gc);
    // Waits until the server has done the drawing, so a helper on its own connection sees the
    // finished picture.
    XSync(dpy_, False);
  }
  ~Painter() {
    if (dpy_ != nullptr) {
      // Closing the connection also destroys the window, so a Painter has to outlive the capture.
      // The tests declare it before the Parent, which is therefore destroyed first.
      XCloseDisplay(dpy_);
    }
  }
  bool ok() const { return dpy_ != nullptr; }
  // A square cursor of the size on the window, and the pointer moved to (x, y).
  void cursor(unsigned size, int x, int y) {
    const Cursor c = ostrel::testing::square_cursor(dpy_, win_, size);
    XDefineCursor(dpy_, win_, c);
    // Frees only the client's handle; the server keeps the cursor while the window still uses it.
    XFreeCursor(dpy_, c);
    // With no source window the move is unconditional, and x and y count from the window's corner.
    XWarpPointer(dpy_, 0, win_, 0, 0, 0, 0, x, y);
    XSync(dpy_, False);
  }
  // The screen as BGRA.
  ci::Bytes screenshot(int w, int h) {
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
    ci::Bytes out(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      // Copied row by row because bytes_per_line may include padding, while the result is packed
      // at w * 4 bytes a row.
      std::memcpy(out.data() + static_cast<std::size_t>(y) * w * 4,
                  img->data + static_cast<std::size_t>(y) * img->bytes_per_line,
                  static_cast<std::size_t>(w) * 4);
    }
    XDestroyImage(img);
    return out;
  }

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

// The test parent: spawns the helper, renews its permit, reads its messages.
class Parent {
 public:
  Parent(const std::string& display, std::vector<std::string> extra_env = {}) {
    platform::SpawnOptions o;
    o.program = program();
    o.args = {"--ipc-h264"};
    o.env = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
    o.env.insert(o.env.end(), extra_env.begin(), extra_env.end());
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    o.discard_stderr = false;
    auto p = platform::spawn_process(o);
    if (p) {
      child_ = std::move(*p);
    }
  }
  ~Parent() {
    // The renewer thread writes to the child's input, so it has to end before the child does. A
    // std::thread destroyed while joinable would also terminate the test program.
    stop_renewing();
    if (child_.valid()) {
      child_.terminate(0);
      child_.wait();
    }
  }
  bool started() const { return child_.valid(); }
  int in() { return child_.stdin_pipe().get(); }

  // Sends one permit that expires the given time from now. The sequence is raised before use, so
  // the first command carries 1. The counter has no lock: don't call this from the test while
  // renew() is running.
  std::uint8_t command(std::uint64_t deadline_ahead_ns, ci::OptionFlags flags = {true, false}) {
    return ci::write_command_flags(in(), ++sequence_, boot_ns() + deadline_ahead_ns, policy_,
                                   flags);
  }
  // Each permit lasts 3 s and a new one goes out about every 300 ms, so several late wake-ups in a
  // row don't let it lapse. Call stop_renewing() before a second renew(), since assigning to a
  // joinable thread terminates the program.
  void renew(ci::OptionFlags flags = {true, false}) {
    renewing_ = true;
    renewer_ = std::thread([this, flags] {
      while (renewing_) {
        command(3'000'000'000ull, flags);
        std::this_thread::sleep_for(300ms);
      }
    });
  }
  void stop_renewing() {
    // The join may take the rest of a 300 ms sleep. Once it returns, nothing else writes to the
    // pipe and the test may write its own frames.
    renewing_ = false;
    if (renewer_.joinable()) {
      renewer_.join();
    }
  }
  // The next message within the time, or none. The default is generous: the
  // helper's hello may be slow on a loaded machine under the sanitizers.
  std::optional<ci::HelperMessage> next(std::chrono::milliseconds limit = 20000ms) {
    pollfd p{child_.stdout_pipe().get(), POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      // The time left is worked out anew after each interrupted poll, so signals don't extend the
      // limit. It is clamped at 0 because poll takes a negative timeout as waiting forever.
      const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (n > 0) {
        break;
      }
      // A timeout returns none without marking the test as failed; that is left to the caller.
      if (n == 0 || errno != EINTR) {
        return std::nullopt;
      }
    }
    // The limit covers only the wait for the first bytes, not the read of the whole message. A
    // closed output also wakes poll and shows up here as an end.
    auto m = ci::read_helper_message(child_.stdout_pipe().get());
    // Two layers: an outer failure means the message couldn't be read, an empty inner value that
    // the output ended. Either one fails the test.
    if (!m || !*m) {
      ADD_FAILURE() << (m ? "the helper's output ended" : "unreadable helper message");
      return std::nullopt;
    }
    return **m;
  }
  // Returns the first message that satisfies pred. Those before it are consumed and dropped, so
  // successive waits must follow the order in which the helper sends. The limit is for the whole
  // search, not for each message.
  template <typename Pred>
  std::optional<ci::HelperMessage> wait_for(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto m = next(std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now()));
      if (!m) {
        return std::nullopt;
      }
      if (pred(*m)) {
        return m;
      }
    }
    return std::nullopt;
  }
  // The exit code within the time (-1 when still running).
  int exit_code(std::chrono::milliseconds limit) {
    if (!child_.wait_for(limit)) {
      return -1;
    }
    return child_.exit_status().code;
  }
  // Public because one exit-code case writes a command by hand with a sequence of its own.
  ci::MediaPolicy policy_ = *ci::MediaPolicy::create(8'000'000, 30, 720);

 private:
  platform::Process child_;
  std::uint64_t sequence_ = 0;
  std::atomic<bool> renewing_{false};
  std::thread renewer_;
};

const ci::Frame* as_frame(const ci::HelperMessage& m) {
  return std::get_if<ci::Frame>(&m);
}

// The status is itself a variant inside the message, hence two steps. A report with the opposite
// flag gives false, so a wait passes over it.
bool is_blocked_report(const ci::HelperMessage& m, bool flag) {
  const auto* s = std::get_if<ci::HelperStatus>(&m);
  if (s == nullptr) {
    return false;
  }
  const auto* f = std::get_if<ci::HelperFlag>(s);
  return f != nullptr && f->flag == flag;
}

// Peak signal-to-noise ratio of the brightness plane alone, in dB. The reference is packed at w
// bytes a row; the decoded plane has its own stride. Identical planes give 99, which avoids
// dividing by zero. A mean squared error of about 20.6 gives 10 * log10(65025 / 20.6), or 35 dB.
double luma_psnr(const ci::Bytes& reference, const unsigned char* const planes[3],
                 const int strides[2], int w, int h) {
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double d = static_cast<double>(reference[static_cast<std::size_t>(y) * w + x]) -
                       planes[0][static_cast<std::size_t>(y) * strides[0] + x];
      sum += d * d;
    }
  }
  const double mse = sum / (double(w) * h);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class CaptureHelper : public ::testing::Test {
 protected:
  static constexpr int kW = 1280, kH = 720;
  // Each test gets a server of its own, so screen saver and cursor state don't carry over. A skip
  // here also skips the test body.
  void SetUp() override {
    xvfb_ = testing::Xvfb::start(kW, kH);
    if (!xvfb_) {
      GTEST_SKIP() << "Xvfb is not available";
    }
  }
  std::unique_ptr<testing::Xvfb> xvfb_;
};

TEST_F(CaptureHelper, SendsHelloAndAccessUnitsOfWhatWasDrawn) {
  Painter painter(xvfb_->display(), kW, kH);
  ASSERT_TRUE(painter.ok());
  // Taken before the helper starts, as the reference for the decoded picture.
  const ci::Bytes shot = painter.screenshot(kW, kH);
  Parent parent(xvfb_->display());
  ASSERT_TRUE(parent.started());
  const std::uint64_t before = boot_ns();
  auto hello = parent.next();
  ASSERT_TRUE(hello);
  const auto* h = std::get_if<ci::Hello>(&*hello);
  ASSERT_NE(h, nullptr);
  EXPECT_LE(h->clock, boot_ns());
  // The helper may read its clock before this process reads its own, as it is already running by
  // then; 2 s of slack allows for that.
  EXPECT_GE(h->clock + 2'000'000'000ull, before);
  parent.renew();

  // Message 8 first (shared-memory capture, software encoder), then the key frame.
  auto report = parent.wait_for(
      [](const ci::HelperMessage& m) { return std::holds_alternative<ci::CaptureReport>(m); }, 10s);
  ASSERT_TRUE(report);
  EXPECT_EQ(std::get<ci::CaptureReport>(*report).a & 3, 1);
  auto key =
      parent.wait_for([](const ci::HelperMessage& m) { return as_frame(m) != nullptr; }, 10s);
  ASSERT_TRUE(key);
  const ci::Frame& f = *as_frame(*key);
  EXPECT_TRUE(f.key);
  EXPECT_EQ(f.kind, ci::kKindH264);
  EXPECT_EQ(f.width, static_cast<std::uint32_t>(kW));
  EXPECT_EQ(f.height, static_cast<std::uint32_t>(kH));
  EXPECT_GE(f.start, h->clock);
  EXPECT_TRUE(ci::ipc_frame_to_video_frame(f));

  ISVCDecoder* dec = nullptr;
  ASSERT_EQ(WelsCreateDecoder(&dec), 0);
  SDecodingParam dp{};
  dp.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  dec->Initialize(&dp);
  unsigned char* planes[3] = {};
  SBufferInfo info{};
  // The decoder is new and gets this one access unit, so the unit must hold all that is needed to
  // decode a whole picture. The planes point into the decoder's memory and have to be compared
  // before it is uninitialized.
  ASSERT_EQ(dec->DecodeFrameNoDelay(f.data.data(), static_cast<int>(f.data.size()), planes, &info),
            dsErrorFree);
  ASSERT_EQ(info.iBufferStatus, 1);
  ASSERT_EQ(info.UsrData.sSystemBuffer.iWidth, kW);
  const auto reference = windows_native::bgra_to_planar_420_with(shot, kW, kH, false, 4);
  ASSERT_TRUE(reference);
  const double psnr = luma_psnr(*reference, planes, info.UsrData.sSystemBuffer.iStride, kW, kH);
  EXPECT_GT(psnr, 35.0);
  std::printf("luma PSNR of the first key frame: %.2f dB\n", psnr);
  dec->Uninitialize();
  WelsDestroyDecoder(dec);

  // The stop command ends the helper with code 0.
  parent.stop_renewing();
  // Renewal is already stopped, so no permit can mix with this frame in the pipe.
  ASSERT_TRUE(capture_ipc::write_frame(parent.in(), ci::Bytes{2}));
  EXPECT_EQ(parent.exit_code(5000ms), 0);
}

// With cursor forwarding the helper sends the cursor's picture when it
// changes and its position when it moves.
TEST_F(CaptureHelper, ForwardsTheCursorAsItChanges) {
  Painter painter(xvfb_->display(), kW, kH);
  ASSERT_TRUE(painter.ok());
  painter.cursor(24, 100, 100);
  Parent parent(xvfb_->display());
  ASSERT_TRUE(parent.started());
  ASSERT_TRUE(parent.next());
  parent.renew({true, false, true});
  const auto be16 = [](const ci::Bytes& b, std::size_t at) {
    // Big-endian: bytes 5 and 0 give 5 << 8 | 0 = 1280.
    return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
  };
  // A picture of the width, or a position at (x, y) in 0..65535.
  const auto image_of = [&](unsigned width) {
    // The width is captured by value because the lambda outlives the call that made it.
    return [&, width](const ci::HelperMessage& m) {
      const auto* c = std::get_if<ci::Cursor>(&m);
      // The size is tested first, so the byte reads that follow stay inside the message.
      return c != nullptr && c->message.size() >= 15 && c->message[0] == 1 &&
             be16(c->message, 5) == width;
    };
  };
  const auto position_at = [&](unsigned x, unsigned y) {
    return [&, x, y](const ci::HelperMessage& m) {
      const auto* c = std::get_if<ci::Cursor>(&m);
      return c != nullptr && c->message.size() == 10 && c->message[0] == 2 &&
             be16(c->message, 5) == x && be16(c->message, 7) == y;
    };
  };
  EXPECT_TRUE(parent.wait_for(image_of(24), 10s));
  // Integer division truncates and the match is exact: x = 100 * 65535 / 1280 = 5119 and y = 100 *
  // 65535 / 720 = 9102. The wait for the picture has consumed any position that came before it.
  EXPECT_TRUE(parent.wait_for(position_at(100 * 65535 / kW, 100 * 65535 / kH), 5s));
  painter.cursor(40, 640, 360);
  EXPECT_TRUE(parent.wait_for(image_of(40), 5s));
  EXPECT_TRUE(parent.wait_for(position_at(640 * 65535 / kW, 360 * 65535 / kH), 5s));
  painter.cursor(16, 320, 180);
  EXPECT_TRUE(parent.wait_for(image_of(16), 5s));
  EXPECT_TRUE(parent.wait_for(position_at(320 * 65535 / kW, 180 * 65535 / kH), 5s));
}

TEST_F(CaptureHelper, BlockedReportsFollowTheScreenSaver) {
  Painter painter(xvfb_->display(), kW, kH);
  Parent parent(xvfb_->display());
  ASSERT_TRUE(parent.next());  // hello
  parent.renew();
  // Waits until capture is running before the screen saver is switched on.
  ASSERT_TRUE(
      parent.wait_for([](const ci::HelperMessage& m) { return as_frame(m) != nullptr; }, 10s));
  ASSERT_EQ(xvfb_->run("xset", {"s", "activate"}), 0);
  EXPECT_TRUE(
      parent.wait_for([](const ci::HelperMessage& m) { return is_blocked_report(m, true); }, 5s));
  ASSERT_EQ(xvfb_->run("xset", {"s", "reset"}), 0);
  EXPECT_TRUE(
      parent.wait_for([](const ci::HelperMessage& m) { return is_blocked_report(m, false); }, 5s));
  auto frame =
      parent.wait_for([](const ci::HelperMessage& m) { return as_frame(m) != nullptr; }, 10s);
  // Earlier frames were consumed by the waits above, so this is the first one after the unblocked
  // report, and it has to be a key frame.
  ASSERT_TRUE(frame);
  EXPECT_TRUE(as_frame(*frame)->key);
}

// Every command the parent's link sends (bare, policy, policy with flags, and
// with a viewer size), written by the link's own writer thread: the helper
// accepts each, keeps sending access units, and ends with code 0 when the
// link is stopped and its input closes.
TEST_F(CaptureHelper, AcceptsEveryCommandOfTheParentsLink) {
  platform::SpawnOptions o;
  o.program = program();
  o.args = {"--ipc-h264"};
  o.env = {"DISPLAY=" + xvfb_->display(), "PATH=/usr/bin:/bin"};
  o.pipe_stdin = true;
  o.pipe_stdout = true;
  auto p = platform::spawn_process(o);
  ASSERT_TRUE(p);
  // The link takes over both pipes, so they are moved out before the process object itself is
  // moved. The process is shared because the test also asks it for its exit status.
  auto in = std::move(p->stdin_pipe());
  auto out = std::move(p->stdout_pipe());
  auto proc = std::make_shared<platform::Process>(std::move(*p));
  auto link = ci::spawn_capture_reader(std::move(in), std::move(out), proc);
  ASSERT_TRUE(link);
  ci::CaptureHelper& h = **link;
  ASSERT_TRUE(eventually([&] { return h.hello_received().value_or(false); }, 10s));
  const auto policy = *media_policy::MediaPolicy::create(1'500'000, 30, 720);
  const ci::OptionFlags flags = {true, true, false, false, false, false};
  struct Case {
    const char* name;
    std::function<std::uint8_t(base::MonoTime)> send;
  };
  const std::vector<Case> cases = {
      {"bare", [&](base::MonoTime d) { return h.send_bare_command(d); }},
      {"policy", [&](base::MonoTime d) { return h.send_policy(d, policy); }},
      {"policy with flags",
       [&](base::MonoTime d) { return h.send_policy_with_flags(d, policy, flags, std::nullopt); }},
      {"with a viewer size",
       [&](base::MonoTime d) {
         return h.send_policy_with_flags(d, policy, flags, ci::ViewerSize{1280, 720});
       }},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.send(base::system_clock().mono_now() + 3s), ci::kStatusUp) << c.name;
    (void)h.take_latest_frame();
    // The frame taken just above may date from before this command. Dropping it means that the one
    // awaited here arrived later.
    EXPECT_TRUE(eventually(
        [&] {
          auto f = h.take_latest_frame();
          // An error and an empty result both count as no frame yet, so polling goes on.
          return f && f->has_value();
        },
        10s))
        << c.name;
    EXPECT_EQ(h.link_status(), ci::kStatusUp) << c.name;
    ASSERT_FALSE(proc->exit_status().exited) << c.name << ": the helper ended";
  }
  h.stop();
  // Both parts matter: the helper has exited, and with code 0.
  EXPECT_EQ(h.wait_exit(), (std::pair<bool, int>{true, 0}));
}

// Exit codes: what the parent does, and the code the helper ends with.
TEST_F(CaptureHelper, ExitCodes) {
  struct Case {
    const char* name;
    std::function<void(Parent&)> act;
    int code;
  };
  // In these cases 0 follows an orderly end, 4 a command the helper refuses, and 6 a permit that
  // ran out or never came.
  const std::vector<Case> cases = {
      {"input ends", [](Parent& p) { ::close(p.in()); }, 0},
      {"stop command", [](Parent& p) { capture_ipc::write_frame(p.in(), ci::Bytes{2}); }, 0},
      {"body of 30 bytes", [](Parent& p) { capture_ipc::write_frame(p.in(), ci::Bytes(30, 1)); },
       4},
      {"expiry too far ahead", [](Parent& p) { p.command(16'000'000'000ull); }, 4},
      {"sequence not greater",
       [](Parent& p) {
         p.command(2'000'000'000ull);
         // The command before it used sequence 1, so this one repeats it: equal is refused too,
         // not just lower.
         ci::write_command_flags(p.in(), 1, boot_ns() + 2'000'000'000ull, p.policy_, {});
       },
       4},
      {"permit lapses", [](Parent& p) { p.command(300'000'000ull); }, 6},
      {"no permit at all", [](Parent&) {}, 6},
  };
  for (const auto& c : cases) {
    // A new helper for each case, as each ends its own; the sequence starts over with it.
    Parent parent(xvfb_->display());
    // Waiting for hello keeps the helper's start-up out of the time measured below.
    ASSERT_TRUE(parent.next()) << c.name;  // hello
    c.act(parent);
    const auto t0 = std::chrono::steady_clock::now();
    // A helper still running after 8 s yields -1, which matches none of the codes.
    EXPECT_EQ(parent.exit_code(8000ms), c.code) << c.name;
    std::printf("%s: %lld ms\n", c.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - t0)
                                           .count()));
  }
}

TEST_F(CaptureHelper, HevcProbePrintsItsLine) {
  platform::SpawnOptions o;
  o.program = program();
  o.args = {"--hevc-probe"};
  o.env = {"DISPLAY=" + xvfb_->display()};
  o.pipe_stdout = true;
  auto p = platform::spawn_process(o);
  ASSERT_TRUE(p);
  std::string out;
  char buf[256];
  ssize_t n = 0;
  // Reads to the end of the output before waiting, so the child can't block on a full pipe.
  while ((n = ::read(p->stdout_pipe().get(), buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  p->wait();
  // Compares the whole output, so any extra text on standard output fails the test.
  EXPECT_EQ(out, "hevc hevc_none\n");
  EXPECT_EQ(p->exit_status().code, 0);
}

}  // namespace
}  // namespace ostrel::agent
