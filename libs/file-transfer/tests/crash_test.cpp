// Crash safety of a reception: the receiving session runs in a process of
// its own (xfer_crash_receiver) and is killed with SIGKILL at seeded random
// points of the transfer, then started again, until the file is complete.
// Every time the result is byte-identical to the source, and once a
// checkpoint is on the disk the transfer resumes exactly from it, never
// from zero.
//
// The test run by CI moves small files with a checkpoint at every block;
// OSTREL_XFER_CRASH_FULL=1 runs the full case: one 256 MiB transfer killed
// at 200 points, with the program's own checkpoint rules.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>

#include "ostrel/base/thread.hpp"
#include "ostrel/file-protocol/v2/control.hpp"
#include "ostrel/file-protocol/v2/data_frames.hpp"
#include "ostrel/file-transfer/session.hpp"
#include "ostrel/file-transfer/state.hpp"
#include "ostrel/testing/mounts.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "pipe_channels.hpp"
#include "session_harness.hpp"

extern char** environ;

namespace ostrel::file_transfer::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace v2 = file_protocol::v2;

constexpr std::uint64_t MiB = 1048576;

fs::path helper_path() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "xfer_crash_receiver";
}

// One run of the receiving process.
struct Receiver {
  pid_t pid = -1;
  std::unique_ptr<PipeTransferChannels> channels;

  Receiver(const fs::path& share, std::uint64_t checkpoint_bytes) {
    int to_child[2];
    int from_child[2];
    EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const std::string program = helper_path().string();
    const std::string folder = share.string();
    const std::string checkpoint = std::to_string(checkpoint_bytes);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()),
                    const_cast<char*>(checkpoint.c_str()), nullptr};
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    channels = std::make_unique<PipeTransferChannels>(from_child[0], to_child[1]);
  }
  // Ends the input; the receiver writes what it still holds and ends.
  void finish() {
    channels->close_output();
    // Under a loaded machine and the sanitizers the last placement and the
    // staging sweep can take seconds; only a receiver that hangs is killed.
    for (int i = 0; i < 3000 && pid > 0; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    kill();
  }
  void kill() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
    channels.reset();
  }
  ~Receiver() { kill(); }
};

// The sending side in this process: a viewer session whose queue survives
// the runs, so that each new session offers the file again.
// Where the runs keep their files: a tmpfs of the test's own where it can
// mount one (the kills test what a process leaves, not what a disk keeps),
// else the temporary folder.
struct Place {
  testing::TempDir dir{"ostrel-xfer-crash"};
  std::optional<testing::TmpfsMount> tmpfs;
  explicit Place(std::uint64_t size) : tmpfs(mount(size)) {}
  static std::optional<testing::TmpfsMount> mount(std::uint64_t size) {
    std::string why;
    // Receptions keep 512 MiB free beyond the file; a tmpfs only takes
    // memory for what is written.
    return testing::TmpfsMount::make(std::to_string(3 * size / MiB + 640) + "m", &why);
  }
  fs::path root() const { return tmpfs ? tmpfs->path() : dir.path(); }
};

struct Sender {
  Place place;
  fs::path share = place.root() / "receiver-share";
  fs::path own_share = place.root() / "sender-share";
  fs::path transfers = place.root() / "transfers";
  fs::path source = place.root() / "source.bin";
  std::uint64_t checkpoint_bytes;
  std::string key;

  Sender(std::uint64_t size, std::uint64_t checkpoint) : place(size), checkpoint_bytes(checkpoint) {
    fs::create_directories(share);
    fs::create_directories(own_share);
    fs::create_directories(transfers);
  }

  std::unique_ptr<TransferSession> session(const std::shared_ptr<TransferTable>& table) {
    TransferSessionOptions o;
    o.folder = own_share;
    o.peer = "host-device";
    o.session = "crash";
    o.queue_file = transfers / "controller-outgoing.json";
    o.permission = viewer_transfer_permission(system_shared_clock());
    o.role = SessionRole::Viewer;
    auto s = begin_transfer_session(std::move(o), table);
    EXPECT_TRUE(s);
    return s ? std::move(*s) : nullptr;
  }

  // The receiver's stored state of the file, if any.
  std::optional<State> stored() const {
    const fs::path slot = share / std::string(kIncomingFolder) / slot_name("viewer-device", key);
    auto folder = platform::Folder::open_path(slot);
    if (!folder) {
      return std::nullopt;
    }
    return load_state(*folder);
  }

