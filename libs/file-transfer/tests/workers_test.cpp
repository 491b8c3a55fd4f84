// The reading worker and the receiving worker on their own: what each sends
// for the cases at the edges of a file, and what the receiver leaves on the
// disk.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "ostrel/base/crypto.hpp"
#include "ostrel/file-protocol/v2/data_frames.hpp"
#include "ostrel/file-transfer/completion.hpp"
#include "ostrel/file-transfer/frame_pool.hpp"
#include "ostrel/file-transfer/reading_worker.hpp"
#include "ostrel/file-transfer/received_index.hpp"
#include "ostrel/file-transfer/receiver.hpp"
#include "ostrel/file-transfer/state.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "session_harness.hpp"
#include "test_files.hpp"

namespace ostrel::file_transfer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ev = receiver_event;
namespace cmd = receiver_command;
using file_protocol::v2::Check;
using test::SwitchPermission;

constexpr std::uint64_t MiB = 1048576;

std::string hex_of(std::span<const std::uint8_t> bytes) {
  return hex_lower(base::sha256(bytes));
}

std::vector<std::uint8_t> pattern(std::uint64_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  std::uint64_t x = seed * 2654435761u + 7;
  for (auto& b : out) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<std::uint8_t>(x >> 56);
  }
  return out;
}

void write_bytes(const fs::path& p, std::span<const std::uint8_t> bytes) {
  test::write_file(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---------------------------------------------------------------------------
// Reading worker

struct Reader {
  testing::TempDir dir{"ostrel-xfer-read"};
  SharedClock clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<SwitchPermission> permission = std::make_shared<SwitchPermission>(clock);

  SourceFile open(const fs::path& p) {
    auto folder = platform::Folder::open_path(p.parent_path());
    auto file = folder->open_file(p.filename().string(), {});
    auto info = file->info();
    return SourceFile{std::move(*file), info->size, platform::unix_nanoseconds_of(*info->modified)};
  }

  // Every message until End or Error (or 5 s).
  std::vector<ReadMessage> run(SourceFile source, std::vector<Check> checks, std::uint64_t from) {
    auto worker =
        start_reading_worker(std::move(source), std::move(checks), from, permission, clock);
    EXPECT_TRUE(worker.has_value());
    std::vector<ReadMessage> out;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = worker->try_take();
      if (r.value) {
        out.push_back(std::move(*r.value));
        if (!std::holds_alternative<read_message::Block>(out.back())) {
          break;
        }
      } else if (r.status == ChannelReceiver<ReadMessage>::Status::Disconnected) {
        break;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return out;
  }
};

// The bytes a block's frames carry, each frame checked as a chunk of
// transfer `tid` that follows the one before, in the sizes chunk_sizes
// gives.
std::vector<std::uint8_t> payload_of(const read_message::Block& b, std::uint32_t tid) {
  std::vector<std::uint8_t> out;
  const std::vector<std::size_t> sizes = chunk_sizes(static_cast<std::size_t>(b.size));
  EXPECT_EQ(b.frames.size(), sizes.size());
  for (std::size_t i = 0; i < b.frames.size(); ++i) {
    const auto d = file_protocol::v2::parse_xfer_data_frame(b.frames[i]);
    EXPECT_TRUE(d && std::holds_alternative<file_protocol::v2::Chunk>(*d));
    if (!d || !std::holds_alternative<file_protocol::v2::Chunk>(*d)) {
      return {};
    }
    const auto& c = std::get<file_protocol::v2::Chunk>(*d);
    EXPECT_EQ(c.tid, tid);
    EXPECT_EQ(c.offset, b.offset + out.size());
    EXPECT_EQ(c.payload.size(), i < sizes.size() ? sizes[i] : 0);
    out.insert(out.end(), c.payload.begin(), c.payload.end());
  }
  EXPECT_EQ(out.size(), b.size);
  return out;
}

std::optional<FailCode> error_of(const std::vector<ReadMessage>& m) {
  if (m.empty()) {
    return std::nullopt;
  }
  if (const auto* e = std::get_if<read_message::Error>(&m.back())) {
    return e->code;
  }
  return std::nullopt;
}

TEST(ReadingWorker, BlocksAndWholeFileDigest) {
  Reader r;
  // An empty file: no block, the digest of nothing.
  test::write_file(r.dir / "empty", "");
  auto m = r.run(r.open(r.dir / "empty"), {}, 0);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::get<read_message::End>(m[0]).sha256, base::sha256(std::string_view()));

  // 2.5 MiB from 0: blocks of 1 MiB, 1 MiB and 0.5 MiB, then the whole digest.
  const auto data = pattern(5 * MiB / 2, 1);
  write_bytes(r.dir / "a.bin", data);
  m = r.run(r.open(r.dir / "a.bin"), {}, 0);
  ASSERT_EQ(m.size(), 4u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto& b = std::get<read_message::Block>(m[i]);
    EXPECT_EQ(b.index, i);
    EXPECT_EQ(b.offset, i * MiB);
    EXPECT_EQ(b.size, i < 2 ? MiB : MiB / 2);
    const auto bytes = std::span(data).subspan(i * MiB, b.size);
    EXPECT_EQ(b.sha256, base::sha256(bytes));
    EXPECT_TRUE(std::ranges::equal(payload_of(b, 1), bytes));
  }
  EXPECT_EQ(std::get<read_message::End>(m[3]).sha256, base::sha256(data));

  // From 2 MiB with the receiver's checks: one block, and the whole digest
  // from the hasher on its own handle.
  const std::vector<Check> checks{{1, hex_of(std::span(data).subspan(MiB, MiB))},
                                  {0, hex_of(std::span(data).subspan(0, MiB))}};
  m = r.run(r.open(r.dir / "a.bin"), checks, 2 * MiB);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(std::get<read_message::Block>(m[0]).index, 2u);
  EXPECT_TRUE(std::ranges::equal(payload_of(std::get<read_message::Block>(m[0]), 1),
                                 std::span(data).subspan(2 * MiB)));
  EXPECT_EQ(std::get<read_message::End>(m[1]).sha256, base::sha256(data));

  // From the size itself (all data already there): only the digest.
  m = r.run(r.open(r.dir / "a.bin"), {}, data.size());
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::get<read_message::End>(m[0]).sha256, base::sha256(data));
}

TEST(ReadingWorker, RefusalsAndChangedSources) {
  Reader r;
  const auto data = pattern(3 * MiB, 2);
  write_bytes(r.dir / "a.bin", data);
  struct Case {
    const char* what;
    std::vector<Check> checks;
    std::uint64_t from;
    FailCode code;
  };
  const std::vector<Case> cases{
      {"from off a block boundary", {}, 3 * MiB / 2, FailCode::Invalid},
      {"from beyond the size", {}, 3 * MiB + 1, FailCode::Invalid},
      {"a check at from",
       {{2, hex_of(std::span(data).subspan(2 * MiB, MiB))}},
       2 * MiB,
       FailCode::Invalid},
      {"a check that differs", {{0, std::string(64, 'a')}}, MiB, FailCode::SourceChanged},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(r.run(r.open(r.dir / "a.bin"), c.checks, c.from)), c.code) << c.what;
  }
  // Reading not allowed.
  r.permission->set(PermissionDirection::Read, false);
  EXPECT_EQ(error_of(r.run(r.open(r.dir / "a.bin"), {}, 0)), FailCode::Denied);
  r.permission->set(PermissionDirection::Read, true);

  // Touched after the offer (same size, new time): changed before any block.
  SourceFile touched = r.open(r.dir / "a.bin");
  test::set_mtime(r.dir / "a.bin", test::kNow);
  auto m = r.run(std::move(touched), {}, 0);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(error_of(m), FailCode::SourceChanged);

  // Grown while read: the blocks, then "source_changed" and no End.
  const auto big = pattern(8 * MiB, 12);
  write_bytes(r.dir / "b.bin", big);
  auto worker = start_reading_worker(r.open(r.dir / "b.bin"), {}, 0, r.permission, r.clock);
  ASSERT_TRUE(worker);
  std::vector<ReadMessage> got;
  bool appended = false;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto next = worker->try_take();
    if (!next.value) {
      if (next.status == ChannelReceiver<ReadMessage>::Status::Disconnected) {
        break;
      }
      std::this_thread::sleep_for(1ms);
      continue;
    }
    got.push_back(std::move(*next.value));
    if (!appended) {
      std::ofstream out(r.dir / "b.bin", std::ios::binary | std::ios::app);
      out << "x";
      appended = true;
    }
    if (!std::holds_alternative<read_message::Block>(got.back())) {
      break;
    }
  }
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(error_of(got), FailCode::SourceChanged);
}

