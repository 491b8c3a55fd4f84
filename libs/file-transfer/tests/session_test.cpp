// One transfer session against a scripted peer: the test writes the peer's
// control messages and data frames and reads what the session sends.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "ostrel/base/crypto.hpp"
#include "ostrel/file-protocol/v2/control.hpp"
#include "ostrel/file-protocol/v2/data_frames.hpp"
#include "ostrel/file-transfer/send_queue.hpp"
#include "ostrel/file-transfer/state.hpp"
#include "ostrel/testing/allocation_count.hpp"
#include "session_harness.hpp"
#include "test_files.hpp"

namespace ostrel::file_transfer::test {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::bytes_allocated_by;
namespace fs = std::filesystem;
namespace v2 = file_protocol::v2;
using file_protocol::Bytes;
using P = TransferPhase;

constexpr std::uint64_t MiB = 1048576;

template <class M>
std::vector<M> only(const std::vector<v2::Control>& all) {
  std::vector<M> out;
  for (const v2::Control& c : all) {
    if (const auto* m = std::get_if<M>(&c)) {
      out.push_back(*m);
    }
  }
  return out;
}

struct Solo {
  testing::TempDir dir{"ostrel-xfer-solo"};
  fs::path share = dir / "share";
  fs::path transfers = dir / "transfers";
  fs::path source = dir / "source";
  std::shared_ptr<base::ManualClock> clock =
      std::make_shared<base::ManualClock>(base::WallTime(std::chrono::seconds(kNow)));
  base::SeededRandom random{7};
  std::shared_ptr<SwitchPermission> permission = std::make_shared<SwitchPermission>(clock);
  std::shared_ptr<TransferTable> table = std::make_shared<TransferTable>();
  std::unique_ptr<TransferSession> session;
  std::vector<std::pair<std::string, std::string>> usage;
  std::vector<TransferEvent> outcomes;
  SessionRole role;
  TransferSessionOptions options;

  explicit Solo(SessionRole r = SessionRole::Host) : role(r) {
    fs::create_directories(share);
    fs::create_directories(transfers);
    fs::create_directories(source);
    options.folder = share;
    options.peer = "peer-1";
    options.session = "s1";
    options.queue_file = transfers / "outgoing.json";
    options.permission = permission;
    options.role = role;
    options.usage = [this](std::string_view e, std::string_view o) { usage.emplace_back(e, o); };
    options.outcome_sink = [this](const TransferEvent& e) { outcomes.push_back(e); };
    options.clock = clock;
    options.random = &random;
    options.probes = roomy_probes();
  }
  ~Solo() { session.reset(); }

  void start() {
    auto s = begin_transfer_session(options, table);
    ASSERT_TRUE(s);
    session = std::move(*s);
  }
  // The peer's first tid and the next ones: odd for a viewer peer.
  std::uint32_t peer_tid(std::uint32_t n) const {
    return role == SessionRole::Host ? 2 * n + 1 : 2 * n + 2;
  }
  std::uint32_t own_tid(std::uint32_t n) const {
    return role == SessionRole::Host ? 2 * n + 2 : 2 * n + 1;
  }

  bool feed(const v2::Control& m) {
    auto frame = v2::encode_xfer_control_frame(m);
    EXPECT_TRUE(frame);
    return session->handle_control_message(*frame);
  }
  bool feed_data(Bytes frame) { return session->handle_data_frame(std::move(frame)); }
  std::vector<v2::Control> sent() {
    std::vector<v2::Control> out;
    while (auto f = session->take_control_frame()) {
      auto m = v2::parse_xfer_control_frame(*f);
      EXPECT_TRUE(m);
      out.push_back(*m);
    }
    return out;
  }
  // Polls, moving the clock 1 ms at a time, until `done` holds (5 s real).
  std::vector<v2::Control> poll_until(
      const std::function<bool(const std::vector<v2::Control>&)>& done) {
    std::vector<v2::Control> all;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      session->poll();
      for (auto& m : sent()) {
        all.push_back(std::move(m));
      }
      if (done(all)) {
        return all;
      }
      clock->advance(1ms);
      std::this_thread::sleep_for(100us);
    }
    ADD_FAILURE() << "timed out";
    return all;
  }
  template <class M>
  M poll_for() {
    auto all = poll_until([](const auto& a) { return !only<M>(a).empty(); });
    auto found = only<M>(all);
    return found.empty() ? M{} : found.front();
  }
  // The data frames the credit allows now (waiting a little for the reader).
  std::vector<Bytes> take_data(std::chrono::milliseconds wait = 300ms) {
    std::vector<Bytes> out;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      const Bytes* f = session->peek_data_frame();
      if (f == nullptr) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      out.push_back(*f);
      session->data_frame_sent();
    }
    return out;
  }
  bool has_usage(std::string_view e, std::string_view o = {}) const {
    for (const auto& [ue, uo] : usage) {
      if (ue == e && (o.empty() || uo == o)) {
        return true;
      }
    }
    return false;
  }
  std::size_t usage_count(std::string_view e) const {
    std::size_t n = 0;
    for (const auto& [ue, uo] : usage) {
      n += ue == e ? 1 : 0;
    }
    return n;
  }
  std::optional<TransferRow> row(std::string_view key) { return transfer_table_row(*table, key); }
  std::vector<TransferRow> rows() { return snapshot_transfer_state(*table).rows; }
  fs::path write_source(const std::string& name, std::uint64_t size, std::uint64_t seed = 1) {
    write_pattern_file(source / name, size, seed);
    return source / name;
  }
  void send_paths(std::vector<fs::path> paths) {
    transfer_table_push_command(*table, command::SendPaths{std::move(paths)});
  }
  // The peer's Hello and the session's answer to it (its first offers).
  std::vector<v2::Control> hello(bool send = true, bool receive = true) {
    EXPECT_TRUE(feed(v2::Hello{2, send, receive}));
    session->poll();
    return sent();
  }
};

