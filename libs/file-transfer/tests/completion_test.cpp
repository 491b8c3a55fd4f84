#include "ostrel/file-transfer/completion.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/crypto.hpp"
#include "ostrel/file-transfer/disk.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/mounts.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "test_files.hpp"

namespace ostrel::file_transfer {
namespace {

namespace fs = std::filesystem;
using platform::Folder;
using platform::IoKind;
using test::kNow;
using test::set_age;
using test::write_file;
using Status = State::Status;

constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t GiB = 1024 * MiB;

std::string digest_hex(std::string_view content) {
  return hex_lower(base::sha256(content));
}

std::string key_of(int i) {
  char k[33];
  std::snprintf(k, sizeof k, "%032x", i);
  return k;
}

// A receive root with slots made by the test.
struct Root {
  fs::path path;
  ReceiveRoot root;
  base::ManualClock clock{base::WallTime(std::chrono::seconds(kNow))};

  explicit Root(const fs::path& p) : path(p) {
    fs::create_directories(p);
    auto r = open_receive_root(p);
    if (!r) {
      ADD_FAILURE() << "open_receive_root: " << r.error();
    } else {
      root = std::move(*r);
    }
  }
  fs::path slot_path(const std::string& slot) const { return path / ".ostrel-incoming" / slot; }
  // A slot holding data.part with `content` and, when given, that state.
  std::string slot_with(int n, std::string_view content, std::optional<State> state) {
    const std::string slot = slot_name("peer", key_of(n));
    auto folder = open_slot_folder(root, slot, true);
    EXPECT_TRUE(folder);
    write_file(slot_path(slot) / "data.part", content);
    if (state) {
      EXPECT_TRUE(save_state(*state, *folder, false, clock));
    }
    return slot;
  }
  Folder slot(const std::string& slot) {
    auto f = open_slot_folder(root, slot, false);
    EXPECT_TRUE(f) << slot;
    return f ? std::move(*f) : Folder();
  }
};

State verified(int n, std::string_view name, std::string_view content) {
  State s = State::create(key_of(n), "peer", std::string(name), content.size(), 42);
  s.verified = content.size();
  for (std::uint64_t at = 0; at < content.size(); at += MiB) {
    s.blocks.push_back(digest_hex(content.substr(at, MiB)));
  }
  s.sha256 = digest_hex(content);
  s.status = Status::Verified;
  return s;
}

TEST(Placement, FreeNamesAndFolders) {
  testing::TempDir dir;
  Root r(dir / "share");
  const std::string slot = r.slot_with(1, "new content", std::nullopt);
  Folder folder = r.slot(slot);

  auto saved = place_received_file(r.root, folder, "a/b/report.pdf");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "a/b/report.pdf");
  EXPECT_EQ(testing::read_file_text(r.path / "a/b/report.pdf"), "new content");
  EXPECT_TRUE(fs::exists(r.slot_path(slot) / "data.part"));  // a hard link: the caller removes it

  saved = place_received_file(r.root, folder, "a/b/report.pdf");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, "a/b/report (2).pdf");
  saved = place_received_file(r.root, folder, "README");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, "README");
  saved = place_received_file(r.root, folder, "README");
  EXPECT_EQ(*saved, "README (2)");

  // A folder in the way of the parent path is an error, not a replacement.
  write_file(r.path / "c", "a file named like the folder");
  EXPECT_FALSE(place_received_file(r.root, folder, "c/x.txt"));
  EXPECT_EQ(testing::read_file_text(r.path / "c"), "a file named like the folder");
}

TEST(Placement, AllNineHundredNinetyNineNamesTaken) {
  testing::TempDir dir;
  Root r(dir / "share");
  for (std::uint32_t i = 1; i <= 999; ++i) {
    write_file(r.path / numbered_name("report.pdf", i), "old " + std::to_string(i));
  }
  const std::string slot = r.slot_with(1, "new", std::nullopt);
  Folder folder = r.slot(slot);
  auto saved = place_received_file(r.root, folder, "report.pdf");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, IoKind::AlreadyExists);
  EXPECT_EQ(testing::read_file_text(r.slot_path(slot) / "data.part"), "new");
  EXPECT_EQ(testing::read_file_text(r.path / "report (999).pdf"), "old 999");
  EXPECT_EQ(testing::read_file_text(r.path / "report.pdf"), "old 1");
  fs::remove(r.path / "report (500).pdf");
  saved = place_received_file(r.root, folder, "report.pdf");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, "report (500).pdf");
}