TEST(ReadingWorker, StopsWhileWaitingForRoom) {
  Reader r;
  const auto data = pattern(8 * MiB, 3);
  write_bytes(r.dir / "a.bin", data);
  auto worker = start_reading_worker(r.open(r.dir / "a.bin"), {}, MiB, r.permission, r.clock);
  ASSERT_TRUE(worker);
  // The channel fills with three blocks while nobody takes them.
  std::this_thread::sleep_for(100ms);
  worker->stop();
  EXPECT_EQ(worker->try_take().status, ChannelReceiver<ReadMessage>::Status::Disconnected);
}

TEST(ReadingWorker, HashesARange) {
  testing::TempDir dir;
  const auto data = pattern(3 * MiB + 5, 4);
  write_bytes(dir / "a.bin", data);
  auto folder = platform::Folder::open_path(dir.path());
  auto file = folder->open_file("a.bin", {});
  std::atomic<bool> stop{false};
  EXPECT_EQ(hash_file_range(*file, 0, data.size(), stop), base::sha256(data));
  EXPECT_EQ(hash_file_range(*file, 0, data.size() + 1, stop).error(), FailCode::Io);
  stop = true;
  EXPECT_EQ(hash_file_range(*file, 0, data.size(), stop).error(), FailCode::Io);
}

