// The remote-screen window's speed goals:
// - BM_RemoteWindowNewPictureFrame: a frame of the main window and the
//   remote-screen window (a real window on a private desktop, Xvfb with
//   openbox, painted with Mesa's software OpenGL) in which the session has a
//   new 1920 x 1080 picture: the upload in place and the draw, CPU time per
//   frame (the GUI thread's; process_cpu_ms adds the rasteriser's threads).
//   BM_RemoteWindowSamePictureFrame is the same frame without a new
//   picture (the comparison that skips the upload).
//   BM_RemoteWindowNewPicture720pOneToOne is the same with a 1280 x 720
//   picture, which the fitted window shows one pixel a pixel.
// - BM_RemoteWindowVideo1080p60: the window's own loop (Runner::step, woken
//   by the repaint request a new picture makes) while a thread hands it a new
//   1920 x 1080 picture every 1/60 s: pictures shown per second, pictures
//   dropped (never uploaded), and the GUI thread's and the whole process's
//   (the rasteriser's threads too) CPU per shown picture.
// - BM_RemoteWindowInputFrame: a headless frame of the window carrying one
//   local event (a pointer move, a key) up to its send_input call.
#include <benchmark/benchmark.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "remote_screen/window_harness.hpp"

namespace ostrel::client_ui {
namespace {

constexpr std::uint64_t kSession = 3;

// A fake whose send_input only counts (no allocation of its own).
class CountingBackend : public test::FakeBackend {
 public:
  void send_input(std::uint64_t, input_protocol::InputEvent) override { ++sent; }
  std::optional<RemotePicture> latest_picture(std::uint64_t session) override {
    auto it = pictures.find(session);
    return it == pictures.end() ? std::nullopt : std::optional<RemotePicture>(it->second);
  }
  std::size_t sent = 0;
};

ViewerSessionInfo connected() {
  ViewerSessionInfo s;
  s.session = kSession;
  s.peer_name = "Bench";
  s.peer_code = "123456789";
  s.phase = ViewerPhase::Connected;
  return s;
}

double clock_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
double thread_cpu_seconds() {
  return clock_seconds(CLOCK_THREAD_CPUTIME_ID);
}
double process_cpu_seconds() {
  return clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
}

// `bgra`: the picture in the viewer's decoder's byte order (blue first);
// else red first, as every picture was before.
void picture_frames(benchmark::State& state, bool new_picture, std::uint32_t width = 1920,
                    std::uint32_t height = 1080, bool bgra = true) {
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    state.SkipWithError("no Xvfb/openbox desktop");
    return;
  }
  auto ctx = ui::Context::create();
  install_fonts(*ctx);
  window_glue::RunnerOptions opts;
  opts.root.with_title("bench").with_inner_size({320, 200});
  auto runner = window_glue::Runner::create(opts, ctx);
  if (!runner) {
    state.SkipWithError(runner.error().c_str());
    return;
  }
  CountingBackend backend;
  backend.viewer.sessions.push_back(connected());
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 4, 0x80);
  std::uint64_t sequence = 1;
  backend.pictures[kSession] = RemotePicture{pixels, sequence, width, height, bgra};
  MainWindowState window;
  window_glue::Runner::AppUi app = [&](ui::Context& c) {
    AppActions actions;
    ViewerCommands commands;
    WindowsFrame f{backend.app, backend.viewer, backend, window, actions, commands, c.input().time};
    show_remote_screen_windows(c, f);
  };
  for (int i = 0; i < 30; ++i) {
    backend.pictures[kSession].sequence = ++sequence;
    (*runner)->frame(app);
  }
  // The window fits itself to a picture that fits the screen once its size
  // has stayed a while: then the picture is shown one pixel a pixel.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (width < 1920 && std::chrono::steady_clock::now() < settle) {
    backend.pictures[kSession].sequence = ++sequence;
    (*runner)->frame(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double process0 = process_cpu_seconds();
  for (auto _ : state) {
    if (new_picture) {
      backend.pictures[kSession].sequence = ++sequence;
    }
    (*runner)->frame(app);
  }
  // The CPU time above is the GUI thread's; the rasteriser's threads draw
  // the frame beside it.
  state.counters["process_cpu_ms"] = benchmark::Counter(
      1000.0 * (process_cpu_seconds() - process0) / static_cast<double>(state.iterations()));
  backend.calls.clear();
}

void BM_RemoteWindowNewPictureFrame(benchmark::State& state) {
  picture_frames(state, true);
}
// The same with red-first pictures (the texture's other byte order).
void BM_RemoteWindowNewPictureFrameRgba(benchmark::State& state) {
  picture_frames(state, true, 1920, 1080, false);
}
void BM_RemoteWindowSamePictureFrame(benchmark::State& state) {
  picture_frames(state, false);
}
// A 1280 x 720 picture, which the window shows one pixel a pixel.
void BM_RemoteWindowNewPicture720pOneToOne(benchmark::State& state) {
  picture_frames(state, true, 1280, 720);
}
BENCHMARK(BM_RemoteWindowNewPictureFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RemoteWindowNewPictureFrameRgba)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RemoteWindowNewPicture720pOneToOne)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RemoteWindowSamePictureFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Pictures come from another thread, as from the decoder; the GUI thread
// takes the latest one. Shown pictures are counted by note_picture_shown
// (one call per upload).
class VideoBackend : public test::FakeBackend {
 public:
  std::optional<RemotePicture> latest_picture(std::uint64_t) override {
    std::lock_guard lock(mutex);
    return picture;
  }
  void note_picture_shown(std::uint64_t, std::optional<std::uint64_t>) override { ++shown; }
  std::optional<RemoteCursor> remote_cursor(std::uint64_t) override { return std::nullopt; }
  std::mutex mutex;
  std::optional<RemotePicture> picture;
  std::uint64_t shown = 0;
};

