// Two transfer sessions over a real peer connection on loopback: files both
// ways at once over the data channel, each result matching its source.

#include "real_peer.hpp"

#include <gtest/gtest.h>

#include <iostream>

#include "../../webrtc-transport/tests/lossy_session.hpp"
#include "ostrel/file-transfer/transfer_sweep.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "session_harness.hpp"

namespace ostrel::file_transfer::test {
namespace {

namespace fs = std::filesystem;

struct PeerSide {
  fs::path share;
  std::shared_ptr<TransferTable> table = std::make_shared<TransferTable>();
  std::unique_ptr<TransferSession> session;
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
};

void start(PeerSide& s, SessionRole role) {
  TransferSessionOptions o;
  o.folder = s.share;
  o.peer = role == SessionRole::Host ? "viewer-device" : "host-device";
  o.session = "session-1";
  o.permission = viewer_transfer_permission(system_shared_clock());
  o.role = role;
  o.probes = roomy_probes();
  o.outcome_sink = [&s](const TransferEvent& e) {
    ++(std::holds_alternative<event::Done>(e) ? s.done : s.failed);
  };
  auto session = begin_transfer_session(std::move(o), s.table);
  ASSERT_TRUE(session);
  s.session = std::move(*session);
}

// A folder of its own for a pair: the host's and the viewer's shares and a
// source folder for the files they send.
struct PeerPair {
  explicit PeerPair(const char* name) : dir(name), source(dir / "source") {
    host.share = dir / "host";
    viewer.share = dir / "viewer";
    for (const fs::path& p : {host.share, viewer.share, source}) {
      fs::create_directories(p);
    }
  }
  // Both transfer sessions begun; false when either was not.
  bool start_both() {
    start(host, SessionRole::Host);
    start(viewer, SessionRole::Viewer);
    return host.session && viewer.session;
  }

