#pragma once

// The rules of the remote-support readiness page, without drawing: its
// rows, the counts of the progress ring and the heading.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::client_ui::host {

// A row's state.
enum class ReadinessStatus : std::uint8_t { Missing = 0, Granted = 1, NotRequired = 2 };

struct ReadinessRow {
  std::string_view icon;
  std::string_view label;        // Turkish (the catalogue key)
  std::string_view explanation;  // Turkish (the catalogue key)
  ReadinessStatus status = ReadinessStatus::NotRequired;
  bool optional = false;                   // a not-required row reads "İsteğe Bağlı"
  std::optional<std::uint8_t> permission;  // "İzin Ver" asks for this permission
  // A requirement of this computer's own (an operating-system permission or
  // a facility of this desktop): a missing one counts in `missing`.
  bool own = false;
  friend bool operator==(const ReadinessRow&, const ReadinessRow&) = default;
};

struct ReadinessInputs {
  // (permission code, status) in the agent's order: code 0 screen
  // recording, 2 screen capture, 3 input injection, 4 the sound server,
  // any other accessibility; status 0 missing, 1 granted, 2 not required
  // (any other value counts as missing).
  std::vector<std::pair<std::uint8_t, std::uint8_t>> os_permissions;
  // The organisation of the device binding; none without a binding.
  std::optional<std::string> organisation;
  bool service_connected = false;
};

std::vector<ReadinessRow> readiness_rows(const ReadinessInputs& in);

struct ReadinessCounts {
  std::size_t missing = 0;   // this computer's own requirements missing
  std::size_t required = 0;  // rows that are required
  std::size_t granted = 0;   // rows that are met
  friend bool operator==(const ReadinessCounts&, const ReadinessCounts&) = default;
};

ReadinessCounts readiness_counts(const std::vector<ReadinessRow>& rows);

// Every required row is met. Only then does the page say it is ready: a
// service connection that is down is a requirement not met, as a missing
// permission is.
bool all_ready(const ReadinessCounts& c);

// The page's heading, translated: "Her şey hazır." only when all_ready.
std::string_view readiness_heading(const ReadinessCounts& c);

// A missing row that "İzin Ver" can ask the operating system for.
bool permission_can_be_asked(const std::vector<ReadinessRow>& rows);

}  // namespace ostrel::client_ui::host
