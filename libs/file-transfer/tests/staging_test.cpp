#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "ostrel/file-transfer/removal.hpp"
#include "ostrel/file-transfer/state.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/mounts.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "test_files.hpp"

namespace ostrel::file_transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Folder;
using platform::IoKind;
using test::kNow;
using test::set_age;
using test::write_file;

const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kDigest = std::string(64, 'd');
constexpr std::uint64_t MiB = 1048576;

Folder open(const fs::path& p) {
  auto f = Folder::open_path(p);
  if (!f) {
    ADD_FAILURE() << "open " << p << ": " << f.error();
    return Folder();
  }
  return std::move(*f);
}

TEST(Removal, RetriesAndEarlyEnds) {
  testing::TempDir dir;
  Folder folder = open(dir.path());
  std::vector<std::chrono::milliseconds> pauses;
  const RetryPause record = [&](std::chrono::milliseconds d) { pauses.push_back(d); };

  write_file(dir / "f", "x");
  EXPECT_TRUE(remove_file_with_retry(folder, "f", record));
  EXPECT_TRUE(remove_file_with_retry(folder, "f", record));  // already gone
  EXPECT_TRUE(pauses.empty());

  // A name that cannot be removed as a file: 5 attempts, 4 growing pauses.
  fs::create_directory(dir / "d");
  EXPECT_FALSE(remove_file_with_retry(folder, "d", record));
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{20ms, 40ms, 80ms, 160ms}));

  // The target vanishes between two attempts: removed.
  pauses.clear();
  EXPECT_TRUE(remove_file_with_retry(folder, "d", [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    fs::remove(dir / "d");
  }));
  EXPECT_EQ(pauses.size(), 1u);

  // A folder with a file: not empty, false at once without pausing.
  pauses.clear();
  fs::create_directories(dir / "full");
  write_file(dir / "full/f", "x");
  EXPECT_FALSE(remove_empty_dir_with_retry(folder, "full", record));
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(remove_empty_dir_with_retry(folder, "missing", record));
  EXPECT_TRUE(remove_tree_with_retry(folder, "full", record));
  EXPECT_FALSE(fs::exists(dir / "full"));
  EXPECT_TRUE(remove_tree_with_retry(folder, "full", record));
  // A link to a folder: only the link goes.
  fs::create_directories(dir / "kept/inner");
  fs::create_directory_symlink(dir / "kept", dir / "link");
  EXPECT_TRUE(remove_tree_with_retry(folder, "link", record));
  EXPECT_TRUE(fs::exists(dir / "kept/inner"));
  EXPECT_TRUE(pauses.empty());
}

TEST(Removal, Ages) {
  EXPECT_FALSE(age_seconds(std::nullopt, kNow));
  EXPECT_FALSE(age_seconds(platform::FileTime{-5, 0}, kNow));
  EXPECT_EQ(age_seconds(platform::FileTime{static_cast<std::int64_t>(kNow) - 600, 999}, kNow),
            600u);
  EXPECT_EQ(age_seconds(platform::FileTime{static_cast<std::int64_t>(kNow) + 50, 0}, kNow), 0u);
  EXPECT_TRUE(is_stale(std::nullopt));
  EXPECT_FALSE(is_stale(599u));
  EXPECT_TRUE(is_stale(600u));
}

// A staging folder of the version 1 store with its data, both aged.
void staging_folder(const fs::path& at, std::uint64_t folder_age,
                    std::optional<std::uint64_t> data_age) {
  fs::create_directories(at);
  if (data_age) {
    write_file(at / "data", "partial");
    set_age(at / "data", *data_age);
  }
  set_age(at, folder_age);
}

