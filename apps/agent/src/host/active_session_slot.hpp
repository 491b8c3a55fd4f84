#pragma once

// Who is connected to this computer right now, for the parts of the agent
// that need it without going through the session worker: the unattended
// grant handlers mark whether the supporter holds a stored grant, and the
// host side of remote power requests reads the supporter and the shared
// state to show and clear its prompt. One process-wide slot, with the
// power-prompt state and the pending power answer beside it.
//
// Lock order: the slot's mutex and the power-prompt mutex are never held
// together, and the shared state's lock is taken only after both are released.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/guarded.hpp"

namespace ostrel::agent {

class AppShared;

// The record of the active host session, built by the consent handler.
struct ActiveHostSession {
  std::string peer_id;  // the supporter's controller id; "guest_desktop" for a code supporter
  std::string peer_label;
  std::string device_id;   // this computer's device id
  std::string client_dir;  // the client data folder
  std::string session_id;
  std::vector<std::uint8_t> granted;  // capability codes
  bool auto_approved = false;         // approved without the person at the computer
  bool autostart = false;             // the autostart setting when the session began
  std::shared_ptr<AppShared> app;
  // An unattended grant covers the supporter; never set for "guest_desktop".
  bool has_unattended_grant = false;
};

// The power prompt's state: 3 means no prompt; the power-request handling
// owns the other values.
inline constexpr std::uint8_t kNoPowerPrompt = 3;

// The one pending power question: its deadline (Unix seconds on the
// service's clock) and mode (kNoPowerPrompt: none pending).
struct PowerPrompt {
  std::uint64_t deadline = 0;
  std::uint8_t mode = kNoPowerPrompt;
};

class ActiveSessionSlot {
 public:
  // Replaces the record (dropped when the slot is poisoned), then resets the
  // power prompt and the pending power answer.
  void set(ActiveHostSession record);
  // Takes the record out, resets the power prompt, and clears the power
  // request shown in the record's shared state.
  void end();
  // Sets has_unattended_grant of the record whose peer id is exactly this id
  // (never for "guest_desktop").
  void set_flag(std::string_view peer_id, bool flag);
  // Clears the power request shown in the record's shared state (the prompt timed out).
  void clear_power_prompt();

  // A copy of the record (none while empty or poisoned).
  std::optional<ActiveHostSession> current() const;

  std::uint8_t power_prompt_state() const;
  void set_power_prompt_state(std::uint8_t state);
  // Stores the question unless one is pending (false then, or when poisoned).
  bool begin_power_prompt(std::uint64_t deadline, std::uint8_t mode);
  // Takes the pending question out (none pending afterwards); nothing when
  // no question was pending or the lock is poisoned.
  std::optional<PowerPrompt> take_power_prompt();
  // Ends the pending question when it still has this deadline; true then.
  bool expire_power_prompt(std::uint64_t deadline);
  // The reply waiting for the peer thread, without taking it (0: none).
  std::uint8_t pending_power_answer() const { return pending_power_answer_.load(); }
  // The answer the input handle passes on to the viewer (0: nothing pending);
  // a stored answer calls the wake-up of the peer thread that passes it on.
  void set_pending_power_answer(std::uint8_t answer);
  std::uint8_t take_pending_power_answer() { return pending_power_answer_.exchange(0); }
  // The input handle's wake-up for stored answers; cleared only by the one
  // that set it (a later session's handle may have replaced it).
  using AnswerWake = std::shared_ptr<const std::function<void()>>;
  void set_power_answer_wake(AnswerWake wake);
  void clear_power_answer_wake(const AnswerWake& wake);

  // Runs fn on the slot's content under its lock, unless poisoned (an
  // exception leaving fn poisons it).
  template <class F>
  void with_record(F&& fn) {
    auto guard = record_.lock();
    if (!guard.was_poisoned()) {
      fn(*guard);
    }
  }

 private:
  mutable base::Guarded<std::optional<ActiveHostSession>> record_;
  mutable base::Guarded<PowerPrompt> power_prompt_;
  std::atomic<std::uint8_t> pending_power_answer_{0};
  std::mutex answer_wake_mutex_;
  AnswerWake answer_wake_;
};

// The process's slot and its four operations.
ActiveSessionSlot& active_session_slot();
void set_active_host_session(ActiveHostSession record);
void end_active_host_session();
void set_active_session_flag(std::string_view peer_id, bool flag);
void clear_active_session_power_prompt();

}  // namespace ostrel::agent