TEST(ReadingWorker, ChunkSizes) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> sizes;
  };
  std::vector<std::size_t> block(17, 61681);
  block.back() = 61680;
  const std::vector<Case> cases{
      {0, {}},
      {1, {1}},
      {65522, {65522}},
      {65523, {32762, 32761}},
      {3 * 65522, {65522, 65522, 65522}},
      {3 * 65522 + 1, {49142, 49142, 49142, 49141}},
      {MiB, block},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chunk_sizes(c.size), c.sizes) << c.size;
  }
}

// A reader's frames come from the pool first and carry the transfer's id;
// the block's bytes are exactly the file's.
TEST(ReadingWorker, FramesFromThePool) {
  Reader r;
  const auto data = pattern(5 * MiB / 2, 9);
  write_bytes(r.dir / "a.bin", data);
  auto pool = std::make_shared<FramePool>();
  std::set<const std::uint8_t*> given;
  for (int i = 0; i < 3; ++i) {
    file_protocol::Bytes used(file_protocol::v2::kMaxDataFrame, 0xee);
    given.insert(used.data());
    pool->give(std::move(used));
  }
  ASSERT_EQ(pool->kept(), 3u);
  auto worker = start_reading_worker(r.open(r.dir / "a.bin"), {}, 0, r.permission, r.clock,
                                     ReadFrames{7, pool});
  ASSERT_TRUE(worker);
  std::vector<std::uint8_t> got;
  std::set<const std::uint8_t*> used;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto next = worker->try_take();
    if (!next.value) {
      ASSERT_NE(next.status, ChannelReceiver<ReadMessage>::Status::Disconnected);
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (const auto* end = std::get_if<read_message::End>(&*next.value)) {
      EXPECT_EQ(end->sha256, base::sha256(data));
      break;
    }
    const auto& b = std::get<read_message::Block>(*next.value);
    for (const auto& f : b.frames) {
      used.insert(f.data());
    }
    const auto bytes = payload_of(b, 7);
    got.insert(got.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(got, data);
  for (const std::uint8_t* p : given) {
    EXPECT_EQ(used.count(p), 1u) << "a kept frame was not taken";
  }
  EXPECT_EQ(pool->kept(), 0u);
}

TEST(FramePool, KeepsWholeFramesUpToItsBound) {
  FramePool pool(2);
  EXPECT_TRUE(pool.take().empty()) << "an empty pool gives a new frame";
  struct Case {
    std::size_t capacity;
    std::size_t kept_after;
  };
  // Less room than a data frame is not kept, nor a frame beyond the bound.
  const Case cases[] = {{file_protocol::v2::kMaxDataFrame - 1, 0},
                        {file_protocol::v2::kMaxDataFrame, 1},
                        {2 * file_protocol::v2::kMaxDataFrame, 2},
                        {file_protocol::v2::kMaxDataFrame, 2}};
  std::vector<const std::uint8_t*> kept;
  for (const Case& c : cases) {
    file_protocol::Bytes frame;
    frame.reserve(c.capacity);
    frame.resize(10, 0x42);
    const std::uint8_t* memory = frame.data();
    pool.give(std::move(frame));
    if (pool.kept() > kept.size()) {
      kept.push_back(memory);
    }
    EXPECT_EQ(pool.kept(), c.kept_after) << c.capacity;
  }
  // The last kept comes out first, with its bytes and its room.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    file_protocol::Bytes frame = pool.take();
    EXPECT_EQ(frame.data(), *it);
    EXPECT_EQ(frame, file_protocol::Bytes(10, 0x42));
    EXPECT_GE(frame.capacity(), file_protocol::v2::kMaxDataFrame);
  }
  EXPECT_EQ(pool.kept(), 0u);
  EXPECT_EQ(pool.take().capacity(), 0u);
}

// ---------------------------------------------------------------------------
// Receiving worker

struct Receiving {
  testing::TempDir dir{"ostrel-xfer-recv"};
  fs::path share = dir / "share";
  fs::path index = dir / "transfers" / "received.json";
  std::shared_ptr<base::ManualClock> clock =
      std::make_shared<base::ManualClock>(base::WallTime(std::chrono::seconds(test::kNow)));
  std::shared_ptr<SwitchPermission> permission = std::make_shared<SwitchPermission>(clock);
  std::optional<ReceiverHandle> worker;
  ReceiverTuning tuning;

  Receiving() { fs::create_directories(share); }
  ~Receiving() {
    if (worker) {
      worker->close();
    }
  }

  void spawn() {
    auto w = spawn_transfer_receiver(
        ReceiverOptions{share, "peer-1", permission, index, clock, test::roomy_probes(), tuning});
    ASSERT_TRUE(w);
    worker.emplace(std::move(*w));
  }
  void close() {
    worker->close();
    worker.reset();
  }
  ReceiverEvent next() {
    auto e = worker->wait_event(5s);
    if (!e) {
      ADD_FAILURE() << "no event";
      return ev::Failed{0, FailCode::None};
    }
    return std::move(*e);
  }
  template <class E>
  E expect() {
    ReceiverEvent e = next();
    if (!std::holds_alternative<E>(e)) {
      ADD_FAILURE() << "event " << e.index();
      return E{};
    }
    return std::get<E>(std::move(e));
  }
  void send(ReceiverCommand c) { ASSERT_TRUE(worker->send(std::move(c))); }
  // The chunks of [from, to) of `data` and each block's digest once complete.
  void feed(std::uint32_t tid, std::span<const std::uint8_t> data, std::uint64_t from,
            std::uint64_t to, bool digests = true) {
    for (std::uint64_t at = from; at < to;) {
      const std::uint64_t block_end = std::min<std::uint64_t>((at / MiB + 1) * MiB, data.size());
      const std::uint64_t end = std::min({at + 65522, block_end, to});
      auto frame = file_protocol::v2::encode_xfer_chunk_frame(tid, at, data.subspan(at, end - at));
      const std::uint8_t* memory = frame->data();
      const std::size_t length = frame->size();
      worker->in_flight().fetch_add(end - at);
      send(cmd::Chunk{std::move(*frame), tid});
      // Written, and the frame handed back as it came.
      const auto progress = expect<ev::Progress>();
      EXPECT_EQ(progress.tid, tid);
      EXPECT_EQ(progress.written, end);
      EXPECT_EQ(progress.frame.data(), memory);
      EXPECT_EQ(progress.frame.size(), length);
      at = end;
      if (digests && at == block_end) {
        const std::uint64_t start = (at - 1) / MiB * MiB;
        send(cmd::BlockDigest{base::sha256(data.subspan(start, at - start)), tid, start / MiB});
      }
    }
  }
  fs::path slot_folder(std::string_view key) const {
    return share / std::string(kIncomingFolder) / slot_name("peer-1", key);
  }
  std::optional<State> state_of(std::string_view key) const {
    auto folder = platform::Folder::open_path(slot_folder(key));
    if (!folder) {
      return std::nullopt;
    }
    return load_state(*folder);
  }
};

const std::string kKey = std::string(32, 'a');
const std::string kKey2 = std::string(32, 'b');

TEST(Receiver, ReceivesVerifiesPlacesAndIndexes) {
  Receiving r;
  r.spawn();
  const auto data = pattern(MiB + 1, 5);
  r.send(cmd::Start{kKey, "docs/report.pdf", data.size(), 77, 1});
  const auto want = r.expect<ev::Want>();
  EXPECT_EQ(want.from, 0u);
  EXPECT_TRUE(want.checks.empty());
  r.feed(1, data, 0, data.size());
  r.send(cmd::FileDigest{base::sha256(data), data.size(), 1});
  (void)r.expect<ev::Verifying>();
  const auto done = r.expect<ev::Done>();
  EXPECT_EQ(done.saved_as, "docs/report.pdf");
  EXPECT_FALSE(done.resumed);
  EXPECT_EQ(test::file_sha256(r.share / "docs/report.pdf"), hex_of(data));
  EXPECT_EQ(r.worker->in_flight().load(), 0u);
  r.close();  // writes the pending index entry, removes the slot
  EXPECT_TRUE(test::staging_empty(r.share));
  EXPECT_EQ(ReceivedIndex(r.index, *r.clock).find(slot_name("peer-1", kKey), data.size(), 77),
            "docs/report.pdf");

  // Offered again: answered from the index without a slot folder.
  r.spawn();
  r.send(cmd::Start{kKey, "docs/report.pdf", data.size(), 77, 3});
  const auto again = r.expect<ev::Done>();
  EXPECT_EQ(again.saved_as, "docs/report.pdf");
  EXPECT_TRUE(again.resumed);
  EXPECT_EQ(again.verify_ms, 0u);
  EXPECT_FALSE(fs::exists(r.slot_folder(kKey)));

  // The saved copy was deleted since: the index entry is forgotten and the
  // file received again (the mended Start).
  fs::remove(r.share / "docs/report.pdf");
  r.send(cmd::Start{kKey, "docs/report.pdf", data.size(), 77, 5});
  EXPECT_EQ(r.expect<ev::Want>().from, 0u);
  EXPECT_FALSE(ReceivedIndex(r.index, *r.clock).find(slot_name("peer-1", kKey), data.size(), 77));
  r.feed(5, data, 0, data.size());
  r.send(cmd::FileDigest{base::sha256(data), data.size(), 5});
  (void)r.expect<ev::Verifying>();
  EXPECT_EQ(r.expect<ev::Done>().saved_as, "docs/report.pdf");
  EXPECT_EQ(test::file_sha256(r.share / "docs/report.pdf"), hex_of(data));
}

TEST(Receiver, ResumesFromVerifiedBlocksOnly) {
  Receiving r;
  r.tuning.checkpoint_bytes = MiB;  // every block is a checkpoint
  r.spawn();
  const auto data = pattern(5 * MiB, 6);
  r.send(cmd::Start{kKey, "a.bin", data.size(), 9, 1});
  (void)r.expect<ev::Want>();
  // Three blocks verified, half of the fourth written.
  r.feed(1, data, 0, 3 * MiB + MiB / 2);
  r.close();  // the end of the session keeps them (status active)
  auto st = r.state_of(kKey);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->verified, 3 * MiB);
  EXPECT_EQ(st->status, State::Status::Active);
  EXPECT_EQ(fs::file_size(r.slot_folder(kKey) / "data.part"), 3 * MiB + MiB / 2);

  r.spawn();
  r.send(cmd::Start{kKey, "a.bin", data.size(), 9, 3});
  const auto want = r.expect<ev::Want>();
  EXPECT_EQ(want.from, 3 * MiB);
  ASSERT_EQ(want.checks.size(), 2u);
  EXPECT_EQ(want.checks[0].index, 2u);
  EXPECT_EQ(want.checks[1].index, 0u);
  EXPECT_EQ(want.checks[0].sha256, hex_of(std::span(data).subspan(2 * MiB, MiB)));
  EXPECT_EQ(fs::file_size(r.slot_folder(kKey) / "data.part"), 3 * MiB) << "cut to the verified";
  r.feed(3, data, 3 * MiB, data.size());
  r.send(cmd::FileDigest{base::sha256(data), data.size(), 3});
  (void)r.expect<ev::Verifying>();
  EXPECT_TRUE(r.expect<ev::Done>().resumed);
  EXPECT_EQ(test::file_sha256(r.share / "a.bin"), hex_of(data));

  // Another size or time: a fresh start, no checks.
  r.send(cmd::Start{kKey2, "b.bin", 2 * MiB, 1, 5});
  (void)r.expect<ev::Want>();
  r.feed(5, data, 0, MiB);
  r.send(cmd::Pause{5, true});
  EXPECT_EQ(r.expect<ev::Paused>().at, MiB);
  r.send(cmd::Start{kKey2, "b.bin", 2 * MiB, 2, 7});
  const auto fresh = r.expect<ev::Want>();
  EXPECT_EQ(fresh.from, 0u);
  EXPECT_TRUE(fresh.checks.empty());
}