TEST(PartFolderSweep, AgesAndNames) {
  testing::TempDir dir;
  const fs::path r = dir / "root";
  const std::string p = ".ostrel-part-0123456789abcdef0123456789abcdef";
  staging_folder(r / (p + "1"), 10000, 10);          // data written 10 s ago: kept
  staging_folder(r / (p + "2"), 600, 600);           // both 600 s old: removed
  staging_folder(r / (p + "3"), 700, std::nullopt);  // no data, old folder: removed
  staging_folder(r / (p + "4"), 100, std::nullopt);  // young folder without data: kept
  staging_folder(r / ".ostrel-part-", 1000, 1000);   // the bare prefix is a candidate
  staging_folder(r / ".ostrel-incoming/.ostrel-part-x", 1000, 1000);  // not descended into
  staging_folder(r / ".ostrel-other/.ostrel-part-x", 1000, 1000);     // not descended into
  staging_folder(r / "a/b/.ostrel-part-5", 1000, 1000);  // found below ordinary folders
  write_file(r / ".ostrel-part-file", "a file, not a folder");
  set_age(r / ".ostrel-part-file", 10000);
  fs::create_directories(dir / "elsewhere/.ostrel-part-6");
  set_age(dir / "elsewhere/.ostrel-part-6", 10000);
  fs::create_directory_symlink(dir / "elsewhere", r / "linked");  // never followed
  // One whose modification time cannot be read: a staging folder that is a
  // link to a folder is skipped as a link; a time before 1970 is unknown.
  staging_folder(r / (p + "7"), 0, std::nullopt);
  test::set_mtime(r / (p + "7"), 0);
  {
    struct timespec t[2] = {{-100, 0}, {-100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (r / (p + "7")).c_str(), t, 0), 0);
  }

  Folder folder = open(r);
  EXPECT_EQ(sweep_stale_part_dirs(folder, kNow), 5u);
  EXPECT_TRUE(fs::exists(r / (p + "1")));
  EXPECT_FALSE(fs::exists(r / (p + "2")));
  EXPECT_FALSE(fs::exists(r / (p + "3")));
  EXPECT_TRUE(fs::exists(r / (p + "4")));
  EXPECT_FALSE(fs::exists(r / ".ostrel-part-"));
  EXPECT_TRUE(fs::exists(r / ".ostrel-incoming/.ostrel-part-x"));
  EXPECT_TRUE(fs::exists(r / ".ostrel-other/.ostrel-part-x"));
  EXPECT_FALSE(fs::exists(r / "a/b/.ostrel-part-5"));
  EXPECT_TRUE(fs::exists(r / ".ostrel-part-file"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere/.ostrel-part-6"));
  EXPECT_FALSE(fs::exists(r / (p + "7")));
}

TEST(PartFolderSweep, Depth) {
  testing::TempDir dir;
  fs::path nine = dir.path();
  for (int i = 0; i < 8; ++i) {
    nine /= "d" + std::to_string(i);
  }
  fs::path ten = nine / "d8";
  staging_folder(nine / ".ostrel-part-a", 1000, 1000);
  staging_folder(ten / ".ostrel-part-b", 1000, 1000);
  Folder folder = open(dir.path());
  EXPECT_EQ(sweep_stale_part_dirs(folder, kNow), 1u);
  EXPECT_FALSE(fs::exists(nine / ".ostrel-part-a"));
  EXPECT_TRUE(fs::exists(ten / ".ostrel-part-b"));
}

TEST(PartFolderSweep, ExaminesAtMost4096Entries) {
  // On a tmpfs when the test may mount one: thousands of folders are made
  // and removed, which a loaded journaling disk makes slow.
  std::string why;
  auto disk = testing::TmpfsMount::make("64m", &why);
  testing::TempDir temp;
  const fs::path dir = disk ? disk->path() : temp.path();
  for (int i = 0; i < 5000; ++i) {
    const fs::path p = dir / (".ostrel-part-" + std::to_string(i));
    fs::create_directory(p);
    set_age(p, 1000);
  }
  Folder folder = open(dir);
  EXPECT_EQ(sweep_stale_part_dirs(folder, kNow), 4096u);
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) {
    ++left;
  }
  EXPECT_EQ(left, 5000u - 4096u);
}

State verified_state(std::uint64_t blocks) {
  State s = State::create(kKey, "peer", "docs/r.bin", 10 * MiB, 7);
  s.verified = blocks * MiB;
  s.blocks.assign(blocks, kDigest);
  return s;
}

TEST(SlotFolders, OpenCreateRemove) {
  testing::TempDir dir;
  auto root = open_receive_root(dir.path());
  ASSERT_TRUE(root);
  const std::string slot = slot_name("peer", kKey);
  EXPECT_EQ(open_slot_folder(*root, slot, false).error().kind, IoKind::NotFound);
  EXPECT_TRUE(remove_slot_folder(*root, slot));  // no staging folder at all

  auto folder = open_slot_folder(*root, slot, true);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::is_directory(dir / ".ostrel-incoming" / slot));
  EXPECT_TRUE(open_slot_folder(*root, slot, true));  // already there
  State s = verified_state(2);
  ASSERT_TRUE(save_state(s, *folder, true));
  EXPECT_EQ(load_state(*folder), s);
  EXPECT_FALSE(fs::exists(dir / ".ostrel-incoming" / slot / "state.json.tmp"));

  const std::string other = slot_name("peer", std::string(32, 'e'));
  ASSERT_TRUE(open_slot_folder(*root, other, true));
  EXPECT_TRUE(remove_slot_folder(*root, slot));
  EXPECT_TRUE(fs::exists(dir / ".ostrel-incoming"));  // another slot remains
  EXPECT_TRUE(remove_slot_folder(*root, other));
  EXPECT_FALSE(fs::exists(dir / ".ostrel-incoming"));  // the last one took it along

  // A staging folder that is no folder: InvalidInput at once, no retries.
  write_file(dir / ".ostrel-incoming", "not a folder");
  EXPECT_EQ(open_receive_root(dir.path()).error().kind, IoKind::InvalidInput);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open_slot_folder(*root, slot, true).error().kind, IoKind::InvalidInput);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10ms);
  fs::remove(dir / ".ostrel-incoming");
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / ".ostrel-incoming");
  EXPECT_EQ(open_slot_folder(*root, slot, true).error().kind, IoKind::InvalidInput);
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / slot));
  fs::remove(dir / ".ostrel-incoming");
  fs::create_directories(dir / ".ostrel-incoming");
  write_file(dir / ".ostrel-incoming" / slot, "a file where the slot should be");
  EXPECT_EQ(open_slot_folder(*root, slot, true).error().kind, IoKind::InvalidInput);
}

