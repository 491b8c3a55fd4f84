/*
 * Checks the helpers that reception and sending lean on at the disk: numbering of names, hex and
 * clock values, writeback, failure codes, atomic writes and free-space answers. Where a result
 * depends on a real volume, the test mounts a small tmpfs or FAT image and skips with the reason
 * when it cannot. Volumes that hang, fail or report extreme sizes are played by a VolumeProbes
 * whose functions the test supplies. The tests share no state, except that volume threads are
 * counted for the process, so the test that leaves some hanging releases them and waits for the
 * count to reach zero.
 */
#include "ostrel/file-transfer/disk.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "ostrel/testing/files.hpp"
#include "ostrel/testing/mounts.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::file_transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::uint64_t MiB = 1048576;

// The number goes before the last extension, and a dot at the very start opens no extension:
// ".profile" has none, ".config.json" has ".json". Numbers 0 and 1 both mean the plain name, so
// the first numbered copy carries a 2.
TEST(Disk, NumberedNames) {
  EXPECT_EQ(numbered_name("notes", 2), "notes (2)");
  EXPECT_EQ(numbered_name("notes.txt", 1), "notes.txt");
  EXPECT_EQ(numbered_name("notes.txt", 0), "notes.txt");
  EXPECT_EQ(numbered_name("archive.tar.gz", 4), "archive.tar (4).gz");
  EXPECT_EQ(numbered_name("report.pdf", 2), "report (2).pdf");
  EXPECT_EQ(numbered_name("a.tar.gz", 2), "a.tar (2).gz");
  EXPECT_EQ(numbered_name(".profile", 3), ".profile (3)");
  EXPECT_EQ(numbered_name(".config.json", 2), ".config (2).json");
  EXPECT_EQ(numbered_name("README", 999), "README (999)");
}

TEST(Disk, HexAndTime) {
  const std::uint8_t bytes[] = {0x00, 0xab};
  EXPECT_EQ(hex_lower(bytes), "00ab");
  EXPECT_EQ(hex_lower({}), "");
  // The 900 ms are dropped, not rounded up: the answer stays 1700000000.
  base::ManualClock clock(base::WallTime(std::chrono::seconds(1700000000) + 900ms));
  EXPECT_EQ(unix_time_now(clock), 1700000000u);
  // One second before 1970 has no unsigned Unix time. One function says so with an empty result,
  // the other gives 0 to callers that need a number.
  clock.set_wall(base::WallTime(-1s));
  EXPECT_FALSE(unix_time_now(clock));
  EXPECT_EQ(unix_seconds_or_zero(clock), 0u);
}

// Writeback is only a request: whatever the range, the bytes, the size and
// a later flush stay as they were, also for a file that is not open.
TEST(Disk, StartingWritebackChangesNothing) {
  testing::TempDir dir("ostrel-xfer-writeback");
  auto folder = Folder::open_path(dir.path());
  ASSERT_TRUE(folder);
  auto file = folder->open_file(
      "data.part", {platform::Access::ReadWrite, platform::Creation::CreateNew, false});
  ASSERT_TRUE(file);
  // Three whole blocks and five bytes more, so that a range can also end in a partial block.
  std::vector<std::uint8_t> bytes(3 * MiB + 5);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The first term repeats every 256 bytes; the second shifts it by one from page to page, so
    // that neighbouring pages differ and a misplaced or zeroed page shows in the comparison.
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  }
  ASSERT_TRUE(file->write_all(bytes));
  struct Range {
    std::uint64_t offset, length;
  };
  // After the ordinary ranges come an empty one, two that reach or lie past the end, and two at
  // the limit of 64 bits. For the last, offset plus length wraps round to 0.
  const std::vector<Range> ranges = {
      {0, MiB},
      {MiB, MiB},
      {2 * MiB, MiB + 5},
      {0, 0},
      {3 * MiB, 10 * MiB},
      {100 * MiB, MiB},
      {0, ~std::uint64_t{0}},
      {~std::uint64_t{0}, 1},
  };
  for (const Range& r : ranges) {
    start_writeback(*file, r.offset, r.length);
  }
  start_writeback(platform::File(), 0, MiB);
  EXPECT_TRUE(file->flush());
  // One byte more than was written: had writeback made the file longer, the read would return more
  // than bytes.size().
  std::vector<std::uint8_t> back(bytes.size() + 1);
  const auto n = file->read_at(back, 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, bytes.size());
  back.resize(*n);
  EXPECT_EQ(back, bytes);
}

