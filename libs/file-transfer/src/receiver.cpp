/*
 * Runs the receiving end of a file transfer on one worker thread, which takes commands from one
 * channel and answers with events on another. A Start opens or resumes a slot folder and answers
 * Want; Chunks append to its part file, each BlockDigest moves the verified mark forward, and
 * FileDigest checks the whole, places the file and answers Done. Pause, most failures and the end
 * of the session keep the verified bytes for a later Start. ReceiverHandle is the owner's side,
 * and dropping its command channel is what ends the thread.
 */
#include "ostrel/file-transfer/receiver.hpp"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "checkpoint_flusher.hpp"
#include "ostrel/file-transfer/completion.hpp"
#include "ostrel/file-transfer/disk.hpp"
#include "ostrel/file-transfer/received_index.hpp"
#include "ostrel/file-transfer/removal.hpp"
#include "ostrel/file-transfer/slot_hold.hpp"
#include "ostrel/file-transfer/state.hpp"
#include "ostrel/file-transfer/twin_sha256.hpp"
#include "ostrel/file-transfer/worker_thread.hpp"

namespace ostrel::file_transfer {
namespace {

using file_protocol::v2::Check;
using platform::EntryType;
using platform::IoError;
using platform::IoKind;
using Status = State::Status;
namespace cmd = receiver_command;
namespace ev = receiver_event;

// Block digests cover 1 MiB each; the last block of a file may be shorter.
constexpr std::uint64_t kBlock = 1048576;
// File data begins at this byte of a chunk's frame, so a frame of 1014 bytes carries 1000 bytes of
// the file.
constexpr std::size_t kPayloadStart = 14;

// One file being received. Bytes below state.verified have matched their block digests; those from
// there up to written are in the part file but on trial, and a later resume cuts them off. The
// order of the members matters, since they are destroyed from the last to the first.
struct ActiveReceive {
  // Let go last, once the files below are closed.
  std::optional<SlotHold> hold;
  std::string key;
  std::string slot;
  std::uint64_t id = 0;  // this worker's number of the file, for its checkpoints
  State state;
  platform::File data_file;
  platform::Folder slot_folder;
  std::uint64_t written = 0;
  // The current block's digest (first) and the whole file's (second), fed
  // with every byte in order as it is written, in one pass. Only a file
  // received from its first byte takes the whole digest; a resumed one is
  // read back at the end instead, so the digest also covers the kept bytes.
  std::unique_ptr<TwinSha256> hashes;
  bool file_hash_whole = false;
  base::MonoTime last_checkpoint;
  // Verified bytes not yet covered by a checkpoint; at zero a tick has nothing to save for this
  // file.
  std::uint64_t unsaved = 0;
  // Counts up to tuning_.space_check_bytes, so that the volume is not asked for its free space at
  // each chunk.
  std::uint64_t since_space_check = 0;
  bool resumed = false;
};

// After construction everything here runs on the worker thread, so active_, waiting_ and pending_
// need no lock. A file sits in active_ from a successful start() until it ends, then in pending_
// from its placement until the index is written. fail() and pause() destroy the entry in active_,
// so a pointer from find() must not be used after either.
class Receiver {
 public:
  // options.clock must be set: index_ and last_index_write_ are both initialised through clock_.
  Receiver(ChannelReceiver<ReceiverCommand> commands, ChannelSender<ReceiverEvent> events,
           ReceiveRoot root, ReceiverOptions options,
           std::shared_ptr<std::atomic<std::uint64_t>> in_flight)
      : commands_(std::move(commands)),
        events_(std::move(events)),
        root_(std::move(root)),
        peer_(std::move(options.peer)),
        permission_(std::move(options.permission)),
        clock_(std::move(options.clock)),
        probes_(std::move(options.probes)),
        tuning_(options.tuning),
        index_(std::move(options.index_path), *clock_),
        in_flight_(std::move(in_flight)),
        last_index_write_(clock_->mono_now()) {}