  struct Run {
    bool completed = false;
    std::vector<std::uint64_t> wants;  // the `from` of each Want received
    std::string final_key;             // the row's key when the run ended
  };

  // One run: a new receiver and a new session; killed when the data sent
  // reached `kill_at` (or, beyond the size, `linger` after the last byte)
  // and `also` holds from then on (when given), else left to complete.
  Run run(std::optional<std::uint64_t> kill_at, std::chrono::microseconds linger,
          bool first = false, const std::function<bool()>& also = {}) {
    Run out;
    Receiver receiver(share, checkpoint_bytes);
    std::mutex mutex;
    std::uint64_t reached = 0;
    receiver.channels->on_control([&](std::span<const std::uint8_t> f) {
      if (auto m = v2::parse_xfer_control_frame(f)) {
        std::lock_guard lock(mutex);
        if (const auto* w = std::get_if<v2::Want>(&*m)) {
          out.wants.push_back(w->from);
        } else if (std::holds_alternative<v2::Done>(*m)) {
          out.completed = true;
        }
      }
    });
    receiver.channels->on_data_sent([&](std::span<const std::uint8_t> f) {
      if (auto d = v2::parse_xfer_data_frame(f)) {
        if (const auto* c = std::get_if<v2::Chunk>(&*d)) {
          std::lock_guard lock(mutex);
          reached = std::max(reached, c->offset + c->payload.size());
        }
      }
    });
    // About 64 KiB per pass, a pass every 200 us at most: the kill points
    // fall all over the transfer.
    receiver.channels->set_pass_budget(65536 + 64);
    auto table = std::make_shared<TransferTable>();
    auto s = session(table);
    if (first) {
      transfer_table_push_command(*table, command::SendPaths{{source}});
    }
    std::optional<std::chrono::steady_clock::time_point> all_sent;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const std::uint64_t size = fs::file_size(source);
    while (std::chrono::steady_clock::now() < deadline) {
      receiver.channels->new_pass();
      const std::uint8_t code = drive_transfer_session(*s, *receiver.channels);
      if (key.empty()) {
        const auto rows = snapshot_transfer_state(*table).rows;
        if (!rows.empty()) {
          key = rows[0].key;
        }
      }
      std::uint64_t now_reached = 0;
      bool done = false;
      {
        std::lock_guard lock(mutex);
        now_reached = reached;
        done = out.completed;
      }
      if (done) {
        break;
      }
      if (code != transfer_code::kOk) {
        ADD_FAILURE() << "the connection ended with " << int(code);
        break;
      }
      if (kill_at && *kill_at < size && now_reached >= *kill_at && (!also || also())) {
        break;
      }
      if (kill_at && *kill_at >= size && now_reached >= size) {
        if (!all_sent) {
          all_sent = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - *all_sent >= linger) {
          break;
        }
      }
      std::this_thread::sleep_for(s->has_pending_output() ? 200us : 500us);
    }
    // The reading thread may still be setting the flag: read it under the
    // lock, once, and go by that one reading.
    bool completed = false;
    {
      std::lock_guard lock(mutex);
      completed = out.completed;
    }
    if (completed) {
      // The Done reaches the queue, which goes away once it is empty (a pass
      // may not get to it at once on a loaded machine); then the receiver
      // ends on its own.
      const auto settle = std::chrono::steady_clock::now() + 30s;
      do {
        receiver.channels->new_pass();
        (void)drive_transfer_session(*s, *receiver.channels);
        if (!fs::exists(transfers / "controller-outgoing.json")) {
          break;
        }
        std::this_thread::sleep_for(1ms);
      } while (std::chrono::steady_clock::now() < settle);
      receiver.finish();
    } else {
      receiver.kill();
    }
    // The reading thread has ended: the run reports what it decided on.
    out.completed = completed;
    if (const auto rows = snapshot_transfer_state(*table).rows; !rows.empty()) {
      out.final_key = rows[0].key;
    }
    s.reset();
    return out;
  }
};

