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
// over a still background.
class Scroller {
 public:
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
    XSetForeground(dpy_, gc_, 0x3060a0);
    XFillRectangle(dpy_, win_, gc_, 0, 0, kWidth, 60);  // a still title bar
    XSync(dpy_, False);
  }
  ~Scroller() {
    if (dpy_ != nullptr) {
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
    XCopyArea(dpy_, win_, win_, gc_, 100, 84, 1200, kHeight - 124, 100, 80);
    XSetForeground(dpy_, gc_, 0xffffff);
    XFillRectangle(dpy_, win_, gc_, 100, kHeight - 44, 1200, 4);
    XSetForeground(dpy_, gc_, 0x202020);
    if (line_ % 4 == 0) {
      const std::string text = "line " + std::to_string(line_ / 4) +
                               ": the quick brown fox jumps over the lazy dog 0123456789";
      XDrawString(dpy_, win_, gc_, 100, kHeight - 44, text.c_str(), static_cast<int>(text.size()));
    }
    ++line_;
    XSync(dpy_, False);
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
  GC gc_ = nullptr;
  int line_ = 0;
};

// A scroll step (or a small change) each frame interval until stopped.
void scroll_text(const std::string& display, std::atomic<bool>& stop, int fps, bool small) {
  Scroller scroller(display);
  if (!scroller.ok()) {
    return;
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
  std::atomic<bool> stop{false};
  std::thread painter(scroll_text, xvfb->display(), std::ref(stop), fps, small);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (auto _ : state) {
    ostrel::platform::SpawnOptions o;
    o.program = ostrel::testing::binary_dir() / "apps" / "agent" / "ostrel";
    o.args = {"--ipc-h264"};
    o.env = {"DISPLAY=" + xvfb->display()};
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    auto child = ostrel::platform::spawn_process(o);
    if (!child) {
      state.SkipWithError("the helper did not start");
      break;
    }
    const int in = child->stdin_pipe().get();
    const int out = child->stdout_pipe().get();
    const auto policy = *ci::MediaPolicy::create(kBitRate, static_cast<std::uint16_t>(fps), 1080);
    std::uint64_t seq = 0;
    std::vector<double> latencies;
    std::uint64_t frames = 0, bytes = 0;
    const auto run = std::chrono::seconds(static_cast<int>(state.range(1)));
    const auto warmup = std::chrono::seconds(2);
    const auto begin = std::chrono::steady_clock::now();
    auto last_permit = begin - std::chrono::seconds(1);
    double cpu_start = -1;
    std::chrono::steady_clock::time_point measured_from;
    while (std::chrono::steady_clock::now() - begin < run + warmup) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_permit > std::chrono::milliseconds(300)) {
        ci::write_command_flags(in, ++seq, boot_ns() + 3'000'000'000ull, policy,
                                {true, false, false, false, false, false});
        last_permit = now;
      }
      if (cpu_start < 0 && now - begin >= warmup) {
        cpu_start = cpu_seconds(child->pid());
        measured_from = now;
      }
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        continue;
      }
      auto m = ci::read_helper_message(out);
      if (!m || !*m) {
        break;
      }
      const std::uint64_t arrived = boot_ns();
      if (const auto* f = std::get_if<ci::Frame>(&**m); f != nullptr && cpu_start >= 0) {
        latencies.push_back(static_cast<double>(arrived - f->start) / 1e6);
        ++frames;
        bytes += f->data.size();
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - measured_from).count();
    const double cpu = cpu_seconds(child->pid()) - cpu_start;
    child->terminate(0);
    child->wait();
    std::sort(latencies.begin(), latencies.end());
    state.counters["fps"] = static_cast<double>(frames) / seconds;
    state.counters["median_ms"] = latencies.empty() ? -1 : latencies[latencies.size() / 2];
    state.counters["mean_ms"] = latencies.empty()
                                    ? -1
                                    : std::accumulate(latencies.begin(), latencies.end(), 0.0) /
                                          static_cast<double>(latencies.size());
    state.counters["p90_ms"] = latencies.empty() ? -1 : latencies[latencies.size() * 9 / 10];
    state.counters["cores"] = cpu / seconds;
    state.counters["kbit_s"] = static_cast<double>(bytes) * 8 / seconds / 1000;
  }
  stop = true;
  painter.join();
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
    ostrel::platform::SpawnOptions o;
    o.program = ostrel::testing::binary_dir() / "apps" / "agent" / "ostrel";
    o.args = {"--ipc-h264"};
    o.env = {"DISPLAY=" + xvfb->display()};
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    auto child = ostrel::platform::spawn_process(o);
    if (!child) {
      state.SkipWithError("the helper did not start");
      break;
    }
    const int in = child->stdin_pipe().get();
    const int out = child->stdout_pipe().get();
    const auto policy = *ci::MediaPolicy::create(kBitRate, static_cast<std::uint16_t>(fps), 1080);
    std::uint64_t seq = 0;
    std::uint64_t frames = 0;
    const auto settle = std::chrono::seconds(3);
    const auto run = std::chrono::seconds(static_cast<int>(state.range(1)));
    const auto begin = std::chrono::steady_clock::now();
    auto last_permit = begin - std::chrono::seconds(1);
    double cpu_start = -1, wake_start = 0;
    std::chrono::steady_clock::time_point measured_from;
    while (std::chrono::steady_clock::now() - begin < settle + run) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_permit > std::chrono::milliseconds(300)) {
        ci::write_command_flags(in, ++seq, boot_ns() + 3'000'000'000ull, policy,
                                {true, false, true, false, false, false});
        last_permit = now;
      }
      if (cpu_start < 0 && now - begin >= settle) {
        cpu_start = cpu_seconds(child->pid());
        wake_start = wakeups(child->pid());
        measured_from = now;
      }
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        continue;
      }
      auto m = ci::read_helper_message(out);
      if (!m || !*m) {
        break;
      }
      if (std::holds_alternative<ci::Frame>(**m) && cpu_start >= 0) {
        ++frames;
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - measured_from).count();
    const double cpu = cpu_seconds(child->pid()) - cpu_start;
    const double woken = wakeups(child->pid()) - wake_start;
    child->terminate(0);
    child->wait();
    state.counters["cpu_pct"] = 100 * cpu / seconds;
    state.counters["wakeups_s"] = woken / seconds;
    state.counters["frames_s"] = static_cast<double>(frames) / seconds;
  }
}
BENCHMARK(BM_helper_idle_1080p)->Args({30, 10})->Iterations(1)->Unit(benchmark::kSecond);

