// The supporter's GUI thread while a file moves through the transfer window
// of the product benchmark's two desktop programs (product_bench.cpp), in
// an open session with the transfer window shown:
//
// - TransferWindowGui/0: a file dropped on the supporter's transfer window
//   (supporter to host);
// - TransferWindowGui/1: a file of the host's share folder fetched with
//   "Bu bilgisayara al" (host to supporter).
//
// Over a span of the transfer (it starts 1 s after the transfer did and
// lasts OSTREL_GUI_BENCH_SECONDS, 4 s by default; the file is large
// enough to outlast it at 100 MiB/s) the main thread of each program, the
// GUI thread, is sampled from its schedstat: "supporter_gui_cpu_pct" and
// "host_gui_cpu_pct" its time on a processor as percent of one core,
// "supporter_gui_wakeups_s" its voluntary context switches a second (each
// wait for the next frame or event ends in one), "supporter_cpu_pct" the
// whole supporter program; "moved_MiB_s" the bytes that reached the
// receiving disk over the span (its staging files grow), which checks the
// transfer ran all along.
//
// Run from a Release build, after the host's and supporter's programs of
// the same build (bench_agent_product --benchmark_filter=TransferWindowGui);
// OSTREL_BINARY_DIR names another build's programs to measure beside it.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../libs/file-transfer/bench/channel_runs.hpp"
#include "product_bench.hpp"
#include "product_session/window_steps.hpp"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using file_transfer::bench::kMiB;

constexpr std::uint64_t kFileBytes = 768 * kMiB;

std::chrono::seconds span() {
  const char* v = std::getenv("OSTREL_GUI_BENCH_SECONDS");
  const long n = v == nullptr ? 0 : std::strtol(v, nullptr, 10);
  return std::chrono::seconds(n > 0 ? n : 4);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process named "ostrel" at or under `root` (the host's program runs
// under a wrapper that drops to its user).
std::optional<int> program_pid(int root) {
  std::map<int, std::vector<int>> children;
  std::map<int, std::string> names;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::string stat = slurp(e.path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
      continue;
    }
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    const int pid = std::stoi(n);
    children[parent].push_back(pid);
    names[pid] = stat.substr(open + 1, close - open - 1);
  }
  std::vector<int> todo = {root};
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    if (names[pid] == "ostrel") {
      return pid;
    }
    for (const int c : children[pid]) {
      todo.push_back(c);
    }
  }
  return std::nullopt;
}

struct ThreadTimes {
  long long run_ns = 0;
  long voluntary = 0;
};

ThreadTimes thread_times(int pid, int tid) {
  const fs::path task = fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(tid);
  ThreadTimes t;
  t.run_ns = std::strtoll(slurp(task / "schedstat").c_str(), nullptr, 10);
  std::istringstream status(slurp(task / "status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      t.voluntary = std::strtol(line.c_str() + 24, nullptr, 10);
    }
  }
  return t;
}

long long process_ns(int pid) {
  long long sum = 0;
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) {
    sum += std::strtoll(slurp(e.path() / "schedstat").c_str(), nullptr, 10);
  }
  return sum;
}

// Every byte under `dir` (the receiving side's staging folders and the
// placed file).
std::uint64_t bytes_under(const fs::path& dir) {
  std::uint64_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) {
      const auto s = it->file_size(size_ec);
      n += size_ec ? 0 : s;
    }
  }
  return n;
}

