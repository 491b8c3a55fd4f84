#pragma once

// The version 2 transfer session: the file-transfer side of one peer
// connection. It speaks the control messages and data frames of
// "ostrel-xfer-ctl-v2" and "ostrel-xfer-data-v2" with the peer, keeps the
// state of every file going out or coming in during the connection, drives
// its receiving worker ("xfer-receive") and the reading workers of the files
// it sends ("xfer-read"), and publishes everything the user sees through the
// shared TransferTable. Both ends run the same code; the role only decides
// the parity of the transfer ids (the host numbers its transfers 2, 4, ...,
// the viewer 1, 3, ...).
//
// The session is a state machine driven by one thread, the connection's
// driver thread, through eight operations: two feed it what arrived, four
// drain what it wants to send, poll runs its periodic step, and
// has_pending_output tells the driver whether to come back soon. It needs
// no lock of its own; it shares the table (its own lock), the workers
// (channels and the in-flight counter) and the outgoing queue document (a
// process-wide lock). drive_transfer_session (transfer_channels.hpp) is the
// one pass that joins it to a connection's two channels.
//
// A normal transfer, S sending and R receiving:
//   both   Hello{v: 2, send, receive}
//   S      Offer{tid, key, name, size, mtime_ns, hold: false}
//   R      Want{tid, from, check, upto}      from: what R keeps of the file
//   S      chunks of each 1 MiB block, then its digest, never beyond upto
//   R      Credit{tid, upto}                 as R stores, in steps of 2 MiB+
//   S      the whole file's digest
//   R      Done{tid, saved_as}               verified and placed
// Closing the session (destroying it) stops the readers, writes the queue,
// closes the receiving worker (waiting at most 1.5 s) and turns the rows
// still in progress into "waiting for connection".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/file-protocol/wire.hpp"
#include "ostrel/file-transfer/disk.hpp"
#include "ostrel/file-transfer/permission.hpp"
#include "ostrel/file-transfer/receiver.hpp"
#include "ostrel/file-transfer/transfer_table.hpp"

namespace ostrel::file_transfer {

enum class SessionRole : std::uint8_t { Host = 0, Viewer = 1 };

// The bytes the receiver grants beyond what it stored (8 MiB); at least 1 MiB.
inline constexpr std::uint64_t kTransferWindow = 8388608;
// At most this many files go out at a time (small ones; a file of 1 MiB or
// more goes out alone).
inline constexpr std::size_t kMaxSendingTransfers = 32;
// A transfer whose credit ran out this long ago counts one stall.
inline constexpr std::chrono::seconds kStallAfter{10};

using OutcomeSink = std::function<void(const TransferEvent&)>;
using UsageSink = std::function<void(std::string_view event, std::string_view outcome)>;

struct TransferSessionOptions {
  std::filesystem::path folder;                     // absolute: the share folder
  std::string peer;                                 // the peer's identifier; queue entries carry it
  std::string session;                              // this session's identifier
  std::optional<std::filesystem::path> queue_file;  // the outgoing queue document
  SharedPermission permission;
  SessionRole role = SessionRole::Viewer;
  bool same_session_only = false;
  // Every finished, failed or cancelled transfer, after the journal.
  OutcomeSink outcome_sink;
  // The process's usage events (record_usage_event) and the journal of the
  // program (journal_file_transfer); both optional.
  UsageSink usage;
  OutcomeSink journal;
  // Time, randomness (transfer keys) and the disk's answers; tests pass their own.
  SharedClock clock = system_shared_clock();
  base::Random* random = nullptr;  // the system's generator when not set
  VolumeProbes probes = system_volume_probes();
  ReceiverTuning tuning;
  std::uint64_t window = kTransferWindow;
  // Largest file accepted; none (no limit) for sessions of the program.
  std::optional<std::uint64_t> max_file_bytes;
};

class TransferSession {
 public:
  ~TransferSession();
  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;

  // One control frame from the peer; false when it broke the protocol.
  bool handle_control_message(std::span<const std::uint8_t> frame);
  // One data frame from the peer; false when it broke the protocol. The
  // frame's bytes go on to the receiving worker without a copy.
  bool handle_data_frame(file_protocol::Bytes frame);
  // The next control frame to send, removed from the queue.
  std::optional<file_protocol::Bytes> take_control_frame();
  // A frame the channel could not take goes back to the front.
  void return_control_frame(file_protocol::Bytes frame);
  // The next data frame to send while the receiver's credit allows it, left
  // in place until data_frame_sent; nothing when there is none (valid until
  // the next call of any operation).
  const file_protocol::Bytes* peek_data_frame();
  void data_frame_sent();
  // The periodic step, then the flush of the table's events.
  void poll();
  // Frames waiting, a transfer being sent, or a file being received.
  bool has_pending_output() const;

  struct Impl;

 private:
  friend expected<std::unique_ptr<TransferSession>, platform::IoError> begin_transfer_session(
      TransferSessionOptions, std::shared_ptr<TransferTable>);
  explicit TransferSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Negotiates: checks the options (a relative folder or a window below 1 MiB
// is InvalidInput, before any thread starts), starts the receiving worker,
// opens the share folder when a direction is allowed now, loads the queued
// files of this peer (on the host, those of earlier sessions come back
// paused), shows them in the table, records "xfer_negotiated" and queues
// Hello.
expected<std::unique_ptr<TransferSession>, platform::IoError> begin_transfer_session(
    TransferSessionOptions options, std::shared_ptr<TransferTable> table);

}  // namespace ostrel::file_transfer
