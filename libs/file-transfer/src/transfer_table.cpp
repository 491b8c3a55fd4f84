#include "ostrel/file-transfer/transfer_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ostrel::file_transfer {

struct TransferTableAccess {
  using Data = TransferTable::Data;
  static base::Guarded<Data>& data(TransferTable& t) { return t.data_; }
};

namespace {

// The time over which a transfer's shown rate is smoothed.
constexpr double kRateWindowSeconds = 3.0;

using Data = TransferTableAccess::Data;
using P = TransferPhase;
using N = TransferNote;

// Rows are found through the key index, rebuilt after any removal or new
// key, so that a table of many thousand rows answers at once.
TransferRow* find_row(Data& d, std::string_view key) {
  auto& rows = d.state.rows;
  if (!d.index_valid) {
    d.index.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      d.index.emplace(rows[i].key, i);
    }
    d.index_valid = true;
  }
  auto it = d.index.find(std::string(key));
  if (it == d.index.end() || it->second >= rows.size() || rows[it->second].key != key) {
    return nullptr;
  }
  return &rows[it->second];
}

void rows_removed(Data& d) {
  d.index_valid = false;
}

// Keeps the index through the removal of the one row at `pos` (pruning).
void row_erased(Data& d, std::size_t pos, const std::string& key) {
  if (!d.index_valid) {
    return;
  }
  auto it = d.index.find(key);
  if (it == d.index.end() || it->second != pos) {
    d.index_valid = false;  // not the row the index knew: start over
    return;
  }
  d.index.erase(it);
  for (auto& [k, p] : d.index) {
    if (p > pos) {
      --p;
    }
  }
}

// A row still on its way: waiting for its turn, moving bytes, pausing or
// being checked.
bool moving(const TransferRow& r) {
  return r.phase == P::Waiting || r.phase == P::Transferring || r.phase == P::Pausing ||
         r.phase == P::Verifying;
}

// How many rows are moving, counted up to two. Rows are appended, so the
// newest (the ones of a running batch) are looked at first.
int moving_rows(const Data& d) {
  int n = 0;
  const auto& rows = d.state.rows;
  for (auto it = rows.rbegin(); it != rows.rend() && n < 2; ++it) {
    n += moving(*it) ? 1 : 0;
  }
  return n;
}

// Runs fn on the data under the lock, then calls the observer (still under
// the lock): the batch observer when rows moved before and still move
// after, two or more of them before or after; else the table's. A poisoned
// lock is ignored: the change works on what is there.
template <class F>
void change(TransferTable& table, F&& fn) {
  auto guard = TransferTableAccess::data(table).lock();
  if (!guard->batch_observer) {
    fn(*guard);
    if (guard->observer) {
      guard->observer();
    }
    return;
  }
  const int before = moving_rows(*guard);
  fn(*guard);
  const int after = moving_rows(*guard);
  if (before > 0 && after > 0 && before + after > 2) {
    guard->batch_observer();
  } else if (guard->observer) {
    guard->observer();
  }
}

template <class F>
void change_row(TransferTable& table, std::string_view key, F&& fn) {
  change(table, [&](Data& d) {
    if (TransferRow* row = find_row(d, key)) {
      fn(*row);
    }
  });
}

// Stops the clock of a row: no time left, no start, no failure, rate 0.
void stop(TransferRow& r) {
  r.eta.reset();
  r.started_at.reset();
  r.failure = FailCode::None;
  r.rate = 0;
}

void clear_no_space(TransferRow& r) {
  if (r.note == N::NoSpace) {
    r.note = N::None;
  }
}

void apply_phase(TransferRow& r, TransferPhase p, base::MonoTime now) {
  if (p == P::Transferring) {
    if (r.phase != P::Transferring) {
      r.started_at = now;
      r.started_bytes = r.done;
      r.sample_at = now;
      r.sample_bytes = r.done;
      r.rate = 0;
    }
    r.failure = FailCode::None;
    clear_no_space(r);
  } else {
    r.eta.reset();
    r.started_at.reset();
    switch (p) {
      case P::Verifying:
        r.failure = FailCode::None;
        break;
      case P::Failed:
        r.rate = 0;
        break;
      case P::Waiting:
        r.rate = 0;
        r.failure = FailCode::None;
        clear_no_space(r);
        break;
      default:
        r.rate = 0;
        r.failure = FailCode::None;
        break;
    }
  }
  r.phase = p;
}

// After an append: above 2000 rows the oldest Completed or Cancelled row
// goes (one at most); Failed rows are never dropped.
void prune(Data& d) {
  auto& rows = d.state.rows;
  if (rows.size() <= kMaxTransferRows) {
    return;
  }
  auto it = std::find_if(rows.begin(), rows.end(), [](const TransferRow& r) {
    return r.phase == P::Completed || r.phase == P::Cancelled;
  });
  if (it != rows.end()) {
    const std::size_t pos = static_cast<std::size_t>(it - rows.begin());
    const std::string key = it->key;
    rows.erase(it);
    row_erased(d, pos, key);
  }
}

