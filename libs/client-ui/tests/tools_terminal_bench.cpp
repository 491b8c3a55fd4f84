// The terminal tab's per-frame work without a window: a full 200 x 60 screen
// turned into its painted rows (texts, colour runs, background fills) under
// the record's lock, as the window does every frame while a shell runs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ostrel/client_ui/windows/tools/terminal_rules.hpp"

namespace {

namespace se = ostrel::session_extras;
namespace tools = ostrel::client_ui::tools;

// 60 rows of 200 cells: plain text, then rows with a colour change every few
// cells, inverse and underlined words, backgrounds and non-ASCII letters.
std::string screen_bytes(bool coloured) {
  std::string out;
  for (int r = 0; r < 60; ++r) {
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    for (int c = 0; c < 200; c += 8) {
      if (coloured) {
        out += "\x1b[" + std::to_string(31 + (c / 8 + r) % 7) + "m";
        if ((c / 8) % 5 == 0) {
          out += "\x1b[7m";
        }
        if ((c / 8) % 7 == 0) {
          out += "\x1b[4;48;5;" + std::to_string(16 + (c + r) % 200) + "m";
        }
      }
      out += (c / 8) % 3 == 0 ? "çğıöşü a" : "ls -la b";
      if (coloured) {
        out += "\x1b[0m";
      }
    }
  }
  return out;
}

void run(benchmark::State& state, bool coloured) {
  auto extras = se::ExtrasShared::create();
  (void)extras->resize_terminal(200, 60);
  (void)extras->feed_terminal_output(screen_bytes(coloured));
  std::vector<tools::TerminalRowPaint> rows;
  for (auto _ : state) {
    extras->read([&](const se::ExtrasState& s) { tools::terminal_screen_paint(s.screen, rows); });
    benchmark::DoNotOptimize(rows.data());
  }
  std::size_t runs = 0;
  for (const auto& row : rows) {
    runs += row.runs.size();
  }
  state.counters["rows"] = static_cast<double>(rows.size());
  state.counters["runs"] = static_cast<double>(runs);
}

void BM_TerminalRedrawPlain(benchmark::State& state) {
  run(state, false);
}
void BM_TerminalRedrawColoured(benchmark::State& state) {
  run(state, true);
}

// The reference beside them: the emulator's own plain text of the same screen
// (what the copy button takes), one pass over the same cells.
void BM_TerminalScreenTextReference(benchmark::State& state) {
  auto extras = se::ExtrasShared::create();
  (void)extras->resize_terminal(200, 60);
  (void)extras->feed_terminal_output(screen_bytes(true));
  for (auto _ : state) {
    auto text = extras->read([](const se::ExtrasState& s) { return s.screen.screen_text(); });
    benchmark::DoNotOptimize(text.data());
  }
}

BENCHMARK(BM_TerminalRedrawPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TerminalRedrawColoured)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TerminalScreenTextReference)->Unit(benchmark::kMicrosecond);

}  // namespace
