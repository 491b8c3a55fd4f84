// The product's file transfers through the two desktop programs of the
// product benchmark (product_bench.cpp), driven only through the
// supporter's transfer window, in an open session (the remote-screen
// window showing the host's still screen):
//
// - Fetch/MiB: a file of the host's share folder fetched into the
//   supporter's ("Bu bilgisayara al" on its row of the transfer window's
//   listing of the host's folder): host to supporter.
// - Send/MiB: a file dropped on the supporter's transfer window (an XDND
//   drag source) into the host's share folder: supporter to host.
// - SendSmallFiles: 1,000 files of 4 KiB in one drop.
//
// Each transfer runs between two raw runs of the data channel in this
// process (the library's reference: 256 MiB of ready-made frames from a
// viewer to a host peer over loopback, channel_runs.hpp) and beside a TCP
// loopback copy of the same bytes from disk to disk. "of_raw" is the
// transfer's rate over the mean of its two raw runs, "of_tcp" over the
// copy's. A transfer is timed from the release of the click (or the end
// of the drop), or the first slot of the receiving side's staging folder
// if that comes earlier, until the file is placed under its name (a file
// is placed only once its whole-file digest matched); "intact" is 1 when
// every placed file holds the source's bytes. A transfer not finished
// after OSTREL_PRODUCT_XFER_LIMIT_S seconds (120) is measured by the bytes
// its partial file holds then ("finished" 0), and the session is ended
// (the next case connects again). "host_peer_ns_KiB" and
// "supporter_peer_ns_KiB" are the processor time a KiB of the host's peer
// thread and the supporter's session loop over the transfer, beside the
// raw run's two threads after it ("raw_host_ns_KiB", "raw_viewer_ns_KiB");
// "host_peer_wait_ms" and "supporter_peer_wait_ms" their time runnable but
// off a processor; "drawing_cpu_ms" the processor time of both programs'
// main threads and renderer pools, "workers_cpu_ms" that of the transfer's
// workers (their schedstat). "to_slot_ms" is the time from the start to
// the receiving side's first slot, "slot_to_data_ms" (one file) from that
// slot to its partial file's first byte, "first_8MiB_ms" from that byte
// to its first 8 MiB (the start of the stream), "tail_ms" from its partial
// file holding every byte to the file placed: the final flush, the
// whole-file check and the rename, none of which a raw run has. The small
// files are also sent by the library's own sessions over the data channel
// in this process: "library_ms_per_file", and "of_library", the library's
// time a file over the product's.
//
// With OSTREL_PRODUCT_XFER_MINIMIZED set, the supporter's windows are
// minimised while each transfer runs (as a person who leaves a long
// transfer in the background), so that the figures leave out what drawing
// them costs; they are shown again after it.
//
// Run from a Release build, after the host's and supporter's programs of
// the same build (bench_agent_product --benchmark_filter='Fetch|Send').
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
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

constexpr std::uint64_t kRawBytes = 256 * kMiB;
constexpr int kSmallFiles = 1000;
constexpr std::uint64_t kSmallSize = 4096;

std::chrono::seconds transfer_limit() {
  const char* v = std::getenv("OSTREL_PRODUCT_XFER_LIMIT_S");
  const long n = v == nullptr ? 0 : std::strtol(v, nullptr, 10);
  return std::chrono::seconds(n > 0 ? n : 120);
}

double seconds_of(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Copies `from` to `to` over a TCP connection on the loopback interface
// (1 MiB reads and writes); bytes a second, 0 when it failed.
double tcp_copy(const fs::path& from, const fs::path& to) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (listener >= 0) {
      ::close(listener);
    }
    return 0;
  }
  std::atomic<bool> received{false};
  const auto start = Clock::now();
  std::thread receiver([&] {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> buffer(kMiB);
    bool ok = c >= 0 && out >= 0;
    for (ssize_t n = 0; ok && (n = ::recv(c, buffer.data(), buffer.size(), 0)) > 0;) {
      ok = ::write(out, buffer.data(), static_cast<std::size_t>(n)) == n;
    }
    for (const int fd : {c, out}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    received = ok;
  });
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  std::uint64_t sent = 0;
  if (s >= 0 && in >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::vector<char> buffer(kMiB);
    for (ssize_t n = 0; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
      for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::send(s, buffer.data() + off, static_cast<std::size_t>(n - off), 0);
        if (w <= 0) {
          break;
        }
        off += w;
      }
      sent += static_cast<std::uint64_t>(n);
    }
  }
  for (const int fd : {s, in}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  receiver.join();
  ::close(listener);
  const double t = seconds_of(Clock::now() - start);
  std::error_code ec;
  fs::remove(to, ec);
  return received && sent > 0 && t > 0 ? static_cast<double>(sent) / t : 0;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(kMiB), q(kMiB);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) {
      return false;
    }
  }
  return x.eof() && y.eof();
}

