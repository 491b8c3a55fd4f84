// A version 2 transfer between two sessions in one process, each driven on
// a thread of its own as two peers' driver threads would, over the
// in-memory link (4 MiB of buffered data at most): throughput of one large
// file with its block and whole-file digests, written, verified and placed,
// and the peak resident memory of the process. The
// files live below the temporary folder ($TMPDIR: point it at a tmpfs with
// room for twice the largest size to leave the disk out of the figure).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ostrel/file-transfer/session.hpp"
#include "ostrel/file-transfer/transfer_channels.hpp"
#include "pattern_file.hpp"

namespace {

using namespace ostrel::file_transfer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path bench_root() {
  return fs::temp_directory_path() / "ostrel-xfer-bench";
}

void write_source(const fs::path& p, std::uint64_t size) {
  if (fs::exists(p) && fs::file_size(p) == size) {
    return;
  }
  ostrel::file_transfer::bench::write_pattern_file(p, size);
}

std::unique_ptr<TransferSession> session(const fs::path& share, SessionRole role,
                                         const std::shared_ptr<TransferTable>& table,
                                         std::atomic<int>& done) {
  TransferSessionOptions o;
  o.folder = share;
  o.peer = role == SessionRole::Host ? "viewer" : "host";
  o.session = "bench";
  o.permission = viewer_transfer_permission(system_shared_clock());
  o.role = role;
  o.outcome_sink = [&done](const TransferEvent& e) {
    if (std::holds_alternative<event::Done>(e)) {
      ++done;
    }
  };
  return std::move(*begin_transfer_session(std::move(o), table));
}

void drive(TransferSession& s, TransferChannels& c, const std::atomic<bool>& stop) {
  while (!stop) {
    if (drive_transfer_session(s, c) != transfer_code::kOk) {
      return;
    }
    std::this_thread::sleep_for(s.has_pending_output() ? 100us : 2ms);
  }
}

void BM_TransferOneFile(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
  const fs::path root = bench_root();
  fs::create_directories(root / "host");
  fs::create_directories(root / "viewer");
  const fs::path source = root / ("source-" + std::to_string(state.range(0)) + ".bin");
  write_source(source, size);
  for (auto _ : state) {
    fs::remove(root / "host" / source.filename());
    MemoryTransferLink link;
    auto host_table = std::make_shared<TransferTable>();
    auto viewer_table = std::make_shared<TransferTable>();
    std::atomic<int> done{0};
    auto host = session(root / "host", SessionRole::Host, host_table, done);
    auto viewer = session(root / "viewer", SessionRole::Viewer, viewer_table, done);
    transfer_table_push_command(*viewer_table, command::SendPaths{{source}});
    std::atomic<bool> stop{false};
    std::thread a([&] { drive(*host, link.host(), stop); });
    std::thread b([&] { drive(*viewer, link.viewer(), stop); });
    while (done < 2) {
      std::this_thread::sleep_for(1ms);
    }
    stop = true;
    a.join();
    b.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_TransferOneFile)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