// ---------------------------------------------------------------------------
// Negotiation

TEST(Session, NegotiationChecksAndHello) {
  {
    Solo s;
    s.options.folder = "relative/share";
    EXPECT_EQ(begin_transfer_session(s.options, s.table).error().kind,
              platform::IoKind::InvalidInput);
    s.options.folder = s.share;
    s.options.window = MiB - 1;
    EXPECT_EQ(begin_transfer_session(s.options, s.table).error().kind,
              platform::IoKind::InvalidInput);
  }
  Solo s;
  s.permission->set(PermissionDirection::Write, false);
  s.start();
  auto first = s.sent();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(std::get<v2::Hello>(first[0]), (v2::Hello{2, true, false}));
  EXPECT_TRUE(snapshot_transfer_state(*s.table).connected);
  s.session->poll();
  EXPECT_TRUE(s.has_usage("xfer_negotiated", "v2"));
  // No change: no second Hello, however often it is polled.
  s.clock->advance(3s);
  s.session->poll();
  EXPECT_TRUE(s.sent().empty());
  // A change is seen at the next check, at most once a second.
  s.permission->set(PermissionDirection::Write, true);
  s.session->poll();
  EXPECT_TRUE(s.sent().empty()) << "checked less than a second ago";
  s.clock->advance(1s);
  s.session->poll();
  auto again = s.sent();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(std::get<v2::Hello>(again[0]), (v2::Hello{2, true, true}));
  s.session.reset();
  EXPECT_FALSE(snapshot_transfer_state(*s.table).connected);
}

TEST(Session, QueuedFilesOfEarlierSessions) {
  for (SessionRole role : {SessionRole::Host, SessionRole::Viewer}) {
    Solo s(role);
    const fs::path a = s.write_source("a.txt", 10);
    send_queue::Entry e;
    e.key = std::string(32, '1');
    e.peer = "peer-1";
    e.session = "earlier";
    e.source = send_queue::Local{a};
    e.name = "a.txt";
    e.size = 10;
    e.created_at = kNow;
    send_queue::Entry other = e;
    other.key = std::string(32, '2');
    other.peer = "someone-else";
    ASSERT_TRUE(send_queue::update_send_queue(s.options.queue_file, {}, {e, other}, *s.clock));
    s.start();
    const auto rows = s.rows();
    ASSERT_EQ(rows.size(), 1u) << "only this peer's";
    EXPECT_EQ(rows[0].phase, role == SessionRole::Host ? P::Paused : P::Waiting);
  }
}

TEST(Session, WithoutAQueueFileNothingIsWritten) {
  Solo s;
  s.options.queue_file.reset();
  s.start();
  s.send_paths({s.write_source("a.txt", 10)});
  s.session->poll();
  s.clock->advance(2s);
  s.session->poll();
  EXPECT_EQ(s.rows().size(), 1u);
  EXPECT_TRUE(fs::is_empty(s.transfers));
}

// ---------------------------------------------------------------------------
// Sending side

