// A version 2 transfer over the real data channel: a viewer and a host peer
// on the real stack over loopback UDP in one process, each driven on a
// thread of its own as the program's connection threads drive them (an I/O
// pass, the transfer step, a wait for the socket while nothing is pending).
//
// - RawDataChannel: the same threads with ready-made 65,536-byte data
//   frames in place of a session: the most the data channel carries with
//   the transfer step's own budget, the figure the transfer is measured
//   against.
// - TransferOverDataChannel: one file from the viewer's session to the
//   host's, with its block and whole-file digests, written, verified and
//   placed. Each transfer runs between two raw runs (raw, file, raw, file,
//   raw, ...; the raw runs of up to 256 MiB) and is measured against their
//   mean, since the raw figure itself moves with the machine's load from
//   one run to the next: "of_raw" is the median of the transfers' shares,
//   "of_raw_min" and "of_raw_max" their spread, "raw_MiB_per_s" with
//   "raw_min" and "raw_max" the raw runs'. "credit_wait_ms" and
//   "reader_wait_ms" are the time a transfer's sender had no frame to give
//   (a median over the transfers): its credit used up, or credit left and
//   its reader behind. "raw_of_raw_min" and "raw_of_raw_max" give the
//   method's own floor: each inner raw run against its two neighbours, as
//   if it were a transfer. "peak_rss_MiB" is the process's peak resident
//   memory (both sides together). "viewer_ns_KiB", "host_ns_KiB" and
//   "process_ns_KiB" are the processor time of each peer's connection thread
//   and of the whole process (workers included) per KiB carried,
//   "viewer_wait_ms" and "host_wait_ms" the time each of the two threads was
//   runnable but off a processor (from their schedstat), medians over the
//   transfers, and the same of the raw runs after "raw_". "pong_gap_s" is
//   the longest either side went without a pong to its pings during a
//   transfer (the health exchange beside the data). With
//   OSTREL_XFER_BENCH_ROUNDS set, each round is printed on its own line.
// - TransferInTwoProcesses: the same with each peer in a process of its own
//   (the pair connects, then the host's side goes on in a forked child), raw
//   runs and transfers alike, as two machines would run them: no allocator,
//   no usrsctp state and no lock is shared between the two peers.
// - HostToViewerBesideVideo: one file from the host's session to the
//   viewer's while the host's peer thread sends its picture on the video
//   track (arg 0: a still screen, the same picture every 2 s, a few dozen
//   bytes a unit; arg 1: a moving one, OpenH264 at the policy's frame rate
//   filled to its bit rate), where the host's transfer pacing beside the
//   video applies; each transfer between two raw runs as above. A transfer
//   that has not ended after OSTREL_XFER_BENCH_LIMIT_S seconds (60) is
//   measured by the bytes that reached the viewer by then ("finished" 0).
// - SmallFilesOverDataChannel: 1,000 files of 4 KiB in one send, beside
//   one file of the same 4,000 KiB in the same run: "ms_per_file" is the
//   whole batch's time per file, "file_cost_ms" what each file costs beyond
//   its bytes (the batch less the one file, per file).
//
// Files live below the temporary folder ($TMPDIR); the sources are flushed
// to the disk once written, so that their writeback does not fall into a
// measured run. Run from a Release build without sanitizers.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "../../webrtc-transport/tests/synthetic_source.hpp"
#include "channel_runs.hpp"
#include "ostrel/file-protocol/v2/control.hpp"