void BM_RemoteWindowVideo1080p60(benchmark::State& state) {
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    state.SkipWithError("no Xvfb/openbox desktop");
    return;
  }
  auto ctx = ui::Context::create();
  install_fonts(*ctx);
  window_glue::RunnerOptions opts;
  opts.root.with_title("bench").with_inner_size({320, 200});
  auto runner = window_glue::Runner::create(opts, ctx);
  if (!runner) {
    state.SkipWithError(runner.error().c_str());
    return;
  }
  VideoBackend backend;
  backend.viewer.sessions.push_back(connected());
  // A few decoder buffers in turn, as a decoder's pool hands them out.
  std::array<std::shared_ptr<std::vector<std::uint8_t>>, 4> pool;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    pool[i] = std::make_shared<std::vector<std::uint8_t>>(std::size_t{1920} * 1080 * 4,
                                                          static_cast<std::uint8_t>(0x40 + i));
  }
  std::atomic<std::uint64_t> produced{0};
  auto put = [&](std::uint64_t sequence) {
    std::lock_guard lock(backend.mutex);
    backend.picture = RemotePicture{pool[sequence % pool.size()], sequence, 1920, 1080, true};
  };
  put(0);
  MainWindowState window;
  window_glue::Runner::AppUi app = [&](ui::Context& c) {
    AppActions actions;
    ViewerCommands commands;
    WindowsFrame f{backend.app, backend.viewer, backend, window, actions, commands, c.input().time};
    show_remote_screen_windows(c, f);
  };
  // The window opens, fits itself and settles.
  for (int i = 0; i < 30; ++i) {
    put(static_cast<std::uint64_t>(i + 1));
    (*runner)->frame(app);
  }
  const double seconds = 3.0;
  double presented = 0;
  double dropped = 0;
  double gui_cpu = 0;
  double process_cpu = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    const std::uint64_t shown_before = backend.shown;
    const std::uint64_t first = 1000 + produced.load();
    std::thread producer([&] {
      using clock = std::chrono::steady_clock;
      const auto start = clock::now();
      for (std::uint64_t n = 0; !stop.load(); ++n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1'000'000 / 60));
        if (stop.load()) {
          break;
        }
        put(first + n);
        produced.fetch_add(1);
        ctx->request_repaint();  // what the session's repaint hook does
      }
    });
    const std::uint64_t produced_before = produced.load();
    const double cpu0 = thread_cpu_seconds();
    const double process0 = process_cpu_seconds();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      (*runner)->step(app, 0.05);
    }
    const double cpu = thread_cpu_seconds() - cpu0;
    const double process = process_cpu_seconds() - process0;
    stop = true;
    producer.join();
    const auto fed = static_cast<double>(produced.load() - produced_before);
    const auto shown = static_cast<double>(backend.shown - shown_before);
    presented += shown / seconds;
    dropped += std::max(0.0, fed - shown);
    gui_cpu += shown > 0 ? cpu / shown : 0.0;
    process_cpu += shown > 0 ? process / shown : 0.0;
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["shown_per_s"] = presented / runs;
  state.counters["dropped_per_run"] = dropped / runs;
  state.counters["gui_cpu_ms_per_shown"] = 1000.0 * gui_cpu / runs;
  state.counters["process_cpu_ms_per_shown"] = 1000.0 * process_cpu / runs;
  backend.calls.clear();
}
// Three seconds of video a round.
BENCHMARK(BM_RemoteWindowVideo1080p60)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RemoteWindowInputFrame(benchmark::State& state) {
  test::RemoteWindowHarness h({1024, 674});
  h.connect(kSession);
  h.picture(kSession, 1024, 626, 1);
  h.frames(3);
  const bool key = state.range(0) != 0;
  float x = 100.0f;
  bool down = false;
  for (auto _ : state) {
    if (key) {
      down = !down;
      h.frame({ui::test::Headless::key(ui::Key::A, down)});
    } else {
      x = x > 900.0f ? 100.0f : x + 1.0f;
      h.frame({ui::test::Headless::move({x, 300.0f})});
    }
    h.backend.calls.clear();
    h.backend.inputs.clear();
  }
}
// 0: a pointer move, 1: a key.
BENCHMARK(BM_RemoteWindowInputFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrel::client_ui