TEST(Placement, LongNamesStopAtTheFirstInvalidCandidate) {
  testing::TempDir dir;
  Root r(dir / "share");
  const std::string name = std::string(251, 'n') + ".txt";  // 255 bytes
  write_file(r.path / name, "old");
  const std::string slot = r.slot_with(1, "new", std::nullopt);
  Folder folder = r.slot(slot);
  auto saved = place_received_file(r.root, folder, name);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, IoKind::AlreadyExists);
  EXPECT_EQ(testing::read_file_text(r.path / name), "old");
}

TEST(Placement, WithoutHardLinksOnFat) {
  std::string why;
  auto fat = testing::FatImageMount::make(16, &why);
  if (!fat) {
    GTEST_SKIP() << why;
  }
  Root r(fat->path() / "share");
  write_file(r.path / "report.pdf", "old");
  const std::string slot = r.slot_with(1, "new content", std::nullopt);
  {
    Folder folder = r.slot(slot);
    // The volume has no hard links (EPERM) and no RENAME_NOREPLACE (EINVAL).
    auto link = folder.hard_link("data.part", r.root.folder, "probe");
    ASSERT_FALSE(link);
    EXPECT_NE(link.error().kind, IoKind::AlreadyExists);
    auto saved = place_received_file(r.root, folder, "report.pdf");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "report (2).pdf");
  }
  EXPECT_EQ(testing::read_file_text(r.path / "report.pdf"), "old");
  EXPECT_EQ(testing::read_file_text(r.path / "report (2).pdf"), "new content");
  EXPECT_FALSE(fs::exists(r.slot_path(slot) / "data.part"));  // renamed into place
  EXPECT_FALSE(fs::exists(r.path / "probe"));
  // Nothing is left over: no reserved names besides the placed file.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(r.path)) {
    files += e.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, 2u);
  // The free-space and file-system answers of FAT.
  EXPECT_EQ(check_space_for(r.path, kFatMaxFile + 1, kFatMaxFile + 1), FailCode::TooLargeForFs);
}

TEST(SavedCopy, FoundByContent) {
  testing::TempDir dir;
  Root r(dir / "share");
  const std::string content = "the verified content";
  State s = verified(1, "docs/r.txt", content);
  EXPECT_FALSE(find_saved_copy(r.root, s));  // no docs folder
  fs::create_directories(r.path / "docs");
  write_file(r.path / "docs/r.txt", std::string(content.size(), 'x'));  // same size, other bytes
  write_file(r.path / "docs/r (2).txt", "short");
  write_file(r.path / "docs/r (3).txt", content);
  EXPECT_EQ(find_saved_copy(r.root, s), "docs/r (3).txt");
  fs::remove(r.path / "docs/r (2).txt");  // the search stops at the first free name
  EXPECT_FALSE(find_saved_copy(r.root, s));
  State no_digest = s;
  no_digest.sha256.reset();
  fs::copy_file(r.path / "docs/r (3).txt", r.path / "docs/r (2).txt");
  EXPECT_EQ(find_saved_copy(r.root, s), "docs/r (2).txt");
  EXPECT_FALSE(find_saved_copy(r.root, no_digest));
}

TEST(Recovery, FinishesAndRecords) {
  testing::TempDir dir;
  Root r(dir / "share");
  ReceivedIndex index(dir / "transfers/received.json", r.clock);
  const std::string content = "abc";
  const std::string ready = r.slot_with(1, content, verified(1, "in/a.txt", content));
  const std::string short_part = r.slot_with(2, "ab", verified(2, "b.txt", content));
  State done = verified(3, "c.txt", content);
  done.status = Status::Done;
  done.saved_as = "c (2).txt";
  const std::string placed = r.slot_with(3, "", done);
  State lost = done;
  lost.key = key_of(4);
  lost.saved_as.reset();
  const std::string without_name = r.slot_with(4, "", lost);
  State active = State::create(key_of(5), "peer", "d.txt", 10, 0, r.clock);
  const std::string receiving = r.slot_with(5, "", active);
  const std::string no_state = r.slot_with(6, "x", std::nullopt);
  write_file(r.path / ".ostrel-incoming/not-a-slot", "stray");

  // Without finishing, verified slots stay; done slots are recorded and go.
  auto placed_now = recover_incoming(r.root, index, false, r.clock);
  EXPECT_TRUE(placed_now.empty());
  EXPECT_TRUE(fs::exists(r.slot_path(ready)));
  EXPECT_FALSE(fs::exists(r.slot_path(placed)));
  EXPECT_FALSE(fs::exists(r.slot_path(without_name)));
  EXPECT_EQ(index.find(placed, 3, 42), "c (2).txt");
  EXPECT_FALSE(index.find(without_name, 3, 42));
  EXPECT_TRUE(fs::exists(r.slot_path(receiving)));
  EXPECT_TRUE(fs::exists(r.slot_path(no_state)));

  placed_now = recover_incoming(r.root, index, true, r.clock);
  ASSERT_EQ(placed_now.size(), 1u);
  EXPECT_EQ(placed_now[0], (std::pair<std::string, std::string>{"in/a.txt", "in/a.txt"}));
  EXPECT_EQ(testing::read_file_text(r.path / "in/a.txt"), content);
  EXPECT_FALSE(fs::exists(r.slot_path(ready)));
  EXPECT_EQ(index.find(ready, 3, 42), "in/a.txt");
  EXPECT_TRUE(fs::exists(r.slot_path(short_part)));  // data.part shorter than the size
  EXPECT_TRUE(fs::exists(r.slot_path(receiving)));

  // A verified slot whose file an earlier completion already placed is
  // recorded under that name instead of being placed twice.
  const std::string again = r.slot_with(7, content, verified(7, "in/a.txt", content));
  placed_now = recover_incoming(r.root, index, true, r.clock);
  ASSERT_EQ(placed_now.size(), 1u);
  EXPECT_EQ(placed_now[0].second, "in/a.txt");
  EXPECT_FALSE(fs::exists(r.path / "in/a (2).txt"));
}