// The slots of a receive root's staging folder.
std::set<std::string> incoming_slots(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root / ".ostrel-incoming", ec)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

// The bytes of the partial files in the slots not in `before`.
std::uint64_t partial_bytes(const fs::path& root, const std::set<std::string>& before) {
  std::uint64_t n = 0;
  std::error_code ec;
  for (const auto& slot : incoming_slots(root)) {
    if (!before.contains(slot)) {
      const auto size = fs::file_size(root / ".ostrel-incoming" / slot / "data.part", ec);
      n += ec ? 0 : size;
    }
  }
  return n;
}

// Watches a receive root from before a transfer starts: the first new slot
// of its staging folder, and when every one of `names` stands placed there
// with its size.
class Landing {
 public:
  Landing(fs::path root, std::vector<std::string> names, std::uint64_t size)
      : root_(std::move(root)),
        names_(std::move(names)),
        size_(size),
        before_(incoming_slots(root_)),
        thread_([this] { run(); }) {}
  ~Landing() {
    stop_ = true;
    thread_.join();
  }
  Landing(const Landing&) = delete;
  Landing& operator=(const Landing&) = delete;

  // Until every file is placed or `until`; the instant it was seen placed.
  std::optional<Clock::time_point> wait(Clock::time_point until) {
    while (!placed_.seen() && Clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    return placed_.at();
  }
  std::optional<Clock::time_point> first_slot() const { return slot_.at(); }
  // When the partial file of a single file first held all its bytes.
  std::optional<Clock::time_point> all_bytes() const { return full_.at(); }
  // When it first held a byte, and its first 8 MiB (or all of it).
  std::optional<Clock::time_point> first_bytes() const { return data_.at(); }
  std::optional<Clock::time_point> first_8mib() const { return eight_.at(); }
  std::uint64_t partial() const { return partial_bytes(root_, before_); }

 private:
  // An instant the watching thread sees once; read from the benchmark's.
  class Moment {
   public:
    bool seen() const { return seen_; }
    void mark(Clock::time_point now) {
      if (!seen_) {
        at_ = now;
        seen_ = true;
      }
    }
    std::optional<Clock::time_point> at() const {
      return seen_ ? std::optional<Clock::time_point>(at_) : std::nullopt;
    }

   private:
    std::atomic<bool> seen_{false};
    Clock::time_point at_{};
  };

  void run() {
    std::size_t next = 0;
    while (!stop_ && !placed_.seen()) {
      const auto now = Clock::now();
      if (!slot_.seen()) {
        for (const auto& s : incoming_slots(root_)) {
          if (!before_.contains(s)) {
            slot_.mark(now);
          }
        }
      }
      if (slot_.seen() && !full_.seen() && names_.size() == 1) {
        const std::uint64_t held = partial_bytes(root_, before_);
        if (held > 0) {
          data_.mark(now);
        }
        if (held >= std::min(size_, 8 * kMiB)) {
          eight_.mark(now);
        }
        if (held >= size_) {
          full_.mark(now);
        }
      }
      // The names in turn: one found placed is not looked at again.
      std::error_code ec;
      while (next < names_.size() && fs::file_size(root_ / names_[next], ec) == size_ && !ec) {
        ++next;
      }
      if (next == names_.size()) {
        placed_.mark(now);
        break;
      }
      std::this_thread::sleep_for(names_.size() > 1 ? 2ms : 1ms);
    }
  }

  fs::path root_;
  std::vector<std::string> names_;
  std::uint64_t size_;
  std::set<std::string> before_;
  std::atomic<bool> stop_{false};
  Moment placed_, slot_, full_, data_, eight_;
  std::thread thread_;
};

// The time on a processor and runnable off one (schedstat, nanoseconds)
// of the two programs' threads, by what they do: the host's peer thread,
// the supporter's session loop, the windows' drawing (each program's main
// thread and its renderer's "llvmpipe-" pool) and the transfer's workers.
struct ThreadUse {
  struct Times {
    std::uint64_t run_ns = 0;
    std::uint64_t wait_ns = 0;
  };
  Times host_peer, supporter_peer, drawing, workers;

