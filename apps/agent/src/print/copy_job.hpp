#pragma once

// One copy between the two share folders over the version 1 file protocol,
// on its own thread "desktop-file". The job opens a version 1 store over the
// local share folder and plays the peer to both stores: "get" to the source,
// "put" to the destination, then each "ack" of the destination becomes an
// "ack" to the source, whose data frame goes on unchanged to the
// destination, until "complete" of the source is "finish"ed at the
// destination and both digests agree. The host's store is reached through
// the session loop's copy pump (copy_pump.hpp): the job hands it each frame
// and waits for the reply (at most 25 s); the local one is called directly.
//
//   session loop  --replies (2)-->  job  --frames (1)-->  session loop
//                 <--result (1)---
//
// A job's result is a version 1 error code (0 "denied" .. 7 "io"; 7 also
// for a remote reply that did not come in time or a closed channel) or 8,
// copied and verified. Once the stop flag is set, the job's access check
// refuses every further local operation with "denied".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "ostrel/file-protocol/wire.hpp"
#include "ostrel/file-transfer/channel.hpp"
#include "ostrel/file-transfer/store.hpp"
#include "print/copy_request.hpp"

namespace ostrel::agent {

inline constexpr std::uint8_t kCopyVerified = 8;
inline constexpr std::uint64_t kCopyMaxFileBytes = 16777216;
inline constexpr std::uint64_t kCopySessionBytes = 67108864;
inline constexpr std::uint32_t kCopyOperations = 256;
inline constexpr std::chrono::seconds kCopyReplyWait{25};

using file_protocol::Bytes;

// The job's side of its channels.
struct CopyJobLinks {
  file_transfer::ChannelReceiver<Bytes> replies;  // from the session loop
  file_transfer::ChannelSender<Bytes> frames;     // to the session loop
  std::chrono::milliseconds reply_wait = kCopyReplyWait;
};

// One frame through one side: to the remote side over the links (the reply
// awaited for reply_wait; none or a closed channel: 7), to the local side
// through the store. A reply that is an "error" response ends with its code;
// any other reply is returned as it is.
std::variant<Bytes, std::uint8_t> exchange_file_frame(file_transfer::TransferStore& local,
                                                      bool remote, const Bytes& frame,
                                                      CopyJobLinks& links);

// The copy itself (see the top of this file); its result code.
std::uint8_t send_print_job(file_transfer::TransferStore& local, std::uint64_t id,
                            const std::string& name, CopyDirection direction, CopyJobLinks& links);

struct CopyJobStart {
  std::uint64_t id = 0;
  std::string name;
  CopyDirection direction = CopyDirection::FromHost;
  std::uint64_t chunk_bytes = 0;
  // The local share folder; empty: the desktop program's (made when missing).
  std::filesystem::path share_folder;
  std::chrono::milliseconds reply_wait = kCopyReplyWait;
};

// The body of "desktop-file": the share folder (7 when it cannot be made),
// the store over it (16 MiB per file, 64 MiB per session, 256 operations,
// 20 s idle, the job's access check), its chunk size (5 outside 256 to
// 16,366), the copy; the result code.
std::uint8_t run_desktop_file_job(const CopyJobStart& start, CopyJobLinks links,
                                  std::shared_ptr<const std::atomic<bool>> stop);

// A running job as the pump holds it.
class RunningCopyJob {
 public:
  RunningCopyJob(RunningCopyJob&&) noexcept = default;
  RunningCopyJob& operator=(RunningCopyJob&&) noexcept = default;
  // Drops the job: sets its stop flag and closes its channels; the thread
  // is not waited for (it ends at its next exchange).
  ~RunningCopyJob();

  std::uint64_t id() const { return id_; }
  const std::string& name() const { return name_; }
  CopyDirection direction() const { return direction_; }

  // Hands a reply of the host to the job without waiting (false: dropped).
  bool deliver_reply(Bytes frame);
  // The job's next frame for the host, or none.
  std::optional<Bytes> next_frame();
  // The job's result once it has one.
  std::optional<std::uint8_t> result();
  // Set by the thread as its last step (tests wait on it; nothing else does).
  std::shared_ptr<const std::atomic<bool>> thread_done() const { return done_; }

  friend std::variant<RunningCopyJob, std::string> spawn_desktop_file_job(CopyJobStart start);

 private:
  RunningCopyJob() = default;
  void drop();
  std::uint64_t id_ = 0;
  std::string name_;
  CopyDirection direction_ = CopyDirection::FromHost;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> done_;
  file_transfer::ChannelSender<Bytes> replies_;
  file_transfer::ChannelReceiver<Bytes> frames_;
  file_transfer::ChannelReceiver<std::uint8_t> result_;
};

// Starts "desktop-file" for the job: the running job, or why the thread
// could not start.
std::variant<RunningCopyJob, std::string> spawn_desktop_file_job(CopyJobStart start);

}  // namespace ostrel::agent