namespace {

namespace ft = ostrel::file_transfer;
namespace wt = ostrel::webrtc_transport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::file_protocol::Bytes;
using ostrel::file_transfer::test::connected_pair;
using ostrel::file_transfer::test::drive_pair;
using ostrel::file_transfer::test::SessionLink;

constexpr std::uint64_t MiB = ostrel::file_transfer::bench::kMiB;
using ostrel::file_transfer::bench::file_session;
using ostrel::file_transfer::bench::FileSessions;
using ostrel::file_transfer::bench::raw_run;
using ostrel::file_transfer::bench::RawLink;
using ostrel::file_transfer::bench::Run;
using ostrel::file_transfer::bench::send_seconds;
using ostrel::file_transfer::bench::write_source;

// The processor time of a run per KiB carried, in nanoseconds, and the time
// runnable but off a processor, in milliseconds.
struct RunCost {
  double viewer_ns_KiB = 0;
  double host_ns_KiB = 0;
  double process_ns_KiB = 0;
  double viewer_wait_ms = 0;
  double host_wait_ms = 0;
};

RunCost cost_of(const Run& r) {
  const double kib = static_cast<double>(r.bytes) / 1024;
  return {static_cast<double>(r.times.viewer.run_ns) / kib,
          static_cast<double>(r.times.host.run_ns) / kib,
          static_cast<double>(r.times.process_ns) / kib,
          static_cast<double>(r.times.viewer.wait_ns) / 1e6,
          static_cast<double>(r.times.host.wait_ns) / 1e6};
}

fs::path bench_root() {
  return fs::temp_directory_path() / "ostrel-xfer-channel-bench";
}

double median(std::vector<double> v);

// The medians of the runs' costs as counters, their names after `prefix`.
void cost_counters(benchmark::State& state, const std::string& prefix,
                   const std::vector<RunCost>& costs) {
  const auto put = [&](const char* name, double RunCost::*field) {
    std::vector<double> v;
    for (const RunCost& c : costs) {
      v.push_back(c.*field);
    }
    state.counters[prefix + name] = median(v);
  };
  put("viewer_ns_KiB", &RunCost::viewer_ns_KiB);
  put("host_ns_KiB", &RunCost::host_ns_KiB);
  put("process_ns_KiB", &RunCost::process_ns_KiB);
  put("viewer_wait_ms", &RunCost::viewer_wait_ms);
  put("host_wait_ms", &RunCost::host_wait_ms);
}

// The longest a side of a run went without a pong to its pings, seconds.
double pong_gap_s(const Run& r) {
  return std::chrono::duration<double>(std::max(r.times.viewer_pong_gap, r.times.host_pong_gap))
      .count();
}

double median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The viewer's session as its connection sees it, with the time its sender
// had no frame to give while its one file was under way: with the credit
// used up (the receiver's grants behind the channel), or with credit left
// (the reader behind). Frames the transport took are followed by their end
// offsets, the receiver's grants by its Want and Credit messages.
class WatchedLink final : public wt::TransferSession {
 public:
  WatchedLink(ft::TransferSession& s, std::uint64_t size) : inner_(s), size_(size) {}
  wt::PeerCode deliver_control(wt::Bytes m) override {
    if (auto c = ostrel::file_protocol::v2::parse_xfer_control_frame(m)) {
      if (const auto* w = std::get_if<ostrel::file_protocol::v2::Want>(&*c)) {
        credit_ = std::max(credit_, w->upto);
      } else if (const auto* g = std::get_if<ostrel::file_protocol::v2::Credit>(&*c)) {
        credit_ = std::max(credit_, g->upto);
      }
    }
    return inner_.deliver_control(std::move(m));
  }
  wt::PeerCode deliver_data(wt::Bytes f) override { return inner_.deliver_data(std::move(f)); }
  std::optional<wt::Bytes> next_control() override { return inner_.next_control(); }
  void put_back_control(wt::Bytes m) override { inner_.put_back_control(std::move(m)); }
  std::optional<std::span<const std::uint8_t>> next_data_frame() override {
    auto f = inner_.next_data_frame();
    const auto now = std::chrono::steady_clock::now();
    if (f) {
      if (since_) {
        (by_credit_ ? credit_wait : reader_wait) += now - *since_;
        since_.reset();
      }
      pending_end_ = 0;
      if (auto d = ostrel::file_protocol::v2::parse_xfer_data_frame(*f)) {
        if (const auto* c = std::get_if<ostrel::file_protocol::v2::Chunk>(&*d)) {
          pending_end_ = c->offset + c->payload.size();
        }
      }
    } else if (!since_ && credit_ > 0 && sent_ < size_) {
      since_ = now;
      by_credit_ = sent_ >= credit_;
    }
    return f;
  }
  void data_frame_sent() override {
    sent_ = std::max(sent_, pending_end_);
    inner_.data_frame_sent();
  }
  wt::PeerCode drain_outcomes() override { return inner_.drain_outcomes(); }
  bool has_pending_work() override { return inner_.has_pending_work(); }

