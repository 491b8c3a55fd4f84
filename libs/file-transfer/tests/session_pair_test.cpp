// Two sessions back to back: whole trees both ways, a file over 1 GiB, and
// the pause, resume, cancel and restart scenarios.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <map>

#include "ostrel/file-transfer/send_queue.hpp"
#include "ostrel/file-transfer/state.hpp"
#include "ostrel/file-transfer/transfer_sweep.hpp"
#include "ostrel/testing/files.hpp"
#include "session_harness.hpp"
#include "test_files.hpp"

namespace ostrel::file_transfer::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using P = TransferPhase;

std::size_t count_phase(Side& s, P phase) {
  std::size_t n = 0;
  for (const TransferRow& r : s.rows()) {
    n += r.phase == phase ? 1 : 0;
  }
  return n;
}

// A tree of `count` files below `top`, `per_folder` to a folder, folders
// nested three deep; sizes from 0 to 4000 bytes. The relative names of the
// files ("top/d1/d4/d2/f7.bin").
std::vector<std::string> make_tree(const fs::path& parent, const std::string& top,
                                   std::size_t count, std::size_t per_folder, std::uint64_t seed) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t folder = i / per_folder;
    const std::string rel = top + "/d" + std::to_string(folder % 7) + "/d" +
                            std::to_string(folder / 7 % 5) + "/d" + std::to_string(folder / 35) +
                            "/f" + std::to_string(i) + ".bin";
    fs::create_directories((parent / rel).parent_path());
    write_pattern_file(parent / rel, (i * 7919 + seed) % 4001, seed + i);
    names.push_back(rel);
  }
  return names;
}

void expect_same_files(const fs::path& from, const fs::path& to,
                       const std::vector<std::string>& names) {
  std::size_t bad = 0;
  for (const std::string& n : names) {
    if (file_sha256(from / n) != file_sha256(to / n)) {
      if (++bad < 5) {
        ADD_FAILURE() << n << " differs or is missing";
      }
    }
  }
  EXPECT_EQ(bad, 0u);
}

void sweep_and_expect_clean(Side& s, base::Clock& clock) {
  sweep_transfer_folders(s.share, s.transfers, clock);
  EXPECT_TRUE(staging_empty(s.share)) << s.name;
}

// Both ways at once: `tree` files in nested folders, an empty file and one
// file of `big` bytes (sparse: a hole with a few written bytes).
void move_both_ways(std::size_t tree, std::uint64_t big, std::chrono::milliseconds limit) {
  PairOptions options;
  // Passes are many and short here; virtual seconds pass as the queue's
  // writes and the index batches expect.
  options.step = std::chrono::microseconds(100);
  options.tuning.checkpoint_interval = std::chrono::hours(1);  // by size only
  SessionPair pair(options);
  std::map<bool, std::vector<std::string>> names;
  for (bool host : {true, false}) {
    Side& s = pair.side(host);
    const std::string top = host ? "from-host" : "from-viewer";
    names[host] = make_tree(s.source, top, tree, 40, host ? 11 : 23);
    write_file(s.source / ("empty-" + s.name + ".txt"), "");
    const fs::path large = s.source / ("large-" + s.name + ".img");
    {
      const int fd = ::open(large.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(big)), 0);
      ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
      ASSERT_EQ(::pwrite(fd, "middle", 6, static_cast<off_t>(big / 2)), 6);
      ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(big - 4)), 4);
      ::close(fd);
    }
    names[host].push_back("empty-" + s.name + ".txt");
    names[host].push_back("large-" + s.name + ".img");
  }
  pair.start_both();
  for (bool host : {true, false}) {
    Side& s = pair.side(host);
    const std::string top = host ? "from-host" : "from-viewer";
    pair.command(host, command::SendPaths{{s.source / top, s.source / ("empty-" + s.name + ".txt"),
                                           s.source / ("large-" + s.name + ".img")}});
  }
  const std::size_t each = tree + 2;
  ASSERT_TRUE(pair.run_until(
      [&] {
        return pair.host().outcome_count() >= 2 * each && pair.viewer().outcome_count() >= 2 * each;
      },
      limit))
      << "host done " << pair.host().outcome_count() << ", viewer done "
      << pair.viewer().outcome_count() << " after " << pair.passes() << " passes";
  for (bool host : {true, false}) {
    std::lock_guard lock(pair.side(host).mutex);
    for (const TransferEvent& e : pair.side(host).outcomes) {
      EXPECT_TRUE(std::holds_alternative<event::Done>(e)) << e.index();
    }
  }
  if (2 * each <= kMaxTransferRows) {
    EXPECT_EQ(count_phase(pair.host(), P::Completed), 2 * each);
  }
  // The receiver's last index write and the sender's queue are settled.
  pair.run_for(2s);
  pair.stop(true);
  pair.stop(false);
  expect_same_files(pair.host().source, pair.viewer().share, names[true]);
  expect_same_files(pair.viewer().source, pair.host().share, names[false]);
  for (bool host : {true, false}) {
    Side& s = pair.side(host);
    EXPECT_FALSE(fs::exists(s.queue_file())) << "every entry delivered";
    sweep_and_expect_clean(s, pair.clock());
    EXPECT_EQ(s.usage_count("xfer_done"), 2 * each) << s.name << ": sent and received";
  }
}