TEST(Session, OffersAndSendsBlocksUnderCredit) {
  Solo s;
  s.start();
  (void)s.sent();
  s.send_paths({s.write_source("one.bin", MiB, 3), s.write_source("empty.txt", 0)});
  s.session->poll();
  EXPECT_TRUE(s.sent().empty()) << "nothing is offered before the peer's Hello";
  auto offers = only<v2::Offer>(s.hello());
  ASSERT_EQ(offers.size(), 1u) << "a file of 1 MiB goes out alone";
  EXPECT_EQ(offers[0].tid, 2u) << "the host's first tid";
  EXPECT_EQ(offers[0].size, MiB);
  EXPECT_FALSE(offers[0].hold);

  // A Want for the peer's parity is refused; one off a block boundary too.
  EXPECT_FALSE(s.feed(v2::Want{3, 0, {}, MiB}));
  EXPECT_FALSE(s.feed(v2::Want{2, 100, {}, MiB}));
  EXPECT_TRUE(s.feed(v2::Want{2, 0, {}, MiB / 2}));
  EXPECT_FALSE(s.feed(v2::Want{2, 0, {}, MiB})) << "a second Want";
  auto frames = s.take_data();
  // Credit for half the block: the chunks up to it.
  std::uint64_t covered = 0;
  for (const Bytes& f : frames) {
    auto d = v2::parse_xfer_data_frame(f);
    ASSERT_TRUE(d);
    const auto& c = std::get<v2::Chunk>(*d);
    EXPECT_EQ(c.offset, covered);
    covered += c.payload.size();
  }
  EXPECT_LE(covered, MiB / 2);
  EXPECT_TRUE(s.feed(v2::Credit{2, MiB}));
  auto rest = s.take_data();
  frames.insert(frames.end(), rest.begin(), rest.end());
  // 17 chunks (16 of 61,681 bytes, one of 61,680), the block digest, the file digest.
  ASSERT_EQ(frames.size(), 19u);
  for (std::size_t i = 0; i < 17; ++i) {
    const auto c = std::get<v2::Chunk>(*v2::parse_xfer_data_frame(frames[i]));
    EXPECT_EQ(c.payload.size(), i < 16 ? 61681u : 61680u);
  }
  const auto block = std::get<v2::BlockDigest>(*v2::parse_xfer_data_frame(frames[17]));
  const auto whole = std::get<v2::PrefixDigest>(*v2::parse_xfer_data_frame(frames[18]));
  EXPECT_EQ(block.index, 0u);
  EXPECT_EQ(whole.offset, MiB);
  EXPECT_EQ(hex_lower(whole.sha256), file_sha256(s.source / "one.bin"));
  EXPECT_EQ(s.row(offers[0].key)->phase, P::Verifying);
  s.session->poll();
  EXPECT_TRUE(s.has_usage("xfer_start", "size_lt100m"));

  // Done: the entry leaves the queue; then the empty file is offered.
  EXPECT_FALSE(s.feed(v2::Done{3, "one.bin"}));
  EXPECT_TRUE(s.feed(v2::Done{2, "one (2).bin"}));
  EXPECT_EQ(s.row(offers[0].key)->phase, P::Completed);
  EXPECT_EQ(s.row(offers[0].key)->saved_as, "one (2).bin");
  s.session->poll();
  offers = only<v2::Offer>(s.sent());
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].tid, 4u);
  EXPECT_EQ(offers[0].size, 0u);
  EXPECT_TRUE(s.feed(v2::Want{4, 0, {}, 0}));
  frames = s.take_data();
  ASSERT_EQ(frames.size(), 1u) << "an empty file: only the whole-file digest";
  EXPECT_EQ(frames[0].size(), v2::kPrefixDigestFrame);
  EXPECT_EQ(std::get<v2::PrefixDigest>(*v2::parse_xfer_data_frame(frames[0])).sha256,
            base::sha256(std::string_view()));
  EXPECT_TRUE(s.feed(v2::Done{4, "empty.txt"}));
  s.session->poll();
  EXPECT_EQ(s.usage_count("xfer_done"), 2u);
  EXPECT_TRUE(s.outcomes.size() == 2 && std::holds_alternative<event::Done>(s.outcomes[0]));
}

// The chunk frames are the reader's, sent as they are, and their memory
// goes back to the readers once sent: the connection's thread allocates
// nearly nothing while a file of 16 blocks moves (no frame, no copy), the
// file moves in far fewer frame buffers than frames, and every byte is
// where it belongs.
TEST(Session, ChunkFramesAreReusedOnceSent) {
  Solo s;
  s.start();
  (void)s.sent();
  const std::uint64_t size = 16 * MiB + 5;
  s.send_paths({s.write_source("big.bin", size, 11)});
  auto offers = only<v2::Offer>(s.hello());
  ASSERT_EQ(offers.size(), 1u);
  ASSERT_TRUE(s.feed(v2::Want{offers[0].tid, 0, {}, size}));
  std::set<const std::uint8_t*> buffers;
  std::size_t chunks = 0;
  std::uint64_t covered = 0;
  base::Sha256 whole;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::optional<v2::PrefixDigest> end;
  std::size_t allocated = 0;
  while (!end && std::chrono::steady_clock::now() < deadline) {
    const Bytes* f = nullptr;
    allocated += bytes_allocated_by([&] { f = s.session->peek_data_frame(); });
    if (f == nullptr) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    auto d = v2::parse_xfer_data_frame(*f);
    ASSERT_TRUE(d);
    if (const auto* c = std::get_if<v2::Chunk>(&*d)) {
      EXPECT_EQ(c->tid, offers[0].tid);
      EXPECT_EQ(c->offset, covered);
      covered += c->payload.size();
      whole.update(c->payload);
      buffers.insert(f->data());
      ++chunks;
    } else if (const auto* p = std::get_if<v2::PrefixDigest>(&*d)) {
      end = *p;
    }
    allocated += bytes_allocated_by([&] { s.session->data_frame_sent(); });
  }
  ASSERT_TRUE(end);
  EXPECT_EQ(covered, size);
  EXPECT_EQ(end->offset, size);
  EXPECT_EQ(hex_lower(whole.finish()), file_sha256(s.source / "big.bin"));
  EXPECT_EQ(hex_lower(end->sha256), file_sha256(s.source / "big.bin"));
  EXPECT_EQ(chunks, 16u * 17u + 1u);
  // At most the three blocks queued, the one read and the one being sent,
  // and a block's worth more; and two blocks made afresh where the reader
  // was off a processor while the connection sent more than the pool keeps
  // (freed frames take new addresses under the address sanitizer). Without
  // the pool each chunk would have a buffer of its own.
  EXPECT_LE(buffers.size(), 8u * 17u);
  EXPECT_LT(allocated, v2::kMaxDataFrame) << "bytes allocated by the sending thread";
}

