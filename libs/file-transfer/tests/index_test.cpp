#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "ostrel/file-transfer/received_index.hpp"
#include "ostrel/file-transfer/send_queue.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/unprivileged.hpp"
#include "test_files.hpp"

namespace ostrel::file_transfer {
namespace {

namespace fs = std::filesystem;
using test::kNow;
using test::write_file;

const std::string kSlotA = std::string(32, 'a');
const std::string kSlotB = std::string(32, 'b');

Received entry(const std::string& slot, std::uint64_t at, std::string saved = "x.bin") {
  return Received{slot, 10, 20, std::move(saved), at};
}

struct IndexFixture {
  testing::TempDir dir;
  fs::path path = dir / "transfers/received.json";
  base::ManualClock clock{base::WallTime(std::chrono::seconds(kNow))};
  ReceivedIndex index{path, clock};
  std::vector<Received> stored() {
    auto doc = parse_received_document(testing::read_file_text(path));
    return doc ? doc->entries : std::vector<Received>{};
  }
};

TEST(ReceivedIndex, RecordFindForget) {
  IndexFixture f;
  EXPECT_FALSE(f.index.find(kSlotA, 10, 20));
  ASSERT_TRUE(f.index.record({entry(kSlotA, kNow - 5, "one"), entry(kSlotA, kNow - 4, "two")}));
  ASSERT_TRUE(f.index.record({entry(kSlotB, kNow - 3)}));
  EXPECT_EQ(f.index.find(kSlotA, 10, 20), "two");  // the newest match
  EXPECT_FALSE(f.index.find(kSlotA, 11, 20));
  EXPECT_FALSE(f.index.find(kSlotA, 10, 21));
  // A slot recorded again keeps one entry, at the end.
  ASSERT_TRUE(f.index.record({entry(kSlotA, kNow, "three")}));
  auto s = f.stored();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].slot, kSlotB);
  EXPECT_EQ(s[1].saved_as, "three");
  EXPECT_TRUE(f.index.record({}));
  ASSERT_TRUE(f.index.forget_slot(kSlotA));
  EXPECT_EQ(f.stored().size(), 1u);
  ASSERT_TRUE(f.index.forget_slot(kSlotB));
  EXPECT_FALSE(fs::exists(f.path));  // nothing left: the file goes
}

TEST(ReceivedIndex, ExpiryAndWrites) {
  IndexFixture f;
  ASSERT_TRUE(f.index.record({entry(kSlotA, kNow - 604799)}));
  ASSERT_TRUE(f.index.record({entry(kSlotB, kNow - 100)}));
  EXPECT_TRUE(f.index.find(kSlotA, 10, 20));
  f.clock.advance(std::chrono::seconds(1));  // now 604,800 s old
  EXPECT_FALSE(f.index.find(kSlotA, 10, 20));
  // No change, no write: the expired entry stays in the file until one comes.
  const auto before = fs::last_write_time(f.path);
  const std::string text = testing::read_file_text(f.path);
  ASSERT_TRUE(f.index.forget_slot(std::string(32, 'c')));
  ASSERT_TRUE(f.index.normalize());
  EXPECT_EQ(testing::read_file_text(f.path), text);
  EXPECT_EQ(fs::last_write_time(f.path), before);
  ASSERT_TRUE(f.index.record({entry(std::string(32, 'c'), kNow)}));
  auto s = f.stored();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].slot, kSlotB);
  // A future time counts as age 0.
  ASSERT_TRUE(f.index.record({entry(kSlotA, kNow + 1000)}));
  EXPECT_TRUE(f.index.find(kSlotA, 10, 20));
  // When only expired entries are left, forgetting anything deletes the file.
  f.clock.advance(std::chrono::seconds(2 * 604800));
  ASSERT_TRUE(f.index.forget_slot(std::string(32, 'd')));
  EXPECT_FALSE(fs::exists(f.path));
  ASSERT_TRUE(f.index.normalize());
}