TEST(Receiver, AFileOfferedAgainWaitsForTheWorkerThatStillHasItsSlot) {
  Receiving r;
  r.tuning.checkpoint_bytes = MiB;
  r.spawn();
  const auto data = pattern(3 * MiB, 8);
  r.send(cmd::Start{kKey, "c.bin", data.size(), 4, 1});
  (void)r.expect<ev::Want>();
  r.feed(1, data, 0, MiB + 100);  // one block verified, some bytes past it
  // The next session's worker (the same folder and peer) is offered the file
  // while the first one, left to end by itself, still has it open.
  const ReceiverOptions options{
      r.share, "peer-1", r.permission, r.index, r.clock, test::roomy_probes(), r.tuning};
  auto next = spawn_transfer_receiver(options);
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->send(cmd::Start{kKey, "c.bin", data.size(), 4, 1}));
  EXPECT_FALSE(next->wait_event(400ms)) << "no answer while the slot is open elsewhere";
  // The first worker ends and keeps the verified block; the next goes on from it.
  r.close();
  auto want = next->wait_event(5s);
  ASSERT_TRUE(want && std::holds_alternative<ev::Want>(*want));
  EXPECT_EQ(std::get<ev::Want>(*want).from, MiB);
  r.worker.emplace(std::move(*next));
  r.feed(1, data, MiB, data.size());
  r.send(cmd::FileDigest{base::sha256(data), data.size(), 1});
  (void)r.expect<ev::Verifying>();
  EXPECT_TRUE(r.expect<ev::Done>().resumed);
  EXPECT_EQ(test::file_sha256(r.share / "c.bin"), hex_of(data));

  // A slot that stays open elsewhere: "busy" once the wait is over.
  r.send(cmd::Start{kKey2, "d.bin", data.size(), 4, 3});
  (void)r.expect<ev::Want>();
  auto other = spawn_transfer_receiver(options);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->send(cmd::Start{kKey2, "d.bin", data.size(), 4, 3}));
  EXPECT_FALSE(other->wait_event(300ms));
  // The wait runs from when the worker took the Start, which a busy machine
  // may run after a step of the clock: the clock steps past the wait again
  // until the answer comes.
  decltype(other->wait_event(5s)) busy;
  for (int step = 0; step < 5 && !busy; ++step) {
    r.clock->advance(61s);
    busy = other->wait_event(2s);
  }
  ASSERT_TRUE(busy && std::holds_alternative<ev::Failed>(*busy));
  EXPECT_EQ(std::get<ev::Failed>(*busy).code, FailCode::Busy);
  // The slot and what the first worker wrote are untouched.
  r.feed(3, data, 0, MiB);
  r.send(cmd::Pause{3, true});
  EXPECT_EQ(r.expect<ev::Paused>().at, MiB);
}