TEST(Session, AWantFromTheSizeSendsOnlyTheDigest) {
  Solo s;
  s.start();
  s.send_paths({s.write_source("a.bin", 3 * MiB / 2, 4)});
  s.session->poll();
  auto offer = only<v2::Offer>(s.hello()).at(0);
  // A check of a block at or after `from` is refused.
  EXPECT_FALSE(s.feed(v2::Want{offer.tid, MiB, {{1, std::string(64, 'a')}}, 3 * MiB / 2}));
  EXPECT_TRUE(s.feed(v2::Want{offer.tid, 3 * MiB / 2, {}, 3 * MiB / 2}));
  auto frames = s.take_data();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(hex_lower(std::get<v2::PrefixDigest>(*v2::parse_xfer_data_frame(frames[0])).sha256),
            file_sha256(s.source / "a.bin"));
}

TEST(Session, SmallFilesGoTogetherLargeOnesAlone) {
  Solo s;
  s.start();
  std::vector<fs::path> paths{s.write_source("big.bin", 5 * MiB), s.write_source("small.txt", 100)};
  s.send_paths(paths);
  s.session->poll();
  auto offers = only<v2::Offer>(s.hello());
  ASSERT_EQ(offers.size(), 1u) << "the 100-byte file waits for the 5 MiB one";
  s.session.reset();

  Solo t;
  t.start();
  std::vector<fs::path> many;
  for (int i = 0; i < 33; ++i) {
    many.push_back(t.write_source("f" + std::to_string(i), 10 + i));
  }
  many.push_back(t.write_source("large.bin", 2 * MiB));
  t.send_paths(many);
  t.session->poll();
  offers = only<v2::Offer>(t.hello());
  ASSERT_EQ(offers.size(), 32u) << "at most 32 out at a time";
  // The last small one follows when one of them is done; the large one only
  // when all are.
  ASSERT_TRUE(t.feed(v2::Failed{offers[0].tid, v2::FailureCode::Io}));
  t.session->poll();
  auto next = only<v2::Offer>(t.sent());
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].name, "f32");
}

// Small files out at once: each reader is served as it has a block, the
// frames of one file leave in order and whole (its chunks, its block digest,
// its file digest), and no file's frames come between another's chunks and
// their digest.
TEST(Session, SmallFilesAreServedInTurnEachInOrder) {
  Solo s;
  s.start();
  (void)s.sent();
  const std::vector<std::uint64_t> sizes = {100, 70000, 0, 65522, 3};
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    paths.push_back(s.write_source("f" + std::to_string(i), sizes[i], i + 1));
  }
  s.send_paths(paths);
  s.session->poll();
  const auto offers = only<v2::Offer>(s.hello());
  ASSERT_EQ(offers.size(), sizes.size());
  // Wanted out of order: the last ones first.
  for (auto it = offers.rbegin(); it != offers.rend(); ++it) {
    ASSERT_TRUE(s.feed(v2::Want{it->tid, 0, {}, it->size}));
  }
  std::map<std::uint32_t, std::uint64_t> next_offset;
  std::map<std::uint32_t, int> stage;       // 0 chunks, 1 block digest seen, 2 done
  std::optional<std::uint32_t> open_block;  // a tid whose chunks await their digest
  for (const Bytes& f : s.take_data(1s)) {
    auto d = v2::parse_xfer_data_frame(f);
    ASSERT_TRUE(d);
    const std::uint32_t tid = std::visit([](const auto& x) { return x.tid; }, *d);
    ASSERT_NE(stage[tid], 2) << "a frame after the file's digest";
    if (const auto* c = std::get_if<v2::Chunk>(&*d)) {
      ASSERT_TRUE(!open_block || *open_block == tid) << "chunks of two files interleaved";
      EXPECT_EQ(c->offset, next_offset[tid]);
      next_offset[tid] += c->payload.size();
      open_block = tid;
    } else if (std::holds_alternative<v2::BlockDigest>(*d)) {
      EXPECT_EQ(open_block, tid);
      open_block.reset();
      stage[tid] = 1;
    } else {
      EXPECT_FALSE(open_block) << "a file digest inside a block";
      stage[tid] = 2;
    }
  }
  for (std::size_t i = 0; i < offers.size(); ++i) {
    EXPECT_EQ(stage[offers[i].tid], 2) << offers[i].name << " incomplete";
    EXPECT_EQ(next_offset[offers[i].tid], sizes[i]) << offers[i].name;
  }
}

TEST(Session, APeerThatDoesNotReceive) {
  Solo s;
  s.start();
  s.send_paths({s.write_source("a.txt", 10)});
  s.session->poll();
  EXPECT_TRUE(only<v2::Offer>(s.hello(true, false)).empty());
  const auto rows = s.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].note, TransferNote::DirectionRefused);
}