// Both ways at once under CI: 600 files in nested folders, an empty file
// and a file of 40 blocks and a bit.
TEST(SessionPair, TreesEmptyAndLargeFilesBothWays) {
  move_both_ways(600, 40 * 1048576 + 17, 300s);
}

// The full size, with OSTREL_XFER_PAIR_FULL=1: 10,000 small files and a
// sparse file over 1 GiB each way.
TEST(SessionPair, TenThousandFilesAndAGigabyteBothWays) {
  if (std::getenv("OSTREL_XFER_PAIR_FULL") == nullptr) {
    GTEST_SKIP() << "set OSTREL_XFER_PAIR_FULL=1 for 10,000 files and 1 GiB both ways";
  }
  move_both_ways(10000, (1ull << 30) + 1048576 + 123, 1800s);
}

// ---------------------------------------------------------------------------
// Pause, resume, cancel and restart between two real sessions.

namespace v2 = file_protocol::v2;

// A pair whose link carries 256 KiB per pass, with every control message
// either side sends recorded.
struct Scenario {
  static PairOptions options(std::size_t link_window) {
    PairOptions o;
    o.link_window = link_window;
    o.tuning.checkpoint_bytes = 1048576;  // a checkpoint per block
    return o;
  }
  SessionPair pair;
  std::mutex mutex;
  std::vector<std::pair<bool, v2::Control>> messages;  // (sent by the host, message)

  explicit Scenario(std::size_t link_window = 262144) : pair(options(link_window)) {
    pair.link().set_tap([this](bool host, bool control, std::span<const std::uint8_t> f) {
      if (control) {
        if (auto m = v2::parse_xfer_control_frame(f)) {
          std::lock_guard lock(mutex);
          messages.emplace_back(host, *m);
        }
      }
    });
    pair.start_both();
  }
  template <class M>
  std::vector<M> sent_by(bool host) {
    std::lock_guard lock(mutex);
    std::vector<M> out;
    for (const auto& [h, m] : messages) {
      if (h == host && std::holds_alternative<M>(m)) {
        out.push_back(std::get<M>(m));
      }
    }
    return out;
  }
  // The host sends `name` of `size` bytes; the key of its row.
  std::string send(const std::string& name, std::uint64_t size, std::uint64_t seed = 1) {
    write_pattern_file(pair.host().source / name, size, seed);
    const std::size_t before = pair.host().rows().size();
    pair.command(true, command::SendPaths{{pair.host().source / name}});
    EXPECT_TRUE(pair.run_until([&] { return pair.host().rows().size() > before; }, 10s));
    return pair.host().rows().back().key;
  }
  bool until(const std::function<bool()>& f) { return pair.run_until(f, 30s); }
  TransferPhase phase(bool host, const std::string& key) {
    auto r = pair.side(host).row(key);
    return r ? r->phase : P::Cancelled;
  }
  std::uint64_t done(bool host, const std::string& key) {
    auto r = pair.side(host).row(key);
    return r ? r->done : 0;
  }
  fs::path part_file(const std::string& key) {
    // The viewer receives; its peer is the host.
    return pair.viewer().share / std::string(kIncomingFolder) / slot_name("host-device", key) /
           "data.part";
  }
};