void TransferWindowGui(benchmark::State& state) {
  const bool fetch = state.range(0) == 1;
  std::string why;
  test::DesktopPair* pair = bench_pair(why);
  if (pair == nullptr || !bench_session(why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  auto& supporter = pair->supporter();
  auto& host = pair->host();
  const auto window = session::open_transfer_window(supporter);
  const auto supporter_pid = program_pid(supporter.program->pid());
  const auto host_pid = program_pid(host.program->pid());
  if (!window || !supporter_pid || !host_pid) {
    state.SkipWithError(("no transfer window or no program\n" + supporter.describe()).c_str());
    return;
  }
  // Each case starts with an empty finished table, whatever ran before
  // (after SendSmallFiles the host's folder listing stood under a thousand
  // rows, beyond the window's scrolling).
  if (!session::clear_finished_rows(supporter, window->title)) {
    state.SkipWithError(("the finished table was not emptied\n" + supporter.describe()).c_str());
    return;
  }
  const fs::path host_share = host.home() / session::kShareFolder;
  const fs::path supporter_share = supporter.home() / session::kShareFolder;
  static int round = 0;
  const std::string name =
      "gui-" + std::to_string(::getpid()) + "-" + std::to_string(++round) + ".bin";
  for (auto _ : state) {
    const fs::path source = (fetch ? host_share : supporter.dir) / name;
    file_transfer::bench::write_source(source, kFileBytes);
    supporter.gui->activate(window->x11_window);
    if (fetch) {
      if (!session::list_remote_file(supporter, window->title, name) ||
          !session::fetch_remote_file(supporter, window->title, name)) {
        state.SkipWithError(
            ("the host's file could not be fetched\n" + supporter.describe()).c_str());
        return;
      }
    } else {
      std::string said;
      if (!session::drop_files(supporter, window->title, {source}, said)) {
        state.SkipWithError(("the drop was not taken: " + said).c_str());
        return;
      }
    }
    const fs::path receiving = fetch ? supporter_share : host_share;
    std::this_thread::sleep_for(1s);
    const ThreadTimes sup0 = thread_times(*supporter_pid, *supporter_pid);
    const ThreadTimes host0 = thread_times(*host_pid, *host_pid);
    const long long sup_all0 = process_ns(*supporter_pid);
    const std::uint64_t moved0 = bytes_under(receiving);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(span());
    const ThreadTimes sup1 = thread_times(*supporter_pid, *supporter_pid);
    const ThreadTimes host1 = thread_times(*host_pid, *host_pid);
    const long long sup_all1 = process_ns(*supporter_pid);
    const std::uint64_t moved1 = bytes_under(receiving);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    const auto pct = [&](long long ns) { return 100.0 * static_cast<double>(ns) / 1e9 / seconds; };
    state.counters["supporter_gui_cpu_pct"] = pct(sup1.run_ns - sup0.run_ns);
    state.counters["supporter_gui_wakeups_s"] =
        static_cast<double>(sup1.voluntary - sup0.voluntary) / seconds;
    state.counters["supporter_cpu_pct"] = pct(sup_all1 - sup_all0);
    state.counters["host_gui_cpu_pct"] = pct(host1.run_ns - host0.run_ns);
    state.counters["moved_MiB_s"] =
        static_cast<double>(moved1 > moved0 ? moved1 - moved0 : 0) / kMiB / seconds;
    std::printf(
        "%s: supporter GUI thread %.1f %% of a core, %.0f wake-ups/s; program %.1f %%; "
        "host GUI thread %.1f %%; %.1f MiB/s reached the disk\n",
        fetch ? "fetch" : "send", state.counters["supporter_gui_cpu_pct"].value,
        state.counters["supporter_gui_wakeups_s"].value, state.counters["supporter_cpu_pct"].value,
        state.counters["host_gui_cpu_pct"].value, state.counters["moved_MiB_s"].value);
    std::fflush(stdout);
    // The transfer ends (or the session does) before the next case.
    const fs::path landed = receiving / name;
    const auto end = Clock::now() + 120s;
    std::error_code ec;
    while (Clock::now() < end &&
           !(fs::exists(landed, ec) && fs::file_size(landed, ec) == kFileBytes)) {
      std::this_thread::sleep_for(200ms);
    }
    fs::remove(source, ec);
    fs::remove(landed, ec);
  }
}
BENCHMARK(TransferWindowGui)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::agent