  std::chrono::steady_clock::duration credit_wait{};
  std::chrono::steady_clock::duration reader_wait{};

 private:
  SessionLink inner_;
  std::uint64_t size_;
  std::uint64_t credit_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t pending_end_ = 0;
  std::optional<std::chrono::steady_clock::time_point> since_;
  bool by_credit_ = false;
};

// One side of a run in two processes: its transfer step, when its part is
// complete, and what is called as the clock starts (the viewer's only).
struct Side {
  std::shared_ptr<void> keep;  // what the step refers to
  wt::TransferSession* step = nullptr;
  std::function<bool()> done;
  std::function<void()> start = [] {};
};

// What the host's process reports once its part is complete.
struct HostReport {
  ostrel::file_transfer::test::ThreadTimes host;
  std::uint64_t process_ns = 0;
  std::uint8_t ok = 0;
};

bool read_report(int fd, HostReport& out, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) {
    return false;
  }
  return ::read(fd, &out, sizeof out) == static_cast<ssize_t>(sizeof out);
}

// Runs a connected pair with each peer in a process of its own, as between
// two machines: the host (its side made by `make_host`) on its peer thread
// in a child process, the viewer (made by `make_viewer` after the fork) on
// its loop here. The run ends when the viewer's side is done, or with
// `until_host` when the host's process reports its side done. The seconds
// from the viewer's start to that end, or a negative value when a side
// failed; `times` gets both peer threads' and both processes' times.
template <class MakeHost, class MakeViewer>
double drive_in_two_processes(wt::testing::RealPair& pair, MakeHost&& make_host,
                              MakeViewer&& make_viewer, bool until_host,
                              ostrel::file_transfer::test::PairTimes& times) {
  using ostrel::file_transfer::test::process_cpu_ns;
  int report[2];
  int stop[2];
  if (::pipe(report) != 0) {
    return -1;
  }
  if (::pipe(stop) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    for (const int fd : {report[0], report[1], stop[0], stop[1]}) {
      ::close(fd);
    }
    return -1;
  }
  if (child == 0) {
    // The host's process: its side until the parent says stop, then gone
    // without running any destructor (the viewer's copy here is the
    // parent's).
    ::close(report[0]);
    ::close(stop[1]);
    const std::uint64_t process_start = process_cpu_ns();
    Side host = make_host();
    if (host.step == nullptr) {
      const HostReport failed{};
      (void)!::write(report[1], &failed, sizeof failed);
      ::_exit(0);
    }
    ostrel::file_transfer::test::HostRun run(pair.host,
                                             std::unique_ptr<wt::TransferSession>(host.step));
    bool reported = false;
    for (;;) {
      const bool ended = run.ended();
      if (!reported && (ended || host.done())) {
        HostReport r{run.times(), process_cpu_ns() - process_start,
                     static_cast<std::uint8_t>(ended ? 0 : 1)};
        (void)!::write(report[1], &r, sizeof r);
        reported = true;
      }
      pollfd p{stop[0], POLLIN, 0};
      if (::poll(&p, 1, 0) != 0) {
        break;
      }
      std::this_thread::sleep_for(200us);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(stop[0]);
  // The parent's copy of the host is left alone while the child runs it.
  const std::uint64_t process_start = process_cpu_ns();
  Side viewer = make_viewer();
  HostReport r;
  bool reported = false;
  bool failed = false;
  double seconds = -1;
  if (viewer.step == nullptr) {
    failed = true;
  } else {
    ostrel::file_transfer::test::ViewerLoop loop(pair.viewer, *viewer.step);
    const auto start = std::chrono::steady_clock::now();
    viewer.start();
    for (;;) {
      if (loop.failed()) {
        failed = true;
        break;
      }
      if (!reported && read_report(report[0], r, 0)) {
        reported = true;
        if (r.ok == 0) {
          failed = true;
          break;
        }
      }
      if (until_host ? reported : viewer.done()) {
        break;
      }
      std::this_thread::sleep_for(200us);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    times.viewer = loop.stop();
    times.viewer_pong_gap = loop.longest_pong_gap();
    failed = failed || loop.failed();
  }
  if (!reported) {
    reported = read_report(report[0], r, 10'000);
  }
  (void)!::write(stop[1], "x", 1);
  ::close(stop[1]);
  ::close(report[0]);
  int status = 0;
  (void)::waitpid(child, &status, 0);
  times.host = r.host;
  times.process_ns = process_cpu_ns() - process_start + r.process_ns;
  return failed || !reported || r.ok == 0 ? -1 : seconds;
}

// The same as raw_run with each peer in its own process.
Run raw_run_in_two_processes(std::uint64_t bytes) {
  auto pair = connected_pair();
  if (!pair) {
    return {};
  }
  Run run;
  run.bytes = bytes;
  const double seconds = drive_in_two_processes(
      *pair,
      [&] {
        auto link = new RawLink(0);
        Side s;
        s.step = link;
        s.done = [link, bytes] { return *link->received >= bytes; };
        return s;
      },
      [&] {
        auto link = std::make_shared<RawLink>(bytes);
        Side s;
        s.keep = link;
        s.step = link.get();
        return s;
      },
      true, run.times);
  if (seconds <= 0) {
    return {};
  }
  run.rate = static_cast<double>(bytes) / seconds;
  return run;
}

void BM_RawDataChannel(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * MiB;
  double rate = 0;
  std::vector<RunCost> costs;
  for (auto _ : state) {
    const Run r = raw_run(size);
    rate = r.rate;
    if (rate == 0) {
      state.SkipWithError("the pair did not connect or failed");
      return;
    }
    costs.push_back(cost_of(r));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["MiB_per_s"] = rate / MiB;
  cost_counters(state, "", costs);
}
BENCHMARK(BM_RawDataChannel)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One file from the viewer's session to the host's, each peer in its own
// process; the seconds (negative when it failed) and the viewer's waits.
double file_run_in_two_processes(const fs::path& root, const fs::path& source, std::uint64_t size,
                                 Run& run, double& credit_ms, double& reader_ms) {
  auto pair = connected_pair();
  if (!pair) {
    return -1;
  }
  struct Peer {
    std::shared_ptr<ft::TransferTable> table = std::make_shared<ft::TransferTable>();
    std::atomic<int> done{0};
    std::unique_ptr<ft::TransferSession> session;
    std::unique_ptr<WatchedLink> watched;
  };
  auto viewer = std::make_shared<Peer>();
  run.bytes = size;
  const double seconds = drive_in_two_processes(
      *pair,
      [&] {
        auto host = std::make_shared<Peer>();
        host->session = file_session(root / "host", ft::SessionRole::Host, host->table, host->done);
        Side s;
        s.keep = host;
        s.step = host->session ? new SessionLink(*host->session) : nullptr;
        s.done = [host] { return host->done >= 1; };
        return s;
      },
      [&] {
        viewer->session =
            file_session(root / "viewer", ft::SessionRole::Viewer, viewer->table, viewer->done);
        Side s;
        if (viewer->session) {
          viewer->watched = std::make_unique<WatchedLink>(*viewer->session, size);
          s.step = viewer->watched.get();
        }
        s.done = [viewer] { return viewer->done >= 1; };
        s.start = [viewer, &source] {
          ft::transfer_table_push_command(*viewer->table, ft::command::SendPaths{{source}});
        };
        return s;
      },
      false, run.times);
  if (viewer->watched) {
    credit_ms = std::chrono::duration<double, std::milli>(viewer->watched->credit_wait).count();
    reader_ms = std::chrono::duration<double, std::milli>(viewer->watched->reader_wait).count();
  }
  return seconds;
}

void transfer_over_channel(benchmark::State& state, bool two_processes) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * MiB;
  const std::uint64_t raw_size = std::min<std::uint64_t>(size, 256 * MiB);
  const fs::path root = bench_root();
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "host");
  fs::create_directories(root / "viewer");
  const fs::path source = root / "source.bin";
  write_source(source, size);
  double transfer_seconds = 0;
  std::vector<double> raw;
  std::vector<RunCost> raw_costs;
  std::vector<RunCost> costs;
  const auto measure_raw = [&] {
    const Run r = two_processes ? raw_run_in_two_processes(raw_size) : raw_run(raw_size);
    raw.push_back(r.rate);
    if (r.rate > 0) {
      raw_costs.push_back(cost_of(r));
    }
  };
  measure_raw();
  std::vector<double> rates;
  std::vector<double> credit_ms;
  std::vector<double> reader_ms;
  double pong_gap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(root / "host" / source.filename(), ec);
    if (two_processes) {
      Run run;
      double credit = 0;
      double reader = 0;
      state.ResumeTiming();
      const double seconds = file_run_in_two_processes(root, source, size, run, credit, reader);
      state.PauseTiming();
      if (seconds <= 0) {
        state.SkipWithError("the connection failed");
        return;
      }
      transfer_seconds += seconds;
      rates.push_back(static_cast<double>(size) / seconds);
      credit_ms.push_back(credit);
      reader_ms.push_back(reader);
      costs.push_back(cost_of(run));
      pong_gap = std::max(pong_gap, pong_gap_s(run));
    } else {
      FileSessions pair;
      if (!pair.open(root)) {
        state.SkipWithError(pair.pair ? "no session" : "the pair did not connect");
        return;
      }
      WatchedLink viewer_link(*pair.viewer, size);
      Run run;
      run.bytes = size;
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      ft::transfer_table_push_command(*pair.viewer_table, ft::command::SendPaths{{source}});
      if (!drive_pair(
              *pair.pair, viewer_link, std::make_unique<SessionLink>(*pair.host),
              [&] { return pair.done >= 2; }, nullptr, &run.times)) {
        state.SkipWithError("the connection failed");
        return;
      }
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.PauseTiming();

      transfer_seconds += seconds;
      rates.push_back(static_cast<double>(size) / seconds);
      credit_ms.push_back(
          std::chrono::duration<double, std::milli>(viewer_link.credit_wait).count());
      reader_ms.push_back(
          std::chrono::duration<double, std::milli>(viewer_link.reader_wait).count());
      costs.push_back(cost_of(run));
      pong_gap = std::max(pong_gap, pong_gap_s(run));
    }
    measure_raw();
    if (std::getenv("OSTREL_XFER_BENCH_ROUNDS") != nullptr && !raw_costs.empty()) {
      const double before = raw[raw.size() - 2] / MiB;
      const double after = raw.back() / MiB;
      const double file = rates.back() / MiB;
      const RunCost& f = costs.back();
      const RunCost& r = raw_costs.back();
      std::fprintf(stderr,
                   "round %zu: raw %.1f, file %.1f, raw %.1f MiB/s: %.2f of raw; "
                   "credit used up %.0f ms, reader behind %.0f ms; ns a KiB file/raw: "
                   "viewer %.0f/%.0f, host %.0f/%.0f, process %.0f/%.0f; off a processor "
                   "ms file/raw: viewer %.0f/%.0f, host %.0f/%.0f\n",
                   rates.size(), before, file, after, file / ((before + after) / 2),
                   credit_ms.back(), reader_ms.back(), f.viewer_ns_KiB, r.viewer_ns_KiB,
                   f.host_ns_KiB, r.host_ns_KiB, f.process_ns_KiB, r.process_ns_KiB,
                   f.viewer_wait_ms, r.viewer_wait_ms, f.host_wait_ms, r.host_wait_ms);
    }
    state.ResumeTiming();
  }
  if (std::find(raw.begin(), raw.end(), 0.0) != raw.end()) {
    state.SkipWithError("a raw run failed");
    return;
  }
  std::vector<double> shares;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    shares.push_back(rates[i] / ((raw[i] + raw[i + 1]) / 2));
  }
  // The method's own floor: each raw run between the first and the last
  // measured the same way against its two neighbours.
  std::vector<double> raw_shares;
  for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
    raw_shares.push_back(raw[i] / ((raw[i - 1] + raw[i + 1]) / 2));
  }
  const double rate = static_cast<double>(state.iterations() * size) / transfer_seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["MiB_per_s"] = rate / MiB;
  state.counters["raw_MiB_per_s"] = median(raw) / MiB;
  state.counters["raw_min"] = *std::min_element(raw.begin(), raw.end()) / MiB;
  state.counters["raw_max"] = *std::max_element(raw.begin(), raw.end()) / MiB;
  state.counters["of_raw"] = median(shares);
  state.counters["of_raw_min"] = *std::min_element(shares.begin(), shares.end());
  state.counters["of_raw_max"] = *std::max_element(shares.begin(), shares.end());
  if (!raw_shares.empty()) {
    state.counters["raw_of_raw_min"] = *std::min_element(raw_shares.begin(), raw_shares.end());
    state.counters["raw_of_raw_max"] = *std::max_element(raw_shares.begin(), raw_shares.end());
  }
  state.counters["credit_wait_ms"] = median(credit_ms);
  cost_counters(state, "", costs);
  cost_counters(state, "raw_", raw_costs);
  state.counters["reader_wait_ms"] = median(reader_ms);
  state.counters["pong_gap_s"] = pong_gap;
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
  fs::remove_all(root, ec);
}
void BM_TransferOverDataChannel(benchmark::State& state) {
  transfer_over_channel(state, false);
}
BENCHMARK(BM_TransferOverDataChannel)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The same with each peer in its own process, raw runs and transfers alike.
void BM_TransferInTwoProcesses(benchmark::State& state) {
  transfer_over_channel(state, true);
}
BENCHMARK(BM_TransferInTwoProcesses)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The viewer's session as its connection sees it, counting the data bytes
// that reached it.
class CountingLink final : public wt::TransferSession {
 public:
  explicit CountingLink(ft::TransferSession& s) : inner_(s) {}
  wt::PeerCode deliver_control(wt::Bytes m) override {
    return inner_.deliver_control(std::move(m));
  }
  wt::PeerCode deliver_data(wt::Bytes f) override {
    received += f.size();
    return inner_.deliver_data(std::move(f));
  }
  std::optional<wt::Bytes> next_control() override { return inner_.next_control(); }
  void put_back_control(wt::Bytes m) override { inner_.put_back_control(std::move(m)); }
  std::optional<std::span<const std::uint8_t>> next_data_frame() override {
    return inner_.next_data_frame();
  }
  void data_frame_sent() override { inner_.data_frame_sent(); }
  wt::PeerCode drain_outcomes() override { return inner_.drain_outcomes(); }
  bool has_pending_work() override { return inner_.has_pending_work(); }

