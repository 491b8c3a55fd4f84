#pragma once

// The technician's checks of the secure-desktop path: the test command
// starts the probe on the secure desktop of the console session and writes
// one report into its folder; the probe looks at the screen, presses Escape
// or unlocks with the pass phrase in its environment and writes its own
// report; the SAS test signals the attention event and prints one line.
//
// Reports are compact JSON with the keys of every object in ascending byte
// order (nlohmann::json's sorted objects); files have no trailing newline.
// The pass phrase is read at run time from "pw.txt" in the test folder,
// handed to the probe only in its environment and never written to a report.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "errors/any_error.hpp"

namespace ostrel::agent {

// `--test-secure-desktop <folder> <step>`: only writing the report can fail.
Result<> run_secure_desktop_test(const std::filesystem::path& folder, const std::string& step);
// The launch report of one probe run.
nlohmann::json launch_in_console_session(const std::filesystem::path& folder,
                                         const std::string& probe_step,
                                         const std::optional<std::string>& pass_phrase);

// `--secure-probe <report file>`.
Result<> run_secure_probe(const std::filesystem::path& report_file);
nlohmann::json follow_report();
nlohmann::json desktop_state_report();

// `--test-signal-sas`: {"signalled":true|false} and a newline on standard
// output; exit code 2 when the event was not set.
Result<> run_signal_sas_test();

}  // namespace ostrel::agent