TEST(Session, ServesListingsAndFetches) {
  Solo s;
  fs::create_directories(s.share / "docs");
  write_file(s.share / "docs" / "b.txt", "bbb");
  write_file(s.share / "a.txt", "a");
  fs::create_symlink(s.share / "a.txt", s.share / "link.txt");
  s.start();
  (void)s.hello();
  ASSERT_TRUE(s.feed(v2::List{7, "", ""}));
  auto listed = only<v2::Listed>(s.sent()).at(0);
  EXPECT_EQ(listed.rid, 7u);
  ASSERT_EQ(listed.entries.size(), 2u) << "the link is not listed";
  EXPECT_EQ(listed.entries[0], (file_protocol::Entry{"a.txt", false, 1}));
  EXPECT_EQ(listed.entries[1], (file_protocol::Entry{"docs", true, 0}));
  ASSERT_TRUE(s.feed(v2::List{8, "missing", ""}));
  EXPECT_EQ(only<v2::Refused>(s.sent()).at(0).code, v2::FailureCode::NotFound);
  // A folder or a link cannot be fetched; a path with ".." never parses.
  ASSERT_TRUE(s.feed(v2::Get{9, "docs"}));
  EXPECT_EQ(only<v2::Refused>(s.sent()).at(0).code, v2::FailureCode::Denied);
  ASSERT_TRUE(s.feed(v2::Get{10, "link.txt"}));
  EXPECT_EQ(only<v2::Refused>(s.sent()).at(0).code, v2::FailureCode::Denied);
  const std::string dotdot = R"({"op":"get","rid":11,"path":"../etc/passwd"})";
  Bytes frame{'X', 0};
  frame.insert(frame.end(), dotdot.begin(), dotdot.end());
  EXPECT_FALSE(s.session->handle_control_message(frame));
  // A file is queued as a share entry and offered.
  ASSERT_TRUE(s.feed(v2::Get{12, "docs/b.txt"}));
  s.session->poll();
  auto offers = only<v2::Offer>(s.sent());
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].name, "b.txt");
  EXPECT_EQ(offers[0].size, 3u);
  // Without reading permission: refused.
  s.permission->set(PermissionDirection::Read, false);
  ASSERT_TRUE(s.feed(v2::List{13, "", ""}));
  EXPECT_EQ(only<v2::Refused>(s.sent()).at(0).code, v2::FailureCode::Denied);
}

TEST(Session, OneStallPerCreditRunOut) {
  Solo s;
  s.start();
  s.send_paths({s.write_source("a.bin", 4 * MiB)});
  s.session->poll();
  auto offer = only<v2::Offer>(s.hello()).at(0);
  ASSERT_TRUE(s.feed(v2::Want{offer.tid, 0, {}, MiB}));
  (void)s.take_data();
  s.clock->advance(9s);
  s.session->poll();
  EXPECT_EQ(s.usage_count("xfer_stall"), 0u);
  s.clock->advance(1s);
  s.session->poll();
  s.clock->advance(30s);
  s.session->poll();
  EXPECT_EQ(s.usage_count("xfer_stall"), 1u);
  ASSERT_TRUE(s.feed(v2::Credit{offer.tid, 2 * MiB}));
  (void)s.take_data();
  s.clock->advance(10s);
  s.session->poll();
  EXPECT_EQ(s.usage_count("xfer_stall"), 2u) << "a second run-out counts again";
}

// An outgoing row's progress is the receiver's: each Credit is what it wrote
// plus its window (the Want's upto less its from), whatever the transport
// took; the last one (the size) still leaves the window unconfirmed.
TEST(Session, AnOutgoingRowShowsWhatTheReceiverConfirmed) {
  Solo s;
  s.start();
  s.send_paths({s.write_source("a.bin", 24 * MiB)});
  s.session->poll();
  auto offer = only<v2::Offer>(s.hello()).at(0);
  ASSERT_TRUE(s.feed(v2::Want{offer.tid, 0, {}, 8 * MiB}));
  ASSERT_FALSE(s.take_data().empty());
  EXPECT_EQ(s.row(offer.key)->done, 0u) << "8 MiB taken, nothing confirmed";
  const std::pair<std::uint64_t, std::uint64_t> steps[] = {
      {10 * MiB, 2 * MiB}, {9 * MiB, 2 * MiB}, {20 * MiB, 12 * MiB}, {24 * MiB, 16 * MiB}};
  for (const auto& [upto, done] : steps) {
    ASSERT_TRUE(s.feed(v2::Credit{offer.tid, upto}));
    (void)s.take_data();
    EXPECT_EQ(s.row(offer.key)->done, done) << "credit " << upto;
  }
}

TEST(Session, AReceiverWithoutSpaceAfterBytesShowsPaused) {
  Solo s;
  s.start();
  s.send_paths({s.write_source("a.bin", 3 * MiB)});
  s.session->poll();
  auto offer = only<v2::Offer>(s.hello()).at(0);
  ASSERT_TRUE(s.feed(v2::Want{offer.tid, 0, {}, 3 * MiB}));
  ASSERT_FALSE(s.take_data().empty());
  // Every byte went out (the row waits for the receiver's end); it shows
  // only what the receiver confirmed written.
  ASSERT_EQ(s.row(offer.key)->phase, P::Verifying);
  ASSERT_TRUE(s.feed(v2::Failed{offer.tid, v2::FailureCode::NoSpace}));
  const auto row = s.row(offer.key);
  EXPECT_EQ(row->phase, P::Paused);
  EXPECT_EQ(row->note, TransferNote::NoSpace);
  EXPECT_EQ(row->failure, FailCode::None);
  s.session->poll();
  EXPECT_TRUE(s.has_usage("xfer_fail", "no_space"));
}

// ---------------------------------------------------------------------------
// Receiving side

TEST(Session, RefusesOffersOutOfOrder) {
  Solo s(SessionRole::Viewer);
  s.start();
  (void)s.hello();
  const std::string key(32, 'c');
  EXPECT_FALSE(s.feed(v2::Offer{1, key, "a.txt", 1, 0, false})) << "the viewer's own parity";
  EXPECT_TRUE(s.feed(v2::Offer{4, key, "a.txt", 1, 0, false}));
  EXPECT_FALSE(s.feed(v2::Offer{2, std::string(32, 'd'), "b.txt", 1, 0, false})) << "not above";
  EXPECT_FALSE(s.feed(v2::Offer{6, key, "a.txt", 1, 0, false})) << "the key is arriving";
}

