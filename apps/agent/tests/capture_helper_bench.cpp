// The helper at 30 frames per second on a 1920 x 1080 Xvfb desktop with
// scrolling text over a still background: the time from capture (t0) to the
// access unit arriving at the parent, and the helper's processor use.
#include <benchmark/benchmark.h>
// After the benchmark library: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "ostrel/capture-ipc/frames.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"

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

// Lines of text scrolling up by 4 pixels a frame over a still background.
void scroll_text(const std::string& display, std::atomic<bool>& stop) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) {
    return;
  }
  const int w = 1920, h = 1080;
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, w, h, 0, 0, 0xe8e8e8);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  XChangeWindowAttributes(dpy, win, CWOverrideRedirect, &a);
  XMapRaised(dpy, win);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  XSetForeground(dpy, gc, 0x3060a0);
  XFillRectangle(dpy, win, gc, 0, 0, w, 60);  // a still title bar
  XSetForeground(dpy, gc, 0x202020);
  int line = 0;
  while (!stop) {
    XCopyArea(dpy, win, win, gc, 100, 84, 1200, h - 124, 100, 80);
    XSetForeground(dpy, gc, 0xffffff);
    XFillRectangle(dpy, win, gc, 100, h - 44, 1200, 4);
    XSetForeground(dpy, gc, 0x202020);
    if (line % 4 == 0) {
      const std::string text = "line " + std::to_string(line / 4) +
                               ": the quick brown fox jumps over the lazy dog 0123456789";
      XDrawString(dpy, win, gc, 100, h - 44, text.c_str(), static_cast<int>(text.size()));
    }
    ++line;
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  XCloseDisplay(dpy);
}

void BM_helper_1080p30(benchmark::State& state) {
  auto xvfb = ostrel::testing::Xvfb::start(1920, 1080);
  if (!xvfb) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread painter(scroll_text, xvfb->display(), std::ref(stop));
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
    const auto policy = *ci::MediaPolicy::create(8'000'000, 30, 1080);
    std::uint64_t seq = 0;
    std::vector<double> latencies;
    std::uint64_t frames = 0, bytes = 0;
    const auto run = std::chrono::seconds(static_cast<int>(state.range(0)));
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
    state.counters["p90_ms"] = latencies.empty() ? -1 : latencies[latencies.size() * 9 / 10];
    state.counters["cores"] = cpu / seconds;
    state.counters["kbit_s"] = static_cast<double>(bytes) * 8 / seconds / 1000;
  }
  stop = true;
  painter.join();
}
BENCHMARK(BM_helper_1080p30)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
