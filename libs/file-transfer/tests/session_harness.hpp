#pragma once

// Two transfer sessions back to back in one process: a host and a viewer,
// each with its own share folder and transfers folder, joined by a
// MemoryTransferLink and driven by one loop on a shared manual clock. Each
// pass drives both sides once and moves the clock by a step (1 ms), so the engine's
// rules that wait (index batching, checkpoints, stalls) run on virtual time
// while the workers' real waits stay short.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/file-transfer/session.hpp"
#include "ostrel/file-transfer/transfer_channels.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::file_transfer::test {

// A permission whose directions are switched by the test.
class SwitchPermission final : public TransferPermission {
 public:
  explicit SwitchPermission(SharedClock clock) : clock_(std::move(clock)) {}
  PermissionAnswer answer(PermissionDirection d) override {
    if (!allowed_[static_cast<int>(d)].load()) {
      return FailCode::Denied;
    }
    return clock_->mono_now() + std::chrono::seconds(60);
  }
  void set(PermissionDirection d, bool allowed) { allowed_[static_cast<int>(d)].store(allowed); }
  void set_all(bool allowed) {
    set(PermissionDirection::Read, allowed);
    set(PermissionDirection::Write, allowed);
  }

 private:
  SharedClock clock_;
  std::atomic<bool> allowed_[2] = {true, true};
};

// Plenty of free space on any file system that is not FAT.
VolumeProbes roomy_probes();

struct Side {
  std::string name;  // "host" or "viewer"
  std::filesystem::path share;
  std::filesystem::path transfers;
  std::filesystem::path source;  // files this side sends from
  std::shared_ptr<TransferTable> table = std::make_shared<TransferTable>();
  std::shared_ptr<SwitchPermission> permission;
  std::unique_ptr<TransferSession> session;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> usage;
  std::vector<TransferEvent> outcomes;
  std::uint8_t last_code = transfer_code::kOk;

  std::filesystem::path queue_file() const;
  bool has_usage(std::string_view event, std::string_view outcome = {});
  std::size_t usage_count(std::string_view event, std::string_view outcome = {});
  std::optional<TransferRow> row(std::string_view key);
  std::size_t outcome_count() {
    std::lock_guard lock(mutex);
    return outcomes.size();
  }
  std::vector<TransferRow> rows();
};

struct PairOptions {
  ReceiverTuning tuning;
  std::size_t link_window = 4194304;
  bool queue_files = true;
  // How far each pass moves the clock.
  std::chrono::microseconds step{1000};
};

class SessionPair {
 public:
  explicit SessionPair(PairOptions options = {});
  ~SessionPair();

  // Starts (or restarts) a side's session; the other side keeps its own.
  void start(bool host);
  void start_both();
  // Ends a side's session (as a dropped connection does).
  void stop(bool host);

  // One pass of both sides; false when a side's pass ended the connection.
  bool pump_once();
  // Passes until `done` holds or `limit` real time ran out; false then.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Passes for `virtual_time` on the clock.
  void run_for(std::chrono::milliseconds virtual_time);

  Side& host() { return host_; }
  Side& viewer() { return viewer_; }
  Side& side(bool host) { return host ? host_ : viewer_; }
  base::ManualClock& clock() { return *clock_; }
  MemoryTransferLink& link() { return *link_; }
  // Replaces the link (a new connection); the sessions must be restarted.
  void new_link();
  std::uint64_t passes() const { return passes_; }

  // Queues a command on a side's table.
  void command(bool host, TransferCommand c);

 private:
  PairOptions options_;
  testing::TempDir root_;
  std::shared_ptr<base::ManualClock> clock_;
  base::SeededRandom random_{42};
  std::unique_ptr<MemoryTransferLink> link_;
  Side host_;
  Side viewer_;
  std::uint64_t passes_ = 0;
};

// The SHA-256 of a file in lower-case hex, read 1 MiB at a time.
std::string file_sha256(const std::filesystem::path& path);
// A file of `size` bytes whose content follows from `seed`.
void write_pattern_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed);
// Whether a share folder's staging folder is gone or empty.
bool staging_empty(const std::filesystem::path& share);

}  // namespace ostrel::file_transfer::test