// Only a file of more than one block has its blocks started on their way to
// the disk as they are verified; a small one is left to the system.
TEST(Disk, WritebackOnlyForFilesOfMoreThanOneBlock) {
  struct C {
    std::uint64_t size;
    bool started;
  };
  const std::vector<C> cases = {
      {0, false},      {1, false},      {4096, false},     {MiB - 1, false},          {MiB, false},
      {MiB + 1, true}, {2 * MiB, true}, {256 * MiB, true}, {~std::uint64_t{0}, true},
  };
  for (const C& c : cases) {
    EXPECT_EQ(writeback_as_verified(c.size), c.started) << c.size;
  }
}

TEST(Disk, FailureCodesOfBothVersions) {
  struct C {
    IoKind kind;
    FailCode v2;
    FileCode v1;
  };
  // The versions are coarse in different places. A full disk and a file too large have codes of
  // their own in version 2 but are plain Io in version 1; an existing name is Exists in version 1
  // but Io in version 2.
  const std::vector<C> cases = {
      {IoKind::NotFound, FailCode::NotFound, FileCode::NotFound},
      {IoKind::PermissionDenied, FailCode::Denied, FileCode::Denied},
      {IoKind::StorageFull, FailCode::NoSpace, FileCode::Io},
      {IoKind::FileTooLarge, FailCode::TooLargeForFs, FileCode::Io},
      {IoKind::AlreadyExists, FailCode::Io, FileCode::Exists},
      {IoKind::NotADirectory, FailCode::Io, FileCode::Io},
      {IoKind::LinkRefused, FailCode::Io, FileCode::Io},
      {IoKind::Other, FailCode::Io, FileCode::Io},
  };
  for (const C& c : cases) {
    EXPECT_EQ(failure_code_for_io_error(IoError::of(c.kind)), c.v2) << platform::to_string(c.kind);
    EXPECT_EQ(code_for_io_error(IoError::of(c.kind)), c.v1) << platform::to_string(c.kind);
  }
  // The engine's codes are the version 2 wire's, numbered the same; the
  // version 1 codes are others.
  EXPECT_EQ(to_wire(FailCode::NoSpace), file_protocol::v2::FailureCode::NoSpace);
  // None is no failure, so it has no value on the wire and the result is empty.
  EXPECT_FALSE(to_wire(FailCode::None));
  EXPECT_EQ(from_wire(file_protocol::v2::FailureCode::Limit), FailCode::Limit);
  EXPECT_EQ(fail_code_name(FailCode::SourceChanged), "source_changed");
  EXPECT_EQ(fail_code_name(FailCode::None), "none");
  // The number 2 is Busy in version 1 and NotFound in version 2, so a bare number must never be
  // carried from one version to the other.
  EXPECT_EQ(static_cast<int>(FileCode::Busy), 2);
  EXPECT_EQ(static_cast<int>(FailCode::NotFound), 2);
}

TEST(Disk, AtomicWrites) {
  testing::TempDir dir;
  // Neither folder exists yet; the write has to create both.
  const fs::path doc = dir / "missing/folders/doc.json";
  ASSERT_TRUE(write_file_atomically(doc, "first", false));
  EXPECT_EQ(testing::read_file_text(doc), "first");
  ASSERT_TRUE(write_file_atomically(doc, "second", true));
  EXPECT_EQ(testing::read_file_text(doc), "second");
  EXPECT_FALSE(fs::exists(dir / "missing/folders/doc.json.tmp"));

  // Refused before anything is written: a bare name without a folder, a path that ends without a
  // file name, and a name that is not valid UTF-8.
  EXPECT_EQ(write_file_atomically("doc.json", "x", false).error().kind, IoKind::InvalidInput);
  EXPECT_EQ(write_file_atomically(dir / "folder/", "x", false).error().kind, IoKind::InvalidInput);
  EXPECT_EQ(write_file_atomically(dir / "bad\xff.json", "x", false).error().kind,
            IoKind::InvalidInput);
  // The folder must be a folder, not a link to one.
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(write_file_atomically(dir / "link/doc.json", "x", false).error().kind,
            IoKind::LinkRefused);
  // The refusal must come before the write, or the document would have landed in the folder behind
  // the link.
  EXPECT_FALSE(fs::exists(dir / "real/doc.json"));
  // A failed rename (the name is a folder) leaves no temporary file.
  fs::create_directory(dir / "real/taken");
  auto folder = Folder::open_path(dir / "real");
  ASSERT_TRUE(folder);
  EXPECT_FALSE(write_in_folder_atomically(*folder, "taken", "x", true));
  EXPECT_FALSE(fs::exists(dir / "real/taken.tmp"));
}