  void run() {
    // Without a flusher (null) the receiver still works: checkpoint() then flushes and saves on
    // this thread.
    flusher_ = CheckpointFlusher::start(clock_);
    start_up();
    while (true) {
      auto r = commands_.recv_for(tuning_.command_wait);
      if (r.status == ChannelReceiver<ReceiverCommand>::Status::Disconnected) {
        break;
      }
      if (r.value) {
        std::visit([this](auto& c) { handle(c); }, *r.value);
      } else {
        // Reached only when the wait brought no command. During a steady stream the BlockDigest
        // handler tests the same interval itself.
        checkpoint_due_files();
      }
      // These three run after each command as well as after an idle wait, so a busy stream cannot
      // hold back flush failures, waiting Starts or the index.
      report_flush_failures();
      retry_waiting();
      write_pending_if_due(false);
    }
    // The session is gone: keep what is verified for a later session.
    std::vector<std::uint32_t> tids;
    // The numbers are copied first because pause() erases from active_, which would break a loop
    // over the map itself.
    for (const auto& [tid, a] : active_) {
      tids.push_back(tid);
    }
    for (const std::uint32_t tid : tids) {
      pause(tid, false, Status::Active);
    }
    // Comes after the pauses and ignores the batch and interval limits, since no later tick will
    // write these entries.
    write_pending_if_due(true);
  }

 private:
  // Monotonic time serves all intervals and deadlines; unix_now() is for ages and for times that
  // are recorded.
  base::MonoTime now() const { return clock_->mono_now(); }
  std::uint64_t unix_now() const { return unix_seconds_or_zero(*clock_); }
  // A failed send is ignored: with no one reading events the worker goes on until the command
  // channel disconnects.
  void emit(ReceiverEvent e) { (void)events_.send(std::move(e)); }
  // Asked afresh at a Start, at each chunk and again before a file is placed, so a permission
  // withdrawn in mid-transfer takes effect at the next of these.
  bool may_write() { return allowed_now(*permission_, PermissionDirection::Write, *clock_); }

  void start_up() {
    // Recovery goes before the sweep, so that finished files left in their slots are reported and
    // indexed before old leftovers are cleared.
    for (auto& [name, saved] : recover_incoming(root_, index_, true, *clock_)) {
      emit(ev::Recovered{std::move(name), std::move(saved)});
    }
    sweep_incoming(root_, unix_now(), kKeptPartialBytes);
    (void)sweep_stale_part_dirs(root_.folder, unix_now());
    (void)index_.normalize();
  }

