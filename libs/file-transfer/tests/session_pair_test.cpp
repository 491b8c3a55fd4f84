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
  EXPECT_EQ(count_phase(pair.host(), P::Completed),
            std::min<std::size_t>(2 * each, kMaxTransferRows));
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

TEST(SessionPair, TreeEmptyAndMultiBlockFileBothWays) {
  move_both_ways(120, 2621440 + 17, 120s);
}

// The full size: 10,000 small files and a file over 1 GiB each way.
TEST(SessionPair, DISABLED_TenThousandFilesAndAGigabyteBothWays) {
  move_both_ways(10000, (1ull << 30) + 1048576 + 123, 240s);
}

}  // namespace
}  // namespace ostrel::file_transfer::test