TEST(Session, AHeldOfferOnlyProbes) {
  Solo s(SessionRole::Viewer);
  s.start();
  (void)s.hello();
  const std::string key(32, 'e');
  ASSERT_TRUE(s.feed(v2::Offer{2, key, "a.bin", 5 * MiB, 0, true}));
  (void)s.poll_until([&](const auto&) { return s.row(key) && s.row(key)->phase == P::Paused; });
  EXPECT_FALSE(s.session->has_pending_output()) << "no receive state for a held offer";
  ASSERT_TRUE(s.feed(v2::Offer{4, key, "a.bin", 5 * MiB, 0, false}));
  const auto want = s.poll_for<v2::Want>();
  EXPECT_EQ(want.tid, 4u);
  EXPECT_EQ(want.from, 0u);
}

// The frames of [from, to) of a pattern file: chunks of at most 65,522
// bytes within each block and each complete block's digest.
std::vector<Bytes> frames_of(std::uint32_t tid, const std::vector<std::uint8_t>& data,
                             std::uint64_t from, std::uint64_t to) {
  std::vector<Bytes> out;
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t block_end = std::min<std::uint64_t>((at / MiB + 1) * MiB, data.size());
    const std::uint64_t end = std::min({at + 65522, block_end, to});
    out.push_back(*v2::encode_xfer_chunk_frame(tid, at, std::span(data).subspan(at, end - at)));
    at = end;
    if (at == block_end) {
      const std::uint64_t start = (at - 1) / MiB * MiB;
      out.push_back(*v2::encode_xfer_block_digest_frame(
          tid, static_cast<std::uint32_t>(start / MiB),
          base::sha256(std::span(data).subspan(start, at - start))));
    }
  }
  return out;
}

std::vector<std::uint8_t> bytes_of(std::uint64_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> out(size);
  std::uint64_t x = seed + 1;
  for (auto& b : out) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<std::uint8_t>(x >> 56);
  }
  return out;
}

TEST(Session, ChecksEveryDataFrame) {
  Solo s(SessionRole::Viewer);
  s.start();
  (void)s.hello();
  const auto data = bytes_of(MiB + 1, 5);
  const std::span<const std::uint8_t> d(data);
  const std::string key(32, 'f');
  ASSERT_TRUE(s.feed(v2::Offer{2, key, "a.bin", data.size(), 0, false}));
  const auto want = s.poll_for<v2::Want>();
  EXPECT_EQ(want.upto, data.size()) << "min(from + 8 MiB, size)";
  auto chunk = [&](std::uint64_t at, std::uint64_t n) {
    return *v2::encode_xfer_chunk_frame(2, at, d.subspan(at, n));
  };
  // A frame of an unknown, later transfer is refused; of this side's parity too.
  EXPECT_FALSE(s.feed_data(*v2::encode_xfer_block_digest_frame(8, 0, {})));
  EXPECT_FALSE(s.feed_data(*v2::encode_xfer_block_digest_frame(3, 0, {})));
  EXPECT_FALSE(s.feed_data(chunk(100, 10))) << "not at the expected offset";
  std::uint64_t at = 0;
  while (at < MiB - 10) {
    const std::uint64_t n = std::min<std::uint64_t>(65522, MiB - 10 - at);
    ASSERT_TRUE(s.feed_data(chunk(at, n)));
    at += n;
  }
  EXPECT_FALSE(s.feed_data(chunk(at, 11))) << "crossing the block boundary";
  ASSERT_TRUE(s.feed_data(chunk(at, 10)));
  EXPECT_FALSE(s.feed_data(chunk(MiB, 1))) << "block 1 before block 0's digest";
  EXPECT_FALSE(s.feed_data(*v2::encode_xfer_block_digest_frame(2, 1, {}))) << "not the next block";
  ASSERT_TRUE(
      s.feed_data(*v2::encode_xfer_block_digest_frame(2, 0, base::sha256(d.subspan(0, MiB)))));
  EXPECT_FALSE(s.feed_data(*v2::encode_xfer_prefix_digest_frame(2, data.size(), base::sha256(d))))
      << "the last block's digest is missing";
  ASSERT_TRUE(s.feed_data(chunk(MiB, 1)));
  ASSERT_TRUE(s.feed_data(*v2::encode_xfer_block_digest_frame(2, 1, base::sha256(d.subspan(MiB)))));
  ASSERT_TRUE(s.feed_data(*v2::encode_xfer_prefix_digest_frame(2, data.size(), base::sha256(d))));
  EXPECT_FALSE(s.feed_data(*v2::encode_xfer_prefix_digest_frame(2, data.size(), base::sha256(d))))
      << "already finished";
  const auto done = s.poll_for<v2::Done>();
  EXPECT_EQ(done.saved_as, "a.bin");
  EXPECT_EQ(file_sha256(s.share / "a.bin"), hex_lower(base::sha256(d)));
  // Frames of a transfer that has just ended are dropped without complaint.
  EXPECT_TRUE(s.feed_data(chunk(0, 10)));
}