  ActiveReceive* find(std::uint32_t tid) {
    auto it = active_.find(tid);
    return it == active_.end() ? nullptr : it->second.get();
  }
  // Active here, or waiting for its slot.
  bool key_active(std::string_view key) const {
    return std::any_of(active_.begin(), active_.end(),
                       [&](const auto& p) { return p.second->key == key; }) ||
           std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const Waiting& w) { return w.start.key == key; });
  }
  bool tid_active(std::uint32_t tid) const {
    return active_.count(tid) != 0 ||
           std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const Waiting& w) { return w.start.tid == tid; });
  }

  // Whether a file recorded as saved is still where it was put, as a file of
  // the offered size.
  bool saved_file_present(const std::string& saved_as, std::uint64_t size) const {
    auto st = root_.folder.stat(saved_as);
    return st && st->type == EntryType::File && st->size == size;
  }

  std::optional<std::string> already_received(const std::string& slot, std::uint64_t size,
                                              std::uint64_t mtime_ns) {
    std::optional<std::string> saved;
    // Files finished since the last index write are known only here, so pending_ is searched
    // before the index, newest entry first.
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
      if (it->slot == slot && it->size == size && it->mtime_ns == mtime_ns) {
        saved = it->saved_as;
        break;
      }
    }
    if (!saved) {
      saved = index_.find(slot, size, mtime_ns);
    }
    if (saved && !saved_file_present(*saved, size)) {
      // The saved copy was moved or deleted since: forget it and receive the
      // file again.
      std::erase_if(pending_, [&](const Received& r) { return r.slot == slot; });
      (void)index_.forget_slot(slot);
      saved.reset();
    }
    return saved;
  }

  // The deadline is fixed once, at the command's arrival; later retries pass the same one on and
  // cannot extend it.
  void handle(cmd::Start& c) { begin(c, now() + tuning_.slot_wait); }

  // A Start whose slot another worker of this process still has open (the
  // worker of an earlier session, finishing by itself) waits until that one
  // lets go, at most until `until`, then ends with "busy".
  void begin(cmd::Start& c, base::MonoTime until) {
    const std::string slot = slot_name(peer_, c.key);
    std::optional<SlotHold> hold;
    // The hold is tried only for a Start that could go ahead. In the other cases it stays empty
    // and start() turns the Start down at once as Denied or Busy, without waiting.
    if (may_write() && !tid_active(c.tid) && !key_active(c.key)) {
      hold = SlotHold::take(root_.path, slot);
      if (!hold && now() < until) {
        waiting_.push_back(Waiting{std::move(c), until});
        return;
      }
    }
    const std::optional<FailCode> failure = start(c, slot, hold);
    if (failure) {
      // start() moves the hold into the file's entry only on its way to success, so on a failure
      // it is still here and keeps other workers out while the slot is tidied. It is let go when
      // this method returns.
      if (hold) {
        discard_slot_without_progress(root_, slot);
      }
      emit(ev::Failed{c.tid, *failure});
    }
  }

  void retry_waiting() {
    std::vector<Waiting> waiting;
    // The list is emptied before the retries because begin() looks for the same tid and key in
    // waiting_: an entry still there would find itself and end as Busy. Those that must go on
    // waiting are appended again by begin().
    waiting.swap(waiting_);
    for (Waiting& w : waiting) {
      begin(w.start, w.until);
    }
  }

  // Nothing when the file is done or under way, else the code it ends with.
  std::optional<FailCode> start(cmd::Start& c, const std::string& slot,
                                std::optional<SlotHold>& hold) {
    if (!may_write()) {
      return FailCode::Denied;
    }
    if (tid_active(c.tid) || key_active(c.key) || !hold) {
      return FailCode::Busy;
    }
    if (auto saved = already_received(slot, c.size, c.mtime_ns)) {
      emit(ev::Done{std::move(*saved), 0, c.tid, true});
      return std::nullopt;
    }
    auto folder = open_slot_folder(root_, slot, true);
    if (!folder) {
      return failure_code_for_io_error(folder.error());
    }
    std::uint64_t part_length = 0;
    if (auto st = folder->stat(kPartFile); st && st->type == EntryType::File) {
      part_length = st->size;
    }
    std::optional<State> state = load_state(*folder);
    // The slot's progress counts only for the same key, peer, size and modification time. The name
    // is not compared; a changed one replaces the saved name further down.
    if (state && (state->key != c.key || state->peer != peer_ || state->size != c.size ||
                  state->mtime_ns != c.mtime_ns)) {
      state.reset();
    }
    // Done is handled before the length check below because a finished slot has had its part file
    // removed, so its length says nothing.
    if (state && state->status == Status::Done) {
      if (state->saved_as && saved_file_present(*state->saved_as, c.size)) {
        emit(ev::Done{*state->saved_as, 0, c.tid, true});
        return std::nullopt;
      }
      state.reset();  // the saved copy is gone: receive it again
    }
    if (state && !state->is_consistent(part_length)) {
      state.reset();
    }
    if (!state) {
      state = State::create(c.key, peer_, c.name, c.size, c.mtime_ns, *clock_);
    }
    // An earlier run checked the whole file but did not record the end. The file may already have
    // been placed, so a saved copy is looked for first; placing without that look could leave a
    // second copy or fail for want of the part file.
    if (state->status == Status::Verified) {
      std::optional<std::string> saved = find_saved_copy(root_, *state);
      if (!saved) {
        auto placed = place_received_file(root_, *folder, state->name);
        if (!placed) {
          return failure_code_for_io_error(placed.error());
        }
        saved = std::move(*placed);
      }
      state->status = Status::Done;
      state->saved_as = saved;
      (void)folder->remove_file(kPartFile);
      (void)save_state(*state, *folder, true, *clock_);
      pending_.push_back(Received{slot, c.size, c.mtime_ns, *saved, unix_now()});
      emit(ev::Done{*saved, 0, c.tid, true});
      return std::nullopt;
    }
    if (const FailCode space = check_space_for(root_.path, c.size, state->verified, probes_);
        space != FailCode::None) {
      return space;
    }
    auto data = folder->open_file(
        kPartFile, {platform::Access::ReadWrite, platform::Creation::CreateIfMissing, false});
    if (!data) {
      return failure_code_for_io_error(data.error());
    }
    // Cuts off bytes written after the last saved block. With 3 MiB verified and 3.4 MiB in the
    // file, the last 0.4 MiB go and writing resumes at 3 MiB, where the seek below puts the file
    // position.
    if (auto r = data->set_length(state->verified); !r) {
      return failure_code_for_io_error(r.error());
    }
    if (auto r = data->seek(state->verified); !r) {
      return failure_code_for_io_error(r.error());
    }
    // Want carries the digests of the newest and the first kept block, so that the kept bytes can
    // be compared with the file on offer. Five blocks give checks for 4 and 0, a single block
    // gives one check, and a fresh file none.
    std::vector<Check> checks;
    const std::size_t n = state->blocks.size();
    if (n >= 1) {
      checks.push_back(Check{n - 1, state->blocks[n - 1]});
    }
    if (n >= 2) {
      checks.push_back(Check{0, state->blocks[0]});
    }
    state->status = Status::Active;
    state->name = c.name;
    // A fresh file gets no saved state here; its first checkpoint writes it.
    if (state->verified > 0) {
      if (auto r = save_state(*state, *folder, true, *clock_); !r) {
        return failure_code_for_io_error(r.error());
      }
    }
    auto a = std::make_unique<ActiveReceive>();
    a->hold = std::move(hold);
    a->key = c.key;
    a->slot = slot;
    // A number is never used twice by this receiver, while a tid may come back for another file. A
    // late flush failure therefore cannot hit the wrong one.
    a->id = ++next_file_id_;
    a->written = state->verified;
    a->resumed = state->verified > 0;
    a->file_hash_whole = state->verified == 0;
    a->hashes = std::make_unique<TwinSha256>(a->file_hash_whole);
    a->state = std::move(*state);
    a->data_file = std::move(*data);
    a->slot_folder = std::move(*folder);
    a->last_checkpoint = now();
    const std::uint64_t from = a->state.verified;
    active_.emplace(c.tid, std::move(a));
    emit(ev::Want{std::move(checks), from, c.tid});
    return std::nullopt;
  }

  // Answers where a Start for this file would resume, without taking the slot's hold or changing
  // its state. Any mismatch or missing part gives 0, and the space check then counts the whole
  // size as still to come.
  void handle(cmd::Probe& c) {
    const std::string slot = slot_name(peer_, c.key);
    std::uint64_t from = 0;
    if (auto folder = open_slot_folder(root_, slot, false)) {
      std::optional<State> state = load_state(*folder);
      auto part = folder->stat(kPartFile);
      if (state && state->peer == peer_ && state->size == c.size && state->mtime_ns == c.mtime_ns &&
          part && part->type == EntryType::File && state->is_consistent(part->size)) {
        from = state->verified;
      }
    }
    const bool no_space = check_space_for(root_.path, c.size, from, probes_) == FailCode::NoSpace;
    emit(ev::Probed{c.key, from, no_space});
  }

  void handle(cmd::Chunk& c) {
    const std::size_t length = c.frame.size() > kPayloadStart ? c.frame.size() - kPayloadStart : 0;
    // The payload leaves the in-flight count in every case, before any event
    // about it is sent.
    struct Release {
      std::atomic<std::uint64_t>& counter;
      std::size_t n;
      void now() {
        // Setting n to zero makes a second call subtract nothing, so the destructor can follow an
        // explicit release without counting the payload twice.
        counter.fetch_sub(n);
        n = 0;
      }
      ~Release() { now(); }
    } release{*in_flight_, length};
    ActiveReceive* a = find(c.tid);
    if (a == nullptr) {
      return;
    }
    auto end_with = [&](FailCode code) {
      release.now();
      fail(c.tid, code);
    };
    if (!may_write()) {
      end_with(FailCode::Denied);
      return;
    }
    // Checked before writing, so the part file never grows past the offered size: with 900 of 1000
    // bytes written, a chunk of 101 ends the file and one of 100 fills it.
    if (a->written + length > a->state.size) {
      end_with(FailCode::Invalid);
      return;
    }
    const std::span<const std::uint8_t> payload(c.frame.data() + kPayloadStart, length);
    if (auto r = a->data_file.write_all(payload); !r) {
      end_with(failure_code_for_io_error(r.error()));
      return;
    }
    // Only bytes that were written are hashed, and in the order they were written; both digests
    // rely on that.
    a->hashes->update(payload);
    a->written += length;
    a->since_space_check += length;
    if (a->since_space_check >= tuning_.space_check_bytes) {
      a->since_space_check = 0;
      const auto free = disk_free_within(root_.path, probes_);
      if (free && *free < tuning_.min_free_bytes) {
        end_with(FailCode::NoSpace);
        return;
      }
    }
    release.now();
    // The frame goes back with the event, and moving it empties c.frame. The payload span points
    // into it, so this has to come after the write and the hashing.
    emit(ev::Progress{a->written, c.tid, std::move(c.frame)});
  }

  void handle(cmd::BlockDigest& c) {
    ActiveReceive* a = find(c.tid);
    if (a == nullptr) {
      return;
    }
    // For a file of 2,500,000 bytes, index 2 gives start 2097152 and end 2500000, a last block of
    // 402848 bytes.
    const std::uint64_t start = c.index * kBlock;
    const std::uint64_t end = std::min(start + kBlock, a->state.size);
    // Blocks must come in order, and a digest only once exactly its own bytes are written: one
    // chunk of the next block would already have gone into the running digest. The bound on index
    // stops a wrapped product, since 2^44 times 2^20 is 2^64 and would come out as start 0.
    if (c.index >= (std::uint64_t{1} << 44) || start != a->state.verified || end != a->written) {
      fail(c.tid, FailCode::Invalid);
      return;
    }
    const base::Sha256Digest digest = a->hashes->finish_first();
    if (digest != c.sha256) {
      fail(c.tid, FailCode::Integrity);
      return;
    }
    a->state.blocks.push_back(hex_lower(digest));
    a->unsaved += end - start;
    a->state.verified = end;
    // The block of a larger file starts on its way to the disk now, in the
    // background: the next checkpoint and the flush before the whole-file
    // check then find less to wait for, and while they wait this thread
    // stores nothing and the sender's credit stands still.
    if (writeback_as_verified(a->state.size)) {
      start_writeback(a->data_file, start, end - start);
    }
    // A large file is saved right after its first block, so that an early interruption already has
    // something to resume from.
    const bool first_of_large =
        a->state.blocks.size() == 1 && a->state.size >= tuning_.checkpoint_bytes;
    if (first_of_large || a->unsaved >= tuning_.checkpoint_bytes ||
        now() - a->last_checkpoint >= tuning_.checkpoint_interval) {
      if (auto r = checkpoint(*a); !r) {
        fail(c.tid, failure_code_for_io_error(r.error()));
      }
    }
  }

  void handle(cmd::FileDigest& c) {
    ActiveReceive* a = find(c.tid);
    if (a == nullptr) {
      return;
    }
    const std::uint64_t size = a->state.size;
    if (c.offset != size || a->state.verified != size || a->written != size) {
      fail(c.tid, FailCode::Invalid);
      return;
    }
    emit(ev::Verifying{c.tid});
    const base::MonoTime began = now();
    // The flusher may still be working on this file. Its result is awaited before the state
    // changes, and a failure there ends the file here.
    if (auto r = settle(*a); !r) {
      fail(c.tid, failure_code_for_io_error(r.error()));
      return;
    }
    if (size >= kBlock) {
      if (auto r = a->data_file.flush(); !r) {
        fail(c.tid, failure_code_for_io_error(r.error()));
        return;
      }
    }
    if (const std::optional<FailCode> bad =
            a->file_hash_whole ? verify_written(*a, c.sha256) : verify_whole(*a, c.sha256)) {
      fail(c.tid, *bad);
      return;
    }
    if (!may_write()) {
      fail(c.tid, FailCode::Denied);
      return;
    }
    a->state.sha256 = hex_lower(c.sha256);
    a->state.status = Status::Verified;
    // Saved before the file is placed, so that after a stop between the two steps start() finds
    // Verified and finishes the job without receiving again. Files below this size skip the extra
    // save.
    if (size >= tuning_.checkpoint_bytes) {
      if (auto r = save_state(a->state, a->slot_folder, true, *clock_); !r) {
        fail(c.tid, failure_code_for_io_error(r.error()));
        return;
      }
    }
    auto placed = place_received_file(root_, a->slot_folder, a->state.name);
    if (!placed) {
      fail(c.tid, failure_code_for_io_error(placed.error()));
      return;
    }
    // Taken out of active_ but kept alive to the end of this method, so the slot stays held while
    // its state is brought up to date.
    std::unique_ptr<ActiveReceive> done = std::move(active_.at(c.tid));
    active_.erase(c.tid);
    done->state.status = Status::Done;
    done->state.saved_as = *placed;
    // From here on the file is in place, so failures no longer end it. The slot folder stays
    // behind with its Done state until the index has the entry.
    done->data_file.close();
    (void)done->slot_folder.remove_file(kPartFile);
    (void)save_state(done->state, done->slot_folder, false, *clock_);
    pending_.push_back(Received{done->slot, size, done->state.mtime_ns, *placed, unix_now()});
    // Measures from the arrival of the file digest, not the whole transfer. A negative value is
    // raised to 0, as the cast to unsigned would turn it into a huge number.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now() - began);
    emit(ev::Done{std::move(*placed),
                  static_cast<std::uint64_t>(std::max<std::int64_t>(0, ms.count())), c.tid,
                  done->resumed});
  }

  // A file received from its first byte: the digest of what was written, in
  // order, through the open "data.part", which must still be the file of
  // that name and hold exactly `size` bytes. Nothing when both hold.
  std::optional<FailCode> verify_written(ActiveReceive& a, const base::Sha256Digest& want) {
    auto open = a.data_file.info();
    if (!open) {
      return failure_code_for_io_error(open.error());
    }
    auto named = a.slot_folder.stat(kPartFile);
    if (!named) {
      return failure_code_for_io_error(named.error());
    }
    // The placing step is given the slot folder and not the open file, so the name must still lead
    // to the same device and inode that was written and hashed. The digest is finished last, only
    // when the cheaper tests have passed.
    if (named->type != EntryType::File || named->device != open->device ||
        named->inode != open->inode || open->size != a.state.size ||
        a.hashes->finish_second() != want) {
      return FailCode::Integrity;
    }
    return std::nullopt;
  }

  // Reads "data.part" back from its start; nothing when it holds exactly
  // `size` bytes with the digest.
  std::optional<FailCode> verify_whole(const ActiveReceive& a, const base::Sha256Digest& want) {
    auto file = a.slot_folder.open_file(kPartFile, {});
    if (!file) {
      return failure_code_for_io_error(file.error());
    }
    // One byte more than the file should hold shows a longer file.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(kBlock, a.state.size + 1)));
    base::Sha256 h;
    std::uint64_t total = 0;
    while (true) {
      // Reads at an explicit offset that advances by what came back, so a short read leaves no
      // gap. Only a read of 0 bytes ends the loop.
      auto n = file->read_at(buffer, total);
      if (!n) {
        return failure_code_for_io_error(n.error());
      }
      if (*n == 0) {
        break;
      }
      h.update(std::span<const std::uint8_t>(buffer.data(), *n));
      total += *n;
    }
    if (total != a.state.size || h.finish() != want) {
      return FailCode::Integrity;
    }
    return std::nullopt;
  }

  void handle(cmd::Pause& c) { pause(c.tid, c.notify, Status::Paused); }

  // Ends a file without a failure. A Start still waiting has no files open and is just dropped,
  // with 0 as its position. An active one keeps its verified bytes, or loses its slot when there
  // are none. An unknown tid is ignored and brings no event.
  void pause(std::uint32_t tid, bool notify, Status status) {
    if (auto w = std::find_if(waiting_.begin(), waiting_.end(),
                              [&](const Waiting& x) { return x.start.tid == tid; });
        w != waiting_.end()) {
      const std::string key = w->start.key;
      waiting_.erase(w);
      if (notify) {
        emit(ev::Paused{key, 0, tid});
      }
      return;
    }
    auto it = active_.find(tid);
    if (it == active_.end()) {
      return;
    }
    std::unique_ptr<ActiveReceive> a = std::move(it->second);
    active_.erase(it);
    (void)settle(*a);  // what it decides is the flush and save below
    a->state.status = status;
    std::uint64_t at = 0;
    if (a->state.verified > 0) {
      // The data is flushed before the state that vouches for it. If either step fails, the event
      // reports 0 and not a position that may not be on the disk.
      if (a->data_file.flush() && save_state(a->state, a->slot_folder, true, *clock_)) {
        at = a->state.verified;
      }
    } else {
      // Both handles are closed before the folder is removed, while the hold in the entry still
      // keeps other workers out.
      a->data_file.close();
      a->slot_folder = platform::Folder();
      (void)remove_slot_folder(root_, a->slot);
    }
    if (notify) {
      emit(ev::Paused{a->key, at, tid});
    }
  }

  // Ends a file with an error. Invalid and Integrity throw the whole slot away, so the next Start
  // begins at byte 0; other codes keep the verified bytes. A tid that is not active still gets its
  // Failed event, which begin() does not need but a caller may rely on.
  void fail(std::uint32_t tid, FailCode code) {
    std::optional<ev::Paused> paused;
    auto it = active_.find(tid);
    if (it != active_.end()) {
      std::unique_ptr<ActiveReceive> a = std::move(it->second);
      active_.erase(it);
      (void)settle(*a);
      const bool untrusted = code == FailCode::Invalid || code == FailCode::Integrity;
      if (!untrusted && a->state.verified > 0) {
        a->state.status = Status::Paused;
        if (a->data_file.flush() && save_state(a->state, a->slot_folder, true, *clock_)) {
          a->last_checkpoint = now();
          a->unsaved = 0;
          // Running out of space is also reported as a pause, after Failed, but only once the
          // progress is really saved.
          if (code == FailCode::NoSpace) {
            paused = ev::Paused{a->key, a->state.verified, tid};
          }
        }
      } else {
        a->data_file.close();
        a->slot_folder = platform::Folder();
        (void)remove_slot_folder(root_, a->slot);
      }
    }
    emit(ev::Failed{tid, code});
    if (paused) {
      emit(std::move(*paused));
    }
  }

  void handle(cmd::Discard& c) {
    for (auto it = active_.begin(); it != active_.end();) {
      if (it->second->key == c.key) {
        (void)settle(*it->second);  // nothing writes into the slot once it goes
        it = active_.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(waiting_, [&](const Waiting& w) { return w.start.key == c.key; });
    const std::string slot = slot_name(peer_, c.key);
    std::erase_if(pending_, [&](const Received& r) { return r.slot == slot; });
    (void)index_.forget_slot(slot);
    // A slot another worker has open is left to it.
    if (auto hold = SlotHold::take(root_.path, slot)) {
      (void)remove_slot_folder(root_, slot);
    }
    if (c.notify) {
      emit(ev::Discarded{c.key});
    }
  }

  // Flushes "data.part" and then saves the state with a flush. With the
  // flusher thread both happen there while this thread goes on (a failure
  // ends the file when it is reported); a checkpoint asked for while the
  // file's last one is under way waits for the next block or tick.
  expected<void, IoError> checkpoint(ActiveReceive& a) {
    if (flusher_) {
      // Reports success but leaves unsaved and last_checkpoint alone, so the file still counts as
      // due.
      if (flusher_->busy(a.id)) {
        return {};
      }
      if (auto r = flusher_->submit(a.id, a.data_file, a.slot_folder, a.state); !r) {
        return r;
      }
      a.last_checkpoint = now();
      a.unsaved = 0;
      return {};
    }
    if (auto r = a.data_file.flush(); !r) {
      return r;
    }
    if (auto r = save_state(a.state, a.slot_folder, true, *clock_); !r) {
      return r;
    }
    a.last_checkpoint = now();
    a.unsaved = 0;
    return {};
  }

  // Waits for the file's checkpoint under way, if any: its failure.
  expected<void, IoError> settle(ActiveReceive& a) {
    if (flusher_) {
      if (auto e = flusher_->settle(a.id)) {
        return make_unexpected(*e);
      }
    }
    return {};
  }

  void report_flush_failures() {
    if (!flusher_) {
      return;
    }
    // Failures carry the file's id, so active_ is searched for it; a file that has ended since is
    // passed over. The break is required, as fail() erases the entry the loop stands on.
    for (const auto& [id, error] : flusher_->take_failures()) {
      for (const auto& [tid, a] : active_) {
        if (a->id == id) {
          fail(tid, failure_code_for_io_error(error));
          break;
        }
      }
    }
  }

  void checkpoint_due_files() {
    // Failures are gathered and acted on afterwards, since fail() erases from the map being
    // walked.
    std::vector<std::pair<std::uint32_t, FailCode>> failed;
    for (auto& [tid, a] : active_) {
      if (a->unsaved > 0 && now() - a->last_checkpoint >= tuning_.checkpoint_interval) {
        if (auto r = checkpoint(*a); !r) {
          failed.emplace_back(tid, failure_code_for_io_error(r.error()));
        }
      }
    }
    for (const auto& [tid, code] : failed) {
      fail(tid, code);
    }
  }

  void write_pending_if_due(bool force) {
    if (pending_.empty()) {
      return;
    }
    // Waits until either the batch is full or the interval has passed, so many small files share
    // one index write.
    if (!force && pending_.size() < tuning_.index_batch &&
        now() - last_index_write_ < tuning_.index_interval) {
      return;
    }
    std::vector<Received> batch;
    batch.swap(pending_);
    last_index_write_ = now();
    if (!index_.record(batch)) {
      return;  // their slots stay; the next start-up's recovery indexes them
    }
    // Slots go only after the index has been written: until then the slot's Done state is the
    // lasting record that the file was received.
    for (const Received& r : batch) {
      // Kept while a worker (this one or another) has the slot open.
      if (auto hold = SlotHold::take(root_.path, r.slot)) {
        (void)remove_slot_folder(root_, r.slot);
      }
    }
  }

  ChannelReceiver<ReceiverCommand> commands_;
  ChannelSender<ReceiverEvent> events_;
  ReceiveRoot root_;
  std::string peer_;
  SharedPermission permission_;
  // Must stay declared before index_ and last_index_write_, as members are initialised in this
  // order and both need the clock.
  SharedClock clock_;
  VolumeProbes probes_;
  ReceiverTuning tuning_;
  ReceivedIndex index_;
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight_;
  std::vector<Received> pending_;
  base::MonoTime last_index_write_;
  std::map<std::uint32_t, std::unique_ptr<ActiveReceive>> active_;
  struct Waiting {
    cmd::Start start;
    base::MonoTime until;
  };
  std::vector<Waiting> waiting_;  // Starts whose slot is still open elsewhere
  std::uint64_t next_file_id_ = 0;
  // Last: the checkpoints under way end before the files above close.
  std::unique_ptr<CheckpointFlusher> flusher_;
};

}  // namespace