TEST(Receiver, FailuresAndWhatTheyKeep) {
  Receiving r;
  r.tuning.checkpoint_bytes = MiB;
  r.spawn();
  const auto data = pattern(6 * MiB, 7);

  // A chunk one byte past the size: "invalid", the slot goes.
  r.send(cmd::Start{kKey, "x.bin", 10, 0, 1});
  (void)r.expect<ev::Want>();
  auto frame = file_protocol::v2::encode_xfer_chunk_frame(1, 0, std::span(data).subspan(0, 11));
  r.worker->in_flight().fetch_add(11);
  r.send(cmd::Chunk{std::move(*frame), 1});
  EXPECT_EQ(r.expect<ev::Failed>().code, FailCode::Invalid);
  EXPECT_FALSE(fs::exists(r.slot_folder(kKey)));
  EXPECT_EQ(r.worker->in_flight().load(), 0u) << "released also when refused";

  // A digest for block 1 while block 0 is unverified: "invalid".
  r.send(cmd::Start{kKey, "x.bin", data.size(), 0, 3});
  (void)r.expect<ev::Want>();
  r.feed(3, data, 0, MiB, false);
  r.send(cmd::BlockDigest{base::sha256(std::span(data).subspan(0, MiB)), 3, 1});
  EXPECT_EQ(r.expect<ev::Failed>().code, FailCode::Invalid);

  // A block digest that does not match: "integrity", nothing kept.
  r.send(cmd::Start{kKey, "x.bin", data.size(), 0, 5});
  (void)r.expect<ev::Want>();
  r.feed(5, data, 0, MiB, false);
  r.send(cmd::BlockDigest{base::Sha256Digest{}, 5, 0});
  EXPECT_EQ(r.expect<ev::Failed>().code, FailCode::Integrity);
  EXPECT_FALSE(fs::exists(r.slot_folder(kKey)));

  // Pausing with nothing verified removes the slot and answers at 0.
  r.send(cmd::Start{kKey, "x.bin", data.size(), 0, 7});
  (void)r.expect<ev::Want>();
  r.feed(7, data, 0, 1000);
  r.send(cmd::Pause{7, true});
  EXPECT_EQ(r.expect<ev::Paused>().at, 0u);
  EXPECT_FALSE(fs::exists(r.slot_folder(kKey)));

  // The write permission lapses between the last chunk and the digest: not
  // placed, "denied".
  r.send(cmd::Start{kKey2, "y.bin", 2 * MiB, 0, 9});
  (void)r.expect<ev::Want>();
  r.feed(9, data, 0, 2 * MiB);
  r.permission->set(PermissionDirection::Write, false);
  r.send(cmd::FileDigest{base::sha256(std::span(data).subspan(0, 2 * MiB)), 2 * MiB, 9});
  (void)r.expect<ev::Verifying>();
  EXPECT_EQ(r.expect<ev::Failed>().code, FailCode::Denied);
  EXPECT_FALSE(fs::exists(r.share / "y.bin"));
  auto kept = r.state_of(kKey2);
  ASSERT_TRUE(kept) << "what was verified stays for a later resume";
  EXPECT_EQ(kept->verified, 2 * MiB);
  EXPECT_EQ(kept->status, State::Status::Paused);
  // ...and a Start while writing is refused is "denied" too.
  r.send(cmd::Start{kKey2, "y.bin", 2 * MiB, 0, 11});
  EXPECT_EQ(r.expect<ev::Failed>().code, FailCode::Denied);
  r.permission->set(PermissionDirection::Write, true);

  // A second Start for an active key is "busy" and leaves it alone.
  r.send(cmd::Start{kKey2, "y.bin", 2 * MiB, 0, 13});
  EXPECT_EQ(r.expect<ev::Want>().from, 2 * MiB);
  r.send(cmd::Start{kKey2, "y.bin", 2 * MiB, 0, 15});
  EXPECT_EQ(r.expect<ev::Failed>().code, FailCode::Busy);
  r.send(cmd::FileDigest{base::sha256(std::span(data).subspan(0, 2 * MiB)), 2 * MiB, 13});
  (void)r.expect<ev::Verifying>();
  EXPECT_EQ(r.expect<ev::Done>().saved_as, "y.bin");
}