constexpr std::uint64_t kMiB = 1048576;

TEST(TransferControl, PausingAQueuedFileSendsNothing) {
  Scenario sc;
  const std::string running = sc.send("first.bin", 8 * kMiB, 1);
  const std::string queued = sc.send("second.bin", 100, 2);
  ASSERT_TRUE(sc.until([&] { return sc.phase(true, running) == P::Transferring; }));
  sc.pair.command(true, command::Pause{queued});
  ASSERT_TRUE(sc.until([&] { return sc.phase(true, queued) == P::Paused; }));
  sc.pair.run_for(50ms);
  EXPECT_TRUE(sc.sent_by<v2::Pause>(true).empty());
  EXPECT_FALSE(sc.pair.viewer().row(queued)) << "never offered";
  // Resumed, it goes out after the first one.
  sc.pair.command(true, command::Resume{queued});
  ASSERT_TRUE(sc.until([&] { return sc.phase(false, queued) == P::Completed; }));
  EXPECT_EQ(file_sha256(sc.pair.viewer().share / "second.bin"),
            file_sha256(sc.pair.host().source / "second.bin"));
}

TEST(TransferControl, PausingARunningOutgoingFileAndResuming) {
  Scenario sc;
  const std::string key = sc.send("big.bin", 24 * kMiB);
  ASSERT_TRUE(sc.until([&] { return sc.done(false, key) >= 4 * kMiB; }));
  sc.pair.command(true, command::Pause{key});
  ASSERT_TRUE(sc.until([&] { return sc.phase(true, key) == P::Pausing; }));
  ASSERT_TRUE(sc.until([&] { return sc.phase(true, key) == P::Paused; }));
  ASSERT_EQ(sc.sent_by<v2::Paused>(false).size(), 1u);
  const std::uint64_t at = sc.sent_by<v2::Paused>(false)[0].at;
  EXPECT_GE(at, 4 * kMiB);
  EXPECT_EQ(at % kMiB, 0u) << "only verified blocks are kept";
  EXPECT_EQ(sc.done(true, key), at);
  EXPECT_EQ(sc.phase(false, key), P::Paused);
  EXPECT_TRUE(sc.pair.host().has_usage("xfer_pause", "sender"));
  // Resumed from the sender: offered again, the receiver resumes from `at`.
  sc.pair.command(true, command::Resume{key});
  ASSERT_TRUE(sc.until([&] { return sc.phase(true, key) == P::Completed; }));
  EXPECT_EQ(sc.sent_by<v2::Want>(false).back().from, at);
  EXPECT_TRUE(sc.pair.viewer().has_usage("xfer_resume"));
  EXPECT_EQ(file_sha256(sc.pair.viewer().share / "big.bin"),
            file_sha256(sc.pair.host().source / "big.bin"));
}

