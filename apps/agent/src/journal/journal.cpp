/*
 * Keeps the bounded event list behind one lock and turns session peers and finished transfers into
 * its entries. The free functions all work on the single process journal, while readers get a copy
 * they can use without the lock.
 */
#include "journal/journal.hpp"

#include <utility>

namespace ostrel::agent {

std::uint8_t journal_kind_number(const JournalEvent& event) {
  // One overload per alternative: a kind added to JournalEvent without one here does not compile.
  struct Numbers {
    std::uint8_t operator()(const JournalConnected&) const { return 3; }
    std::uint8_t operator()(const JournalTransfer&) const { return 6; }
    std::uint8_t operator()(const JournalRefused&) const { return 7; }
    std::uint8_t operator()(const JournalAutoRefused&) const { return 8; }
    std::uint8_t operator()(const JournalSessionEnded&) const { return 0; }
    std::uint8_t operator()(const JournalConnectFailed&) const { return 0; }
  };
  return std::visit(Numbers{}, event);
}

void Journal::push(JournalEvent event, const base::Clock& clock) {
  // Read before the lock is taken, so with concurrent pushes neighbouring entries can be slightly
  // out of time order.
  const std::uint64_t now = base::unix_seconds(clock.wall_now());
  auto guard = entries_.lock();
  if (guard.was_poisoned()) {
    return;
  }
  // Room is made before the append: at 100 entries the oldest goes and the size returns to 100.
  while (guard->size() >= kJournalCapacity) {
    guard->pop_front();
  }
  guard->push_back(JournalEntry{std::move(event), now});
}

std::vector<JournalEntry> Journal::entries() const {
  auto guard = entries_.lock();
  if (guard.was_poisoned()) {
    return {};
  }
  return std::vector<JournalEntry>(guard->begin(), guard->end());
}

Journal& process_journal() {
  static Journal journal;
  return journal;
}

void push_journal_event(JournalEvent event, const base::Clock& clock) {
  process_journal().push(std::move(event), clock);
}

std::vector<JournalEntry> journal_entries() {
  return process_journal().entries();
}

SessionLabel journal_peer_name(std::string_view peer_id, std::string_view display_name) {
  if (peer_id == "guest_desktop") {
    if (display_name.empty()) {
      return GuestSupporter{};
    }
    return NamedPeer{std::string(display_name)};
  }
  return NamedPeer{std::string(peer_id)};
}

void journal_file_transfer(const FinishedTransfer& transfer, const base::Clock& clock) {
  using Outcome = FinishedTransfer::Outcome;
  // The direction is inverted, as the entry stores sent and the engine reports received. Size
  // starts at 0 and just a finished transfer sets it.
  JournalTransfer entry{transfer.file_name, !transfer.received, TransferResult::Done, 0};
  switch (transfer.outcome) {
    case Outcome::Finished:
      entry.size = transfer.size;
      break;
    case Outcome::Failed:
      entry.result = TransferResult::Failed;
      break;
    case Outcome::Cancelled:
      entry.result = TransferResult::Cancelled;
      break;
    case Outcome::Other:
      // Leaves before the push, so no entry is made.
      return;
  }
  push_journal_event(std::move(entry), clock);
}

}  // namespace ostrel::agent
