#pragma once

// What the stores use of other subsystems' process-wide services, as hooks
// that those subsystems install when they start: recording usage events and
// diagnostic codes, the recent-events journal and the server clock. Until a
// hook is installed the defaults hold: events and journal entries go nowhere
// and the server clock is the local wall clock. (Display texts are looked up
// in the catalogue of ostrel/i18n directly.)
//
// Every hook is called without any store lock or AppState lock held.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::local_stores {

using UsageEventSink = std::function<void(std::string_view event, std::string_view outcome)>;
void set_usage_event_sink(UsageEventSink sink);
// Queues a usage event; never fails towards the caller.
void record_usage_event(std::string_view event, std::string_view outcome);
// Derives the short diagnostic code of an error text and records the event
// with it as the outcome.
void classify_error_code(std::string_view event, std::string_view error_text);
// The diagnostic code of an error text: the installed classifier's, else the
// stores' own reading of their two texts (the peer key changed, the pinned
// keys unreadable) and "other" for everything else.
std::string diagnostic_code_of(std::string_view error_text);
using DiagnosticClassifier = std::function<std::string(std::string_view error_text)>;
void set_diagnostic_classifier(DiagnosticClassifier classifier);

// One entry of the recent-events journal, as far as the stores push them.
struct JournalEvent {
  enum class Kind : std::uint8_t { BlockedRequest = 7 };
  Kind kind = Kind::BlockedRequest;
  std::optional<std::string> peer_name;
};
using JournalSink = std::function<void(const JournalEvent&)>;
void set_journal_sink(JournalSink sink);
void push_journal_event(const JournalEvent& event);
// The controller identifier, or for "guest_desktop" the label (none when empty).
std::optional<std::string> journal_peer_name(std::string_view controller_id,
                                             std::string_view label);

// Unix seconds on the service's clock, or nothing when it cannot be formed.
using ServerClockHook = std::function<std::optional<std::uint64_t>()>;
void set_server_clock(ServerClockHook hook);
std::optional<std::uint64_t> server_clock_now_secs();

}  // namespace ostrel::local_stores