  std::atomic<std::uint64_t> received{0};

 private:
  SessionLink inner_;
};

std::chrono::seconds transfer_limit() {
  const char* v = std::getenv("OSTREL_XFER_BENCH_LIMIT_S");
  const long n = v == nullptr ? 0 : std::strtol(v, nullptr, 10);
  return std::chrono::seconds(n > 0 ? n : 60);
}

void BM_HostToViewerBesideVideo(benchmark::State& state) {
  const bool moving = state.range(0) != 0;
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(1)) * MiB;
  const fs::path root = bench_root();
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "host");
  fs::create_directories(root / "viewer");
  const fs::path source = root / "host" / "source.bin";
  write_source(source, size);
  std::vector<double> raw = {raw_run(std::min<std::uint64_t>(size, 256 * MiB)).rate};
  std::vector<double> rates;
  std::vector<double> units;
  int finished = 0;
  double pong_gap = 0;
  const auto limit = transfer_limit();
  for (auto _ : state) {
    fs::remove(root / "viewer" / source.filename(), ec);
    FileSessions pair;
    if (!pair.open(root)) {
      state.SkipWithError(pair.pair ? "no session" : "the pair did not connect");
      return;
    }
    std::atomic<bool> producing{true};
    wt::testing::SourceCounts counts;
    auto video = std::make_unique<wt::testing::SyntheticSource>(producing, counts);
    if (!moving) {
      video->set_still(2s);
    }
    CountingLink viewer_link(*pair.viewer);
    const auto start = std::chrono::steady_clock::now();
    ft::transfer_table_push_command(*pair.host_table, ft::command::SendPaths{{source}});
    bool timed_out = false;
    wt::PeerCode failure = wt::PeerCode::Ok;
    Run run;
    if (!drive_pair(
            *pair.pair, viewer_link, std::make_unique<SessionLink>(*pair.host),
            [&] {
              timed_out = std::chrono::steady_clock::now() - start > limit;
              return pair.done >= 2 || timed_out;
            },
            &failure, &run.times, std::move(video))) {
      const std::string why = "the connection failed: " + std::string(wt::peer_code_name(failure));
      state.SkipWithError(why.c_str());
      return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    finished += timed_out ? 0 : 1;
    rates.push_back(static_cast<double>(timed_out ? viewer_link.received.load() : size) / seconds);
    units.push_back(static_cast<double>(counts.produced) / seconds);
    pong_gap = std::max(pong_gap, pong_gap_s(run));
    state.SetIterationTime(seconds);
    raw.push_back(raw_run(std::min<std::uint64_t>(size, 256 * MiB)).rate);
    if (std::getenv("OSTREL_XFER_BENCH_ROUNDS") != nullptr) {
      std::fprintf(stderr,
                   "round %zu: raw %.1f, file %.1f, raw %.1f MiB/s%s; %.1f units a second\n",
                   rates.size(), raw[raw.size() - 2] / MiB, rates.back() / MiB, raw.back() / MiB,
                   timed_out ? " (not finished)" : "", units.back());
    }
  }
  if (std::find(raw.begin(), raw.end(), 0.0) != raw.end()) {
    state.SkipWithError("a raw run failed");
    return;
  }
  std::vector<double> shares;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    shares.push_back(rates[i] / ((raw[i] + raw[i + 1]) / 2));
  }
  state.counters["MiB_per_s"] = median(rates) / MiB;
  state.counters["raw_MiB_per_s"] = median(raw) / MiB;
  state.counters["of_raw"] = median(shares);
  state.counters["of_raw_min"] = *std::min_element(shares.begin(), shares.end());
  state.counters["of_raw_max"] = *std::max_element(shares.begin(), shares.end());
  state.counters["units_s"] = median(units);
  state.counters["finished"] = finished;
  state.counters["pong_gap_s"] = pong_gap;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_HostToViewerBesideVideo)
    ->ArgNames({"moving", "MiB"})
    ->Args({0, 256})
    ->Args({1, 256})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_SmallFilesOverDataChannel(benchmark::State& state) {
  constexpr int kFiles = 1000;
  constexpr std::uint64_t kSize = 4096;
  const fs::path root = bench_root();
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "small");
  std::vector<fs::path> small;
  for (int i = 0; i < kFiles; ++i) {
    small.push_back(root / "small" / ("f" + std::to_string(i) + ".bin"));
    write_source(small.back(), kSize);
  }
  const fs::path one = root / "one.bin";
  write_source(one, kSize * kFiles);
  double batch = 0;
  double single = 0;
  for (auto _ : state) {
    for (const char* side : {"host", "viewer"}) {
      fs::remove_all(root / side, ec);
      fs::create_directories(root / side);
    }
    const double b = send_seconds(root, small);
    for (const char* side : {"host", "viewer"}) {
      fs::remove_all(root / side, ec);
      fs::create_directories(root / side);
    }
    const double o = send_seconds(root, {one});
    if (b < 0 || o < 0) {
      state.SkipWithError("the connection failed");
      return;
    }
    batch += b;
    single += o;
    state.SetIterationTime(b);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_per_file"] = batch / n / kFiles * 1000;
  state.counters["one_file_ms"] = single / n * 1000;
  state.counters["file_cost_ms"] = (batch - single) / n / kFiles * 1000;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_SmallFilesOverDataChannel)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

}  // namespace