// The whole-file check at the end: a file received from its first byte is
// checked against the digest of what was written, through the "data.part"
// that is still open; a resumed one is read back, so the check also covers
// the bytes kept from the earlier session.
TEST(Receiver, WholeFileCheck) {
  enum class Meddle { None, WrongDigest, Replaced, Grown, KeptBlockChanged };
  const struct Case {
    const char* name;
    Meddle meddle;
    bool resumed;
    bool done;
  } cases[] = {
      {"fresh", Meddle::None, false, true},
      {"fresh, wrong digest", Meddle::WrongDigest, false, false},
      {"fresh, data.part replaced by a copy", Meddle::Replaced, false, false},
      {"fresh, data.part one byte longer", Meddle::Grown, false, false},
      {"resumed", Meddle::None, true, true},
      {"resumed, wrong digest", Meddle::WrongDigest, true, false},
      {"resumed, a kept block changed on the disk", Meddle::KeptBlockChanged, true, false},
  };
  const auto data = pattern(5 * MiB + 123, 11);
  std::uint32_t tid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiving r;
    r.tuning.checkpoint_bytes = MiB;
    r.spawn();
    r.send(cmd::Start{kKey, "w.bin", data.size(), 3, tid});
    (void)r.expect<ev::Want>();
    std::uint64_t from = 0;
    if (c.resumed) {
      r.feed(tid, data, 0, 3 * MiB);
      r.close();
      if (c.meddle == Meddle::KeptBlockChanged) {
        // Block 1 is not among the checks of the resume (blocks 2 and 0).
        std::fstream part(r.slot_folder(kKey) / "data.part",
                          std::ios::binary | std::ios::in | std::ios::out);
        part.seekp(static_cast<std::streamoff>(MiB + 7));
        part.put(static_cast<char>(data[MiB + 7] ^ 0xff));
      }
      r.spawn();
      tid += 2;
      r.send(cmd::Start{kKey, "w.bin", data.size(), 3, tid});
      from = r.expect<ev::Want>().from;
      ASSERT_EQ(from, 3 * MiB);
    }
    r.feed(tid, data, from, data.size());
    const fs::path part = r.slot_folder(kKey) / "data.part";
    if (c.meddle == Meddle::Replaced) {
      const fs::path copy = r.slot_folder(kKey) / "copy";
      fs::copy_file(part, copy);
      fs::rename(copy, part);
    } else if (c.meddle == Meddle::Grown) {
      std::ofstream(part, std::ios::binary | std::ios::app).put('x');
    }
    base::Sha256Digest digest = base::sha256(data);
    if (c.meddle == Meddle::WrongDigest) {
      digest[0] ^= 1;
    }
    r.send(cmd::FileDigest{digest, data.size(), tid});
    (void)r.expect<ev::Verifying>();
    if (c.done) {
      const auto done = r.expect<ev::Done>();
      EXPECT_EQ(done.resumed, c.resumed);
      EXPECT_EQ(test::file_sha256(r.share / done.saved_as), hex_of(data));
    } else {
      EXPECT_EQ(r.expect<ev::Failed>().code, FailCode::Integrity);
      EXPECT_FALSE(fs::exists(r.slot_folder(kKey))) << "nothing kept";
      EXPECT_FALSE(fs::exists(r.share / "w.bin"));
    }
    tid += 2;
  }
}