TEST(Session, AnEmptyFileNeedsOnlyTheWholeDigest) {
  Solo s(SessionRole::Viewer);
  s.start();
  (void)s.hello();
  ASSERT_TRUE(s.feed(v2::Offer{2, std::string(32, '0'), "e.txt", 0, 0, false}));
  const auto want = s.poll_for<v2::Want>();
  EXPECT_EQ(want.from, 0u);
  EXPECT_EQ(want.upto, 0u);
  EXPECT_FALSE(
      s.feed_data(*v2::encode_xfer_block_digest_frame(2, 0, base::sha256(std::string_view()))));
  ASSERT_TRUE(
      s.feed_data(*v2::encode_xfer_prefix_digest_frame(2, 0, base::sha256(std::string_view()))));
  EXPECT_EQ(s.poll_for<v2::Done>().saved_as, "e.txt");
}

TEST(Session, CreditMovesInStepsOfAQuarterWindow) {
  Solo s(SessionRole::Viewer);
  s.start();
  (void)s.hello();
  const auto data = bytes_of(20 * MiB, 6);
  ASSERT_TRUE(s.feed(v2::Offer{2, std::string(32, '1'), "c.bin", data.size(), 0, false}));
  EXPECT_EQ(s.poll_for<v2::Want>().upto, 8 * MiB);
  std::uint64_t credit = 8 * MiB;
  std::vector<std::uint64_t> grants;
  std::uint64_t at = 0;
  while (credit < data.size()) {
    for (Bytes& f : frames_of(2, data, at, credit)) {
      ASSERT_TRUE(s.feed_data(std::move(f)));
    }
    at = credit;
    // The worker stores what came; credit follows.
    for (const v2::Credit& c : only<v2::Credit>(
             s.poll_until([](const auto& all) { return !only<v2::Credit>(all).empty(); }))) {
      grants.push_back(c.upto);
      credit = c.upto;
    }
  }
  ASSERT_FALSE(grants.empty());
  std::uint64_t last = 8 * MiB;
  for (const std::uint64_t g : grants) {
    EXPECT_TRUE(g - last >= 2 * MiB || g == data.size()) << g;
    last = g;
  }
  EXPECT_EQ(grants.back(), data.size());
}

TEST(Session, ResumesAndCountsTheShareHeld) {
  Solo s(SessionRole::Viewer);
  const std::string key(32, '6');
  const auto data = bytes_of(10 * MiB, 7);
  {
    auto root = open_receive_root(s.share);
    auto slot = open_slot_folder(*root, slot_name("peer-1", key), true);
    const auto part =
        s.share / std::string(kIncomingFolder) / slot_name("peer-1", key) / "data.part";
    write_file(part, std::string_view(reinterpret_cast<const char*>(data.data()), 6 * MiB));
    State st = State::create(key, "peer-1", "r.bin", data.size(), 0, *s.clock);
    st.verified = 6 * MiB;
    for (std::uint64_t b = 0; b < 6; ++b) {
      st.blocks.push_back(hex_lower(base::sha256(std::span(data).subspan(b * MiB, MiB))));
    }
    st.status = State::Status::Paused;
    ASSERT_TRUE(save_state(st, *slot, true, *s.clock));
  }
  s.start();
  (void)s.hello();
  ASSERT_TRUE(s.feed(v2::Offer{2, key, "r.bin", data.size(), 0, false}));
  const auto want = s.poll_for<v2::Want>();
  EXPECT_EQ(want.from, 6 * MiB);
  ASSERT_EQ(want.check.size(), 2u);
  s.session->poll();
  EXPECT_TRUE(s.has_usage("xfer_resume", "pct_50_75"));
  EXPECT_EQ(s.row(key)->note, TransferNote::Resumed);
}

TEST(Session, ListingAnswersMustHaveBeenAsked) {
  Solo s(SessionRole::Viewer);
  s.start();
  (void)s.hello();
  EXPECT_FALSE(s.feed(v2::Listed{5, {}, ""}));
  EXPECT_TRUE(s.feed(v2::Refused{5, v2::FailureCode::Denied}));
  s.session->poll();
  EXPECT_TRUE(s.has_usage("xfer_fail", "denied"));
  transfer_table_push_command(*s.table, command::List{"docs", ""});
  s.session->poll();
  const auto list = only<v2::List>(s.sent()).at(0);
  ASSERT_TRUE(s.feed(v2::Listed{list.rid, {{"x.txt", false, 3}}, ""}));
  const auto state = snapshot_transfer_state(*s.table);
  ASSERT_TRUE(state.listing);
  EXPECT_EQ(state.listing->path, "docs");
  EXPECT_EQ(state.listing->entries.size(), 1u);
}

