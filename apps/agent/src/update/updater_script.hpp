#pragma once

// The updater script that finishes a self-update: a POSIX sh script (its
// text is part of the program) started for the stage folder with six
// variables beside the program's own environment:
//
//   OST_UPDATE_PID          the program's process id
//   OST_UPDATE_DIR          the stage folder
//   OST_UPDATE_TARGET       the running executable, the file to replace
//   OST_UPDATE_HASH         the package's SHA-256, 64 lower-case hex digits
//   OST_UPDATE_ERROR        the failure marker (".update-failed" in the client data folder)
//   OST_UPDATE_FAILED_TEXT  the text shown when even the roll-back failed
//
// It checks the package's digest again (holding the file open, with a shared
// lock that keeps the sweep away), writes "ready" and waits for one line on
// its input. On "install" it waits (at most 60 s) for the program to end,
// keeps the old executable as "previous.exe" and renames the package into
// its place (20 tries 250 ms apart), starts the new version from its folder
// and requires it to run for 3 s. A failure after "install" writes its step
// to the marker ("exit_timeout", "replace" or "launch"), puts the old
// executable back and starts it; when that fails too, "preserve" keeps the
// folder and a message is shown where the desktop has a way to show one.
// Anything but "install" (or the end of input) installs nothing. Unless
// preserved, the stage folder is removed at the end (24 tries 350 ms apart).

#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "update/update_error.hpp"
#include "update/update_stage.hpp"

namespace ostrel::agent {

inline constexpr std::chrono::milliseconds kScriptReadyLimit{30'000};
inline constexpr std::string_view kInstallLine = "install\r\n";
inline constexpr std::string_view kFailureMarkerName = ".update-failed";

// The support site of the texts: the origin without its leading "https://",
// then "http://", and its trailing "/".
std::string support_site(std::string_view origin);

// The script text, with the site built into its fallback message.
std::string updater_script_text(std::string_view site);

// Starts the script for the stage and waits (30 s at most, every 100 ms)
// until it has written "ready"; the script is then stored in the stage.
expected<void, UpdateError> launch_update_script(UpdateStage& stage, std::string_view digest,
                                                 std::string_view origin);

// Sends "install" to a waiting script; on success the folder belongs to the
// script. The error is a text (a catalogue sentence or the system's).
expected<void, std::string> send_install_command(UpdateStage& stage);

}  // namespace ostrel::agent