// Checkpoints run beside the worker: whatever follows one at once (a pause,
// the end of the session, the whole-file check) waits for it, and a saved
// state never claims more than "data.part" holds.
TEST(Receiver, WhatFollowsACheckpointWaitsForIt) {
  enum class Then { Pause, Close, Finish };
  const struct Case {
    const char* name;
    Then then;
    std::uint64_t blocks;
  } cases[] = {
      {"pause after 1 block", Then::Pause, 1},
      {"pause after 4 blocks", Then::Pause, 4},
      {"the session ends after 3 blocks", Then::Close, 3},
      {"the whole file after 5 blocks", Then::Finish, 5},
  };
  const auto data = pattern(5 * MiB, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiving r;
    r.tuning.checkpoint_bytes = MiB;  // every block asks for a checkpoint
    r.spawn();
    r.send(cmd::Start{kKey, "f.bin", data.size(), 2, 1});
    (void)r.expect<ev::Want>();
    r.feed(1, data, 0, c.blocks * MiB);
    if (c.then == Then::Pause) {
      r.send(cmd::Pause{1, true});
      EXPECT_EQ(r.expect<ev::Paused>().at, c.blocks * MiB);
    } else if (c.then == Then::Close) {
      r.close();
    } else {
      r.send(cmd::FileDigest{base::sha256(data), data.size(), 1});
      (void)r.expect<ev::Verifying>();
      EXPECT_EQ(test::file_sha256(r.share / r.expect<ev::Done>().saved_as), hex_of(data));
      continue;
    }
    auto st = r.state_of(kKey);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->verified, c.blocks * MiB);
    EXPECT_EQ(st->blocks.size(), c.blocks);
    EXPECT_GE(fs::file_size(r.slot_folder(kKey) / "data.part"), st->verified);
  }
}

// The scheduling policy of each thread of this process with one of `names`.
std::map<std::string, int> policies_of(const std::set<std::string>& names) {
  std::map<std::string, int> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (names.count(name) != 0) {
      out[name] = ::sched_getscheduler(static_cast<pid_t>(std::stol(task.path().filename())));
    }
  }
  return out;
}