// Sends one file of `size` bytes with kills at `kills` random points (sorted,
// a few of them after the last byte, while the receiver verifies and places
// the file), then lets it complete and compares.
void crash_and_resume(std::uint64_t size, std::size_t kills, std::uint64_t checkpoint,
                      std::uint64_t seed) {
  Sender sender(size, checkpoint);
  write_pattern_file(sender.source, size, seed);
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> points(kills);
  for (auto& p : points) {
    p = random() % (size + size / 20 + 1);
  }
  std::sort(points.begin(), points.end());
  bool first = true;
  bool completed = false;
  std::uint64_t checkpointed = 0;
  for (const std::uint64_t p : points) {
    const auto linger = std::chrono::microseconds(random() % 30000);
    const std::optional<State> before = first ? std::nullopt : sender.stored();
    const Sender::Run r = sender.run(p, linger, first);
    first = false;
    if (!r.wants.empty() && before && before->status != State::Status::Done &&
        before->status != State::Status::Verified) {
      // Resumed exactly from what the last checkpoint saved.
      EXPECT_EQ(r.wants.front(), before->verified) << "kill at " << p;
    }
    if (checkpointed > 0 && !r.wants.empty()) {
      EXPECT_GT(r.wants.front(), 0u) << "started from zero after a checkpoint, kill at " << p;
    }
    if (auto st = sender.stored()) {
      checkpointed = std::max(checkpointed, st->verified);
    }
    if (r.completed) {
      completed = true;
      break;
    }
  }
  if (!completed) {
    const Sender::Run last = sender.run(std::nullopt, {}, first);
    ASSERT_TRUE(last.completed);
  }
  EXPECT_EQ(file_sha256(sender.share / "source.bin"), file_sha256(sender.source));
  std::size_t copies = 0;
  for (const auto& e : fs::directory_iterator(sender.share)) {
    copies += e.path().filename().string().starts_with("source") ? 1 : 0;
  }
  EXPECT_EQ(copies, 1u) << "placed once";
  EXPECT_TRUE(staging_empty(sender.share));
  EXPECT_FALSE(fs::exists(sender.transfers / "controller-outgoing.json")) << "delivered";
}

TEST(CrashSafety, ReceiverKilledAtRandomPointsResumes) {
  ASSERT_TRUE(fs::exists(helper_path()));
  base::ignore_sigpipe();
  if (std::getenv("OSTREL_XFER_CRASH_FULL") != nullptr) {
    crash_and_resume(256 * MiB, 200, 32 * MiB, 2024);
    return;
  }
  // 200 kills in all: ten files of 6 MiB with a checkpoint at every block.
  for (std::uint64_t trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    crash_and_resume(6 * MiB + trial * 1000, 20, MiB, 100 + trial);
  }
}

// Killed, then the source gets new content of the same size with its old
// modification time put back: the receiver's block checks tell, and the file
// starts over under a new key.
TEST(CrashSafety, ASourceChangedWhileTheReceiverWasDownRestartsUnderANewKey) {
  ASSERT_TRUE(fs::exists(helper_path()));
  base::ignore_sigpipe();
  Sender sender(6 * MiB, MiB);
  write_pattern_file(sender.source, 6 * MiB, 1);
  // Killed once half the file went out and a checkpoint is on the disk (a
  // busy receiver writes and checks some way behind what it was sent).
  const Sender::Run first = sender.run(3 * MiB, {}, true, [&] {
    const auto st = sender.stored();
    return st && st->verified >= MiB;
  });
  ASSERT_FALSE(first.completed);
  ASSERT_TRUE(sender.stored());
  ASSERT_GE(sender.stored()->verified, MiB);
  const std::string old_key = sender.key;
  struct ::stat before {};
  ASSERT_EQ(::stat(sender.source.c_str(), &before), 0);
  write_pattern_file(sender.source, 6 * MiB, 2);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, sender.source.c_str(), times, 0), 0);
  const Sender::Run second = sender.run(std::nullopt, {});
  ASSERT_TRUE(second.completed);
  EXPECT_NE(second.final_key, old_key);
  ASSERT_GE(second.wants.size(), 2u);
  EXPECT_GT(second.wants.front(), 0u) << "the old key resumed first";
  EXPECT_EQ(second.wants.back(), 0u) << "the new key from the start";
  EXPECT_EQ(file_sha256(sender.share / "source.bin"), file_sha256(sender.source));
}

}  // namespace
}  // namespace ostrel::file_transfer::test
