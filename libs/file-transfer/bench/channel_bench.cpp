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
//   placed; the counter "of_raw" is its throughput as a share of the raw
//   figure measured in the same run, "peak_rss_MiB" the process's peak
//   resident memory (both sides together).
// - SmallFilesOverDataChannel: 1,000 files of 4 KiB in one send, beside
//   one file of the same 4,000 KiB in the same run: "ms_per_file" is the
//   whole batch's time per file, "file_cost_ms" what each file costs beyond
//   its bytes (the batch less the one file, per file).
//
// Files live below the temporary folder ($TMPDIR); run from a Release
// build without sanitizers.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../tests/real_peer.hpp"
#include "ostrel/file-protocol/v2/data_frames.hpp"

namespace {

namespace ft = ostrel::file_transfer;
namespace wt = ostrel::webrtc_transport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::file_protocol::Bytes;
using ostrel::file_transfer::test::connected_pair;
using ostrel::file_transfer::test::drive_pair;
using ostrel::file_transfer::test::SessionLink;

constexpr std::uint64_t MiB = 1048576;

// Sends `total` bytes of full data frames; counts what arrives.
class RawLink final : public wt::TransferSession {
 public:
  explicit RawLink(std::uint64_t total) : left_(total) {
    std::vector<std::uint8_t> payload(ostrel::file_protocol::v2::kMaxChunkPayload, 0x5a);
    frame_ = *ostrel::file_protocol::v2::encode_xfer_chunk_frame(1, 0, payload);
  }
  wt::PeerCode deliver_control(wt::Bytes) override { return wt::PeerCode::Ok; }
  wt::PeerCode deliver_data(wt::Bytes f) override {
    *received += f.size();
    return wt::PeerCode::Ok;
  }
  std::optional<wt::Bytes> next_control() override { return std::nullopt; }
  void put_back_control(wt::Bytes) override {}
  std::optional<std::span<const std::uint8_t>> next_data_frame() override {
    if (left_ == 0) {
      return std::nullopt;
    }
    return std::span<const std::uint8_t>(frame_);
  }
  void data_frame_sent() override { left_ -= std::min<std::uint64_t>(left_, frame_.size()); }
  wt::PeerCode drain_outcomes() override { return wt::PeerCode::Ok; }
  bool has_pending_work() override { return left_ != 0; }

  std::shared_ptr<std::atomic<std::uint64_t>> received =
      std::make_shared<std::atomic<std::uint64_t>>(0);

 private:
  std::uint64_t left_;
  Bytes frame_;
};

double raw_throughput(std::uint64_t bytes) {
  auto pair = connected_pair();
  if (!pair) {
    return 0;
  }
  RawLink sender(bytes);
  auto receiver = std::make_unique<RawLink>(0);
  const auto received = receiver->received;
  const auto start = std::chrono::steady_clock::now();
  if (!drive_pair(*pair, sender, std::move(receiver), [&] { return *received >= bytes; })) {
    return 0;
  }
  return static_cast<double>(bytes) /
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

fs::path bench_root() {
  return fs::temp_directory_path() / "ostrel-xfer-channel-bench";
}

void write_source(const fs::path& p, std::uint64_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(MiB);
  std::uint64_t x = 88172645463325252ull;
  for (std::uint64_t done = 0; done < size; done += buffer.size()) {
    for (std::size_t i = 0; i < buffer.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(buffer.data() + i, &x, 8);
    }
    out.write(buffer.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), size - done)));
  }
}

std::unique_ptr<ft::TransferSession> file_session(const fs::path& share, ft::SessionRole role,
                                                  const std::shared_ptr<ft::TransferTable>& table,
                                                  std::atomic<int>& done) {
  ft::TransferSessionOptions o;
  o.folder = share;
  o.peer = role == ft::SessionRole::Host ? "viewer" : "host";
  o.session = "bench";
  o.permission = ft::viewer_transfer_permission(ft::system_shared_clock());
  o.role = role;
  o.outcome_sink = [&done](const ft::TransferEvent& e) {
    if (std::holds_alternative<ft::event::Done>(e)) {
      ++done;
    }
  };
  auto s = ft::begin_transfer_session(std::move(o), table);
  return s ? std::move(*s) : nullptr;
}

void BM_RawDataChannel(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * MiB;
  double rate = 0;
  for (auto _ : state) {
    rate = raw_throughput(size);
    if (rate == 0) {
      state.SkipWithError("the pair did not connect or failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["MiB_per_s"] = rate / MiB;
}
BENCHMARK(BM_RawDataChannel)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TransferOverDataChannel(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * MiB;
  const fs::path root = bench_root();
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "host");
  fs::create_directories(root / "viewer");
  const fs::path source = root / "source.bin";
  write_source(source, size);
  double transfer_seconds = 0;
  double raw_rate = 0;
  for (auto _ : state) {
    state.PauseTiming();
    raw_rate += raw_throughput(std::min<std::uint64_t>(size, 256 * MiB));
    fs::remove(root / "host" / source.filename(), ec);
    auto pair = connected_pair();
    if (!pair) {
      state.SkipWithError("the pair did not connect");
      return;
    }
    auto host_table = std::make_shared<ft::TransferTable>();
    auto viewer_table = std::make_shared<ft::TransferTable>();
    std::atomic<int> done{0};
    auto host = file_session(root / "host", ft::SessionRole::Host, host_table, done);
    auto viewer = file_session(root / "viewer", ft::SessionRole::Viewer, viewer_table, done);
    if (!host || !viewer) {
      state.SkipWithError("no session");
      return;
    }
    SessionLink viewer_link(*viewer);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    ft::transfer_table_push_command(*viewer_table, ft::command::SendPaths{{source}});
    if (!drive_pair(*pair, viewer_link, std::make_unique<SessionLink>(*host),
                    [&] { return done >= 2; })) {
      state.SkipWithError("the connection failed");
      return;
    }
    transfer_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double rate = static_cast<double>(state.iterations() * size) / transfer_seconds;
  raw_rate /= static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["MiB_per_s"] = rate / MiB;
  state.counters["raw_MiB_per_s"] = raw_rate / MiB;
  state.counters["of_raw"] = raw_rate > 0 ? rate / raw_rate : 0;
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_TransferOverDataChannel)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// The time to send `paths` from the viewer's session to the host's, or a
// negative value when the pair failed.
double send_seconds(const fs::path& root, const std::vector<fs::path>& paths) {
  auto pair = connected_pair();
  if (!pair) {
    return -1;
  }
  auto host_table = std::make_shared<ft::TransferTable>();
  auto viewer_table = std::make_shared<ft::TransferTable>();
  std::atomic<int> done{0};
  auto host = file_session(root / "host", ft::SessionRole::Host, host_table, done);
  auto viewer = file_session(root / "viewer", ft::SessionRole::Viewer, viewer_table, done);
  if (!host || !viewer) {
    return -1;
  }
  SessionLink viewer_link(*viewer);
  const int wanted = 2 * static_cast<int>(paths.size());
  const auto start = std::chrono::steady_clock::now();
  ft::transfer_table_push_command(*viewer_table, ft::command::SendPaths{paths});
  if (!drive_pair(*pair, viewer_link, std::make_unique<SessionLink>(*host),
                  [&] { return done >= wanted; })) {
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