  static ThreadUse of(pid_t host, pid_t supporter) {
    ThreadUse u;
    for (const pid_t pid : {host, supporter}) {
      std::error_code ec;
      const fs::path base = "/proc/" + std::to_string(pid) + "/task";
      for (const auto& t : fs::directory_iterator(base, ec)) {
        std::ifstream comm_in(t.path() / "comm");
        std::string comm;
        std::getline(comm_in, comm);
        std::ifstream stat_in(t.path() / "schedstat");
        Times times;
        stat_in >> times.run_ns >> times.wait_ns;
        Times* into = nullptr;
        if (pid == host && comm == "webrtc-permit") {
          into = &u.host_peer;
        } else if (pid == supporter && comm == "remote-session") {
          into = &u.supporter_peer;
        } else if (t.path().filename() == std::to_string(pid) || comm.rfind("llvmpipe-", 0) == 0) {
          into = &u.drawing;
        } else if (comm.rfind("xfer-", 0) == 0) {
          into = &u.workers;
        }
        if (into != nullptr) {
          into->run_ns += times.run_ns;
          into->wait_ns += times.wait_ns;
        }
      }
    }
    return u;
  }
  static Times minus(Times a, Times b) {
    return {a.run_ns > b.run_ns ? a.run_ns - b.run_ns : 0,
            a.wait_ns > b.wait_ns ? a.wait_ns - b.wait_ns : 0};
  }
  ThreadUse operator-(const ThreadUse& b) const {
    return {minus(host_peer, b.host_peer), minus(supporter_peer, b.supporter_peer),
            minus(drawing, b.drawing), minus(workers, b.workers)};
  }
};

// What one transfer through the programs gave.
struct Transfer {
  double rate = 0;  // bytes a second
  double seconds = 0;
  bool finished = false;
  bool intact = false;
  std::uint64_t bytes = 0;
  ThreadUse use;  // over the transfer
  // From the start to the receiver's first slot, and from its partial
  // file holding every byte to the file placed (a single file); -1 unknown.
  double to_slot_ms = -1;
  double tail_ms = -1;
  // From the first slot to the partial file's first byte, and from that
  // byte to its first 8 MiB (a single file); -1 unknown.
  double slot_to_data_ms = -1;
  double first_8mib_ms = -1;
};

// The figures of a case: the transfer between two raw runs and the copy.
void report(benchmark::State& state, const char* what, const Transfer& t,
            const file_transfer::bench::Run& raw_before_run,
            const file_transfer::bench::Run& raw_after_run, double tcp) {
  const double raw_before = raw_before_run.rate;
  const double raw_after = raw_after_run.rate;
  const double raw = (raw_before + raw_after) / 2;
  // The peer threads' processor time a KiB and their time off a processor
  // while runnable, beside the raw runs' two threads.
  const double kib = static_cast<double>(t.bytes) / 1024;
  const auto ns_kib = [&](const ThreadUse::Times& x) {
    return kib > 0 ? static_cast<double>(x.run_ns) / kib : 0;
  };
  const auto ms = [](std::uint64_t ns) { return static_cast<double>(ns) / 1e6; };
  const file_transfer::test::PairTimes& r = raw_after_run.times;
  const double raw_kib = static_cast<double>(raw_after_run.bytes) / 1024;
  state.counters["host_peer_ns_KiB"] = ns_kib(t.use.host_peer);
  state.counters["supporter_peer_ns_KiB"] = ns_kib(t.use.supporter_peer);
  state.counters["host_peer_wait_ms"] = ms(t.use.host_peer.wait_ns);
  state.counters["supporter_peer_wait_ms"] = ms(t.use.supporter_peer.wait_ns);
  state.counters["drawing_cpu_ms"] = ms(t.use.drawing.run_ns);
  state.counters["workers_cpu_ms"] = ms(t.use.workers.run_ns);
  if (raw_kib > 0) {
    state.counters["raw_host_ns_KiB"] = static_cast<double>(r.host.run_ns) / raw_kib;
    state.counters["raw_viewer_ns_KiB"] = static_cast<double>(r.viewer.run_ns) / raw_kib;
  }
  if (t.to_slot_ms >= 0) {
    state.counters["to_slot_ms"] = t.to_slot_ms;
  }
  if (t.tail_ms >= 0) {
    state.counters["tail_ms"] = t.tail_ms;
  }
  if (t.slot_to_data_ms >= 0) {
    state.counters["slot_to_data_ms"] = t.slot_to_data_ms;
  }
  if (t.first_8mib_ms >= 0) {
    state.counters["first_8MiB_ms"] = t.first_8mib_ms;
  }
  state.counters["MiB_per_s"] = t.rate / kMiB;
  state.counters["raw_MiB_per_s"] = raw / kMiB;
  state.counters["tcp_MiB_per_s"] = tcp / kMiB;
  state.counters["of_raw"] = raw > 0 ? t.rate / raw : 0;
  state.counters["of_tcp"] = tcp > 0 ? t.rate / tcp : 0;
  state.counters["finished"] = t.finished ? 1 : 0;
  state.counters["intact"] = t.intact ? 1 : 0;
  std::printf("%s: %.2f MiB/s in %.2f s%s; raw %.1f and %.1f MiB/s (%.3f of raw), TCP %.1f MiB/s\n",
              what, t.rate / kMiB, t.seconds, t.finished ? "" : " (not finished)",
              raw_before / kMiB, raw_after / kMiB, raw > 0 ? t.rate / raw : 0, tcp / kMiB);
  std::printf(
      "  peer threads, ns a KiB (raw run after): host %.0f (%.0f), supporter %.0f (%.0f); "
      "runnable off a processor: host %.0f ms, supporter %.0f ms; drawing %.0f ms, workers "
      "%.0f ms of processor time\n",
      ns_kib(t.use.host_peer), raw_kib > 0 ? static_cast<double>(r.host.run_ns) / raw_kib : 0,
      ns_kib(t.use.supporter_peer),
      raw_kib > 0 ? static_cast<double>(r.viewer.run_ns) / raw_kib : 0, ms(t.use.host_peer.wait_ns),
      ms(t.use.supporter_peer.wait_ns), ms(t.use.drawing.run_ns), ms(t.use.workers.run_ns));
  std::fflush(stdout);
}

// The pair with a session open and the supporter's transfer window shown.
struct Stage {
  test::DesktopPair* pair = nullptr;
  testing::GuiWindow transfer;
  fs::path host_share;
  fs::path supporter_share;
};

std::optional<Stage> stage(std::string& why) {
  Stage s;
  s.pair = bench_pair(why);
  if (s.pair == nullptr || !bench_session(why)) {
    return std::nullopt;
  }
  auto& supporter = s.pair->supporter();
  const auto window = session::open_transfer_window(supporter);
  if (!window) {
    why = "no transfer window\n" + supporter.describe();
    return std::nullopt;
  }
  s.transfer = *window;
  // Each case starts with an empty finished table, whatever ran before.
  if (!session::clear_finished_rows(supporter, window->title)) {
    why = "the finished table was not emptied\n" + supporter.describe();
    return std::nullopt;
  }
  s.host_share = s.pair->host().home() / session::kShareFolder;
  s.supporter_share = supporter.home() / session::kShareFolder;
  return s;
}

// A name no earlier round used (the receiving side remembers what it got).
std::string fresh_name(const std::string& stem) {
  static int round = 0;
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++round) + ".bin";
}

