#pragma once

// The diagnostics report ("windows-diagnostics <file> [--peer <address>]"):
// a fixed series of self-checks of the facilities the product depends on,
// written as one JSON document ("ostrel-windows-diagnostics-v1") to a new
// file, members of every object sorted, pretty-printed with two spaces. The
// report holds numbers, names and error texts only: never pixels, keys or
// credentials (three constant members say so).
//
// The checks run in this order, each whatever the earlier ones gave:
//   1 private_acl_and_dpapi                  private folder and file, data protection
//   2 h264_input_negotiation                 (encoder_checks.cpp)
//   3 h264_negotiation_matrix
//   4 synthetic_h264
//   5 desktop_h264_in_process
//   6 hevc_hardware_probe
//   7 screen_capture_and_independent_expiry  (helper_permit_check.cpp)
//   8 selected_peer_udp_rtt                  only with a peer (udp_peer_check.cpp)

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/any_error.hpp"
#include "ostrel/base/json_value.hpp"

namespace ostrel::agent::diagnostics {

inline constexpr std::string_view kSchema = "ostrel-windows-diagnostics-v1";
inline constexpr std::string_view kArchitecture = "x86_64";
// The lines a person reads name the system the checks ran on.
#ifdef _WIN32
inline constexpr std::string_view kClosingLine =
    "Windows diagnostic report written; screen content and credentials were not recorded.\n";
inline constexpr std::string_view kFailedChecks =
    "one or more Windows diagnostics failed; see the numeric/phase report";
#else
inline constexpr std::string_view kClosingLine =
    "Diagnostic report written; screen content and credentials were not recorded.\n";
inline constexpr std::string_view kFailedChecks =
    "one or more system diagnostics failed; see the numeric/phase report";
#endif

using Instant = std::chrono::steady_clock::time_point;
using base::json::Value;

// One check's row: its name, outcome, time, measurements and error text.
struct CaseRow {
  std::string name;
  bool ok = false;
  std::uint64_t elapsed_ms = 0;
  std::optional<Value> metadata;
  std::optional<std::string> error;
};

// The row of a check that began at `start`, built now.
CaseRow pass_row(std::string_view name, Instant start, Value metadata);
CaseRow fail_row(std::string_view name, Instant start, std::string error,
                 std::optional<Value> metadata = std::nullopt);

// Every object's members in ascending byte order of their names, at every depth.
void sort_members(Value& value);
// The report document of the rows.
Value report_document(const std::vector<CaseRow>& rows, std::string_view version);
// The document as the file holds it: sorted, two-space indentation, no final line feed.
std::string report_text(const std::vector<CaseRow>& rows, std::string_view version);

// Runs every check, writes the report file (new; never an existing file),
// prints the closing line through `print` and returns success when every
// check passed, else the failed-checks error. Writing errors give the
// system's text, and the closing line is not printed.
Result<> run_windows_diagnostics(const std::filesystem::path& output,
                                 const std::optional<std::string>& peer,
                                 const std::function<void(std::string_view)>& print);

}  // namespace ostrel::agent::diagnostics