// The sender's row shows what reached the receiver's disk, never what its
// transport merely took: while the receiver gets nothing the row stays at
// 0 (the transport holds the first window), and at every pass it is at
// most what the receiver wrote.
TEST(TransferControl, TheSendersProgressIsWhatTheReceiverWrote) {
  // A link that takes a whole credit window at once.
  Scenario sc(32 * kMiB);
  const std::string key = sc.send("big.bin", 24 * kMiB);
  ASSERT_TRUE(sc.until([&] { return sc.phase(true, key) == P::Transferring; }));
  sc.pair.link().hold(true, true);
  const std::uint64_t written = sc.done(false, key);
  sc.pair.run_for(200ms);
  EXPECT_LE(sc.done(true, key), written + kMiB)
      << "the sender's row shows what its transport took, " << written << " written";
  sc.pair.link().hold(true, false);
  std::uint64_t most_ahead = 0;
  bool moved = false;
  ASSERT_TRUE(sc.until([&] {
    const std::uint64_t sender = sc.done(true, key);
    const std::uint64_t receiver = sc.done(false, key);
    // The receiver's row moves by whole blocks (1 MiB).
    if (sender > receiver + kMiB) {
      most_ahead = std::max(most_ahead, sender - receiver);
    }
    moved = moved || (sender > 0 && sender < 24 * kMiB);
    return sc.phase(true, key) == P::Completed;
  }));
  EXPECT_EQ(most_ahead, 0u) << "the sender's row ran ahead of what was written";
  EXPECT_TRUE(moved) << "the sender's row moved before the end";
  EXPECT_EQ(sc.done(true, key), 24 * kMiB);
}

TEST(TransferControl, PausingAnIncomingFileAndResumingFromTheReceiver) {
  Scenario sc;
  const std::string key = sc.send("big.bin", 24 * kMiB);
  ASSERT_TRUE(sc.until([&] { return sc.done(false, key) >= 3 * kMiB; }));
  // A running outgoing file: resume does nothing.
  const std::size_t messages = sc.sent_by<v2::Offer>(true).size();
  sc.pair.command(true, command::Resume{key});
  sc.pair.run_for(5ms);
  EXPECT_EQ(sc.phase(true, key), P::Transferring);
  EXPECT_EQ(sc.sent_by<v2::Offer>(true).size(), messages);

  sc.pair.command(false, command::Pause{key});
  ASSERT_TRUE(sc.until([&] { return !sc.sent_by<v2::Pause>(false).empty(); }));
  ASSERT_TRUE(sc.until([&] { return !sc.sent_by<v2::Paused>(false).empty(); }));
  ASSERT_TRUE(sc.until([&] { return sc.phase(true, key) == P::Paused; }));
  EXPECT_EQ(sc.phase(false, key), P::Paused);
  EXPECT_TRUE(sc.pair.viewer().has_usage("xfer_pause", "receiver"));
  // resume_all on the receiving side: one Resume for the paused row.
  sc.pair.command(false, command::ResumeAll{});
  ASSERT_TRUE(sc.until([&] { return sc.phase(false, key) == P::Completed; }));
  EXPECT_EQ(sc.sent_by<v2::Resume>(false).size(), 1u);
  EXPECT_EQ(file_sha256(sc.pair.viewer().share / "big.bin"),
            file_sha256(sc.pair.host().source / "big.bin"));
  // Nothing unfinished is left: another resume_all sends nothing.
  sc.pair.command(false, command::ResumeAll{});
  sc.pair.run_for(10ms);
  EXPECT_EQ(sc.sent_by<v2::Resume>(false).size(), 1u);
}

TEST(TransferControl, ResumeAllSkipsRunningRows) {
  Scenario sc;
  const std::string a = sc.send("a.bin", 24 * kMiB, 1);
  ASSERT_TRUE(sc.until([&] { return sc.done(false, a) >= 2 * kMiB; }));
  sc.pair.command(false, command::Pause{a});
  ASSERT_TRUE(sc.until([&] { return sc.phase(true, a) == P::Paused; }));
  const std::string b = sc.send("b.bin", 24 * kMiB, 2);
  ASSERT_TRUE(sc.until([&] { return sc.phase(false, b) == P::Transferring; }));
  sc.pair.command(false, command::ResumeAll{});
  sc.pair.run_for(20ms);
  const auto resumes = sc.sent_by<v2::Resume>(false);
  ASSERT_EQ(resumes.size(), 1u);
  EXPECT_EQ(resumes[0].key, a);
  ASSERT_TRUE(sc.until(
      [&] { return sc.phase(false, a) == P::Completed && sc.phase(false, b) == P::Completed; }));
}