  testing::TempDir dir;
  PeerSide host;
  PeerSide viewer;
  const fs::path source;
};

// `big` bytes and a file of a block and a bit from the viewer, a small file
// and an empty one from the host, at once. (The host's transfers are paced
// beside its video by the congestion estimate; without a video source this
// pair has none, and the host sends at the floor rate, so only little goes
// that way here.)
void move_over_real_peer(std::uint64_t big) {
  PeerPair peers("ostrel-xfer-real-peer");
  PeerSide& host = peers.host;
  PeerSide& viewer = peers.viewer;
  const fs::path& source = peers.source;
  write_pattern_file(source / "large.bin", big, 3);
  const std::vector<std::string> small = {"a.txt", "empty.txt"};
  write_pattern_file(source / "a.txt", 100, 4);
  write_pattern_file(source / "b.bin", 1048576 + 5, 5);
  write_pattern_file(source / "empty.txt", 0, 6);
  ASSERT_TRUE(peers.start_both());

  auto pair = connected_pair();
  ASSERT_TRUE(pair) << "the peers did not connect";
  SessionLink viewer_link(*viewer.session);
  transfer_table_push_command(*viewer.table,
                              command::SendPaths{{source / "large.bin", source / "b.bin"}});
  transfer_table_push_command(*host.table,
                              command::SendPaths{{source / "a.txt", source / "empty.txt"}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  wt::PeerCode code = wt::PeerCode::Ok;
  const bool ok = drive_pair(
      *pair, viewer_link, std::make_unique<SessionLink>(*host.session),
      [&] { return host.done + host.failed >= 4 && viewer.done + viewer.failed >= 4; }, &code);
  ASSERT_TRUE(ok) << "the connection ended: " << wt::peer_code_name(code);
  EXPECT_LT(std::chrono::steady_clock::now(), deadline);
  EXPECT_EQ(host.failed, 0);
  EXPECT_EQ(viewer.failed, 0);
  // Each side counts what it sent and what it received.
  EXPECT_EQ(host.done, 4);
  EXPECT_EQ(viewer.done, 4);
  host.session.reset();
  viewer.session.reset();
  for (const char* n : {"large.bin", "b.bin"}) {
    EXPECT_EQ(file_sha256(host.share / n), file_sha256(source / n)) << n;
  }
  for (const std::string& n : small) {
    EXPECT_EQ(file_sha256(viewer.share / n), file_sha256(source / n)) << n;
  }
  for (const fs::path& share : {host.share, viewer.share}) {
    sweep_transfer_folders(share, std::nullopt);
    EXPECT_TRUE(staging_empty(share)) << share;
  }
}

TEST(RealPeer, FilesBothWaysOverTheDataChannel) {
  move_over_real_peer(48 * 1048576 + 77);
}

// The full size, with OSTREL_XFER_PAIR_FULL=1: a file over 1 GiB.
TEST(RealPeer, AGigabyteOverTheDataChannel) {
  if (std::getenv("OSTREL_XFER_PAIR_FULL") == nullptr) {
    GTEST_SKIP() << "set OSTREL_XFER_PAIR_FULL=1 for 1 GiB over the real peer";
  }
  move_over_real_peer((1ull << 30) + 4097);
}

// One file from the viewer to the host over a link that loses 5 % of the
// datagrams both ways with 100 ms each way (a 200 ms round trip), the loss
// from the moment the pair is connected: it arrives intact; the throughput
// is printed and recorded.
double move_under_loss(std::uint64_t size, double loss) {
  PeerPair peers("ostrel-xfer-lossy");
  PeerSide& host = peers.host;
  PeerSide& viewer = peers.viewer;
  const fs::path& source = peers.source;
  write_pattern_file(source / "large.bin", size, 9);
  if (!peers.start_both()) {
    ADD_FAILURE() << "no sessions";
    return 0;
  }
  auto to_viewer = std::make_shared<wt::testing::LinkShape>();
  auto to_host = std::make_shared<wt::testing::LinkShape>();
  to_viewer->delay = to_host->delay = 100ms;
  to_viewer->seed = 3;
  to_host->seed = 4;
  auto pair = connected_pair(wt::testing::shaped_environment(to_viewer),
                             wt::testing::shaped_environment(to_host));
  if (!pair) {
    ADD_FAILURE() << "the peers did not connect";
    return 0;
  }
  to_viewer->loss = to_host->loss = loss;
  SessionLink viewer_link(*viewer.session);
  const auto start_at = std::chrono::steady_clock::now();
  transfer_table_push_command(*viewer.table, command::SendPaths{{source / "large.bin"}});
  wt::PeerCode code = wt::PeerCode::Ok;
  const bool ok = drive_pair(
      *pair, viewer_link, std::make_unique<SessionLink>(*host.session),
      [&] { return host.done + host.failed >= 1 && viewer.done + viewer.failed >= 1; }, &code);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_at).count();
  EXPECT_TRUE(ok) << "the connection ended: " << wt::peer_code_name(code);
  EXPECT_EQ(host.failed, 0);
  EXPECT_EQ(viewer.failed, 0);
  host.session.reset();
  viewer.session.reset();
  EXPECT_EQ(file_sha256(host.share / "large.bin"), file_sha256(source / "large.bin"));
  if (loss > 0) {
    EXPECT_GT(to_viewer->dropped + to_host->dropped, 0u);
  }
  const double rate = static_cast<double>(size) / seconds;
  std::cout << size / 1024 << " KiB under " << loss * 100
            << " % loss, 200 ms round trip: " << seconds << " s, " << rate / 1024 << " KiB/s ("
            << to_viewer->dropped << " + " << to_host->dropped << " datagrams lost)\n";
  ::testing::Test::RecordProperty("seconds", std::to_string(seconds));
  ::testing::Test::RecordProperty("MiB_per_s", std::to_string(rate / 1048576));
  return rate;
}

// 512 KiB in CI: the data channel's congestion control halves its window
// on every loss, so at 5 % loss and a 200 ms round trip it carries about
// 23 KiB/s (4 MiB took 173 s). OSTREL_XFER_LOSSY_KIB sets the size and
// OSTREL_XFER_LOSSY_PERCENT the loss.
TEST(RealPeer, AFileUnderFivePercentLossAndA200msRoundTrip) {
  const char* kib = std::getenv("OSTREL_XFER_LOSSY_KIB");
  const char* percent = std::getenv("OSTREL_XFER_LOSSY_PERCENT");
  const std::uint64_t size = (kib != nullptr ? std::strtoull(kib, nullptr, 10) : 512) * 1024;
  const double loss = percent != nullptr ? std::strtod(percent, nullptr) / 100 : 0.05;
  EXPECT_GT(move_under_loss(size, loss), 0.0);
}

}  // namespace
}  // namespace ostrel::file_transfer::test