TransferRow& upsert_row(Data& d, std::string_view key, std::string_view name, Direction direction,
                        std::uint64_t size) {
  TransferRow* found = find_row(d, key);
  if (found == nullptr) {
    d.state.rows.push_back(transfer_row_new(std::string(key), std::string(name), direction, size));
    if (d.index_valid) {
      d.index.emplace(std::string(key), d.state.rows.size() - 1);
    }
    // Pruning drops a finished row, never the new (waiting) one, which stays last.
    prune(d);
  }
  TransferRow& row = found != nullptr ? *found : d.state.rows.back();
  row.size = std::max(size, row.done);
  if (row.name != name) {
    row.name = std::string(name);
  }
  return row;
}

}  // namespace

TransferRow transfer_row_new(std::string key, std::string name, Direction direction,
                             std::uint64_t size) {
  TransferRow r;
  r.key = std::move(key);
  r.name = std::move(name);
  r.direction = direction;
  r.size = size;
  return r;
}

void transfer_row_record_progress(TransferRow& r, std::uint64_t done, base::MonoTime now) {
  const std::uint64_t d = std::min(done, r.size);
  if (!r.sample_at) {
    r.sample_at = now;
    r.sample_bytes = d;
  } else {
    const double t = std::max(0.0, std::chrono::duration<double>(now - *r.sample_at).count());
    if (t >= 0.25) {
      // The rate is smoothed over about three seconds. Until that much time
      // has passed since the transfer started it is the average since the
      // start: smoothed from nothing, a fast file showed a small part of
      // its speed and a time left of seconds where it had a fraction of one.
      const double since =
          r.started_at ? std::chrono::duration<double>(now - *r.started_at).count() : 0.0;
      if (since > 0.0 && since < kRateWindowSeconds) {
        r.rate = static_cast<double>(d > r.started_bytes ? d - r.started_bytes : 0) / since;
      } else {
        const double instant = static_cast<double>(d > r.sample_bytes ? d - r.sample_bytes : 0) / t;
        const double alpha = 1.0 - std::exp(-t / kRateWindowSeconds);
        r.rate += alpha * (instant - r.rate);
      }
      r.sample_at = now;
      r.sample_bytes = d;
    }
  }
  r.done = d;
  if (r.started_at && now - *r.started_at >= std::chrono::seconds(1) && r.rate >= 1000.0 &&
      r.phase == P::Transferring) {
    const double left = std::ceil(static_cast<double>(r.size - d) / r.rate);
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    r.eta =
        left >= kMax ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(left);
  } else {
    r.eta.reset();
  }
}

TransferState snapshot_transfer_state(TransferTable& table) {
  auto guard = TransferTableAccess::data(table).lock();
  if (guard.was_poisoned()) {
    return {};
  }
  return guard->state;
}

std::optional<TransferRow> transfer_table_row(TransferTable& table, std::string_view key) {
  auto guard = TransferTableAccess::data(table).lock();
  if (guard.was_poisoned()) {
    return std::nullopt;
  }
  if (const TransferRow* row = find_row(*guard, key)) {
    return *row;
  }
  return std::nullopt;
}

std::vector<std::string> transfer_table_unfinished_keys(TransferTable& table) {
  std::vector<std::string> keys;
  auto guard = TransferTableAccess::data(table).lock();
  if (guard.was_poisoned()) {
    return keys;
  }
  for (const TransferRow& r : guard->state.rows) {
    if (r.phase != P::Completed && r.phase != P::Cancelled) {
      keys.push_back(r.key);
    }
  }
  return keys;
}

void transfer_table_push_command(TransferTable& table, TransferCommand command) {
  change(table, [&](Data& d) { d.commands.push_back(std::move(command)); });
}

std::vector<TransferCommand> transfer_table_take_commands(TransferTable& table) {
  auto guard = TransferTableAccess::data(table).lock();
  if (guard.was_poisoned()) {
    return {};
  }
  return std::exchange(guard->commands, {});
}

void transfer_table_push_event(TransferTable& table, TransferEvent event) {
  change(table, [&](Data& d) {
    if (d.events.size() < kMaxTransferEvents) {
      d.events.push_back(std::move(event));
    }
  });
}

std::vector<TransferEvent> transfer_table_take_events(TransferTable& table) {
  auto guard = TransferTableAccess::data(table).lock();
  if (guard.was_poisoned()) {
    return {};
  }
  return std::exchange(guard->events, {});
}