// The pictures of the scroll, a step each, read back from the display.
std::vector<std::vector<std::uint8_t>> scroll_pictures(const std::string& display, int count) {
  std::vector<std::vector<std::uint8_t>> out;
  Scroller scroller(display);
  if (!scroller.ok()) {
    return out;
  }
  for (int i = 0; i < count; ++i) {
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

// Args: frames per second, seconds measured.
void BM_openh264_alone_1080p(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  auto xvfb = ostrel::testing::Xvfb::start(kWidth, kHeight);
  if (!xvfb) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  // Played forwards and backwards, so the scroll never jumps.
  const auto pictures = scroll_pictures(xvfb->display(), 60);
  if (pictures.empty()) {
    state.SkipWithError("the display could not be read");
    return;
  }
  for (auto _ : state) {
    ISVCEncoder* enc = open_like_the_helper(fps);
    if (enc == nullptr) {
      state.SkipWithError("OpenH264 did not open");
      break;
    }
    const auto interval = std::chrono::microseconds(1'000'000 / fps);
    const auto warmup = 2 * fps;
    const auto total = warmup + static_cast<int>(state.range(1)) * fps;
    std::vector<double> times;
    std::uint64_t bytes = 0;
    double cpu_start = 0;
    std::chrono::steady_clock::time_point measured_from;
    auto next = std::chrono::steady_clock::now();
    const int n = static_cast<int>(pictures.size());
    for (int i = 0; i < total; ++i) {
      if (i == warmup) {
        cpu_start = own_cpu_seconds();
        measured_from = std::chrono::steady_clock::now();
      }
      const int k = i % (2 * n - 2);
      auto& pic = pictures[static_cast<std::size_t>(k < n ? k : 2 * n - 2 - k)];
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
        state.SkipWithError("EncodeFrame failed");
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
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - measured_from).count();
    const double cpu = own_cpu_seconds() - cpu_start;
    enc->Uninitialize();
    WelsDestroySVCEncoder(enc);
    if (times.empty()) {
      break;
    }
    const double mean =
        std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
    std::sort(times.begin(), times.end());
    state.counters["fps"] = static_cast<double>(times.size()) / seconds;
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["mean_ms"] = mean;
    state.counters["p90_ms"] = times[times.size() * 9 / 10];
    state.counters["cores"] = cpu / seconds;
    state.counters["kbit_s"] = static_cast<double>(bytes) * 8 / seconds / 1000;
  }
}
BENCHMARK(BM_openh264_alone_1080p)
    ->Args({30, 10})
    ->Args({60, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
