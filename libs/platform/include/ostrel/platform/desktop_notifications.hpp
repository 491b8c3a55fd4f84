#pragma once

// Desktop notifications: the tray balloon of the program. On Linux a
// notification goes to the desktop's notification service
// (org.freedesktop.Notifications) on the session bus, found through
// DBUS_SESSION_BUS_ADDRESS or the user bus in XDG_RUNTIME_DIR; the bus is
// never started on demand. Without a bus or a notification service nothing
// is shown and nothing is reported.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::platform {

// How long the service is asked to show a notification: 10 s.
inline constexpr int kBalloonMilliseconds = 10000;

// The balloon's fields are fixed UTF-16 buffers with a terminating zero:
// the title keeps at most 63 units, the message 255.
inline constexpr std::size_t kBalloonTitleUnits = 64;
inline constexpr std::size_t kBalloonTextUnits = 256;

// Valid UTF-8 text cut to at most field_units - 1 UTF-16 units, never
// between the two halves of a surrogate pair (a character that would only
// half fit is dropped).
std::string balloon_field(std::string_view utf8, std::size_t field_units);

// The body of a notification is markup to most notification services; its
// "&", "<" and ">" become "&amp;", "&lt;" and "&gt;", so that a peer's name
// or chat text shows as it was typed and cannot format or link anything.
std::string escape_notification_markup(std::string_view text);

// Shows the notification (title and message cut to their fields, the
// message escaped for markup after the cut) and waits
// for the service's answer (at most 5 s): true when the service took it.
// Texts that are not valid UTF-8 are refused.
bool show_balloon(std::string_view title, std::string_view message);

// Copies the texts and runs show_balloon on a thread "xfer-balloon" of its
// own; returns at once. A thread that cannot start shows nothing.
void show_tray_balloon(std::string title, std::string message);

}  // namespace ostrel::platform
