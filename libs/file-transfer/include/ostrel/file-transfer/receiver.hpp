#pragma once

// The receiving worker of a transfer session: one thread "xfer-receive" that
// does all the disk work of the files coming in. For each offered file it
// decides whether the file is already here (the received-files index, or a
// slot whose state says done), can be resumed from what an earlier session
// left in its slot folder, or starts afresh; it writes the chunks into
// "data.part", checks each 1 MiB block against the sender's digest, keeps
// "state.json" up to date at checkpoints, checks the whole file's SHA-256,
// places it under a free name and records it in the index. The whole-file
// digest of a file received from its first byte is taken as its bytes are
// written (they arrive in order, and a block that fails its check ends the
// file); a resumed file is read back from its start at the end, so that the
// check covers the bytes kept from the earlier session too.
//
// The session validates the protocol (tids, offsets, credit) before it
// forwards anything; the worker trusts that order and answers with events.
// Both channels are unbounded; what bounds the memory held by queued chunks
// is the in-flight counter: the session adds each forwarded payload, the
// worker subtracts it once handled, and the session refuses a chunk while
// the counter is above 96 MiB.
//
// Slots are held process-wide (slot_hold.hpp): a file offered again while the
// worker of an earlier session still has its slot open waits (at most
// 60 s, then "busy") until that worker has saved or finished it, and goes on
// from what it left.
//
// What survives a stop of the program is what the last checkpoint saved:
// a checkpoint flushes "data.part" before it saves a state, so a saved
// "verified" never claims bytes that are not on the disk, and anything past
// it is cut away at the next Start of the same file. The checkpoints' flushes
// run on a second thread, "xfer-flush", while the worker goes on writing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "ostrel/base/crypto.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/file-protocol/v2/control.hpp"
#include "ostrel/file-protocol/wire.hpp"
#include "ostrel/file-transfer/channel.hpp"
#include "ostrel/file-transfer/disk.hpp"
#include "ostrel/file-transfer/fail_code.hpp"
#include "ostrel/file-transfer/permission.hpp"