TEST(Disk, AtomicWriteOnAFullDisk) {
  std::string why;
  auto disk = testing::TmpfsMount::make("1m", &why);
  if (!disk) {
    GTEST_SKIP() << why;
  }
  const fs::path doc = disk->path() / "state.json";
  // The old document fits into the 1 MiB volume, the 2 MiB replacement cannot. The write therefore
  // fails before the rename, which is why the old text must still be readable and the partial
  // temporary file gone.
  ASSERT_TRUE(write_file_atomically(doc, "old", true));
  auto r = write_file_atomically(doc, std::string(2 * MiB, 'x'), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::StorageFull);
  EXPECT_EQ(failure_code_for_io_error(r.error()), FailCode::NoSpace);
  EXPECT_EQ(testing::read_file_text(doc), "old");
  EXPECT_FALSE(fs::exists(disk->path() / "state.json.tmp"));
}

// The answer has three values: 1 for FAT, 0 for another file system, 2 when the name could not be
// found out. Case does not matter, and exFAT does not count as FAT.
TEST(Disk, FatProbeAnswers) {
  for (const char* name : {"FAT", "FAT16", "FAT32", "fat32", "Fat"}) {
    EXPECT_EQ(fat_probe_answer(std::string(name)), 1) << name;
  }
  for (const char* name : {"NTFS", "ReFS", "exFAT", "FA", "", "tmpfs"}) {
    EXPECT_EQ(fat_probe_answer(std::string(name)), 0) << name;
  }
  EXPECT_EQ(fat_probe_answer(std::nullopt), 2);
}

TEST(Disk, SpaceMarginsOn700MiB) {
  std::string why;
  auto disk = testing::TmpfsMount::make("700m", &why);
  if (!disk) {
    GTEST_SKIP() << why;
  }
  // A new tmpfs is empty, so its free space is exactly its size; the sums below build on that.
  EXPECT_EQ(disk_free_within(disk->path()), 700 * MiB);
  // What is still to be written plus a reserve of 512 MiB must fit: 188 + 512 = 700 passes, one
  // byte more does not. Bytes already received count as written, so 200 MiB with 150 MiB present
  // needs 50 + 512 = 562 MiB.
  EXPECT_EQ(check_space_for(disk->path(), 100 * MiB, 0), FailCode::None);
  EXPECT_EQ(check_space_for(disk->path(), 188 * MiB, 0), FailCode::None);  // exactly 700 MiB
  EXPECT_EQ(check_space_for(disk->path(), 188 * MiB + 1, 0), FailCode::NoSpace);
  EXPECT_EQ(check_space_for(disk->path(), 200 * MiB, 0), FailCode::NoSpace);
  EXPECT_EQ(check_space_for(disk->path(), 200 * MiB, 150 * MiB), FailCode::None);
  // The rest to write must stop at 0 here; 10 - 50 in unsigned arithmetic would become a huge
  // need.
  EXPECT_EQ(check_space_for(disk->path(), 10, 50), FailCode::None);  // have beyond size
  // A file above 4 GiB - 1 asks the file system, which is not FAT: no_space
  // from the free space.
  EXPECT_EQ(check_space_for(disk->path(), kFatMaxFile + 1, 0), FailCode::NoSpace);
}

TEST(Disk, LargeFilesOnFat) {
  std::string why;
  auto fat = testing::FatImageMount::make(16, &why);
  if (!fat) {
    GTEST_SKIP() << why;
  }
  // Nothing is left to write, yet the volume could never hold such a file. The size limit is
  // judged before the free space, which on 16 MiB would have given NoSpace.
  EXPECT_EQ(check_space_for(fat->path(), kFatMaxFile + 1, kFatMaxFile + 1),
            FailCode::TooLargeForFs);
  // 4 GiB - 1 never asks for the file system; the free space answers.
  EXPECT_EQ(check_space_for(fat->path(), kFatMaxFile, kFatMaxFile), FailCode::NoSpace);
  EXPECT_EQ(check_space_for(fat->path(), 1, 1), FailCode::NoSpace);  // 16 MiB < 512 MiB
}