TEST(Workers, TheReceivingReadingAndFlushingWorkersAreBatchThreads) {
  Receiving r;
  r.spawn();  // "xfer-receive" and its "xfer-flush"
  Reader reader;
  const auto data = pattern(4 * MiB, 14);
  write_bytes(reader.dir / "a.bin", data);
  // A resumed send: the reading worker and its whole-file hasher. Nothing is
  // taken, so the reader waits with its channel full.
  auto worker = start_reading_worker(reader.open(reader.dir / "a.bin"), {}, MiB, reader.permission,
                                     reader.clock);
  ASSERT_TRUE(worker);
  const std::set<std::string> names{"xfer-receive", "xfer-flush", "xfer-read"};
  std::map<std::string, int> seen;
  for (int i = 0; i < 500 && seen.size() < names.size(); ++i) {
    seen = policies_of(names);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(seen.size(), names.size());
  for (const auto& [name, policy] : seen) {
    EXPECT_EQ(policy, SCHED_BATCH) << name;
  }
  EXPECT_NE(::sched_getscheduler(0), SCHED_BATCH) << "the session's own thread is left as it was";
}

TEST(Receiver, NoSpaceKeepsWhatIsVerified) {
  Receiving r;
  r.tuning.checkpoint_bytes = MiB;
  r.tuning.space_check_bytes = MiB;  // ask after every MiB written
  std::atomic<std::uint64_t> free_bytes{1ull << 40};
  auto probes = test::roomy_probes();
  probes.free_bytes = [&](const fs::path&) {
    return std::optional<std::uint64_t>(free_bytes.load());
  };
  auto w = spawn_transfer_receiver(
      ReceiverOptions{r.share, "peer-1", r.permission, r.index, r.clock, probes, r.tuning});
  ASSERT_TRUE(w);
  r.worker.emplace(std::move(*w));
  const auto data = pattern(8 * MiB, 8);
  r.send(cmd::Start{kKey, "big.bin", data.size(), 0, 1});
  (void)r.expect<ev::Want>();
  r.feed(1, data, 0, 5 * MiB);
  free_bytes = 1000;
  // The next MiB written brings the next space check.
  for (std::uint64_t at = 5 * MiB; at < 6 * MiB; at += 32768) {
    auto frame =
        file_protocol::v2::encode_xfer_chunk_frame(1, at, std::span(data).subspan(at, 32768));
    r.worker->in_flight().fetch_add(32768);
    r.send(cmd::Chunk{std::move(*frame), 1});
  }
  ReceiverEvent e = r.next();
  while (std::holds_alternative<ev::Progress>(e)) {
    e = r.next();
  }
  ASSERT_TRUE(std::holds_alternative<ev::Failed>(e));
  EXPECT_EQ(std::get<ev::Failed>(e).code, FailCode::NoSpace);
  EXPECT_EQ(r.expect<ev::Paused>().at, 5 * MiB) << "the failure is followed by a pause";
  free_bytes = 1ull << 40;
  r.send(cmd::Start{kKey, "big.bin", data.size(), 0, 3});
  EXPECT_EQ(r.expect<ev::Want>().from, 5 * MiB);
}

TEST(Receiver, ZeroLengthProbeDiscardAndShutdown) {
  Receiving r;
  r.tuning.checkpoint_bytes = MiB;
  r.spawn();
  // A zero-length file: Want from 0, then the digest of nothing finishes it.
  r.send(cmd::Start{kKey, "empty.txt", 0, 0, 1});
  EXPECT_EQ(r.expect<ev::Want>().from, 0u);
  r.send(cmd::FileDigest{base::sha256(std::string_view()), 0, 1});
  (void)r.expect<ev::Verifying>();
  EXPECT_EQ(r.expect<ev::Done>().saved_as, "empty.txt");
  EXPECT_EQ(fs::file_size(r.share / "empty.txt"), 0u);

  // Two files in progress when the session ends: the one with verified data
  // is kept (status active), the other's slot goes.
  const auto data = pattern(3 * MiB, 9);
  r.send(cmd::Start{kKey2, "b.bin", data.size(), 0, 3});
  (void)r.expect<ev::Want>();
  r.feed(3, data, 0, MiB);
  const std::string key3(32, 'c');
  r.send(cmd::Start{key3, "c.bin", data.size(), 0, 5});
  (void)r.expect<ev::Want>();
  r.feed(5, data, 0, 1000);
  r.close();
  ASSERT_TRUE(r.state_of(kKey2));
  EXPECT_EQ(r.state_of(kKey2)->status, State::Status::Active);
  EXPECT_FALSE(fs::exists(r.slot_folder(key3)));

  // A held offer is probed: what is here, nothing changed.
  r.spawn();
  r.send(cmd::Probe{kKey2, data.size(), 0});
  const auto probed = r.expect<ev::Probed>();
  EXPECT_EQ(probed.from, MiB);
  EXPECT_FALSE(probed.no_space);
  r.send(cmd::Probe{kKey2, data.size(), 1});
  EXPECT_EQ(r.expect<ev::Probed>().from, 0u) << "another time: nothing usable";

  // Discard deletes the part file and its state.
  r.send(cmd::Discard{kKey2, true});
  EXPECT_EQ(r.expect<ev::Discarded>().key, kKey2);
  EXPECT_FALSE(fs::exists(r.slot_folder(kKey2)));
}

TEST(Receiver, ResumesAVerifiedFileAtStartUp) {
  Receiving r;
  const auto data = pattern(MiB + 10, 10);
  // What an earlier run left: all bytes verified, not yet placed.
  {
    auto root = open_receive_root(r.share);
    auto slot = open_slot_folder(*root, slot_name("peer-1", kKey), true);
    write_bytes(r.slot_folder(kKey) / "data.part", data);
    State st = State::create(kKey, "peer-1", "left.bin", data.size(), 4, *r.clock);
    st.verified = data.size();
    st.blocks = {hex_of(std::span(data).subspan(0, MiB)), hex_of(std::span(data).subspan(MiB))};
    st.sha256 = hex_of(data);
    st.status = State::Status::Verified;
    ASSERT_TRUE(save_state(st, *slot, true, *r.clock));
  }
  r.spawn();
  const auto recovered = r.expect<ev::Recovered>();
  EXPECT_EQ(recovered.name, "left.bin");
  EXPECT_EQ(recovered.saved_as, "left.bin");
  EXPECT_EQ(test::file_sha256(r.share / "left.bin"), hex_of(data));
}

}  // namespace
}  // namespace ostrel::file_transfer