TEST(ReceivedIndex, LimitsAndDamage) {
  IndexFixture f;
  std::vector<Received> many;
  for (int i = 0; i < 2001; ++i) {
    char slot[33];
    std::snprintf(slot, sizeof slot, "%032d", i);
    many.push_back(entry(slot, kNow));
  }
  ASSERT_TRUE(f.index.record(many));
  auto s = f.stored();
  ASSERT_EQ(s.size(), 2000u);
  EXPECT_EQ(s.front().slot, many[1].slot);

  // A damaged file reads as empty; normalize deletes it; a change replaces it.
  write_file(f.path, "{\"v\":1,\"v\":1,\"entries\":[]}");
  EXPECT_FALSE(f.index.find(many[5].slot, 10, 20));
  ASSERT_TRUE(f.index.normalize());
  EXPECT_FALSE(fs::exists(f.path));
  write_file(f.path,
             "{\"v\":1,\"entries\":[{\"slot\":\"" + kSlotA +
                 "\",\"size\":10,\"mtime_ns\":20,\"saved_as\":\"x\",\"at\":1,\"more\":1}]}");
  ASSERT_TRUE(f.index.record({entry(kSlotB, kNow)}));
  ASSERT_EQ(f.stored().size(), 1u);
  // A file larger than 16 MiB is cut and reads as empty.
  const std::string valid = *received_document_text(ReceivedDocument{1, {entry(kSlotA, kNow)}});
  write_file(f.path, valid + std::string(kMaxReceivedBytes, ' '));
  EXPECT_FALSE(f.index.find(kSlotA, 10, 20));
  write_file(f.path, valid + std::string(kMaxReceivedBytes - valid.size(), ' '));
  EXPECT_TRUE(f.index.find(kSlotA, 10, 20));
  EXPECT_EQ(read_received_entries(f.path, kNow).size(), 1u);
  EXPECT_TRUE(read_received_entries(f.dir / "none.json", kNow).empty());
}

TEST(ReceivedIndex, InMemory) {
  base::ManualClock clock{base::WallTime(std::chrono::seconds(kNow))};
  ReceivedIndex index(std::nullopt, clock);
  ASSERT_TRUE(index.record({entry(kSlotA, kNow)}));
  EXPECT_EQ(index.find(kSlotA, 10, 20), "x.bin");
  clock.advance(std::chrono::seconds(604800));
  EXPECT_FALSE(index.find(kSlotA, 10, 20));
  ASSERT_TRUE(index.forget_slot(kSlotA));
}

// Runs fn in a forked child whose open-file limit leaves no descriptor free
// (every open fails with EMFILE); the child's exit code is fn's answer.
int with_no_free_descriptor(const std::function<bool()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int lowest = 3;
    while (::fcntl(lowest, F_GETFD) != -1) {
      ++lowest;
    }
    struct rlimit limit {};
    limit.rlim_cur = static_cast<rlim_t>(lowest);
    limit.rlim_max = static_cast<rlim_t>(lowest);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || ::dup(0) != -1) {
      ::_exit(3);
    }
    ::_exit(fn() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReceivedIndex, TransientReadErrorsFailTheUpdate) {
  IndexFixture f;
  ASSERT_TRUE(f.index.record({entry(kSlotA, kNow), entry(kSlotB, kNow)}));
  const std::string before = testing::read_file_text(f.path);
  // EMFILE: the update fails and the stored entries stay.
  EXPECT_EQ(with_no_free_descriptor([&] { return f.index.record({entry("c", kNow)}); }), 0);
  EXPECT_EQ(with_no_free_descriptor([&] { return f.index.forget_slot(kSlotA); }), 0);
  EXPECT_EQ(testing::read_file_text(f.path), before);
  // A document that cannot be read (a folder in its place): the same.
  const fs::path odd = f.dir / "odd/received.json";
  fs::create_directories(odd);
  ReceivedIndex folder_index(odd, f.clock);
  EXPECT_FALSE(folder_index.record({entry(kSlotA, kNow)}));
  EXPECT_TRUE(fs::is_directory(odd));
  // A refused access, for an ordinary user.
  auto user = testing::unprivileged_test_user();
  if (!user) {
    GTEST_SKIP() << "no unprivileged test user";
  }
  const fs::path shared = f.dir / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  write_file(shared / "received.json", before);
  ::chmod((shared / "received.json").c_str(), 0600);  // root's, unreadable to the user
  const auto lines = testing::run_as_user(*user, [&] {
    std::vector<std::string> out;
    ReceivedIndex theirs(shared / "received.json", f.clock);
    if (theirs.record({entry("c", kNow)})) {
      out.push_back("an unreadable index was replaced");
    }
    return out;
  });
  EXPECT_TRUE(lines.empty()) << lines.front();
  EXPECT_EQ(testing::read_file_text(shared / "received.json"), before);
}

send_queue::Entry queued(std::string key, std::uint64_t created_at, std::string name = "f.bin") {
  send_queue::Entry e;
  e.key = std::move(key);
  e.peer = "peer";
  e.session = "s";
  e.source = send_queue::Share{name};
  e.name = std::move(name);
  e.size = 5;
  e.created_at = created_at;
  return e;
}

std::string key_of(int i) {
  char k[33];
  std::snprintf(k, sizeof k, "%032x", i);
  return k;
}