void transfer_table_set_observer(TransferTable& table, TransferObserver observer) {
  auto guard = TransferTableAccess::data(table).lock();
  if (guard.was_poisoned()) {
    observer = nullptr;  // destroyed here, never installed
    return;
  }
  guard->observer = std::move(observer);
}

void transfer_table_set_progress_observer(TransferTable& table, TransferObserver observer) {
  auto guard = TransferTableAccess::data(table).lock();
  if (guard.was_poisoned()) {
    observer = nullptr;
    return;
  }
  guard->progress_observer = std::move(observer);
}

void transfer_table_set_batch_observer(TransferTable& table, TransferObserver observer) {
  auto guard = TransferTableAccess::data(table).lock();
  if (guard.was_poisoned()) {
    observer = nullptr;
    return;
  }
  guard->batch_observer = std::move(observer);
}

void transfer_table_mark_connected(TransferTable& table) {
  change(table, [](Data& d) {
    d.state.connected = true;
    d.state.listing.reset();
  });
}

void transfer_table_disconnect(TransferTable& table) {
  change(table, [](Data& d) {
    d.state.connected = false;
    for (TransferRow& r : d.state.rows) {
      if (r.phase == P::Waiting || r.phase == P::Transferring || r.phase == P::Pausing ||
          r.phase == P::Verifying) {
        stop(r);
        r.phase = P::WaitingForConnection;
      }
    }
  });
}

void transfer_table_set_peer_permissions(TransferTable& table, bool send, bool receive) {
  change(table, [&](Data& d) {
    d.state.peer_send = send;
    d.state.peer_receive = receive;
  });
}

void transfer_table_set_listing(TransferTable& table, std::string path,
                                std::vector<file_protocol::Entry> entries, std::string next) {
  change(table, [&](Data& d) {
    d.state.listing = RemoteListing{std::move(path), std::move(entries), std::move(next)};
    d.state.listing_failure = FailCode::None;
  });
}

void transfer_table_set_listing_refused(TransferTable& table, std::string path, FailCode code) {
  change(table, [&](Data& d) {
    d.state.listing = RemoteListing{std::move(path), {}, {}};
    d.state.listing_failure = code;
  });
}

void transfer_table_remove(TransferTable& table, std::string_view key) {
  change(table, [&](Data& d) {
    std::erase_if(d.state.rows, [&](const TransferRow& r) { return r.key == key; });
    rows_removed(d);
  });
}

void transfer_table_clear_finished(TransferTable& table) {
  change(table, [](Data& d) {
    std::erase_if(d.state.rows, [](const TransferRow& r) {
      return r.phase == P::Completed || r.phase == P::Cancelled;
    });
    rows_removed(d);
  });
}

void transfer_table_upsert(TransferTable& table, std::string_view key, std::string_view name,
                           Direction direction, std::uint64_t size, TransferPhase phase,
                           base::MonoTime now, const EntryProgress& progress) {
  change(table, [&](Data& d) {
    TransferRow& r = upsert_row(d, key, name, direction, size);
    apply_phase(r, phase, now);
    r.done = std::min(progress.size, progress.at);
    if (progress.no_space) {
      r.note = N::NoSpace;
    }
  });
}

void transfer_table_upsert_offer(TransferTable& table, std::string_view key, std::string_view name,
                                 Direction direction, std::uint64_t size, bool hold) {
  change(table, [&](Data& d) {
    TransferRow& r = upsert_row(d, key, name, direction, size);
    if (r.phase == P::Completed || r.phase == P::Cancelled) {
      r.done = 0;
    }
    stop(r);
    if (hold) {
      r.phase = P::Paused;
    } else {
      clear_no_space(r);
      r.phase = P::Waiting;
    }
  });
}

void transfer_table_upsert_enqueued(TransferTable& table, std::string_view key,
                                    std::string_view name, Direction direction,
                                    std::uint64_t size) {
  change(table, [&](Data& d) {
    TransferRow& r = upsert_row(d, key, name, direction, size);
    r.done = 0;
    stop(r);
    clear_no_space(r);
    r.phase = P::Waiting;
  });
}

void transfer_table_upsert_completed(TransferTable& table, std::string_view key,
                                     std::string_view name, Direction direction, std::uint64_t size,
                                     std::string saved_as) {
  change(table, [&](Data& d) {
    TransferRow& r = upsert_row(d, key, name, direction, size);
    stop(r);
    r.note = N::ResumedCompleted;
    r.phase = P::Completed;
    r.saved_as = std::move(saved_as);
  });
}

void transfer_table_record_progress(TransferTable& table, std::string_view key, std::uint64_t done,
                                    base::MonoTime now) {
  auto guard = TransferTableAccess::data(table).lock();
  if (TransferRow* row = find_row(*guard, key)) {
    transfer_row_record_progress(*row, done, now);
  }
  if (guard->progress_observer) {
    guard->progress_observer();
  } else if (guard->observer) {
    guard->observer();
  }
}