// The supporter's windows minimised while a transfer runs, with
// OSTREL_PRODUCT_XFER_MINIMIZED; shown again when it goes.
class OutOfSight {
 public:
  explicit OutOfSight(test::DesktopSide& supporter) : side_(supporter) {
    if (std::getenv("OSTREL_PRODUCT_XFER_MINIMIZED") == nullptr) {
      return;
    }
    for (const auto& w : side_.gui->read().windows) {
      side_.gui->minimize(w.x11_window);
      windows_.push_back(w.x11_window);
    }
  }
  ~OutOfSight() {
    for (const auto w : windows_) {
      side_.gui->activate(w);
    }
  }
  OutOfSight(const OutOfSight&) = delete;
  OutOfSight& operator=(const OutOfSight&) = delete;

 private:
  test::DesktopSide& side_;
  std::vector<unsigned long> windows_;
};

// Waits for the landing, from `start` (or its first slot, if earlier); a
// transfer not finished in time is measured by its partial file and the
// session ended.
Transfer finish(Landing& landing, Clock::time_point start, std::uint64_t bytes,
                test::DesktopPair& pair, const ThreadUse& use_before) {
  OutOfSight hidden(pair.supporter());
  const auto placed = landing.wait(start + transfer_limit());
  const ThreadUse use = ThreadUse::of(pair.host().program->pid(), pair.supporter().program->pid());
  Transfer t;
  if (const auto slot = landing.first_slot()) {
    t.to_slot_ms = std::max(0.0, seconds_of(*slot - start) * 1e3);
    if (const auto data = landing.first_bytes()) {
      t.slot_to_data_ms = seconds_of(*data - *slot) * 1e3;
      if (const auto eight = landing.first_8mib()) {
        t.first_8mib_ms = seconds_of(*eight - *data) * 1e3;
      }
    }
    start = std::min(start, *slot);
  }
  if (const auto full = landing.all_bytes(); full && placed) {
    t.tail_ms = seconds_of(*placed - *full) * 1e3;
  }
  t.use = use - use_before;
  if (placed) {
    t.finished = true;
    t.bytes = bytes;
    t.seconds = seconds_of(*placed - start);
    t.rate = static_cast<double>(bytes) / t.seconds;
  } else {
    t.seconds = seconds_of(Clock::now() - start);
    t.bytes = landing.partial();
    t.rate = static_cast<double>(t.bytes) / t.seconds;
    std::string why;
    bench_end_session(why);
  }
  return t;
}

