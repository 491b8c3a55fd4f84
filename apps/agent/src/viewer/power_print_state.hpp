#pragma once

// The supporter's side of a remote restart and of remote printing for one
// viewer session: whether a restart request may be sent, the host's one-byte
// power replies turned into a state, the action under way that the session
// wrapper waits on before it reconnects; the host's print offer until the
// supporter answers it, the file being fetched to be printed, and the short
// status line of printing. One mutex guards every field; a poisoned one
// answers the idle value and changes nothing.
//
//   power: idle 0 -> requested 1 -> asking 2 -> restart 3 / sign-out 4 / declined 5 / unavailable 6
//   print: offer pending -> accepted (receiving_name, "alınıyor…") -> fetched -> printed
//          ("local-print" sets the status line) or failed ("alınamadı; yazdırılmadı.")

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/guarded.hpp"
#include "ostrel/input-protocol/input_event.hpp"

namespace ostrel::agent {

// What the wrapper does after the connection ended.
enum class PowerReconnectKind : std::uint8_t {
  AskAgain = 0,  // the host asks its user again after the restart
  Plain = 1,     // one reconnection without a new consent
  None = 2,      // no restart or sign-out under way
};

// The status line is shown for 10 s after it was set.
inline constexpr std::chrono::seconds kPrintStatusShown{10};

struct PowerPrintSnapshot {
  std::optional<std::string> pending_offer;
  std::optional<std::string> status_text;  // set less than 10 whole seconds ago
  float seconds_in_state = 0;
  std::uint8_t power_state = 0;
  bool reply_plain = false;
  bool power_available = false;
  bool mac_host = false;
  bool linux_host = false;
};

class PowerPrintState {
 public:
  explicit PowerPrintState(const base::Clock& clock = base::system_clock()) : clock_(&clock) {}

  // Whether the session got the restart right.
  void set_restart_granted(bool granted);
  // The session may read the host's files: without it nothing is fetched to
  // be printed, and the status line says why.
  void set_read_granted(bool granted);
  // The power state's text answers a restart the supporter asked for: a
  // session's start shows none, whatever the host offers. mac_host and
  // linux_host: the host's answer named a system other than Windows (none
  // named: a Mac).
  void on_session_start(bool host_power, bool control_input, bool mac_host,
                        bool linux_host = false);
  void on_session_end();

  // The request to send (through the session's input queue), or none.
  std::optional<input_protocol::PowerRequest> begin_power_request(std::uint8_t mode);
  // True for a power reply (3 to 9); records "power_requested" with its outcome.
  bool apply_power_reply(std::uint8_t code);
  bool power_available();
  PowerReconnectKind power_reconnect_kind();
  bool signed_out_pending();
  std::optional<base::MonoTime> power_action_time();
  void reset_power_state();

  // A print offer (file name) of the host, kept until answered (a newer one
  // replaces it); dropped while a file is being fetched for printing.
  void store_print_offer(std::string name);
  // The supporter's answer: the name to fetch, or none (declined, nothing
  // pending, or a type that cannot be printed, which the status line says).
  std::optional<std::string> answer_print_offer(bool accept);
  // A file of the host's share folder the supporter prints directly: true
  // when it is printable and nothing else is being fetched. A type that
  // cannot be printed is refused with the status line saying so.
  bool begin_print_receive(const std::string& name);
  // A fetch ended: the name to print when it was the file being fetched for
  // printing and it arrived; none otherwise (a plain copy changes nothing).
  std::optional<std::string> finish_print_receive(const std::string& name, bool ok);
  // The fetch could not even start.
  void fail_print_receive();
  // The local print step's result line.
  void set_print_status(std::string text);

  PowerPrintSnapshot snapshot();

 private:
  struct Action {
    base::MonoTime started_at{};
    bool plain = false;
    bool sign_out = false;
  };
  struct Data {
    std::optional<std::string> pending_offer;
    std::optional<std::string> receiving_name;
    std::optional<std::string> status_text;
    base::MonoTime status_at{};
    std::optional<base::MonoTime> state_changed_at;
    std::optional<Action> action;
    std::uint8_t power_state = 0;
    bool reply_plain = false;
    bool power_available = false;
    bool restart_granted = false;
    bool read_granted = false;
    bool mac_host = false;
    bool linux_host = false;
  };
  const base::Clock* clock_;
  base::Guarded<Data> data_;
};

}  // namespace ostrel::agent
