// Feeding typical shell output into the terminal screen: a long listing
// (ls -lR with colours) and coloured compiler output, in the 16 KiB chunks
// the terminal output messages carry.
#include <benchmark/benchmark.h>

#include <string>

#include "ostrel/session-extras/terminal_screen.hpp"

namespace {

using ostrel::session_extras::TerminalScreen;

// The text depends only on the size asked for, so runs are comparable. Whole entries are appended
// until the size is reached, so the result may be a little longer; the extra 4,096 bytes reserved
// leave room for that. Entry 0 gets a heading, a directory row and a compiler error; entry 25 gets
// a file row of size 1925 (1000 + 25 * 37) and an error.
std::string typical_output(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 4096);
  std::size_t n = 0;
  while (out.size() < bytes) {
    if (n % 40 == 0) {
      out += "\r\n./src/module_" + std::to_string(n / 40) + ":\r\ntotal " +
             std::to_string(100 + n % 900) + "\r\n";
    }
    if (n % 7 == 0) {
      out += "drwxr-xr-x  2 builder builder    4096 Dec 28 18:46 \x1b[01;34msubdir_" +
             std::to_string(n) + "\x1b[0m\r\n";
    } else {
      out += "-rw-r--r--  1 builder builder  " + std::to_string(1000 + n * 37 % 90000) +
             " Dec 28 18:46 source_file_" + std::to_string(n) + ".cpp\r\n";
    }
    if (n % 25 == 0) {
      // The literal is split after the opening quote's bytes because a hex escape takes every hex
      // digit that follows: joined, the "def" of "default" would become part of \x9c.
      out += "\x1b[01m\x1b[Ksrc/widget.cpp:" + std::to_string(n % 400) +
             ":17:\x1b[m\x1b[K \x1b[01;31m\x1b[Kerror: "
             "\x1b[m\x1b[K'\x1b[01m\x1b[Kfrobnicate\x1b[m\x1b[K' "
             "was not declared in this scope; did you mean "
             "'\x1b[01m\x1b[Kfrobnicator\x1b[m\x1b[K'?\r\n"
             "  " +
             std::to_string(n % 400) +
             " |     \x1b[01;31m\x1b[Kfrobnicate\x1b[m\x1b[K(widget, \xe2\x80\x9c"
             "default\xe2\x80\x9d);\r\n"
             "      |     \x1b[01;31m\x1b[K^~~~~~~~~~\x1b[m\x1b[K\r\n"
             "\x1b[01m\x1b[Ksrc/widget.cpp:12:6:\x1b[m\x1b[K \x1b[01;36m\x1b[Knote: \x1b[m\x1b[K"
             "declared here\r\n";
    }
    ++n;
  }
  return out;
}

void BM_TerminalFeedTypicalOutput(benchmark::State& state) {
  const std::string output = typical_output(10'000'000);
  // One screen serves all rounds, so later rounds start from the contents and scrollback the
  // earlier ones left.
  TerminalScreen screen;
  for (auto _ : state) {
    // 10,000,000 bytes make 610 full chunks and a shorter last one, which substr cuts at the end.
    // Chunks ignore line and escape boundaries, so a sequence may be split between two feeds.
    for (std::size_t at = 0; at < output.size(); at += 16384) {
      screen.feed(std::string_view(output).substr(at, 16384));
    }
    benchmark::DoNotOptimize(screen.change_counter());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_TerminalFeedTypicalOutput)->Unit(benchmark::kMillisecond);

}  // namespace
