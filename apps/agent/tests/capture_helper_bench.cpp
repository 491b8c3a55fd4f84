// The helper at 30 and 60 frames per second on a 1920 x 1080 Xvfb desktop
// with scrolling text over a still background (a step of the scroll each
// frame interval), and at 30 with a small change each frame: the time from capture (t0) to the
// access unit arriving at the parent, and the helper's processor use.
//
// Beside it, the reference: OpenH264 alone with the helper's encoder
// settings (screen content, bit-rate control at 8 Mbit/s, no periodic key
// frames, one reference, four slices on four threads, baseline 4.0) on the
// same pictures (the same scroll painted step by step and read back from
// the display, turned into planar 4:2:0 before the clock starts), one a
// frame interval: the milliseconds per frame in EncodeFrame and the cores
// this process uses meanwhile. The gap between the two is the helper's
// own work (grab, conversion, the pipe, its loop).
//
// BM_helper_beside_alone_1080p runs both in alternating rounds on one
// display and gives the gap of each round (the helper's median against the
// encoder's median of the same round) and the ratio of their cores, with
// the median and the spread over the rounds. With OSTREL_BENCH_OTHER_HELPER
// naming another build's executable, that helper takes its turn in every
// round too (the "other_" counters), so two builds are compared in one run.
#include <benchmark/benchmark.h>
// After the benchmark library: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <span>
#include <sstream>
#include <thread>
#include <variant>

#include "ostrel/capture-ipc/frames.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "ostrel/windows-native/convert.hpp"

