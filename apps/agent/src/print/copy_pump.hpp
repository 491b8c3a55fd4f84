#pragma once

// The viewer's version 1 copy pump: once per session-loop round, without
// waiting, it reads the host's files channel ("budget" and "ready"
// remembered, replies of the running job passed to it), collects the job's
// result (journal, print hand-over, "cancel" after a failure, the result
// notice), starts a job for the session's copy request, and sends the job's
// frames to the host: data frames paced at the host's budget (frame bits ÷
// bps seconds apart, none before a budget), anything held back by the
// channel's back-pressure sent in a later round. At most one job runs; a
// request while one runs or a frame waits is refused.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ostrel/base/clock.hpp"
#include "print/copy_job.hpp"
#include "viewer/viewer_error.hpp"
#include "viewer/viewer_peer.hpp"
#include "viewer/viewer_shared.hpp"

namespace ostrel::agent {

// The session loop's copy state (dropped with the session, which drops a
// running job).
struct PrintJobSlot {
  std::optional<RunningCopyJob> job;
  std::uint64_t last_id = 0;
  std::uint64_t chunk_size = 0;  // the host's last "budget"
  std::uint32_t bit_rate = 0;    // 0: no budget yet
  std::uint8_t read_allowed = 0;
  std::uint8_t write_allowed = 0;
  bool ready_seen = false;
  std::optional<Bytes> pending_frame;
  std::optional<base::MonoTime> next_send_at;
};

struct CopyPumpEnv {
  const base::Clock* clock = &base::system_clock();
  // The local share folder (empty: the desktop program's).
  std::filesystem::path share_folder;
  std::chrono::milliseconds reply_wait = kCopyReplyWait;
  // Starts the local print of a fetched file (empty: spawn_local_print).
  std::function<void(const std::string& name)> print;
};

// One round; an error of the files channel or a job thread that cannot start.
ViewerResult<> receive_print_job(PrintJobSlot& slot, ViewerPeer& peer, ViewerShared& hub,
                                 const CopyPumpEnv& env);

// The session ended: the slot is dropped with its running job, and a file
// that job was fetching to print counts as not received (else its name
// stayed the one being received, and every later offer was dropped).
void drop_print_job_slot(PrintJobSlot& slot, ViewerShared& hub);

}  // namespace ostrel::agent