TEST(SlotFolders, LoadAndSaveFailures) {
  testing::TempDir dir;
  auto root = open_receive_root(dir.path());
  ASSERT_TRUE(root);
  const std::string slot = slot_name("peer", kKey);
  auto folder = open_slot_folder(*root, slot, true);
  ASSERT_TRUE(folder);
  const fs::path state = dir / ".ostrel-incoming" / slot / "state.json";
  EXPECT_FALSE(load_state(*folder));
  write_file(state, "{\"v\":1}");
  EXPECT_FALSE(load_state(*folder));
  // A document longer than 16 MiB is not read.
  State s = verified_state(1);
  std::string text = *state_document_text(s);
  EXPECT_TRUE(parse_state_document(text + std::string(kMaxStateBytes, ' ')));
  write_file(state, text + std::string(kMaxStateBytes, ' '));
  EXPECT_FALSE(load_state(*folder));
  write_file(state, text + std::string(kMaxStateBytes - text.size(), ' '));
  EXPECT_TRUE(load_state(*folder));

  // A failed rename (the document's name is taken by a folder) leaves the
  // old document and no temporary file.
  ASSERT_TRUE(save_state(s, *folder, false));
  fs::remove(state);
  fs::create_directory(state);
  EXPECT_FALSE(save_state(s, *folder, true));
  EXPECT_FALSE(fs::exists(state.string() + ".tmp"));
  EXPECT_TRUE(fs::is_directory(state));

  // A state that cannot be written as JSON writes nothing.
  fs::remove(state);
  State bad = s;
  bad.peer = "\xff";
  auto unwritable = save_state(bad, *folder, true);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().kind, IoKind::InvalidData);
  EXPECT_FALSE(fs::exists(state));
  EXPECT_FALSE(fs::exists(state.string() + ".tmp"));

  // save_state sets the update time from the clock.
  fs::remove(state);
  base::ManualClock clock{base::WallTime(std::chrono::seconds(kNow))};
  ASSERT_TRUE(save_state(s, *folder, false, clock));
  EXPECT_EQ(s.updated_at, kNow);
  EXPECT_EQ(load_state(*folder)->updated_at, kNow);
}

