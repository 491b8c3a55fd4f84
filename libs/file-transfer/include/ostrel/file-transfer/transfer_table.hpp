#pragma once

// The transfer table: the mutex-guarded state of the file transfers of one
// peer session, shared (std::shared_ptr) by the engine, which writes it, and
// the GUI, which copies it each frame, queues commands into it and is woken
// by its observer. Besides one row per transfer it holds the last listing
// page of the peer's share folder, the connected flag, the peer's hello
// flags, the commands of the GUI and the events for the session's owner.
//
// Every operation takes the one lock, does its work and, when it changes
// anything (pushing a command or an event included), calls the observer
// while it still holds the lock: an observer must not call back into the
// same table (the installed ones only ask the GUI to repaint). Row
// operations find the first row with the key; a key that matches no row
// changes nothing, and the observer is still called.
//
// Times are monotonic instants passed in by the caller (tests use a
// ManualClock's marks). Rates are smoothed over about three seconds; the
// time left is shown only while bytes move at 1000 B/s or more, after the
// first second.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/guarded.hpp"
#include "ostrel/file-protocol/wire.hpp"
#include "ostrel/file-transfer/fail_code.hpp"

namespace ostrel::file_transfer {

// More rows than this make an insert drop the oldest finished row.
inline constexpr std::size_t kMaxTransferRows = 2000;
// Pending events beyond this are dropped.
inline constexpr std::size_t kMaxTransferEvents = 256;

enum class Direction : std::uint8_t { Outgoing = 0, Incoming = 1 };

enum class TransferPhase : std::uint8_t {
  Waiting = 0,
  Transferring = 1,
  Pausing = 2,
  Paused = 3,
  WaitingForConnection = 4,
  Verifying = 5,
  Completed = 6,
  Failed = 7,
  Cancelled = 8,
};

// A remark shown beside a row that has no failure.
enum class TransferNote : std::uint8_t {
  RestartedSourceChanged = 0,
  DirectionRefused = 1,
  Resumed = 2,
  ResumedCompleted = 3,
  NoSpace = 4,
  None = 5,
};

struct TransferRow {
  std::string key;  // rows are found by it
  std::string name;
  Direction direction = Direction::Outgoing;
  std::uint64_t size = 0;
  std::uint64_t done = 0;
  double rate = 0;                   // bytes per second, smoothed; 0 when idle
  std::optional<std::uint64_t> eta;  // whole seconds left
  std::optional<base::MonoTime> sample_at;
  std::uint64_t sample_bytes = 0;
  std::optional<base::MonoTime> started_at;  // last entry into Transferring
  std::uint64_t started_bytes = 0;           // done at started_at
  TransferPhase phase = TransferPhase::Waiting;
  TransferNote note = TransferNote::None;
  FailCode failure = FailCode::None;
  std::optional<std::string> saved_as;
  friend bool operator==(const TransferRow&, const TransferRow&) = default;
};

struct RemoteListing {
  std::string path;  // relative, "/"-separated; empty for the top
  std::vector<file_protocol::Entry> entries;
  std::string next;  // empty when the listing is complete
  friend bool operator==(const RemoteListing&, const RemoteListing&) = default;
};

// What the GUI asks the engine to do.
namespace command {
struct SendPaths {
  std::vector<std::filesystem::path> paths;
  friend bool operator==(const SendPaths&, const SendPaths&) = default;
};
struct Get {
  std::string path;
  friend bool operator==(const Get&, const Get&) = default;
};
struct List {
  std::string path;
  std::string after;
  friend bool operator==(const List&, const List&) = default;
};
struct Pause {
  std::string key;
  friend bool operator==(const Pause&, const Pause&) = default;
};
struct Resume {
  std::string key;
  friend bool operator==(const Resume&, const Resume&) = default;
};
struct Cancel {
  std::string key;
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct PauseAll {
  friend bool operator==(const PauseAll&, const PauseAll&) = default;
};
struct ResumeAll {
  friend bool operator==(const ResumeAll&, const ResumeAll&) = default;
};
struct CancelAll {
  friend bool operator==(const CancelAll&, const CancelAll&) = default;
};
struct ClearFinished {
  friend bool operator==(const ClearFinished&, const ClearFinished&) = default;
};
}  // namespace command
using TransferCommand =
    std::variant<command::SendPaths, command::Get, command::List, command::Pause, command::Resume,
                 command::Cancel, command::PauseAll, command::ResumeAll, command::CancelAll,
                 command::ClearFinished>;

// What the engine reports to the owner of the session.
namespace event {
struct Done {
  std::string name;
  std::string saved_as;  // equal to name when stored under its own name
  std::uint64_t size = 0;
  bool incoming = false;
  friend bool operator==(const Done&, const Done&) = default;
};
struct Failed {
  std::string name;
  bool incoming = false;
  FailCode code = FailCode::Io;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Cancelled {
  std::string name;
  bool incoming = false;
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct Usage {
  std::string event;
  std::string outcome;
  friend bool operator==(const Usage&, const Usage&) = default;
};
}  // namespace event
using TransferEvent = std::variant<event::Done, event::Failed, event::Cancelled, event::Usage>;

// The copy snapshot_transfer_state hands out (no queues, no observer).
struct TransferState {
  std::vector<TransferRow> rows;
  std::optional<RemoteListing> listing;
  FailCode listing_failure = FailCode::None;
  bool connected = false;
  bool peer_send = false;
  bool peer_receive = false;
  friend bool operator==(const TransferState&, const TransferState&) = default;
};

// How far a queued outgoing entry had come (its size, the offset the
// receiver reported at its last pause, and whether space was missing).
struct EntryProgress {
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  bool no_space = false;
};

using TransferObserver = std::function<void()>;

class TransferTable {
 public:
  TransferTable() = default;
  TransferTable(const TransferTable&) = delete;
  TransferTable& operator=(const TransferTable&) = delete;