// A file placed in the peer's folder that is listed here (or below it)
// has that folder listed again, and with nothing listed yet its top: the
// list said "Liste boş" after files were sent into it, until "Yenile" was
// pressed. One listing is on the way at a time; a file placed meanwhile has
// another follow it.
TEST(Session, AFilePlacedInTheListedFolderHasItListedAgain) {
  Solo s(SessionRole::Viewer);
  s.start();
  (void)s.hello();
  const auto send_empty = [&](const std::string& name, const std::string& saved_as) {
    s.send_paths({s.write_source(name, 0)});
    const auto offer = s.poll_for<v2::Offer>();
    ASSERT_NE(offer.tid, 0u) << name;
    ASSERT_TRUE(s.feed(v2::Want{offer.tid, 0, {}, 0})) << name;
    ASSERT_EQ(s.take_data().size(), 1u) << name;
    ASSERT_TRUE(s.feed(v2::Done{offer.tid, saved_as})) << name;
  };
  const auto lists = [&] {
    s.session->poll();
    return only<v2::List>(s.sent());
  };
  // A peer that lets nothing be read is never asked for a listing.
  {
    Solo closed(SessionRole::Viewer);
    closed.start();
    (void)closed.hello(false, true);
    closed.send_paths({closed.write_source("x.txt", 0)});
    const auto offer = closed.poll_for<v2::Offer>();
    ASSERT_TRUE(closed.feed(v2::Want{offer.tid, 0, {}, 0}));
    ASSERT_EQ(closed.take_data().size(), 1u);
    ASSERT_TRUE(closed.feed(v2::Done{offer.tid, "x.txt"}));
    closed.session->poll();
    EXPECT_TRUE(only<v2::List>(closed.sent()).empty());
  }
  // Nothing listed yet: the first placed file lists the top (the peer lets
  // its files be read).
  send_empty("first.txt", "first.txt");
  auto asked = lists();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "");
  ASSERT_TRUE(s.feed(v2::Listed{asked[0].rid, {{"first.txt", false, 0}}, ""}));
  // The top, listed again by "Yenile".
  transfer_table_push_command(*s.table, command::List{"", ""});
  asked = lists();
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(s.feed(v2::Listed{asked[0].rid, {}, ""}));
  send_empty("a.txt", "a.txt");
  asked = lists();
  ASSERT_EQ(asked.size(), 1u) << "the placed file lists the top again";
  EXPECT_EQ(asked[0].path, "");
  EXPECT_TRUE(asked[0].after.empty());
  // Placed while that listing is on the way: one more follows its answer.
  send_empty("b.txt", "b.txt");
  send_empty("c.txt", "c.txt");
  EXPECT_TRUE(lists().empty());
  ASSERT_TRUE(s.feed(v2::Listed{asked[0].rid, {{"a.txt", false, 0}}, ""}));
  asked = lists();
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(s.feed(v2::Listed{asked[0].rid, {{"a.txt", false, 0}, {"b.txt", false, 0}}, ""}));
  EXPECT_TRUE(lists().empty());
  ASSERT_TRUE(snapshot_transfer_state(*s.table).listing);
  EXPECT_EQ(snapshot_transfer_state(*s.table).listing->entries.size(), 2u);
  // A subfolder listed: a file placed below it lists it again, one placed
  // elsewhere does not.
  transfer_table_push_command(*s.table, command::List{"docs", ""});
  asked = lists();
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(s.feed(v2::Listed{asked[0].rid, {}, ""}));
  send_empty("d.txt", "other/d.txt");
  EXPECT_TRUE(lists().empty());
  send_empty("e.txt", "docs-old/e.txt");
  EXPECT_TRUE(lists().empty());
  send_empty("f.txt", "docs/2026/f.txt");
  asked = lists();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "docs");
}

// The mended check: a chunk refused because the worker is too far behind
// changes neither the expected offset nor the in-flight counter, so the same
// chunk is taken once the worker caught up.
class HoldingPermission final : public TransferPermission {
 public:
  explicit HoldingPermission(SharedClock clock) : clock_(std::move(clock)) {}
  PermissionAnswer answer(PermissionDirection) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (std::string_view(name) == "xfer-receive") {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !held_; });
    }
    return clock_->mono_now() + 60s;
  }
  void hold(bool h) {
    std::lock_guard lock(mutex_);
    held_ = h;
    cv_.notify_all();
  }

 private:
  SharedClock clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
};

TEST(Session, ARefusedChunkLeavesNoTrace) {
  Solo s(SessionRole::Viewer);
  auto holding = std::make_shared<HoldingPermission>(s.clock);
  s.options.permission = holding;
  s.options.window = 128 * MiB;
  s.start();
  (void)s.hello();
  const std::uint64_t size = 100 * MiB;
  ASSERT_TRUE(s.feed(v2::Offer{2, std::string(32, '9'), "z.bin", size, 0, false}));
  (void)s.poll_for<v2::Want>();
  holding->hold(true);  // the worker stops at its next chunk
  const std::vector<std::uint8_t> zeros(MiB, 0);
  const auto block_digest = base::sha256(zeros);
  std::uint64_t at = 0;
  bool refused = false;
  Bytes refused_frame;
  while (at < size && !refused) {
    const std::uint64_t n = std::min<std::uint64_t>(65522, (at / MiB + 1) * MiB - at);
    Bytes f = *v2::encode_xfer_chunk_frame(2, at, std::span(zeros).subspan(at % MiB, n));
    if (!s.feed_data(f)) {
      refused = true;
      refused_frame = std::move(f);
      break;
    }
    at += n;
    if (at % MiB == 0) {
      ASSERT_TRUE(s.feed_data(*v2::encode_xfer_block_digest_frame(
          2, static_cast<std::uint32_t>(at / MiB - 1), block_digest)));
    }
  }
  ASSERT_TRUE(refused) << "the 96 MiB bound refuses a chunk";
  EXPECT_GT(at, 96 * MiB);
  EXPECT_FALSE(s.feed_data(refused_frame)) << "still behind";
  holding->hold(false);
  // Once the worker caught up the same chunk is the expected one.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool taken = false;
  while (!taken && std::chrono::steady_clock::now() < deadline) {
    s.session->poll();
    taken = s.feed_data(refused_frame);
    if (!taken) {
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace ostrel::file_transfer::test
