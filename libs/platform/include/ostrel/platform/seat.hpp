#pragma once

// The console seat: which session is at the physical console, who is signed
// in to it, and which of its two displays receives input. The record is the
// root-owned file "run/ostrel/seat0.json" under the system root
// (system_root.hpp); the service writes it from logind once per pass
// (logind_seat.hpp), and the tests write their own:
//
//   {"session": 1, "uid": 1000, "logon_id": 77,
//    "display": ":5", "xauthority": "/run/user/1000/Xauthority",
//    "secure_display": ":6", "secure_xauthority": "/run/ostrel/secure.xauth",
//    "input_desktop": "Default"}
//
// "uid" and "logon_id" are null (or absent) while nobody is signed in (the
// sign-in screen); every sign-in gets a new logon id. "input_desktop" is
// "Default" (the user's display) or "Winlogon" (the secure display). The
// record is read only when the file and its folder belong to root and nobody
// else may write them, and it is read whole and strictly (at most 64 KiB).
//
// Sessions of processes: a process of the signed-in user belongs to the
// seat's session; the service process belongs to session 0 (it says so with
// mark_service_process); another root process belongs to the session it was
// started in (OSTREL_SESSION_ID in its own trusted environment), else to the
// seat's; any other process to none.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

inline constexpr std::string_view kSeatRecordPath = "run/ostrel/seat0.json";
inline constexpr std::string_view kSessionIdVariable = "OSTREL_SESSION_ID";

struct SeatRecord {
  std::uint32_t session = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint64_t> logon_id;
  std::string display;
  std::string xauthority;
  std::string secure_display;
  std::string secure_xauthority;
  std::string input_desktop = "Default";

  friend bool operator==(const SeatRecord&, const SeatRecord&) = default;
};

// The record under the system root; nothing when it is missing, unreadable,
// not root's alone or malformed.
std::optional<SeatRecord> read_seat_record();
// Reads one record file with the same rules.
std::optional<SeatRecord> read_seat_record_file(const std::filesystem::path& file);

// Writes the record under the system root (root only): the folder
// run/ostrel is made root-owned with mode 0755 when missing, the file is
// written through a temporary file and renamed, mode 0644.
expected<void, std::string> write_seat_record(const SeatRecord& record);

// The record as the one-line document above.
std::string seat_record_document(const SeatRecord& record);

// "S-1-5-5-X-Y" of the signed-in logon: X the high and Y the low 32 bits of
// the logon id; nothing while nobody is signed in.
std::optional<std::string> seat_logon_sid(const SeatRecord& record);

// The session of another process, known by its user: the seat's session for
// the signed-in user and for root, none for anybody else.
std::optional<std::uint32_t> session_of_user(uid_t uid);

// The session of this process (0 when it has none).
std::uint32_t own_session_id();

// From now on this process is the service, in session 0 whatever the seat
// shows (its events are the service's, not the host's).
void mark_service_process();

}  // namespace ostrel::platform
