// The terminal tab drawn in headless frames: the CPU cost of one frame of a
// 200 x 60 screen (unchanged, and with every row new, as while a shell
// prints), and 10 MB of shell output fed through the emulator by a worker
// thread while the GUI thread keeps drawing frames (frames per second and the
// slowest frame during the feed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "frame_harness.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace {

namespace se = ostrel::session_extras;
namespace tools = ostrel::client_ui::tools;
namespace ui = ostrel::ui;
using ostrel::client_ui::test::FrameHarness;

std::shared_ptr<se::ExtrasShared> running_terminal() {
  auto extras = se::ExtrasShared::create();
  extras->set_viewer_features({true, true, false});
  extras->set_session_grants("Host PC", true, false);
  (void)extras->begin_terminal_open(se::ShellChoice::Default);
  extras->finish_terminal_open(se::TerminalStatus{se::TerminalStatus::Open, {}});
  (void)extras->resize_terminal(200, 60);
  return extras;
}

// A full screen of coloured text; `serial` makes every row differ from the
// screens before it.
std::string screen_bytes(std::uint64_t serial) {
  std::string out;
  for (int r = 0; r < 60; ++r) {
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    std::string row = std::to_string(serial) + ":" + std::to_string(r) + " ";
    while (row.size() < 200) {
      row += "drwxr-xr-x 2 user user 4096 Dec 29 file_";
    }
    row.resize(200);
    out +=
        "\x1b[" + std::to_string(31 + r % 7) + "m" + row.substr(0, 40) + "\x1b[0m" + row.substr(40);
  }
  return out;
}

struct TerminalFrames {
  TerminalFrames() : h({1700, 1100}) {
    ostrel::i18n::set_ui_language(ostrel::i18n::Language::Turkish);
    tools::show_tools_tab(state, tools::ToolsTab::Terminal);
    // The program's frame, as the program runs it: without the layout check.
    h.ctx().set_layout_check(false);
    body = FrameHarness::as_panel(
        [this](ui::Ui& ui) { (void)tools::session_tools_window_body(ui, state, *extras); });
  }
  FrameHarness h;
  std::shared_ptr<se::ExtrasShared> extras = running_terminal();
  tools::SessionToolsUi state;
  FrameHarness::Body body;
};

void BM_TerminalFrame200x60Unchanged(benchmark::State& bench) {
  TerminalFrames t;
  (void)t.extras->feed_terminal_output(screen_bytes(0));
  t.h.frame(t.body);
  for (auto _ : bench) {
    t.h.frame(t.body);
  }
}

void BM_TerminalFrame200x60EveryRowNew(benchmark::State& bench) {
  TerminalFrames t;
  std::uint64_t serial = 0;
  t.h.frame(t.body);
  for (auto _ : bench) {
    bench.PauseTiming();
    (void)t.extras->feed_terminal_output(screen_bytes(++serial));
    bench.ResumeTiming();
    t.h.frame(t.body);
  }
}

// The reference beside them: a frame of the same window with no screen
// content (the rows are blank and not laid out).
void BM_TerminalFrame200x60BlankReference(benchmark::State& bench) {
  TerminalFrames t;
  t.h.frame(t.body);
  for (auto _ : bench) {
    t.h.frame(t.body);
  }
}

// 10 MB of `ls -l`-like lines fed in 16 KiB chunks by a worker thread (as the
// viewer worker feeds what the shell printed) while this thread draws frames
// as fast as they come. The argument is the pause between chunks in
// microseconds: 1000 is about 16 MB/s, a fast link; 0 feeds without a pause,
// the worst case for the record's lock.
void BM_TenMegabytesOfOutputWhileDrawing(benchmark::State& bench) {
  const auto pause = std::chrono::microseconds(bench.range(0));
  std::string chunk;
  for (std::uint64_t i = 0; chunk.size() < 16 * 1024; ++i) {
    chunk += "-rw-r--r-- 1 user user " + std::to_string(1000 + i) + " Dec 29 12:00 \x1b[32mfile_" +
             std::to_string(i) + ".txt\x1b[0m\r\n";
  }
  const std::size_t chunks = (10u * 1024 * 1024) / chunk.size() + 1;
  double frames_total = 0;
  double seconds_total = 0;
  double worst = 0;
  for (auto _ : bench) {
    TerminalFrames t;
    t.h.frame(t.body);
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread feeder([&] {
      for (std::size_t i = 0; i < chunks; ++i) {
        (void)t.extras->feed_terminal_output(chunk);
        if (pause.count() > 0) {
          std::this_thread::sleep_for(pause);
        }
      }
      done = true;
    });
    std::uint64_t frames = 0;
    while (!done) {
      const auto before = std::chrono::steady_clock::now();
      t.h.frame(t.body);
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
      worst = std::max(worst, took);
      ++frames;
    }
    feeder.join();
    seconds_total +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frames_total += static_cast<double>(frames);
  }
  bench.counters["fps"] = frames_total / std::max(seconds_total, 1e-9);
  bench.counters["worst_frame_ms"] = worst * 1000.0;
  bench.counters["feed_s"] = seconds_total / static_cast<double>(bench.iterations());
}

BENCHMARK(BM_TerminalFrame200x60Unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerminalFrame200x60EveryRowNew)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerminalFrame200x60BlankReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenMegabytesOfOutputWhileDrawing)
    ->Arg(1000)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
