#pragma once

// The recent-events journal: a process-wide, in-memory list of what happened
// during this run (connections made and ended, requests refused, files
// transferred), oldest first, at most 100 entries. Both roles push to it; the
// journal page draws from a copy. Nothing is written to disk.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/guarded.hpp"

namespace ostrel::agent {

// How an entry names the other side.
struct NamedPeer {
  std::string name;
  friend bool operator==(const NamedPeer&, const NamedPeer&) = default;
};
struct CodePeer {
  std::string code;  // a connection code; the page collapses its whitespace
  friend bool operator==(const CodePeer&, const CodePeer&) = default;
};
struct GuestSupporter {
  friend bool operator==(const GuestSupporter&, const GuestSupporter&) = default;
};
using SessionLabel = std::variant<NamedPeer, CodePeer, GuestSupporter>;

// What happened. Other parts of the program name some kinds by number:
// 3 Connected, 6 Transfer, 7 Refused, 8 AutoRefused (journal_kind_number).
struct JournalConnected {
  SessionLabel peer;
  bool outgoing = false;  // true: this user connected to the peer's computer
  friend bool operator==(const JournalConnected&, const JournalConnected&) = default;
};
struct JournalSessionEnded {
  SessionLabel peer;
  std::uint64_t duration_secs = 0;
  friend bool operator==(const JournalSessionEnded&, const JournalSessionEnded&) = default;
};
struct JournalConnectFailed {
  SessionLabel peer;
  friend bool operator==(const JournalConnectFailed&, const JournalConnectFailed&) = default;
};
enum class TransferResult : std::uint8_t { Done = 0, Failed = 1, Cancelled = 2 };
struct JournalTransfer {
  std::string file_name;
  bool sent = false;  // false: received
  TransferResult result = TransferResult::Done;
  std::uint64_t size = 0;  // 0 when not at hand
  friend bool operator==(const JournalTransfer&, const JournalTransfer&) = default;
};
// The person at this computer refused the request.
struct JournalRefused {
  SessionLabel peer;
  friend bool operator==(const JournalRefused&, const JournalRefused&) = default;
};
// The request was refused automatically (for example, the device is blocked).
struct JournalAutoRefused {
  SessionLabel peer;
  friend bool operator==(const JournalAutoRefused&, const JournalAutoRefused&) = default;
};
using JournalEvent = std::variant<JournalConnected, JournalSessionEnded, JournalConnectFailed,
                                  JournalTransfer, JournalRefused, JournalAutoRefused>;

// The number by which other parts name a kind (3, 6, 7, 8); 0 for the kinds
// that have none.
std::uint8_t journal_kind_number(const JournalEvent& event);

struct JournalEntry {
  JournalEvent event;
  std::uint64_t time = 0;  // Unix seconds
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

inline constexpr std::size_t kJournalCapacity = 100;

// One journal: a lock around the entries. The process has one
// (process_journal); tests make their own.
class Journal {
 public:
  // Stamps the event with the clock's wall time (0 before 1970) and appends
  // it, dropping the oldest entries beyond 100. A poisoned lock drops the event.
  void push(JournalEvent event, const base::Clock& clock = base::system_clock());
  // All entries, oldest first (empty when the lock is poisoned).
  std::vector<JournalEntry> entries() const;

  // Runs fn on the entries under the lock, unless it is poisoned (an
  // exception leaving fn poisons it).
  template <class F>
  void with_entries(F&& fn) {
    auto guard = entries_.lock();
    if (!guard.was_poisoned()) {
      fn(*guard);
    }
  }

 private:
  mutable base::Guarded<std::deque<JournalEntry>> entries_;
};

Journal& process_journal();

// Pushes to the process's journal.
void push_journal_event(JournalEvent event, const base::Clock& clock = base::system_clock());
// The copy for the journal page.
std::vector<JournalEntry> journal_entries();

// "guest_desktop" (a supporter by connection code): the display name, or
// GuestSupporter when it is empty; any other peer id names itself.
SessionLabel journal_peer_name(std::string_view peer_id, std::string_view display_name);

// A transfer as the file-transfer engine reports it when it ends.
struct FinishedTransfer {
  enum class Outcome : std::uint8_t { Finished, Failed, Cancelled, Other };
  Outcome outcome = Outcome::Other;
  std::string file_name;
  bool received = false;
  std::uint64_t size = 0;
};
// Pushes the Transfer entry of a finished, failed or cancelled transfer
// (failed and cancelled ones with size 0); any other outcome pushes nothing.
void journal_file_transfer(const FinishedTransfer& transfer,
                           const base::Clock& clock = base::system_clock());

}  // namespace ostrel::agent
