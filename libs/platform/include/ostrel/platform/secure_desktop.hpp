#pragma once

// The seat's two desktops and the hand-over of a helper started on one.
//
// The seat record (seat.hpp) names two X displays: the user's ("Default")
// and the root-only secure one ("Winlogon": the sign-in and lock screen),
// and which of them receives input. On this platform:
//
// - a desktop is one of those displays with its authority file; the names
//   "Default" and "Winlogon" are compared without ASCII case, and a window
//   station prefix ("winsta0\winlogon") is ignored;
// - a thread's desktop is the X connection the thread holds to one of them
//   (switch_thread_desktop); a thread that holds none sits on the desktop of
//   the process's DISPLAY;
// - a child is started on a desktop as root with exactly the environment it
//   is given plus DISPLAY and XAUTHORITY of that desktop (and the system root
//   of the emulation, OSTREL_SYSTEM_ROOT, when it is not "/"), optionally
//   with a pipe pair for its standard input and output (the output pipe
//   1 MiB), its own session and the parent-death signal of the starting
//   thread;
// - the hand-over gives the child's two pipe ends and a pidfd of it to the
//   client at the other end of a connected local socket: the three
//   descriptors ride as SCM_RIGHTS on the bytes of one message, and the
//   client adopts them after checking their kinds.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/platform/seat.hpp"
#include "ostrel/platform/session_process.hpp"

// Xlib's display type, without its macros.
struct _XDisplay;

namespace ostrel::platform {

inline constexpr std::string_view kDefaultDesktop = "Default";
inline constexpr std::string_view kSecureDesktop = "Winlogon";

// The desktop's own name ("Default" or "Winlogon") for a name of either
// form; nothing for any other name.
std::optional<std::string_view> canonical_desktop_name(std::string_view name);

struct DesktopDisplay {
  std::string name;  // "Default" or "Winlogon"
  std::string display;
  std::string xauthority;  // empty: none
};
// The display of a desktop in the record; nothing for an unknown name or a
// desktop the record gives no display.
std::optional<DesktopDisplay> desktop_display(const SeatRecord& seat, std::string_view name);

// The seat record's input desktop; nothing without a readable record.
std::optional<std::string> seat_input_desktop();
// Rewrites the record's input desktop (root only); false without a record
// or when it cannot be written.
bool set_seat_input_desktop(std::string_view name);

// ---- A thread's desktop ----

// The name of the desktop the calling thread sits on: the one it was last
// switched to, else the one whose display is this process's DISPLAY.
std::optional<std::string> thread_desktop_name();
// Opens a connection to the desktop's display for the calling thread and
// keeps it (the connection held before is closed). Api "thread_desktop"
// when the display cannot be opened.
expected<void, NativeError> switch_thread_desktop(const DesktopDisplay& desktop);
// Runs `open` with the desktop's cookie (from its authority file) as Xlib's
// authorization, so that an XOpenDisplay of the desktop's display inside it
// gets in; openings of this kind take turns.
void with_desktop_authorization(const DesktopDisplay& desktop, const std::function<void()>& open);
// Closes the calling thread's connection: it sits on the process's display again.
void release_thread_desktop();
// The calling thread's connection; null while it holds none.
_XDisplay* thread_desktop_connection();

// ---- The authority file of a display ----

// The MIT-MAGIC-COOKIE-1 data for the display number in an authority file's
// bytes (entries of family local or wild, or any family when no such entry
// names the number); nothing when the bytes hold none or are malformed.
std::optional<std::vector<std::uint8_t>> find_display_cookie(std::span<const std::uint8_t> file,
                                                             std::string_view display_number);

// ---- Starting a child on a desktop ----

struct DesktopLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;         // after the program name
  std::string desktop;                   // "Winlogon", "winsta0\winlogon", "Default", ...
  std::optional<std::uint32_t> session;  // must be the seat's session when given
  // The whole environment (name, value); nothing is inherited.
  std::vector<std::pair<std::string, std::string>> environment;
  bool with_pipes = false;
};

struct DesktopChild {
  SessionChild process;
  UniqueFd stdin_write;  // with pipes: the child's standard input
  UniqueFd stdout_read;  // with pipes: the child's standard output
};

// Api errors with the errno value: "secure_session" (a session named by a
// caller that is not root, or not the seat's), "secure_spawn" (not root, no
// seat record or no display for the desktop, or the start failed),
// "secure_pipe" (the pipes).
expected<DesktopChild, NativeError> spawn_on_desktop(const DesktopLaunch& launch);

// The environment block a launch runs with (for the tests): the launch's own
// entries in order, then DISPLAY, XAUTHORITY (when the desktop has one) and
// OSTREL_SYSTEM_ROOT (when the root is not "/").
std::vector<std::string> desktop_environment(const DesktopLaunch& launch,
                                             const DesktopDisplay& desktop);

// ---- Handing descriptors over a local socket ----

// Sends the bytes in one message with the descriptors attached (the
// caller's copies stay open). The errno value on failure.
expected<void, int> send_with_descriptors(int socket, std::span<const std::uint8_t> bytes,
                                          std::span<const int> descriptors);

// The descriptors of the SCM_RIGHTS entries in a received control buffer, in
// order (pure: nothing is closed or owned). Entries of other kinds and
// truncated entries are skipped.
std::vector<int> descriptors_in_control(std::span<const std::uint8_t> control);

// Receives at most out.size() bytes like read(2); descriptors that come with
// them are appended to `received` (close-on-exec), at most `keep` in all:
// any beyond are closed at once. 0 at end of stream.
expected<std::size_t, int> receive_with_descriptors(int socket, std::span<std::uint8_t> out,
                                                    std::vector<UniqueFd>& received,
                                                    std::size_t keep);

// A process's pidfd (pidfd_open); the errno value on failure.
expected<UniqueFd, int> open_process_descriptor(pid_t pid);
// The process a pidfd refers to (its "Pid:" line in /proc/self/fdinfo);
// nothing for another kind of descriptor or an ended process.
std::optional<pid_t> process_of_descriptor(int fd);

// Checks what a client received: a pipe's write end, a pipe's read end and a
// pidfd of a running process. Api "secure_adopt" with the errno value for a
// descriptor that is not open, with code 0 for one of the wrong kind.
expected<void, NativeError> check_adopted_descriptors(int stdin_write, int stdout_read,
                                                      int process);

}  // namespace ostrel::platform
