// Two transfer sessions over a real peer connection on loopback: files both
// ways at once over the data channel, each result matching its source.

#include "real_peer.hpp"

#include <gtest/gtest.h>

#include <iostream>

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

// `big` bytes and a file of a block and a bit from the viewer, a small file
// and an empty one from the host, at once. (The host's transfers are paced
// beside its video by the congestion estimate; without a video source this
// pair has none, and the host sends at the floor rate, so only little goes
// that way here.)
void move_over_real_peer(std::uint64_t big) {
  testing::TempDir dir("ostrel-xfer-real-peer");
  PeerSide host;
  PeerSide viewer;
  host.share = dir / "host";
  viewer.share = dir / "viewer";
  const fs::path source = dir / "source";
  for (const fs::path& p : {host.share, viewer.share, source}) {
    fs::create_directories(p);
  }
  write_pattern_file(source / "large.bin", big, 3);
  const std::vector<std::string> small = {"a.txt", "empty.txt"};
  write_pattern_file(source / "a.txt", 100, 4);
  write_pattern_file(source / "b.bin", 1048576 + 5, 5);
  write_pattern_file(source / "empty.txt", 0, 6);
  start(host, SessionRole::Host);
  start(viewer, SessionRole::Viewer);
  ASSERT_TRUE(host.session && viewer.session);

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

}  // namespace
}  // namespace ostrel::file_transfer::test
