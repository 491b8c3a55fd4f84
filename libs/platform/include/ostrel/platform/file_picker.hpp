#pragma once

// The file picker of the send-files commands: the desktop's multi-file open
// dialog. On Linux it is the XDG desktop portal's file chooser on the session
// bus (libsystemd's sd-bus):
//
//   org.freedesktop.portal.Desktop  /org/freedesktop/portal/desktop
//   org.freedesktop.portal.FileChooser.OpenFile("", title,
//       {handle_token: s, multiple: true, modal: true}) -> request handle
//   org.freedesktop.portal.Request.Response(code, {uris: as, ...})
//
// The Response signal of the request is subscribed to before the call: the
// handle_token option makes the request's path known in advance
// (/org/freedesktop/portal/desktop/request/<unique name>/<token>). An older
// portal that answers with another path is followed there. Only signals sent
// by the portal that answered the call count.
//
// The dialog belongs to the person at the computer, so the wait is long, but
// bounded, and it ends at once when the portal leaves the bus or the bus
// goes away. When the limit passes the request is closed (the dialog goes
// away). Without a session bus, or without a portal on it, the pick ends at
// once with nothing chosen; nothing is started on demand but what the bus
// itself activates.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"

namespace ostrel::platform {

// The dialog's title (a catalogue text; shown translated).
inline constexpr std::string_view kFilePickerTitle = "Gönderilecek dosyaları seçin";

// How long the person may keep the dialog open.
inline constexpr std::chrono::milliseconds kFilePickerWaitLimit = std::chrono::hours(1);

// The longest path a chosen URI may decode to (PATH_MAX less its terminator).
inline constexpr std::size_t kMaxPickedPathBytes = 4095;

enum class FileUriError : std::uint8_t {
  NotFile,      // another scheme than "file:"
  RemoteHost,   // a host other than none or "localhost"
  Malformed,    // a bad "%" escape, an escaped "/" or NUL, a control
                // character, a query or a fragment
  NotAbsolute,  // no absolute path after the scheme and host
  TooLong,      // the path is longer than kMaxPickedPathBytes
};

// "not a file URI", "file URI of another computer", "malformed file URI",
// "file URI without an absolute path", "file URI too long".
std::string_view to_text(FileUriError error);

// The local path a "file:" URI names: "file:///p", "file://localhost/p" or
// "file:/p" (scheme and host compared without case), "%XX" escapes decoded
// to their bytes (the path is the file system's bytes, not necessarily
// UTF-8; raw bytes above 0x7F are taken as they are).
expected<std::filesystem::path, FileUriError> path_from_file_uri(std::string_view uri);

enum class FilePickerError : std::uint8_t {
  NoBus,      // no session bus could be reached
  NoPortal,   // nothing on the bus offers the portal's file chooser
  Refused,    // the portal answered the call with an error
  Ended,      // the dialog ended neither chosen nor cancelled (code 2 and others)
  Gone,       // the portal left the bus, or the bus went away, before an answer
  TimedOut,   // no answer within the limit (an open request is closed)
  BadAnswer,  // a reply or a response of the wrong shape
  Failed,     // a local failure (no random token, a title that is not UTF-8)
};

// "no session bus", "no file chooser portal", "the portal refused the
// dialog", "the dialog ended", "the portal went away", "no answer in time",
// "unexpected portal answer", "the dialog could not be opened".
std::string_view to_text(FilePickerError error);

struct PickedFiles {
  std::vector<std::filesystem::path> paths;  // in the order the portal gave them
  std::size_t dropped = 0;                   // URIs that named no local file
  bool cancelled = false;                    // the person cancelled (code 1)
};

struct FilePickerSetup {
  // Empty: the session bus of the environment (DBUS_SESSION_BUS_ADDRESS, else
  // the user bus in XDG_RUNTIME_DIR).
  std::string bus_address;
  // Empty: the translation of kFilePickerTitle in the interface language.
  std::string title;
  std::chrono::milliseconds wait_limit = kFilePickerWaitLimit;
  const base::Clock* clock = nullptr;  // null: the system clock
  base::Random* random = nullptr;      // the request's token; null: the system's
};

// Opens the dialog and waits for its end (blocks the calling thread).
expected<PickedFiles, FilePickerError> pick_files(const FilePickerSetup& setup);

// The chosen paths; empty when the person cancelled or no dialog could be
// shown or answered.
std::vector<std::filesystem::path> pick_files_to_send();

}  // namespace ostrel::platform