TEST(SendQueue, UpdatesAndExpiry) {
  testing::TempDir dir;
  const fs::path path = dir / "transfers/outgoing.json";
  base::ManualClock clock{base::WallTime(std::chrono::seconds(kNow))};
  EXPECT_TRUE(send_queue::update_send_queue(std::nullopt, {key_of(1)}, {}, clock));
  EXPECT_TRUE(send_queue::load_send_queue_entries(std::nullopt, clock).empty());

  ASSERT_TRUE(send_queue::update_send_queue(
      path, {key_of(1), key_of(2)}, {queued(key_of(1), kNow - 604799), queued(key_of(2), kNow)},
      clock));
  auto entries = send_queue::load_send_queue_entries(path, clock);
  ASSERT_EQ(entries.size(), 2u);
  clock.advance(std::chrono::seconds(1));  // the first is now 604,800 s old
  entries = send_queue::load_send_queue_entries(path, clock);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, key_of(2));

  // Keys that match nothing and no entries: the rest stays, the file is rewritten.
  ASSERT_TRUE(send_queue::update_send_queue(path, {key_of(9)}, {}, clock));
  EXPECT_EQ(send_queue::load_send_queue_entries(path, clock).size(), 1u);
  // An entry replaced by its key goes to the end with its new form.
  ASSERT_TRUE(send_queue::update_send_queue(path, {}, {queued(key_of(3), kNow)}, clock));
  auto paused = queued(key_of(2), kNow);
  paused.intent = send_queue::Intent::Paused;
  paused.no_space = true;
  ASSERT_TRUE(send_queue::update_send_queue(path, {key_of(2)}, {paused}, clock));
  entries = send_queue::load_send_queue_entries(path, clock);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1], paused);
  // Removing the last entries deletes the file; deleting it again succeeds.
  ASSERT_TRUE(send_queue::update_send_queue(path, {key_of(2), key_of(3)}, {}, clock));
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(send_queue::update_send_queue(path, {key_of(2)}, {}, clock));
}

TEST(SendQueue, InvalidEntriesAndLimits) {
  testing::TempDir dir;
  const fs::path path = dir / "outgoing.json";
  base::ManualClock clock{base::WallTime(std::chrono::seconds(kNow))};
  // An entry whose key has 31 digits: the document loads as empty, and the
  // next update replaces it by the passed entries alone.
  send_queue::Document bad;
  bad.entries.push_back(queued(std::string(31, 'a'), kNow));
  write_file(path, *send_queue::document_text(bad));
  EXPECT_TRUE(send_queue::load_send_queue_entries(path, clock).empty());
  ASSERT_TRUE(send_queue::update_send_queue(path, {}, {queued(key_of(1), kNow)}, clock));
  EXPECT_EQ(send_queue::load_send_queue_entries(path, clock).size(), 1u);
  // An extra key makes the whole document unreadable, so it counts as empty.
  std::string text = testing::read_file_text(path);
  text.insert(text.find("\"created_at\""), "\"extra\":1,");
  write_file(path, text);
  EXPECT_TRUE(send_queue::load_send_queue_entries(path, clock).empty());

  // 20,001 entries after an update: the first stored one goes.
  std::vector<send_queue::Entry> many;
  for (int i = 0; i < 20001; ++i) {
    many.push_back(queued(key_of(i), kNow));
  }
  ASSERT_TRUE(send_queue::update_send_queue(path, {}, many, clock));
  auto entries = send_queue::load_send_queue_entries(path, clock);
  ASSERT_EQ(entries.size(), 20000u);
  EXPECT_EQ(entries.front().key, key_of(1));

  // A local path that is not text cannot be written: the file stays.
  const std::string stored = testing::read_file_text(path);
  auto local = queued(key_of(99999), kNow);
  local.source = send_queue::Local{std::string("/home/\xff")};
  EXPECT_FALSE(send_queue::update_send_queue(path, {}, {local}, clock));
  EXPECT_EQ(testing::read_file_text(path), stored);
}

TEST(SendQueue, SweepAndTransientReadErrors) {
  testing::TempDir dir;
  const fs::path path = dir / "controller-outgoing.json";
  base::ManualClock clock{base::WallTime(std::chrono::seconds(kNow))};
  ASSERT_TRUE(send_queue::update_send_queue(path, {}, {queued(key_of(1), kNow - 600000)}, clock));
  const std::string before = testing::read_file_text(path);
  EXPECT_EQ(with_no_free_descriptor([&] {
              return send_queue::update_send_queue(path, {}, {queued(key_of(2), kNow)}, clock);
            }),
            0);
  with_no_free_descriptor([&] {
    send_queue::sweep_send_queue_file(path, clock);
    return true;
  });
  EXPECT_EQ(testing::read_file_text(path), before) << "a read that failed emptied nothing";
  send_queue::sweep_send_queue_file(path, clock);  // nothing old yet: rewritten as it is
  EXPECT_EQ(testing::read_file_text(path), before);
  clock.advance(std::chrono::seconds(10000));
  send_queue::sweep_send_queue_file(path, clock);
  EXPECT_FALSE(fs::exists(path));
  send_queue::sweep_send_queue_file(path, clock);  // a missing file stays missing
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace ostrel::file_transfer
