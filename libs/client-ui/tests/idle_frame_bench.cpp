// The CPU of one unchanged frame of the whole program, without a window: the
// application object over the recording fake backend, a frame every 0.08 s
// with no input, as the drawing step's own rhythm runs them while nobody
// touches the program. Two cases: the connect page with no session, and a
// supporter's session open on an unchanging picture (the remote-screen
// window's pass run nested, as the window glue runs it).
//
// Run back to back, a frame finds the program's code and data in the
// processor's caches. The running program does not: 0.08 s pass between its
// frames and the machine runs other work meanwhile, so each frame starts
// cold and costs several times as much. The "Spaced" cases wait 0.08 s
// before each frame and give the frame's CPU on its own thread (not the
// wait's) as the time, the figure the running program's GUI thread shows.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "../src/shell/client_app.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/i18n/i18n.hpp"

// Every allocation of the program is counted, so that a frame's figure can
// say how many it makes.
namespace {
std::atomic<std::int64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    return p;
  }
  throw std::bad_alloc();
}
// GCC takes the free below for a mismatch with the operator new above.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace ostrel::client_ui {
namespace {

struct IdleProgram {
  explicit IdleProgram(bool with_session) {
    i18n::set_ui_language(i18n::Language::Turkish);
    auto owned = std::make_unique<test::FakeBackend>();
    backend = owned.get();
    backend->app.language = 0;
    backend->app.connection_code = "482915736";
    backend->app.app_version = "1.4.2";
    if (with_session) {
      ViewerSessionInfo s;
      s.session = 7;
      s.peer_name = "Ayşe";
      s.peer_code = "123456789";
      s.phase = ViewerPhase::Connected;
      backend->viewer.sessions.push_back(s);
      backend->viewer.displayed = s;
      auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{1280} * 720 * 4, 90);
      backend->pictures[7] = RemotePicture{pixels, 1, 1280, 720};
    }
    ClientAppSetup setup;
    setup.platform.start_theme_poller = [](std::function<void()>) {};
    setup.icon = std::make_shared<AppIcon>(AppIcon{std::vector<std::uint8_t>(16, 255), 2, 2});
    app = std::make_unique<ClientApp>(std::move(owned), std::move(setup));
    // The program's frame, as the program runs it: without the layout check.
    h.ctx().set_layout_check(false);
    h.ctx().set_immediate_viewport_renderer([this](ui::Context& c, ui::ImmediateViewport& iv) {
      ui::RawInput in;
      in.viewport_id = iv.id;
      in.screen_rect = ui::Rect::from_min_size({0, 0}, {1280, 768});
      in.time = h.time();
      in.focused = true;
      ui::ViewportInfo info;
      info.focused = true;
      in.viewports[iv.id] = info;
      auto out = c.run(std::move(in),
                       [&](ui::Context& cc) { iv.viewport_ui(cc, ui::ViewportClass::Immediate); });
      nested_passes += out.passes;
    });
    body = [this](ui::Context& ctx) { app->frame(ctx); };
    for (int i = 0; i < 30; ++i) {
      frame();
    }
  }
  void frame() {
    h.advance(0.08 - 1.0 / 60.0);
    h.frame(body);
  }

  test::FrameHarness h;
  test::FakeBackend* backend = nullptr;
  std::unique_ptr<ClientApp> app;
  test::FrameHarness::Body body;
  std::int64_t nested_passes = 0;
};

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void run_idle(benchmark::State& state, bool with_session, bool spaced) {
  IdleProgram p(with_session);
  std::int64_t passes = 0, frames = 0, allocations = 0;
  std::vector<double> cpu;
  p.nested_passes = 0;
  for (auto _ : state) {
    if (spaced) {
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    const double cpu0 = spaced ? thread_cpu_seconds() : 0.0;
    const std::int64_t before = g_allocations.load(std::memory_order_relaxed);
    p.frame();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    if (spaced) {
      cpu.push_back(thread_cpu_seconds() - cpu0);
      state.SetIterationTime(cpu.back());
    }
    passes += p.h.last().passes;
    ++frames;
    // The recording fake writes down every call; keep it from growing.
    p.backend->clear_calls();
  }
  const ImDrawData* d = p.h.last().draw_data;
  state.counters["vertices"] = d != nullptr ? d->TotalVtxCount : 0;
  state.counters["indices"] = d != nullptr ? d->TotalIdxCount : 0;
  state.counters["allocations_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(frames);
  state.counters["passes_per_frame"] = static_cast<double>(passes) / static_cast<double>(frames);
  state.counters["window_passes_per_frame"] =
      static_cast<double>(p.nested_passes) / static_cast<double>(frames);
  if (!cpu.empty()) {
    std::sort(cpu.begin(), cpu.end());
    state.counters["median_frame_us"] = cpu[cpu.size() / 2] * 1e6;
  }
}

void BM_IdleFrameNoSession(benchmark::State& state) {
  run_idle(state, false, false);
}
void BM_IdleFrameWithSession(benchmark::State& state) {
  run_idle(state, true, false);
}
void BM_IdleFrameNoSessionSpaced(benchmark::State& state) {
  run_idle(state, false, true);
}
void BM_IdleFrameWithSessionSpaced(benchmark::State& state) {
  run_idle(state, true, true);
}

BENCHMARK(BM_IdleFrameNoSession)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleFrameWithSession)->Unit(benchmark::kMicrosecond);
// 100 frames, 8 s of the program's rhythm each.
BENCHMARK(BM_IdleFrameNoSessionSpaced)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleFrameWithSessionSpaced)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrel::client_ui