TEST(Recovery, KeepsTheSlotWhenTheIndexCannotBeStored) {
  testing::TempDir dir;
  Root r(dir / "share");
  fs::create_directories(dir / "transfers/received.json");  // a folder: never stored
  ReceivedIndex index(dir / "transfers/received.json", r.clock);
  State done = verified(1, "c.txt", "abc");
  done.status = Status::Done;
  done.saved_as = "c.txt";
  const std::string slot = r.slot_with(1, "", done);
  (void)recover_incoming(r.root, index, true, r.clock);
  EXPECT_TRUE(fs::exists(r.slot_path(slot)));
}

// A slot with a state written `age` seconds ago, a data.part of `length`
// (sparse), and the folder and data.part aged as given.
std::string swept_slot(Root& r, int n, std::uint64_t age, std::uint64_t verified_bytes,
                       std::uint64_t length, Status status = Status::Active) {
  State s = State::create(key_of(n), "peer", "f" + std::to_string(n), length, 0, r.clock);
  s.verified = verified_bytes;
  s.blocks.assign(verified_bytes / MiB + (verified_bytes % MiB ? 1 : 0), std::string(64, 'a'));
  s.status = status;
  const std::string slot = slot_name("peer", key_of(n));
  auto folder = open_slot_folder(r.root, slot, true);
  base::ManualClock at{base::WallTime(std::chrono::seconds(kNow - age))};
  EXPECT_TRUE(save_state(s, *folder, false, at));
  auto part = folder->open_file(
      "data.part", {platform::Access::Write, platform::Creation::CreateIfMissing, false});
  EXPECT_TRUE(part && part->set_length(length));
  set_age(r.slot_path(slot) / "data.part", age);
  set_age(r.slot_path(slot), age);
  return slot;
}

TEST(Sweep, AgesOfStates) {
  testing::TempDir dir;
  Root r(dir / "share");
  const std::string fresh = swept_slot(r, 1, 599, 0, 10);
  const std::string nothing = swept_slot(r, 2, 600, 0, 10);
  const std::string nothing_done = swept_slot(r, 3, 600, 0, 10, Status::Done);
  const std::string week_minus = swept_slot(r, 4, 604799, MiB, 2 * MiB);
  const std::string week = swept_slot(r, 5, 604800, MiB, 2 * MiB);
  // A leftover temporary state file of a candidate goes when it is stale.
  write_file(r.slot_path(week_minus) / "state.json.tmp", "{");
  set_age(r.slot_path(week_minus) / "state.json.tmp", 600);
  write_file(r.slot_path(fresh) / "state.json.tmp", "{");

  sweep_incoming(r.root, kNow, kIncomingBudget);
  EXPECT_TRUE(fs::exists(r.slot_path(fresh)));
  EXPECT_TRUE(fs::exists(r.slot_path(fresh) / "state.json.tmp"));
  EXPECT_FALSE(fs::exists(r.slot_path(nothing)));
  EXPECT_TRUE(fs::exists(r.slot_path(nothing_done)));
  EXPECT_TRUE(fs::exists(r.slot_path(week_minus)));
  EXPECT_FALSE(fs::exists(r.slot_path(week_minus) / "state.json.tmp"));
  EXPECT_FALSE(fs::exists(r.slot_path(week)));
}