TEST(TransferControl, CancellingAnIncomingFileDeletesItsPart) {
  Scenario sc;
  const std::string key = sc.send("big.bin", 24 * kMiB);
  ASSERT_TRUE(sc.until([&] { return sc.done(false, key) >= 3 * kMiB; }));
  ASSERT_TRUE(fs::exists(sc.part_file(key)));
  sc.pair.command(false, command::Cancel{key});
  ASSERT_TRUE(sc.until([&] { return sc.phase(true, key) == P::Cancelled; }));
  ASSERT_TRUE(sc.until([&] { return !fs::exists(sc.part_file(key).parent_path()); }));
  EXPECT_EQ(sc.phase(false, key), P::Cancelled);
  EXPECT_EQ(sc.sent_by<v2::Cancel>(false).size(), 1u);
  EXPECT_EQ(sc.sent_by<v2::Cancelled>(true).size(), 1u);
  EXPECT_TRUE(sc.pair.viewer().has_usage("xfer_cancel", "receiver"));
  EXPECT_FALSE(fs::exists(sc.pair.host().queue_file())) << "the entry left the queue";
  // Cancelling it again changes nothing and sends nothing.
  sc.pair.command(false, command::Cancel{key});
  sc.pair.run_for(10ms);
  EXPECT_EQ(sc.sent_by<v2::Cancel>(false).size(), 1u);
  EXPECT_FALSE(fs::exists(sc.pair.viewer().share / "big.bin"));
}

TEST(TransferControl, ASourceChangedMidTransferRestartsUnderANewKey) {
  Scenario sc;
  const std::string key = sc.send("big.bin", 24 * kMiB, 1);
  ASSERT_TRUE(sc.until([&] { return sc.done(false, key) >= 3 * kMiB; }));
  // New content written over the old, the same size: the reader sees the new
  // time when it checks the file after its last block.
  {
    const fs::path tmp = sc.pair.host().source / "new.bin";
    write_pattern_file(tmp, 24 * kMiB, 9);
    const std::string content = testing::read_file_text(tmp);
    const int fd = ::open((sc.pair.host().source / "big.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0),
              static_cast<ssize_t>(content.size()));
    ::close(fd);
    fs::remove(tmp);
  }
  ASSERT_TRUE(sc.until([&] { return !sc.sent_by<v2::Restart>(true).empty(); }));
  ASSERT_TRUE(sc.until([&] { return !sc.pair.viewer().row(key); })) << "the old row goes";
  const auto rows = sc.pair.host().rows();
  ASSERT_EQ(rows.size(), 1u) << "the sender keeps its row";
  const std::string fresh = rows[0].key;
  EXPECT_NE(fresh, key);
  ASSERT_TRUE(sc.until([&] { return sc.phase(false, fresh) == P::Completed; }));
  EXPECT_EQ(sc.sent_by<v2::Want>(false).back().from, 0u) << "received from the start";
  EXPECT_TRUE(sc.pair.host().has_usage("xfer_restart", "source_changed"));
  EXPECT_EQ(file_sha256(sc.pair.viewer().share / "big.bin"),
            file_sha256(sc.pair.host().source / "big.bin"));
  EXPECT_FALSE(fs::exists(sc.part_file(key).parent_path()));
}

TEST(TransferControl, ADroppedConnectionResumesInTheNextSession) {
  Scenario sc;
  const std::string key = sc.send("big.bin", 24 * kMiB);
  ASSERT_TRUE(sc.until([&] { return sc.done(false, key) >= 5 * kMiB; }));
  sc.pair.new_link();  // both sessions end as with a lost connection
  EXPECT_EQ(sc.phase(true, key), P::WaitingForConnection);
  EXPECT_EQ(sc.phase(false, key), P::WaitingForConnection);
  sc.pair.start_both();
  ASSERT_TRUE(sc.until([&] { return sc.phase(false, key) == P::Completed; }));
  EXPECT_TRUE(sc.pair.viewer().has_usage("xfer_resume"));
  EXPECT_EQ(file_sha256(sc.pair.viewer().share / "big.bin"),
            file_sha256(sc.pair.host().source / "big.bin"));
}
}  // namespace
}  // namespace ostrel::file_transfer::test