ReceiverHandle::ReceiverHandle(ChannelSender<ReceiverCommand> commands,
                               ChannelReceiver<ReceiverEvent> events,
                               std::shared_ptr<std::atomic<std::uint64_t>> in_flight,
                               std::shared_ptr<std::atomic<bool>> finished, std::thread thread)
    : commands_(std::move(commands)),
      events_(std::move(events)),
      in_flight_(std::move(in_flight)),
      finished_(std::move(finished)),
      thread_(std::move(thread)) {}

ReceiverHandle::~ReceiverHandle() {
  // Destroying a std::thread that is still joinable ends the program, so the thread is joined or
  // detached first. A handle that was moved from has no thread and skips this.
  if (thread_.joinable()) {
    (void)close();
  }
}

ReceiverHandle& ReceiverHandle::operator=(ReceiverHandle&& other) noexcept {
  if (this != &other) {
    // The handle's own worker is ended first, because assigning over a joinable std::thread also
    // terminates the program.
    if (thread_.joinable()) {
      (void)close();
    }
    commands_ = std::move(other.commands_);
    events_ = std::move(other.events_);
    in_flight_ = std::move(other.in_flight_);
    finished_ = std::move(other.finished_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

bool ReceiverHandle::send(ReceiverCommand command) {
  return commands_.send(std::move(command)) == SendStatus::Sent;
}

std::optional<ReceiverEvent> ReceiverHandle::try_event() {
  // Empty means that no event was ready or that the channel has ended; the two are not told apart.
  return events_.try_recv().value;
}

std::optional<ReceiverEvent> ReceiverHandle::wait_event(std::chrono::milliseconds wait) {
  return events_.recv_for(wait).value;
}

// Dropping the sender makes the worker's loop see Disconnected, save its files and finish. True
// means it has ended and closed its files. False means the wait ran out and the thread was let go
// to finish alone; calling again later then tells whether it has.
bool ReceiverHandle::close(std::chrono::milliseconds wait) {
  commands_.reset();
  if (!thread_.joinable()) {
    // finished_ is null in a handle that was moved from.
    return finished_ && finished_->load();
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!finished_->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The flag is the worker's last step, so this join does not wait long.
  if (finished_->load()) {
    thread_.join();
    return true;
  }
  thread_.detach();
  return false;
}

expected<ReceiverHandle, IoError> spawn_transfer_receiver(ReceiverOptions options) {
  // Opened on the caller's thread, so an unusable destination comes back as an error and no thread
  // is started.
  auto root = open_receive_root(options.destination);
  if (!root) {
    return make_unexpected(root.error());
  }
  // Has to be filled in before the Receiver is built, whose constructor already reads the clock.
  if (!options.clock) {
    options.clock = system_shared_clock();
  }
  auto [command_sender, command_receiver] = make_channel<ReceiverCommand>(0);
  auto [event_sender, event_receiver] = make_channel<ReceiverEvent>(0);
  auto in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto receiver = std::make_shared<Receiver>(std::move(command_receiver), std::move(event_sender),
                                             std::move(*root), std::move(options), in_flight);
  std::thread thread;
  try {
    // The thread owns the receiver and shares the flag, so both outlive a handle that has detached
    // it.
    thread = spawn_worker("xfer-receive", [receiver = std::move(receiver), finished]() mutable {
      receiver->run();
      receiver.reset();  // closes the files and the event channel first
      finished->store(true);
    });
  } catch (const std::system_error& e) {
    return make_unexpected(IoError::from_errno(e.code().value()));
  }
  return ReceiverHandle(std::move(command_sender), std::move(event_receiver), std::move(in_flight),
                        std::move(finished), std::move(thread));
}

}  // namespace ostrel::file_transfer
