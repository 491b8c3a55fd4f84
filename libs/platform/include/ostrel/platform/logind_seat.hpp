#pragma once

// The console seat as logind knows it: seat0's active session, its user and
// its display, read over the system bus (sd-bus; DBUS_SYSTEM_BUS_ADDRESS
// when set) and written into the seat record (seat.hpp) that the service
// host and its hosts read. The service asks once per pass, so a change at
// the console (a sign-in, a switch of user, a sign-out) reaches the record
// within a pass.
//
//   session      the session's id when it is a number; an id of another form
//                ("c1") gives 0x40000000 plus its trailing number, none when
//                it has no number
//   uid          the session's user; none for a greeter session (the sign-in
//                screen), which also has no logon id
//   logon_id     the session number in the high 32 bits and the low 32 bits
//                of its start time (microseconds): a new one per sign-in
//   display      the session's X display (empty for a session without one)
//   xauthority   XAUTHORITY of the session leader's environment, else the
//                first existing of /run/user/<uid>/gdm/Xauthority and the
//                user's ~/.Xauthority, else empty
//
// What logind does not know is kept from the record there is: the secure
// display and its authority, and the input desktop (the attention sequence
// switches it). With no active session on seat0 the record says session 0
// (no console). When logind cannot be asked the record is left alone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/platform/seat.hpp"

namespace ostrel::platform {

struct LogindConsole {
  std::string id;  // logind's session id, "" with no active session
  std::optional<std::uint32_t> session;
  std::optional<std::uint32_t> uid;  // none: the sign-in screen
  std::uint64_t started_usec = 0;
  std::string display;
  std::uint32_t leader = 0;
};

// The session number logind's id stands for (see above).
std::optional<std::uint32_t> logind_session_number(std::string_view id);
// XAUTHORITY of a process's environment block (NUL-separated entries, as
// /proc/<pid>/environ holds it); empty when it has none.
std::string xauthority_of_environ(std::string_view block);

// The seat record for the console, keeping what logind does not know from `held`.
SeatRecord seat_record_of(const LogindConsole& console, const std::optional<SeatRecord>& held);

// One system-bus connection, opened again after a failure.
class LogindSeat {
 public:
  LogindSeat();
  ~LogindSeat();
  LogindSeat(const LogindSeat&) = delete;
  LogindSeat& operator=(const LogindSeat&) = delete;

  // seat0's active session; nothing when logind cannot be asked.
  std::optional<LogindConsole> console();
  // Writes the record when it differs from the one there is; false when
  // logind could not be asked or the record could not be written.
  bool follow();

 private:
  struct Bus;
  std::unique_ptr<Bus> bus_;
};

}  // namespace ostrel::platform
