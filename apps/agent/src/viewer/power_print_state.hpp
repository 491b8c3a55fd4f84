#pragma once

// The supporter's side of a remote restart (and of the host's print offers)
// for one viewer session: whether a restart request may be sent, the host's
// one-byte power replies turned into a state, and the action under way that
// the session wrapper waits on before it reconnects. One mutex guards every
// field; a poisoned one answers the idle value and changes nothing.
//
//   idle 0 -> requested 1 -> asking 2 -> restart 3 / sign-out 4 / declined 5 / unavailable 6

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

struct PowerPrintSnapshot {
  std::optional<std::string> pending_offer;
  float seconds_in_state = 0;
  std::uint8_t power_state = 0;
  bool reply_plain = false;
  bool power_available = false;
  bool mac_host = false;
};

class PowerPrintState {
 public:
  explicit PowerPrintState(const base::Clock& clock = base::system_clock()) : clock_(&clock) {}

  void set_restart_granted(bool granted);
  void on_session_start(bool host_power, bool control_input, bool mac_host);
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

  // A print offer (file name) of the host, kept until answered.
  void store_print_offer(std::string name);

  PowerPrintSnapshot snapshot();

 private:
  struct Action {
    base::MonoTime started_at{};
    bool plain = false;
    bool sign_out = false;
  };
  struct Data {
    std::optional<std::string> pending_offer;
    std::optional<base::MonoTime> state_changed_at;
    std::optional<Action> action;
    std::uint8_t power_state = 0;
    bool reply_plain = false;
    bool power_available = false;
    bool restart_granted = false;
    bool mac_host = false;
  };
  const base::Clock* clock_;
  base::Guarded<Data> data_;
};

}  // namespace ostrel::agent