void Fetch(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * kMiB;
  std::string why;
  auto s = stage(why);
  if (!s) {
    state.SkipWithError(why.c_str());
    return;
  }
  auto& supporter = s->pair->supporter();
  for (auto _ : state) {
    const std::string name = fresh_name("fetch");
    const fs::path source = s->host_share / name;
    file_transfer::bench::write_source(source, size);
    supporter.gui->activate(s->transfer.x11_window);
    if (!session::list_remote_file(supporter, s->transfer.title, name)) {
      state.SkipWithError(("the host's file is not listed\n" + supporter.describe()).c_str());
      return;
    }
    const auto raw_before = file_transfer::bench::raw_run(kRawBytes);
    Landing landing(s->supporter_share, {name}, size);
    const ThreadUse use = ThreadUse::of(s->pair->host().program->pid(), supporter.program->pid());
    if (!session::fetch_remote_file(supporter, s->transfer.title, name)) {
      state.SkipWithError(("no \"Bu bilgisayara al\" on its row\n" + supporter.describe()).c_str());
      return;
    }
    // The driver rests 100 ms after the button's release.
    Transfer t = finish(landing, Clock::now() - 100ms, size, *s->pair, use);
    state.SetIterationTime(t.seconds);
    const fs::path landed = s->supporter_share / name;
    t.intact = t.finished && same_bytes(source, landed);
    const auto raw_after = file_transfer::bench::raw_run(kRawBytes);
    const double tcp = tcp_copy(source, s->supporter_share / (name + ".tcp"));
    report(state, ("fetch " + std::to_string(state.range(0)) + " MiB").c_str(), t, raw_before,
           raw_after, tcp);
    std::error_code ec;
    fs::remove(source, ec);
    fs::remove(landed, ec);
  }
}
BENCHMARK(Fetch)->Arg(64)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void Send(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * kMiB;
  std::string why;
  auto s = stage(why);
  if (!s) {
    state.SkipWithError(why.c_str());
    return;
  }
  auto& supporter = s->pair->supporter();
  for (auto _ : state) {
    const std::string name = fresh_name("send");
    const fs::path source = supporter.dir / name;
    file_transfer::bench::write_source(source, size);
    const auto raw_before = file_transfer::bench::raw_run(kRawBytes);
    Landing landing(s->host_share, {name}, size);
    const ThreadUse use = ThreadUse::of(s->pair->host().program->pid(), supporter.program->pid());
    std::string said;
    if (!session::drop_files(supporter, s->transfer.title, {source}, said)) {
      state.SkipWithError(("the drop was not taken: " + said).c_str());
      return;
    }
    Transfer t = finish(landing, Clock::now(), size, *s->pair, use);
    state.SetIterationTime(t.seconds);
    const fs::path landed = s->host_share / name;
    t.intact = t.finished && same_bytes(source, landed);
    const auto raw_after = file_transfer::bench::raw_run(kRawBytes);
    const double tcp = tcp_copy(source, s->host_share / (name + ".tcp"));
    report(state, ("send " + std::to_string(state.range(0)) + " MiB").c_str(), t, raw_before,
           raw_after, tcp);
    std::error_code ec;
    fs::remove(source, ec);
    fs::remove(landed, ec);
  }
}
BENCHMARK(Send)->Arg(64)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void SendSmallFiles(benchmark::State& state) {
  std::string why;
  auto s = stage(why);
  if (!s) {
    state.SkipWithError(why.c_str());
    return;
  }
  auto& supporter = s->pair->supporter();
  for (auto _ : state) {
    const std::string batch = fresh_name("small");
    const fs::path folder = supporter.dir / batch;
    fs::create_directories(folder);
    std::vector<fs::path> paths;
    std::vector<std::string> names;
    for (int i = 0; i < kSmallFiles; ++i) {
      names.push_back(batch + "-" + std::to_string(i) + ".bin");
      paths.push_back(folder / names.back());
      file_transfer::bench::write_source(paths.back(), kSmallSize);
    }
    const fs::path one = supporter.dir / (batch + "-one.bin");
    file_transfer::bench::write_source(one, kSmallSize * kSmallFiles);
    const auto raw_before = file_transfer::bench::raw_run(kRawBytes);
    Landing landing(s->host_share, names, kSmallSize);
    const ThreadUse use = ThreadUse::of(s->pair->host().program->pid(), supporter.program->pid());
    std::string said;
    if (!session::drop_files(supporter, s->transfer.title, paths, said)) {
      state.SkipWithError(("the drop was not taken: " + said).c_str());
      return;
    }
    Transfer t = finish(landing, Clock::now(), kSmallSize * kSmallFiles, *s->pair, use);
    state.SetIterationTime(t.seconds);
    t.intact = t.finished;
    for (int i = 0; t.intact && i < kSmallFiles; ++i) {
      t.intact = same_bytes(paths[static_cast<std::size_t>(i)],
                            s->host_share / names[static_cast<std::size_t>(i)]);
    }
    const auto raw_after = file_transfer::bench::raw_run(kRawBytes);
    const double tcp = tcp_copy(one, s->host_share / (batch + ".tcp"));
    // The library's sessions with the same files over the data channel.
    const fs::path root = fs::temp_directory_path() / ("ostrel-product-bench-" + batch);
    fs::create_directories(root / "host");
    fs::create_directories(root / "viewer");
    const double library = file_transfer::bench::send_seconds(root, paths);
    std::error_code ec;
    fs::remove_all(root, ec);
    report(state, "send 1,000 files of 4 KiB", t, raw_before, raw_after, tcp);
    const double ms_per_file = t.seconds * 1000 / kSmallFiles;
    state.counters["ms_per_file"] = t.finished ? ms_per_file : 0;
    state.counters["library_ms_per_file"] = library > 0 ? library * 1000 / kSmallFiles : 0;
    state.counters["of_library"] =
        library > 0 && t.finished ? library * 1000 / kSmallFiles / ms_per_file : 0;
    std::printf("  %.3f ms a file; the library's sessions %.3f ms a file\n", ms_per_file,
                library * 1000 / kSmallFiles);
    std::fflush(stdout);
    for (const auto& n : names) {
      fs::remove(s->host_share / n, ec);
    }
    fs::remove_all(folder, ec);
    fs::remove(one, ec);
  }
}
BENCHMARK(SendSmallFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::agent