TEST(SlotFolders, DiscardWithoutProgress) {
  testing::TempDir dir;
  auto root = open_receive_root(dir.path());
  ASSERT_TRUE(root);
  auto make = [&](std::string_view key, std::optional<State> state) {
    const std::string slot = slot_name("peer", key);
    auto folder = open_slot_folder(*root, slot, true);
    if (state) {
      (void)save_state(*state, *folder, false);
    }
    return slot;
  };
  const std::string empty = make(std::string(32, '1'), std::nullopt);
  State fresh = State::create(std::string(32, '2'), "peer", "f", 10, 0);
  const std::string nothing = make(fresh.key, fresh);
  State done = fresh;
  done.key = std::string(32, '3');
  done.status = State::Status::Done;
  done.saved_as = "f";
  const std::string placed = make(done.key, done);
  State progress = verified_state(1);
  progress.key = std::string(32, '4');
  const std::string kept = make(progress.key, progress);

  for (const std::string& slot : {empty, nothing, placed, kept}) {
    discard_slot_without_progress(*root, slot);
  }
  discard_slot_without_progress(*root, slot_name("peer", "missing"));
  const fs::path staging = dir / ".ostrel-incoming";
  EXPECT_FALSE(fs::exists(staging / empty));
  EXPECT_FALSE(fs::exists(staging / nothing));
  EXPECT_TRUE(fs::exists(staging / placed));
  EXPECT_TRUE(fs::exists(staging / kept));
}

// A writer that checkpoints as the receiver does (data.part flushed first,
// then the state with a flush), killed at random moments: every slot it
// leaves holds a state that is consistent with its data.part, and at most a
// temporary file besides.
TEST(SlotFolders, WriterKilledInTheMiddleOfCheckpoints) {
  testing::TempDir dir;
  std::mt19937 random(7);
  for (int round = 0; round < 8; ++round) {
    const fs::path root_path = dir / ("root" + std::to_string(round));
    fs::create_directories(root_path);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto root = open_receive_root(root_path);
      if (!root) {
        ::_exit(2);
      }
      auto slot = open_slot_folder(*root, slot_name("peer", kKey), true);
      if (!slot) {
        ::_exit(3);
      }
      auto part = slot->open_file(
          "data.part", {platform::Access::ReadWrite, platform::Creation::CreateIfMissing, false});
      if (!part) {
        ::_exit(4);
      }
      State s = State::create(kKey, "peer", "big.bin", 1024 * MiB, 1);
      const std::string block(64 * 1024, 'b');  // a small "block" keeps it quick
      for (std::uint64_t n = 1;; ++n) {
        // 16 pieces of 64 KiB make one MiB block.
        for (int i = 0; i < 16; ++i) {
          (void)part->write_all(block);
        }
        (void)part->flush();
        s.verified = n * MiB;
        s.blocks.push_back(kDigest);
        (void)save_state(s, *slot, true);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    auto root = open_receive_root(root_path);
    ASSERT_TRUE(root);
    auto slot = open_slot_folder(*root, slot_name("peer", kKey), false);
    if (!slot) {
      continue;  // killed before the slot existed
    }
    const auto part = slot->stat("data.part");
    const std::uint64_t length = part ? part->size : 0;
    auto state = load_state(*slot);
    if (!state) {
      // Killed before the first state was written: nothing claimed.
      EXPECT_FALSE(
          fs::exists(root_path / ".ostrel-incoming" / slot_name("peer", kKey) / "state.json"));
      continue;
    }
    EXPECT_TRUE(state->is_consistent(length))
        << "verified " << state->verified << " of data.part " << length;
  }
}

}  // namespace
}  // namespace ostrel::file_transfer