TEST(Sweep, SlotsWithoutStateAndStrayEntries) {
  testing::TempDir dir;
  Root r(dir / "share");
  const fs::path staging = r.path / ".ostrel-incoming";
  auto bare = [&](int n, std::uint64_t folder_age, std::optional<std::uint64_t> part_age) {
    const std::string slot = slot_name("peer", key_of(n));
    fs::create_directories(staging / slot);
    if (part_age) {
      write_file(staging / slot / "data.part", "x");
      set_age(staging / slot / "data.part", *part_age);
    }
    set_age(staging / slot, folder_age);
    return slot;
  };
  const std::string young = bare(1, 300, 10000);
  const std::string old_both = bare(2, 700, 700);
  const std::string old_fresh_part = bare(3, 700, 100);
  const std::string old_no_part = bare(4, 700, std::nullopt);
  // Stray entries: a file named like a slot, a link named like a slot, a
  // young stray folder, an old one.
  write_file(staging / std::string(32, 'F'), "file");
  set_age(staging / std::string(32, 'F'), 600);
  fs::create_directories(dir / "outside/keep");
  fs::create_directory_symlink(dir / "outside", staging / std::string(32, 'e'));
  set_age(staging / std::string(32, 'e'), 600);
  fs::create_directories(staging / "young-stray");
  set_age(staging / "young-stray", 10);
  fs::create_directories(staging / "old-stray/inner");
  set_age(staging / "old-stray", 601);

  sweep_incoming(r.root, kNow, kIncomingBudget);
  EXPECT_TRUE(fs::exists(staging / young));
  EXPECT_FALSE(fs::exists(staging / old_both));
  EXPECT_TRUE(fs::exists(staging / old_fresh_part));
  EXPECT_FALSE(fs::exists(staging / old_no_part));
  EXPECT_FALSE(fs::exists(staging / std::string(32, 'F')));
  EXPECT_FALSE(fs::is_symlink(staging / std::string(32, 'e')));
  EXPECT_TRUE(fs::exists(dir / "outside/keep")) << "a link is removed as a file, not as a tree";
  EXPECT_TRUE(fs::exists(staging / "young-stray"));
  EXPECT_FALSE(fs::exists(staging / "old-stray"));
}

TEST(Sweep, Budget) {
  testing::TempDir dir;
  {
    Root r(dir / "a");
    const std::string newest = swept_slot(r, 1, 1000, MiB, 15 * GiB);
    const std::string middle = swept_slot(r, 2, 2000, MiB, 4 * GiB);
    const std::string oldest = swept_slot(r, 3, 3000, MiB, 2 * GiB);
    sweep_incoming(r.root, kNow, kIncomingBudget);
    EXPECT_TRUE(fs::exists(r.slot_path(newest)));
    EXPECT_TRUE(fs::exists(r.slot_path(middle)));   // 19 GiB in all
    EXPECT_FALSE(fs::exists(r.slot_path(oldest)));  // 21 GiB
  }
  {
    Root r(dir / "b");
    const std::string huge = swept_slot(r, 1, 1000, MiB, 30 * GiB);
    sweep_incoming(r.root, kNow, kIncomingBudget);
    EXPECT_TRUE(fs::exists(r.slot_path(huge)));  // the newest always stays
  }
  {
    // Emptied by the sweep, the staging folder goes too.
    Root r(dir / "c");
    (void)swept_slot(r, 1, 604800, MiB, MiB);
    sweep_incoming(r.root, kNow, kIncomingBudget);
    EXPECT_FALSE(fs::exists(r.path / ".ostrel-incoming"));
  }
}

TEST(Maintenance, AtProgramStart) {
  testing::TempDir dir;
  Root r(dir / "share");
  ReceivedIndex index(dir / "transfers/received.json", r.clock);
  const std::string ready = r.slot_with(1, "abc", verified(1, "a.txt", "abc"));
  State done = verified(2, "b.txt", "abc");
  done.status = Status::Done;
  done.saved_as = "b.txt";
  const std::string placed = r.slot_with(2, "", done);
  set_age(r.slot_path(ready), 100);
  fs::create_directories(r.path / "x/.ostrel-part-0123");
  set_age(r.path / "x/.ostrel-part-0123", 10000);
  maintain_incoming(r.path, index, kNow, r.clock);
  EXPECT_TRUE(fs::exists(r.slot_path(ready)));  // left for the receiver
  EXPECT_FALSE(fs::exists(r.slot_path(placed)));
  EXPECT_EQ(index.find(placed, 3, 42), "b.txt");
  EXPECT_FALSE(fs::exists(r.path / "x/.ostrel-part-0123"));
  maintain_incoming(dir / "missing", index, kNow, r.clock);  // nothing to do
}

}  // namespace
}  // namespace ostrel::file_transfer