TEST(Disk, ProbesThatDoNotAnswerInTime) {
  // Shared and captured by value, because the probe threads go on reading the flag after the calls
  // that started them have given up.
  auto release = std::make_shared<std::atomic<bool>>(false);
  VolumeProbes slow;
  slow.free_bytes = [release](const fs::path&) -> std::optional<std::uint64_t> {
    while (!*release) {
      std::this_thread::sleep_for(1ms);
    }
    return 0;  // far too little, but too late
  };
  slow.file_system_name = [release](const fs::path&) -> std::optional<std::string> {
    while (!*release) {
      std::this_thread::sleep_for(1ms);
    }
    return std::string("FAT32");
  };
  slow.wait = 50ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(disk_free_within("/", slow));
  // An unknown answer does not block a transfer. Had the late answers counted, the result would
  // have been TooLargeForFs or NoSpace.
  EXPECT_EQ(check_space_for("/", kFatMaxFile + 1, 0, slow), FailCode::None);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // While the volume hangs, more questions start no more threads than the
  // bound: the answer is unknown at once.
  for (int i = 0; i < 20; ++i) {
    // Each question that gets a thread leaves it hanging until the release, so the count climbs to
    // the bound and stays there.
    EXPECT_FALSE(disk_free_within("/", slow));
    EXPECT_LE(volume_threads_running(), kMaxVolumeThreads);
  }
  EXPECT_EQ(volume_threads_running(), kMaxVolumeThreads);
  VolumeProbes patient = slow;
  // Far longer than the limit checked below: a call that waited although it got no thread would
  // take 20 s and fail the test.
  patient.wait = 20s;
  const auto at_bound = std::chrono::steady_clock::now();
  EXPECT_FALSE(disk_free_within("/", patient));
  EXPECT_LT(std::chrono::steady_clock::now() - at_bound, 10s) << "no wait without a thread";
  *release = true;  // the abandoned threads end without anybody waiting
  // Waits 10 s at most. The count has to be back at zero, since a question asked at the bound gets
  // no answer, however quick its probe.
  for (int i = 0; i < 2000 && volume_threads_running() > 0; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(volume_threads_running(), 0u);
  // With the threads gone, questions are asked again.
  VolumeProbes quick = slow;
  quick.free_bytes = [](const fs::path&) -> std::optional<std::uint64_t> { return 7; };
  quick.wait = 5s;
  EXPECT_EQ(disk_free_within("/", quick), std::optional<std::uint64_t>(7));

  VolumeProbes failing;
  // A probe that answers at once that it does not know is treated like one that is late: the check
  // passes.
  failing.free_bytes = [](const fs::path&) -> std::optional<std::uint64_t> { return std::nullopt; };
  failing.file_system_name = [](const fs::path&) -> std::optional<std::string> {
    return std::nullopt;
  };
  EXPECT_EQ(check_space_for("/", kFatMaxFile + 1, 0, failing), FailCode::None);

  VolumeProbes fat;
  fat.free_bytes = [](const fs::path&) -> std::optional<std::uint64_t> { return 1; };
  fat.file_system_name = [](const fs::path&) -> std::optional<std::string> {
    return std::string("FAT32");
  };
  // With one byte free both refusals would apply, and the file system's limit wins. At exactly
  // kFatMaxFile the file is allowed on FAT, so the free space decides.
  EXPECT_EQ(check_space_for("/", kFatMaxFile + 1, 0, fat), FailCode::TooLargeForFs);
  EXPECT_EQ(check_space_for("/", kFatMaxFile, 0, fat), FailCode::NoSpace);
  VolumeProbes huge = fat;
  huge.free_bytes = [](const fs::path&) -> std::optional<std::uint64_t> { return ~0ull; };
  EXPECT_EQ(check_space_for("/", ~0ull, 0, huge), FailCode::TooLargeForFs);
  huge.file_system_name = [](const fs::path&) -> std::optional<std::string> {
    return std::string("NTFS");
  };
  // Adding the 512 MiB reserve to the largest 64-bit size would wrap to a small number. Held at
  // the maximum instead, the need equals the free space and passes; with one byte less free,
  // below, it does not.
  EXPECT_EQ(check_space_for("/", ~0ull, 0, huge), FailCode::None);  // the need saturates
  huge.free_bytes = [](const fs::path&) -> std::optional<std::uint64_t> { return ~0ull - 1; };
  EXPECT_EQ(check_space_for("/", ~0ull, 0, huge), FailCode::NoSpace);
}

}  // namespace
}  // namespace ostrel::file_transfer
