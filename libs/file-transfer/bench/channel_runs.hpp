#pragma once

// The runs the data-channel benchmarks measure, for the library's own
// benchmark and for the product's (which measures the desktop programs
// against the raw channel and the library in the same run):
//
// - raw_run: a connected pair of peers on the real stack over loopback in
//   this process, the viewer sending ready-made 65,536-byte data frames to
//   the host's peer thread (RawLink in place of a session): the most the
//   data channel carries with the transfer step's own budget.
// - send_seconds: files from a viewer's transfer session to a host's over
//   such a pair, written, verified and placed.
//
// Run from a Release build without sanitizers.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "../tests/real_peer.hpp"
#include "ostrel/file-protocol/v2/data_frames.hpp"
#include "pattern_file.hpp"

namespace ostrel::file_transfer::bench {

namespace wt = webrtc_transport;

inline constexpr std::uint64_t kMiB = 1048576;

// Sends `total` bytes of full data frames; counts what arrives.
class RawLink final : public wt::TransferSession {
 public:
  explicit RawLink(std::uint64_t total) : left_(total) {
    std::vector<std::uint8_t> payload(file_protocol::v2::kMaxChunkPayload, 0x5a);
    frame_ = *file_protocol::v2::encode_xfer_chunk_frame(1, 0, payload);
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
  file_protocol::Bytes frame_;
};

// One run's throughput and what it cost the peer threads and the process.
struct Run {
  double rate = 0;  // bytes a second; 0 when the run failed
  test::PairTimes times;
  std::uint64_t bytes = 0;
};

// `bytes` of raw frames from the viewer to the host.
inline Run raw_run(std::uint64_t bytes) {
  auto pair = test::connected_pair();
  if (!pair) {
    return {};
  }
  RawLink sender(bytes);
  auto receiver = std::make_unique<RawLink>(0);
  const auto received = receiver->received;
  Run run;
  run.bytes = bytes;
  const auto start = std::chrono::steady_clock::now();
  if (!test::drive_pair(
          *pair, sender, std::move(receiver), [&] { return *received >= bytes; }, nullptr,
          &run.times)) {
    return {};
  }
  run.rate = static_cast<double>(bytes) /
             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// A file of `size` pseudo-random bytes, flushed to the disk (so that its
// writeback does not fall into a measured run).
inline void write_source(const std::filesystem::path& p, std::uint64_t size) {
  write_pattern_file(p, size);
  if (const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

inline std::unique_ptr<TransferSession> file_session(const std::filesystem::path& share,
                                                     SessionRole role,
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
  auto s = begin_transfer_session(std::move(o), table);
  return s ? std::move(*s) : nullptr;
}

// A connected pair with a file session on each side, in `root`'s "host"
// and "viewer" folders; `done` counts the files either side finished.
struct FileSessions {
  std::unique_ptr<wt::testing::RealPair> pair;
  std::shared_ptr<TransferTable> host_table = std::make_shared<TransferTable>();
  std::shared_ptr<TransferTable> viewer_table = std::make_shared<TransferTable>();
  std::atomic<int> done{0};
  std::unique_ptr<TransferSession> host;
  std::unique_ptr<TransferSession> viewer;

  // False when the pair did not connect (`pair` stays empty) or a session
  // did not begin.
  bool open(const std::filesystem::path& root) {
    pair = test::connected_pair();
    if (!pair) {
      return false;
    }
    host = file_session(root / "host", SessionRole::Host, host_table, done);
    viewer = file_session(root / "viewer", SessionRole::Viewer, viewer_table, done);
    return host && viewer;
  }
};

// The time to send `paths` from the viewer's session to the host's (into
// `root`'s "host" folder, which must exist with "viewer"), or a negative
// value when the pair failed.
inline double send_seconds(const std::filesystem::path& root,
                           const std::vector<std::filesystem::path>& paths) {
  FileSessions pair;
  if (!pair.open(root)) {
    return -1;
  }
  test::SessionLink viewer_link(*pair.viewer);
  const int wanted = 2 * static_cast<int>(paths.size());
  const auto start = std::chrono::steady_clock::now();
  transfer_table_push_command(*pair.viewer_table, command::SendPaths{paths});
  if (!test::drive_pair(*pair.pair, viewer_link, std::make_unique<test::SessionLink>(*pair.host),
                        [&] { return pair.done >= wanted; })) {
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace ostrel::file_transfer::bench