 private:
  friend struct TransferTableAccess;
  struct Data {
    TransferState state;
    std::vector<TransferCommand> commands;
    std::vector<TransferEvent> events;
    TransferObserver observer;
    TransferObserver progress_observer;
    TransferObserver batch_observer;
    // The position of the first row of each key; rebuilt after removals.
    std::unordered_map<std::string, std::size_t> index;
    bool index_valid = false;
  };
  base::Guarded<Data> data_;
};

// A new row: Waiting, no note, no failure, nothing done, no rate or sample.
TransferRow transfer_row_new(std::string key, std::string name, Direction direction,
                             std::uint64_t size);
// The progress rule on one row: done capped by the size; a new rate sample
// when at least 0.25 s passed since the last (instant rate blended in with
// weight 1 - e^(-t/3)); then the time left.
void transfer_row_record_progress(TransferRow& row, std::uint64_t done, base::MonoTime now);

// Table-level operations.
TransferState snapshot_transfer_state(TransferTable& table);
// A copy of the first row with the key (no observer call; nothing when
// poisoned, as the snapshot).
std::optional<TransferRow> transfer_table_row(TransferTable& table, std::string_view key);
// The keys of the rows that are neither Completed nor Cancelled, in table
// order (what the "all" commands act on).
std::vector<std::string> transfer_table_unfinished_keys(TransferTable& table);
void transfer_table_push_command(TransferTable& table, TransferCommand command);
std::vector<TransferCommand> transfer_table_take_commands(TransferTable& table);
void transfer_table_push_event(TransferTable& table, TransferEvent event);
std::vector<TransferEvent> transfer_table_take_events(TransferTable& table);
void transfer_table_set_observer(TransferTable& table, TransferObserver observer);
// The observer of changes of progress alone (a row's bytes, rate and time
// left: transfer_table_record_progress), which a view may show less often;
// without one they call the table's observer.
void transfer_table_set_progress_observer(TransferTable& table, TransferObserver observer);
// The observer of the changes made while a batch runs: rows were moving
// (Waiting, Transferring, Pausing or Verifying) and still are, two or more
// of them before or after (a batch's rows added, started and finished,
// commands pushed meanwhile). A view may show them a few times a second.
// The change that sets rows moving when none did (a batch's start), the one
// that leaves none moving (its end) and those of a single moving row still
// call the table's observer, as every change without one.
void transfer_table_set_batch_observer(TransferTable& table, TransferObserver observer);
void transfer_table_mark_connected(TransferTable& table);
void transfer_table_disconnect(TransferTable& table);
void transfer_table_set_peer_permissions(TransferTable& table, bool send, bool receive);
void transfer_table_set_listing(TransferTable& table, std::string path,
                                std::vector<file_protocol::Entry> entries, std::string next);
void transfer_table_set_listing_refused(TransferTable& table, std::string path, FailCode code);
void transfer_table_remove(TransferTable& table, std::string_view key);
void transfer_table_clear_finished(TransferTable& table);

// Upserts: the row of the key, appended (with pruning) when missing; its size
// becomes the larger of `size` and its done, its name `name`.
void transfer_table_upsert(TransferTable& table, std::string_view key, std::string_view name,
                           Direction direction, std::uint64_t size, TransferPhase phase,
                           base::MonoTime now, const EntryProgress& progress);
void transfer_table_upsert_offer(TransferTable& table, std::string_view key, std::string_view name,
                                 Direction direction, std::uint64_t size, bool hold);
void transfer_table_upsert_enqueued(TransferTable& table, std::string_view key,
                                    std::string_view name, Direction direction, std::uint64_t size);
void transfer_table_upsert_completed(TransferTable& table, std::string_view key,
                                     std::string_view name, Direction direction, std::uint64_t size,
                                     std::string saved_as);

// Row updates.
void transfer_table_record_progress(TransferTable& table, std::string_view key, std::uint64_t done,
                                    base::MonoTime now);
void transfer_table_set_done(TransferTable& table, std::string_view key, std::uint64_t done,
                             bool no_space);
void transfer_table_set_size(TransferTable& table, std::string_view key, std::uint64_t size);
void transfer_table_mark_transferring(TransferTable& table, std::string_view key,
                                      std::uint64_t size, std::uint64_t offset, base::MonoTime now);
void transfer_table_mark_transferring_from(TransferTable& table, std::string_view key,
                                           std::uint64_t offset, base::MonoTime now);
void transfer_table_mark_pausing(TransferTable& table, std::string_view key);
void transfer_table_mark_paused(TransferTable& table, std::string_view key);
void transfer_table_mark_paused_at(TransferTable& table, std::string_view key,
                                   std::uint64_t offset);
void transfer_table_mark_waiting(TransferTable& table, std::string_view key);
void transfer_table_mark_verifying(TransferTable& table, std::string_view key);
void transfer_table_mark_completed(TransferTable& table, std::string_view key, std::uint64_t done,
                                   base::MonoTime now, std::string saved_as);
// keep_paused: shown paused with the NoSpace note instead of failed.
void transfer_table_mark_failed(TransferTable& table, std::string_view key, bool keep_paused,
                                FailCode code);
void transfer_table_mark_cancelled(TransferTable& table, std::string_view key);
void transfer_table_reset_cancelled(TransferTable& table, std::string_view key);
void transfer_table_set_phase(TransferTable& table, std::string_view key, TransferPhase phase,
                              base::MonoTime now);
void transfer_table_mark_direction_refused(TransferTable& table, std::string_view key);
void transfer_table_rekey(TransferTable& table, std::string_view key, std::string new_key);

}  // namespace ostrel::file_transfer