void transfer_table_set_done(TransferTable& table, std::string_view key, std::uint64_t done,
                             bool no_space) {
  change_row(table, key, [&](TransferRow& r) {
    r.done = std::min(r.size, done);
    if (no_space) {
      r.note = N::NoSpace;
    } else {
      clear_no_space(r);
    }
  });
}

void transfer_table_set_size(TransferTable& table, std::string_view key, std::uint64_t size) {
  change_row(table, key, [&](TransferRow& r) {
    r.size = size;
    r.note = N::None;
  });
}

void transfer_table_mark_transferring(TransferTable& table, std::string_view key,
                                      std::uint64_t size, std::uint64_t offset,
                                      base::MonoTime now) {
  change_row(table, key, [&](TransferRow& r) {
    r.size = size;
    r.done = offset;
    apply_phase(r, P::Transferring, now);
    if (offset != 0) {
      r.note = N::Resumed;
    }
  });
}

void transfer_table_mark_transferring_from(TransferTable& table, std::string_view key,
                                           std::uint64_t offset, base::MonoTime now) {
  change_row(table, key, [&](TransferRow& r) {
    r.done = offset;
    apply_phase(r, P::Transferring, now);
    if (offset != 0) {
      r.note = N::Resumed;
    }
  });
}

void transfer_table_mark_pausing(TransferTable& table, std::string_view key) {
  change_row(table, key, [](TransferRow& r) {
    stop(r);
    r.phase = P::Pausing;
  });
}

void transfer_table_mark_paused(TransferTable& table, std::string_view key) {
  change_row(table, key, [](TransferRow& r) {
    stop(r);
    r.phase = P::Paused;
  });
}

void transfer_table_mark_paused_at(TransferTable& table, std::string_view key,
                                   std::uint64_t offset) {
  change_row(table, key, [&](TransferRow& r) {
    r.done = std::min(r.size, offset);
    stop(r);
    r.phase = P::Paused;
  });
}

void transfer_table_mark_waiting(TransferTable& table, std::string_view key) {
  change_row(table, key, [](TransferRow& r) {
    stop(r);
    clear_no_space(r);
    r.phase = P::Waiting;
  });
}

void transfer_table_mark_verifying(TransferTable& table, std::string_view key) {
  change_row(table, key, [](TransferRow& r) {
    r.eta.reset();
    r.started_at.reset();
    r.failure = FailCode::None;
    r.phase = P::Verifying;
  });
}

void transfer_table_mark_completed(TransferTable& table, std::string_view key, std::uint64_t done,
                                   base::MonoTime now, std::string saved_as) {
  change_row(table, key, [&](TransferRow& r) {
    transfer_row_record_progress(r, done, now);
    stop(r);
    r.phase = P::Completed;
    r.saved_as = std::move(saved_as);
  });
}

void transfer_table_mark_failed(TransferTable& table, std::string_view key, bool keep_paused,
                                FailCode code) {
  change_row(table, key, [&](TransferRow& r) {
    r.eta.reset();
    r.started_at.reset();
    r.rate = 0;
    if (keep_paused) {
      r.note = N::NoSpace;
      r.phase = P::Paused;
      r.failure = FailCode::None;
    } else {
      r.phase = P::Failed;
      r.failure = code;
    }
  });
}

void transfer_table_mark_cancelled(TransferTable& table, std::string_view key) {
  change_row(table, key, [](TransferRow& r) {
    stop(r);
    r.phase = P::Cancelled;
  });
}

void transfer_table_reset_cancelled(TransferTable& table, std::string_view key) {
  change_row(table, key, [](TransferRow& r) {
    r.done = 0;
    stop(r);
    r.note = N::RestartedSourceChanged;
    r.phase = P::Cancelled;
  });
}

void transfer_table_set_phase(TransferTable& table, std::string_view key, TransferPhase phase,
                              base::MonoTime now) {
  change_row(table, key, [&](TransferRow& r) { apply_phase(r, phase, now); });
}

void transfer_table_mark_direction_refused(TransferTable& table, std::string_view key) {
  change_row(table, key, [](TransferRow& r) { r.note = N::DirectionRefused; });
}

void transfer_table_rekey(TransferTable& table, std::string_view key, std::string new_key) {
  change(table, [&](Data& d) {
    if (TransferRow* r = find_row(d, key)) {
      r->key = std::move(new_key);
      r->done = 0;
      r->note = N::RestartedSourceChanged;
      r->phase = P::Waiting;
      rows_removed(d);
    }
  });
}

}  // namespace ostrel::file_transfer