namespace {

namespace ci = ostrel::capture_ipc;

std::uint64_t boot_ns() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// User plus system time of a process in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream s(line.substr(line.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && s >> field; ++i) {
    if (i == 14) {
      utime = std::stod(field);
    }
    if (i == 15) {
      stime = std::stod(field);
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::uint32_t kBitRate = 8'000'000;

// A full-screen window of lines of text that scroll up by 4 pixels a step
// over a still background. The text repeats every kLines lines (a line
// every 4 steps), so once the window is filled the pictures repeat every
// kPeriod steps: the helper and the encoder alone see the same pictures.
class Scroller {
 public:
  static constexpr int kLines = 15;
  static constexpr int kPeriod = 4 * kLines;

  explicit Scroller(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (dpy_ == nullptr) {
      return;
    }
    win_ =
        XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, kWidth, kHeight, 0, 0, 0xe8e8e8);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    XChangeWindowAttributes(dpy_, win_, CWOverrideRedirect, &a);
    XMapRaised(dpy_, win_);
    gc_ = XCreateGC(dpy_, win_, 0, nullptr);
    // Each step is painted into a copy of the window first and then shown
    // with one request, so that the helper never grabs a step half-painted
    // and both sides encode the same pictures.
    back_ = XCreatePixmap(dpy_, win_, kWidth, kHeight,
                          static_cast<unsigned>(DefaultDepth(dpy_, DefaultScreen(dpy_))));
    XSetForeground(dpy_, gc_, 0xe8e8e8);
    XFillRectangle(dpy_, back_, gc_, 0, 0, kWidth, kHeight);
    XSetForeground(dpy_, gc_, 0x3060a0);
    XFillRectangle(dpy_, back_, gc_, 0, 0, kWidth, 60);  // a still title bar
    XCopyArea(dpy_, back_, win_, gc_, 0, 0, kWidth, kHeight, 0, 0);
    XSync(dpy_, False);
  }
  ~Scroller() {
    if (dpy_ != nullptr) {
      XFreePixmap(dpy_, back_);
      XCloseDisplay(dpy_);
    }
  }
  Scroller(const Scroller&) = delete;
  Scroller& operator=(const Scroller&) = delete;

  bool ok() const { return dpy_ != nullptr; }

  // A small change instead: a 200 x 20 box (a word being typed) turns
  // light and dark in turn.
  void small_step() {
    XSetForeground(dpy_, gc_, (line_ & 1) != 0 ? 0xffffff : 0x202020);
    XFillRectangle(dpy_, win_, gc_, 300, 500, 200, 20);
    ++line_;
    XSync(dpy_, False);
  }

  void step() {
    XCopyArea(dpy_, back_, back_, gc_, 100, 84, 1200, kHeight - 124, 100, 80);
    XSetForeground(dpy_, gc_, 0xffffff);
    XFillRectangle(dpy_, back_, gc_, 100, kHeight - 44, 1200, 4);
    XSetForeground(dpy_, gc_, 0x202020);
    if (line_ % 4 == 0) {
      const std::string text = "line " + std::to_string(line_ / 4 % kLines) +
                               ": the quick brown fox jumps over the lazy dog 0123456789";
      XDrawString(dpy_, back_, gc_, 100, kHeight - 44, text.c_str(), static_cast<int>(text.size()));
    }
    // What the three requests above changed, shown at once.
    XCopyArea(dpy_, back_, win_, gc_, 100, 80, 1200, kHeight - 120, 100, 80);
    ++line_;
    XSync(dpy_, False);
  }

  // Scrolls until the whole scrolling part shows the text that repeats:
  // from then on the picture after every kPeriod steps is the one before.
  void fill() {
    for (int i = 0; i < (kHeight - 124) / 4 + 1; ++i) {
      step();
    }
  }

  // The screen as planar 4:2:0 (Y, then U, then V).
  std::vector<std::uint8_t> read_i420() {
    std::vector<std::uint8_t> out;
    XImage* img =
        XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (img == nullptr) {
      return out;
    }
    if (img->bits_per_pixel == 32 && img->bytes_per_line == kWidth * 4) {
      // The helper's own conversion, so that both encode the same pictures.
      const std::span<const std::uint8_t> bgra(reinterpret_cast<const std::uint8_t*>(img->data),
                                               static_cast<std::size_t>(kWidth) * kHeight * 4);
      if (auto planar = ostrel::windows_native::bgra_to_planar_420_with(
              bgra, kWidth, kHeight, false, ostrel::windows_native::conversion_workers())) {
        out = std::move(*planar);
      }
    }
    XDestroyImage(img);
    return out;
  }

 private:
  Display* dpy_;
  Window win_ = 0;
  Pixmap back_ = 0;
  GC gc_ = nullptr;
  int line_ = 0;
};

// A scroll step (or a small change) each frame interval until stopped.
void scroll_text(const std::string& display, std::atomic<bool>& stop, int fps, bool small) {
  Scroller scroller(display);
  if (!scroller.ok()) {
    return;
  }
  if (!small) {
    scroller.fill();
  }
  const auto interval = std::chrono::microseconds(1'000'000 / fps);
  auto next = std::chrono::steady_clock::now();
  while (!stop) {
    if (small) {
      scroller.small_step();
    } else {
      scroller.step();
    }
    next += interval;
    std::this_thread::sleep_until(next);
  }
}

// Processor time of this process in seconds.
double own_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor time of the calling thread in seconds.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What one run of either side gives: the milliseconds per frame (capture
// to unit, or in EncodeFrame), the cores used, frames and bits a second.
struct Figures {
  bool ok = false;
  double median_ms = -1, mean_ms = -1, p90_ms = -1, cores = 0, fps = 0, kbit_s = 0;
};

Figures figures_of(std::vector<double> ms, double cpu, double seconds, std::uint64_t bytes) {
  Figures f;
  if (ms.empty() || seconds <= 0) {
    return f;
  }
  f.ok = true;
  f.fps = static_cast<double>(ms.size()) / seconds;
  f.mean_ms = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
  std::sort(ms.begin(), ms.end());
  f.median_ms = ms[ms.size() / 2];
  f.p90_ms = ms[ms.size() * 9 / 10];
  f.cores = cpu / seconds;
  f.kbit_s = static_cast<double>(bytes) * 8 / seconds / 1000;
  return f;
}

void set_counters(benchmark::State& state, const Figures& f) {
  state.counters["fps"] = f.fps;
  state.counters["median_ms"] = f.median_ms;
  state.counters["mean_ms"] = f.mean_ms;
  state.counters["p90_ms"] = f.p90_ms;
  state.counters["cores"] = f.cores;
  state.counters["kbit_s"] = f.kbit_s;
}

std::filesystem::path own_helper() {
  return ostrel::testing::binary_dir() / "apps" / "agent" / "ostrel";
}

// A capture helper started on a display as the agent starts it, kept
// permitted by a command every 300 ms (each with a deadline 3 s ahead).
class HelperRun {
 public:
  HelperRun(const std::string& display, const std::filesystem::path& program, int fps,
            ci::OptionFlags flags)
      : policy_(*ci::MediaPolicy::create(kBitRate, static_cast<std::uint16_t>(fps), 1080)),
        flags_(flags) {
    ostrel::platform::SpawnOptions o;
    o.program = program;
    o.args = {"--ipc-h264"};
    o.env = {"DISPLAY=" + display};
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    if (auto child = ostrel::platform::spawn_process(o)) {
      child_.emplace(std::move(*child));
    }
  }
  ~HelperRun() {
    if (child_) {
      child_->terminate(0);
      child_->wait();
    }
  }
  HelperRun(const HelperRun&) = delete;
  HelperRun& operator=(const HelperRun&) = delete;

  bool started() const { return child_.has_value(); }
  pid_t pid() const { return child_->pid(); }

  // Sends the next permit when the last is 300 ms old, then waits up to 50
  // ms for the helper's next message: nullopt when none came, an empty
  // message when its stream ended or broke off.
  std::optional<std::optional<ci::HelperMessage>> next(std::chrono::steady_clock::time_point now) {
    if (now - last_permit_ > std::chrono::milliseconds(300)) {
      ci::write_command_flags(child_->stdin_pipe().get(), ++seq_, boot_ns() + 3'000'000'000ull,
                              policy_, flags_);
      last_permit_ = now;
    }
    pollfd p{child_->stdout_pipe().get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) {
      return std::nullopt;
    }
    auto m = ci::read_helper_message(child_->stdout_pipe().get());
    if (!m || !*m) {
      return std::optional<ci::HelperMessage>{};
    }
    return std::move(*m);
  }

 private:
  std::optional<ostrel::platform::Process> child_;
  ci::MediaPolicy policy_;
  ci::OptionFlags flags_;
  std::uint64_t seq_ = 0;
  std::chrono::steady_clock::time_point last_permit_{};
};

// One run of the helper `program` on the display while the scroll (or the
// small change) is painted, 2 s of warm-up and then `seconds` measured.
// Empty figures when the helper did not start or its stream broke off.
Figures run_helper(const std::string& display, const std::filesystem::path& program, int fps,
                   int seconds, bool small) {
  std::atomic<bool> stop{false};
  std::thread painter(scroll_text, display, std::ref(stop), fps, small);
  const auto done = [&](Figures f) {
    stop = true;
    painter.join();
    return f;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  HelperRun helper(display, program, fps, {true, false, false, false, false, false});
  if (!helper.started()) {
    return done({});
  }
  std::vector<double> latencies;
  std::uint64_t bytes = 0;
  const auto run = std::chrono::seconds(seconds);
  const auto warmup = std::chrono::seconds(2);
  const auto begin = std::chrono::steady_clock::now();
  double cpu_start = -1;
  std::chrono::steady_clock::time_point measured_from;
  while (std::chrono::steady_clock::now() - begin < run + warmup) {
    const auto now = std::chrono::steady_clock::now();
    if (cpu_start < 0 && now - begin >= warmup) {
      cpu_start = cpu_seconds(helper.pid());
      measured_from = now;
    }
    const auto m = helper.next(now);
    if (!m) {
      continue;
    }
    if (!*m) {
      return done({});
    }
    const std::uint64_t arrived = boot_ns();
    if (const auto* f = std::get_if<ci::Frame>(&**m); f != nullptr && cpu_start >= 0) {
      latencies.push_back(static_cast<double>(arrived - f->start) / 1e6);
      bytes += f->data.size();
    }
  }
  const double measured =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - measured_from).count();
  const double cpu = cpu_start < 0 ? 0 : cpu_seconds(helper.pid()) - cpu_start;
  return done(figures_of(std::move(latencies), cpu, measured, bytes));
}

// Args: frames per second, seconds measured, and 1 for the small change
// each frame instead of the scroll (after the first frame the helper takes
// only the changed part of the screen again).
void BM_helper_1080p(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  const bool small = state.range(2) != 0;
  auto xvfb = ostrel::testing::Xvfb::start(1920, 1080);
  if (!xvfb) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  for (auto _ : state) {
    const Figures f =
        run_helper(xvfb->display(), own_helper(), fps, static_cast<int>(state.range(1)), small);
    if (!f.ok) {
      state.SkipWithError("the helper did not start or its stream broke off");
      break;
    }
    set_counters(state, f);
  }
}
BENCHMARK(BM_helper_1080p)
    ->Args({30, 10, 0})
    ->Args({60, 10, 0})
    ->Args({30, 10, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Voluntary context switches of every thread of a process: its wake-ups.
double wakeups(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        total += std::stod(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

// The helper on an unchanging 1920 x 1080 display as a host runs it (inter
// frames, cursor forwarding, a permit every 300 ms), after 3 s of settling:
// its processor use and wake-ups a second over the seconds measured, and
// the frames it sent meanwhile. Args: frames per second, seconds measured.
void BM_helper_idle_1080p(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  auto xvfb = ostrel::testing::Xvfb::start(kWidth, kHeight);
  if (!xvfb) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  Scroller still(xvfb->display());  // one picture that then stays
  for (auto _ : state) {
    HelperRun helper(xvfb->display(), own_helper(), fps, {true, false, true, false, false, false});
    if (!helper.started()) {
      state.SkipWithError("the helper did not start");
      break;
    }
    std::uint64_t frames = 0;
    const auto settle = std::chrono::seconds(3);
    const auto run = std::chrono::seconds(static_cast<int>(state.range(1)));
    const auto begin = std::chrono::steady_clock::now();
    double cpu_start = -1, wake_start = 0;
    std::chrono::steady_clock::time_point measured_from;
    while (std::chrono::steady_clock::now() - begin < settle + run) {
      const auto now = std::chrono::steady_clock::now();
      if (cpu_start < 0 && now - begin >= settle) {
        cpu_start = cpu_seconds(helper.pid());
        wake_start = wakeups(helper.pid());
        measured_from = now;
      }
      const auto m = helper.next(now);
      if (!m) {
        continue;
      }
      if (!*m) {
        break;
      }
      if (std::holds_alternative<ci::Frame>(**m) && cpu_start >= 0) {
        ++frames;
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - measured_from).count();
    const double cpu = cpu_seconds(helper.pid()) - cpu_start;
    const double woken = wakeups(helper.pid()) - wake_start;
    state.counters["cpu_pct"] = 100 * cpu / seconds;
    state.counters["wakeups_s"] = woken / seconds;
    state.counters["frames_s"] = static_cast<double>(frames) / seconds;
  }
}
BENCHMARK(BM_helper_idle_1080p)->Args({30, 10})->Iterations(1)->Unit(benchmark::kSecond);

// The pictures of one period of the filled scroll, a step each, read back
// from the display.
std::vector<std::vector<std::uint8_t>> scroll_pictures(const std::string& display) {
  std::vector<std::vector<std::uint8_t>> out;
  Scroller scroller(display);
  if (!scroller.ok()) {
    return out;
  }
  scroller.fill();
  for (int i = 0; i < Scroller::kPeriod; ++i) {
    scroller.step();
    auto p = scroller.read_i420();
    if (p.empty()) {
      return {};
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The helper's software encoder as it opens it for a 1080p session.
ISVCEncoder* open_like_the_helper(int fps) {
  ISVCEncoder* enc = nullptr;
  if (WelsCreateSVCEncoder(&enc) != 0 || enc == nullptr) {
    return nullptr;
  }
  SEncParamExt p{};
  enc->GetDefaultParams(&p);
  p.iUsageType = SCREEN_CONTENT_REAL_TIME;
  p.iPicWidth = kWidth;
  p.iPicHeight = kHeight;
  p.iTargetBitrate = static_cast<int>(kBitRate);
  p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  p.fMaxFrameRate = static_cast<float>(fps);
  p.iRCMode = RC_BITRATE_MODE;
  p.bEnableFrameSkip = false;
  p.bEnableSceneChangeDetect = false;
  p.uiIntraPeriod = 0;
  p.iNumRefFrame = 1;
  p.iMultipleThreadIdc = 4;
  p.iEntropyCodingModeFlag = 0;
  p.iLoopFilterDisableIdc = 1;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = kWidth;
  layer.iVideoHeight = kHeight;
  layer.fFrameRate = p.fMaxFrameRate;
  layer.iSpatialBitrate = p.iTargetBitrate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.uiProfileIdc = PRO_BASELINE;
  layer.uiLevelIdc = LEVEL_4_0;
  layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
  layer.sSliceArgument.uiSliceNum = 4;
  int trace = WELS_LOG_QUIET;
  enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  if (enc->InitializeExt(&p) != cmResultSuccess) {
    WelsDestroySVCEncoder(enc);
    return nullptr;
  }
  int format = videoFormatI420;
  enc->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  return enc;
}

// OpenH264 alone on the pictures of a period, one a frame interval, over
// and over (the scroll goes on without a jump): 2 s of warm-up, then
// `seconds` measured.
Figures run_alone(const std::vector<std::vector<std::uint8_t>>& pictures, int fps, int seconds) {
  ISVCEncoder* enc = open_like_the_helper(fps);
  if (enc == nullptr || pictures.empty()) {
    if (enc != nullptr) {
      WelsDestroySVCEncoder(enc);
    }
    return {};
  }
  const auto interval = std::chrono::microseconds(1'000'000 / fps);
  const auto warmup = 2 * fps;
  const auto total = warmup + seconds * fps;
  std::vector<double> times;
  std::uint64_t bytes = 0;
  double cpu_start = 0;
  bool failed = false;
  std::chrono::steady_clock::time_point measured_from;
  auto next = std::chrono::steady_clock::now();
  const int n = static_cast<int>(pictures.size());
  std::vector<std::uint8_t> pic;
  double copying = 0;
  for (int i = 0; i < total; ++i) {
    if (i == warmup) {
      cpu_start = own_cpu_seconds();
      measured_from = std::chrono::steady_clock::now();
    }
    // Copied into the one input buffer before the clock starts, as the
    // helper's conversion writes the frame it keeps just before encoding
    // it: the encoder reads a picture in the cache on both sides, not one
    // of the period's pictures from memory. The copy's processor time is
    // not the encoder's and is left out of the cores.
    const auto& picture = pictures[static_cast<std::size_t>(i % n)];
    const double copy_from = thread_cpu_seconds();
    pic.assign(picture.begin(), picture.end());
    if (i >= warmup) {
      copying += thread_cpu_seconds() - copy_from;
    }
    SSourcePicture src{};
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = kWidth;
    src.iPicHeight = kHeight;
    src.iStride[0] = kWidth;
    src.iStride[1] = src.iStride[2] = kWidth / 2;
    // The encoder only reads the planes.
    auto* base = const_cast<unsigned char*>(pic.data());
    src.pData[0] = base;
    src.pData[1] = base + kWidth * kHeight;
    src.pData[2] = base + kWidth * kHeight + kWidth * kHeight / 4;
    src.uiTimeStamp = static_cast<long long>(i) * 1000 / fps;
    SFrameBSInfo info{};
    const auto t0 = std::chrono::steady_clock::now();
    if (enc->EncodeFrame(&src, &info) != cmResultSuccess) {
      failed = true;
      break;
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= warmup) {
      times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      for (int l = 0; l < info.iLayerNum; ++l) {
        for (int m = 0; m < info.sLayerInfo[l].iNalCount; ++m) {
          bytes += static_cast<std::uint64_t>(info.sLayerInfo[l].pNalLengthInByte[m]);
        }
      }
    }
    next += interval;
    std::this_thread::sleep_until(next);
  }
  const double measured =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - measured_from).count();
  const double cpu = own_cpu_seconds() - cpu_start - copying;
  enc->Uninitialize();
  WelsDestroySVCEncoder(enc);
  if (failed) {
    return {};
  }
  return figures_of(std::move(times), cpu, measured, bytes);
}

// Args: frames per second, seconds measured.
void BM_openh264_alone_1080p(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  auto xvfb = ostrel::testing::Xvfb::start(kWidth, kHeight);
  if (!xvfb) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  const auto pictures = scroll_pictures(xvfb->display());
  if (pictures.empty()) {
    state.SkipWithError("the display could not be read");
    return;
  }
  for (auto _ : state) {
    const Figures f = run_alone(pictures, fps, static_cast<int>(state.range(1)));
    if (!f.ok) {
      state.SkipWithError("OpenH264 did not open or EncodeFrame failed");
      break;
    }
    set_counters(state, f);
  }
}
BENCHMARK(BM_openh264_alone_1080p)
    ->Args({30, 10})
    ->Args({60, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The median of a list and its lowest and highest value.
struct Spread {
  double median = -1, low = -1, high = -1;
};

Spread spread_of(std::vector<double> v) {
  Spread s;
  if (v.empty()) {
    return s;
  }
  std::sort(v.begin(), v.end());
  s.median = v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  s.low = v.front();
  s.high = v.back();
  return s;
}

void set_spread(benchmark::State& state, const std::string& name, const Spread& s) {
  state.counters[name] = s.median;
  state.counters[name + "_lo"] = s.low;
  state.counters[name + "_hi"] = s.high;
}

// The helper and OpenH264 alone (and another build's helper, when
// OSTREL_BENCH_OTHER_HELPER names one) in alternating rounds on one
// display, the scroll at the given rate: each round runs every side once
// for the seconds given, the order turned round every other round. Per
// round the gap is the helper's median capture-to-unit time less the
// encoder's median time in EncodeFrame, and the ratio the helper's cores
// over the encoder's; the counters are their medians over the rounds with
// the lowest and highest round (_lo, _hi), and each side's median figures.
// Args: frames per second, rounds, seconds measured a run.
void BM_helper_beside_alone_1080p(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  const int rounds = static_cast<int>(state.range(1));
  const int seconds = static_cast<int>(state.range(2));
  const char* other_env = std::getenv("OSTREL_BENCH_OTHER_HELPER");
  const std::filesystem::path other =
      other_env != nullptr && *other_env != '\0' ? other_env : std::filesystem::path();
  auto xvfb = ostrel::testing::Xvfb::start(kWidth, kHeight);
  if (!xvfb) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  const auto pictures = scroll_pictures(xvfb->display());
  if (pictures.empty()) {
    state.SkipWithError("the display could not be read");
    return;
  }
  for (auto _ : state) {
    struct Side {
      std::vector<double> ms, cores, kbit, fps, gap, ratio;
    };
    Side own, alone, second;
    bool failed = false;
    for (int r = 0; r < rounds && !failed; ++r) {
      Figures fo, fa, fs;
      // This helper, the other, the encoder alone; the next round the other
      // way round, so that a load that grows or falls meanwhile weighs on
      // every side alike.
      const auto own_run = [&] {
        fo = run_helper(xvfb->display(), own_helper(), fps, seconds, false);
      };
      const auto other_run = [&] {
        if (!other.empty()) {
          fs = run_helper(xvfb->display(), other, fps, seconds, false);
        }
      };
      if (r % 2 == 0) {
        own_run();
        other_run();
        fa = run_alone(pictures, fps, seconds);
      } else {
        fa = run_alone(pictures, fps, seconds);
        other_run();
        own_run();
      }
      if (!fo.ok || !fa.ok || (!other.empty() && !fs.ok)) {
        failed = true;
        break;
      }
      const auto note = [&](Side& side, const Figures& f) {
        side.ms.push_back(f.median_ms);
        side.cores.push_back(f.cores);
        side.kbit.push_back(f.kbit_s);
        side.fps.push_back(f.fps);
        side.gap.push_back(f.median_ms - fa.median_ms);
        side.ratio.push_back(fa.cores > 0 ? f.cores / fa.cores : -1);
      };
      note(own, fo);
      note(alone, fa);
      if (!other.empty()) {
        note(second, fs);
      }
    }
    if (failed) {
      state.SkipWithError("a run did not start or broke off");
      break;
    }
    set_spread(state, "gap_ms", spread_of(own.gap));
    set_spread(state, "cpu_ratio", spread_of(own.ratio));
    state.counters["helper_ms"] = spread_of(own.ms).median;
    state.counters["helper_cores"] = spread_of(own.cores).median;
    state.counters["helper_fps"] = spread_of(own.fps).median;
    state.counters["helper_kbit_s"] = spread_of(own.kbit).median;
    state.counters["alone_ms"] = spread_of(alone.ms).median;
    state.counters["alone_cores"] = spread_of(alone.cores).median;
    state.counters["alone_kbit_s"] = spread_of(alone.kbit).median;
    if (!other.empty()) {
      set_spread(state, "other_gap_ms", spread_of(second.gap));
      set_spread(state, "other_cpu_ratio", spread_of(second.ratio));
      state.counters["other_ms"] = spread_of(second.ms).median;
      state.counters["other_cores"] = spread_of(second.cores).median;
      state.counters["other_fps"] = spread_of(second.fps).median;
    }
  }
}
BENCHMARK(BM_helper_beside_alone_1080p)
    ->Args({30, 3, 10})
    ->Args({60, 3, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