namespace ostrel::file_transfer {

// The session refuses chunks while more than this is in flight (96 MiB).
inline constexpr std::uint64_t kMaxInFlightBytes = 100663296;
// Partial receptions kept by the worker's start-up sweep (20 GiB).
inline constexpr std::uint64_t kKeptPartialBytes = 21474836480;

// When the worker checkpoints and checks space; tests shrink them so that a
// small file sees several checkpoints.
struct ReceiverTuning {
  std::uint64_t checkpoint_bytes = 33554432;  // 32 MiB newly verified
  std::chrono::milliseconds checkpoint_interval{2000};
  std::uint64_t space_check_bytes = 268435456;  // re-check every 256 MiB written
  std::uint64_t min_free_bytes = 67108864;      // below 64 MiB free: "no_space"
  std::chrono::milliseconds index_interval{500};
  std::size_t index_batch = 64;
  std::chrono::milliseconds command_wait{250};
  // How long a Start waits for a slot another worker still has open.
  std::chrono::milliseconds slot_wait{60000};
};

namespace receiver_command {
struct Start {
  std::string key;
  std::string name;  // the offered relative path
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  std::uint32_t tid = 0;
};
// A held offer: how much of the file is here already?
struct Probe {
  std::string key;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
};
// The whole chunk frame as received; the payload starts at byte 14.
struct Chunk {
  file_protocol::Bytes frame;
  std::uint32_t tid = 0;
};
struct BlockDigest {
  base::Sha256Digest sha256{};
  std::uint32_t tid = 0;
  std::uint64_t index = 0;
};
struct FileDigest {
  base::Sha256Digest sha256{};
  std::uint64_t offset = 0;
  std::uint32_t tid = 0;
};
struct Pause {
  std::uint32_t tid = 0;
  bool notify = false;
};
struct Discard {
  std::string key;
  bool notify = false;
};
}  // namespace receiver_command
using ReceiverCommand =
    std::variant<receiver_command::Start, receiver_command::Probe, receiver_command::Chunk,
                 receiver_command::BlockDigest, receiver_command::FileDigest,
                 receiver_command::Pause, receiver_command::Discard>;

namespace receiver_event {
// Ready to receive from `from`; the checks let the sender confirm that its
// file still matches the kept data.
struct Want {
  std::vector<file_protocol::v2::Check> checks;
  std::uint64_t from = 0;
  std::uint32_t tid = 0;
  friend bool operator==(const Want&, const Want&) = default;
};
struct Progress {
  std::uint64_t written = 0;
  std::uint32_t tid = 0;
  // The chunk's frame once written, handed back so that its memory is freed
  // by the connection's thread that made it, not by the worker.
  file_protocol::Bytes frame;
  friend bool operator==(const Progress&, const Progress&) = default;
};
struct Verifying {
  std::uint32_t tid = 0;
  friend bool operator==(const Verifying&, const Verifying&) = default;
};
struct Done {
  std::string saved_as;
  std::uint64_t verify_ms = 0;
  std::uint32_t tid = 0;
  bool resumed = false;
  friend bool operator==(const Done&, const Done&) = default;
};
struct Failed {
  std::uint32_t tid = 0;
  FailCode code = FailCode::Io;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Paused {
  std::string key;
  std::uint64_t at = 0;  // verified bytes kept (0: nothing)
  std::uint32_t tid = 0;
  friend bool operator==(const Paused&, const Paused&) = default;
};
struct Probed {
  std::string key;
  std::uint64_t from = 0;
  bool no_space = false;
  friend bool operator==(const Probed&, const Probed&) = default;
};
struct Discarded {
  std::string key;
  friend bool operator==(const Discarded&, const Discarded&) = default;
};
// At start-up, a file an earlier run left verified was placed now.
struct Recovered {
  std::string name;
  std::string saved_as;
  friend bool operator==(const Recovered&, const Recovered&) = default;
};
}  // namespace receiver_event
using ReceiverEvent =
    std::variant<receiver_event::Want, receiver_event::Progress, receiver_event::Verifying,
                 receiver_event::Done, receiver_event::Failed, receiver_event::Paused,
                 receiver_event::Probed, receiver_event::Discarded, receiver_event::Recovered>;

struct ReceiverOptions {
  std::filesystem::path destination;                // where received files are saved
  std::string peer;                                 // the slots are derived from it
  SharedPermission permission;                      // always asked for writing
  std::optional<std::filesystem::path> index_path;  // "received.json", or memory only
  SharedClock clock = system_shared_clock();
  VolumeProbes probes = system_volume_probes();
  ReceiverTuning tuning;
};

// The session's handle of its worker.
class ReceiverHandle {
 public:
  ReceiverHandle(ChannelSender<ReceiverCommand> commands, ChannelReceiver<ReceiverEvent> events,
                 std::shared_ptr<std::atomic<std::uint64_t>> in_flight,
                 std::shared_ptr<std::atomic<bool>> finished, std::thread thread);
  ReceiverHandle(ReceiverHandle&&) noexcept = default;
  // Closes this handle's worker first.
  ReceiverHandle& operator=(ReceiverHandle&& other) noexcept;
  // Closes the commands and waits as close() does.
  ~ReceiverHandle();

  // False when the worker is gone.
  bool send(ReceiverCommand command);
  // The next event without waiting.
  std::optional<ReceiverEvent> try_event();
  // The next event, waiting at most `wait` (tests).
  std::optional<ReceiverEvent> wait_event(std::chrono::milliseconds wait);
  std::atomic<std::uint64_t>& in_flight() { return *in_flight_; }
  // Closes the command channel, waits up to `wait` (looking every 2 ms) for
  // the worker to finish, then joins it; one that has not finished in time
  // is left to end by itself. True when it finished.
  bool close(std::chrono::milliseconds wait = std::chrono::milliseconds(1500));

 private:
  ChannelSender<ReceiverCommand> commands_;
  ChannelReceiver<ReceiverEvent> events_;
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight_;
  std::shared_ptr<std::atomic<bool>> finished_;
  std::thread thread_;
};

// Opens the destination (an error when it cannot be opened) and starts the
// thread (an error when it cannot be started).
expected<ReceiverHandle, platform::IoError> spawn_transfer_receiver(ReceiverOptions options);

}  // namespace ostrel::file_transfer
