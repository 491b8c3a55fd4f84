// Pause, resume, cancel and restart of a transfer, asked by the user (a
// table command, `local`) or by the peer (a control message), and the table
// commands that call them.

#include <utility>

#include "session_impl.hpp"

namespace ostrel::file_transfer {
namespace {

namespace cmd = receiver_command;

// Every other phase counts as unfinished, so such a row can still be resumed or cancelled.
bool finished_phase(TransferPhase p) {
  return p == TransferPhase::Completed || p == TransferPhase::Cancelled;
}

}  // namespace

// Tries three cases in order: an entry of the outgoing queue, an accepted incoming file, and a key
// known only from its table row. An unknown key is ignored.
void TransferSession::Impl::pause_transfer(const std::string& key, bool local) {
  std::uint32_t tid = 0;
  if (const SendState* s = find_send_by_key(key, &tid); s && s->phase == SendState::Finishing) {
    return;  // all data sent: it completes or fails on its own
  }
  if (find_entry(key) != nullptr) {
    set_entry_paused(key, true);
    // The lookup has to come first, as it fills in the tid that remove_send_state needs. removed
    // is false for an entry that was not being offered or sent.
    const bool removed = find_send_by_key(key, &tid) != nullptr && remove_send_state(tid);
    if (local) {
      push_usage("xfer_pause", "sender");
      // The peer hears of the pause only if a send state was removed; an entry that was merely
      // waiting is paused on this side alone.
      if (removed) {
        queue_control(v2::Pause{key});
      }
    }
    transfer_table_set_phase(*table, key, removed ? TransferPhase::Pausing : TransferPhase::Paused,
                             now());
    return;
  }
  if (find_receive_by_key(key, &tid) != nullptr) {
    if (local) {
      push_usage("xfer_pause", "receiver");
      queue_control(v2::Pause{key});
    }
    // The state goes first, so the key no longer counts as being received while the worker carries
    // out the pause; the row shows pausing for now.
    receives.erase(tid);
    send_worker(cmd::Pause{tid, true});
    transfer_table_mark_pausing(*table, key);
    return;
  }
  const std::optional<TransferRow> row = transfer_table_row(*table, key);
  if (!row) {
    return;
  }
  // Only the row is left, so there is no work to stop. A local pause is passed on to the peer, and
  // a pause from the peer is answered with the bytes done so far.
  if (local) {
    queue_control(v2::Pause{key});
  } else {
    queue_control(v2::Paused{key, row->done});
  }
  transfer_table_mark_paused(*table, key);
}

// An outgoing entry can be resumed by either side, and this does nothing if it is already offered
// or sent. For an incoming file only a local call acts, by asking the peer to send it again.
void TransferSession::Impl::resume_transfer(const std::string& key, bool local) {
  if (find_entry(key) != nullptr) {
    if (find_send_by_key(key) != nullptr) {
      return;
    }
    set_entry_paused(key, false);
    transfer_table_mark_waiting(*table, key);
    return;
  }
  if (!local || find_receive_by_key(key) != nullptr) {
    return;
  }
  const std::optional<TransferRow> row = transfer_table_row(*table, key);
  if (row && row->direction == Direction::Incoming && !finished_phase(row->phase)) {
    queue_control(v2::Resume{key});
    transfer_table_mark_waiting(*table, key);
  }
}

// Clears the key from the queue, the send states and the receives, then tells the peer and the
// table.
void TransferSession::Impl::cancel_transfer(const std::string& key, bool local) {
  std::optional<std::string> name;
  bool found = false;
  if (const Entry* e = find_entry(key)) {
    // Copied before remove_entry destroys the entry that e points to.
    name = e->name;
    found = true;
    remove_entry(key);
    // The key now has no entry, which makes persist_outgoing_queue delete it from the file.
    mark_changed(key);
    dirty = true;
    std::uint32_t tid = 0;
    if (find_send_by_key(key, &tid) != nullptr) {
      (void)remove_send_state(tid);
    }
  }
  std::uint32_t tid = 0;
  if (const ReceiveState* r = find_receive_by_key(key, &tid)) {
    if (!name) {
      name = r->name;
    }
    found = true;
    receives.erase(tid);
  }
  const std::optional<TransferRow> row = transfer_table_row(*table, key);
  const bool incoming = row && row->direction == Direction::Incoming;
  // Comes before the check for finished rows, so the worker is told to discard even when the rest
  // is skipped.
  if (incoming) {
    send_worker(cmd::Discard{key, false});
  }
  // An unknown key or a finished transfer ends here without a message or an event, so a repeated
  // cancel has no further effect on the peer.
  if ((row && finished_phase(row->phase)) || (!row && !found)) {
    return;
  }
  if (!name && row) {
    name = row->name;
  }
  // A request is answered with Cancelled, which handle_control takes without a reply, so the
  // exchange ends after one round.
  if (local) {
    push_usage("xfer_cancel", incoming ? "receiver" : "sender");
    queue_control(v2::Cancel{key});
  } else {
    queue_control(v2::Cancelled{key});
  }
  push_event(event::Cancelled{name.value_or(std::string()), incoming});
  transfer_table_mark_cancelled(*table, key);
}

// Announces the restart under the old tid, then queues the entry again from offset 0 under a new
// key. key must not refer to the entry's own string, which is overwritten before the old key is
// marked.
void TransferSession::Impl::restart_transfer(std::uint32_t tid, const std::string& key) {
  queue_control(v2::Restart{tid, v2::FailureCode::SourceChanged});
  push_usage("xfer_restart", "source_changed");
  Entry* e = find_entry(key);
  if (e == nullptr) {
    return;
  }
  e->intent = send_queue::Intent::Queued;
  e->at = 0;
  auto fresh = new_transfer_key(*options.random);
  if (!fresh) {
    return;
  }
  // Moves the map node to the new key; its iterator still points to the same list entry, which
  // keeps its place in the queue.
  auto node = entry_by_key.extract(key);
  e->key = *fresh;
  node.key() = *fresh;
  entry_by_key.insert(std::move(node));
  // Both keys are marked: the old one has no entry any more and is deleted from the file, and the
  // new one is stored.
  mark_changed(key);
  mark_changed(*fresh);
  dirty = true;
  transfer_table_rekey(*table, key, *fresh);
}

// Commands come from the user of this side, so the calls pass true for local.
void TransferSession::Impl::run_command(TransferCommand& command) {
  std::visit(
      [this](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::SendPaths>) {
          send_paths(c.paths);
        } else if constexpr (std::is_same_v<C, command::Get>) {
          ask_get(c.path);
        } else if constexpr (std::is_same_v<C, command::List>) {
          ask_list(c.path, c.after);
        } else if constexpr (std::is_same_v<C, command::Pause>) {
          pause_transfer(c.key, true);
        } else if constexpr (std::is_same_v<C, command::Resume>) {
          resume_transfer(c.key, true);
        } else if constexpr (std::is_same_v<C, command::Cancel>) {
          cancel_transfer(c.key, true);
        } else if constexpr (std::is_same_v<C, command::PauseAll>) {
          for (const std::string& key : transfer_table_unfinished_keys(*table)) {
            pause_transfer(key, true);
          }
        } else if constexpr (std::is_same_v<C, command::ResumeAll>) {
          for (const std::string& key : transfer_table_unfinished_keys(*table)) {
            resume_transfer(key, true);
          }
        } else if constexpr (std::is_same_v<C, command::CancelAll>) {
          for (const std::string& key : transfer_table_unfinished_keys(*table)) {
            cancel_transfer(key, true);
          }
        } else {
          // A command type added later fails to compile here instead of clearing the finished
          // rows.
          static_assert(std::is_same_v<C, command::ClearFinished>);
          transfer_table_clear_finished(*table);
        }
      },
      command);
}

}  // namespace ostrel::file_transfer
