// The bodies of the threads "power-question" and "power-restart" of a remote
// restart (power/power_request.hpp starts them).

#include <algorithm>

#include "host/active_session_slot.hpp"
#include "ostrel/input-protocol/power.hpp"
#include "ostrel/local_stores/reentry.hpp"
#include "power/power_request.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace reply = input_protocol::power_reply;

void run_power_question(std::uint64_t deadline, base::MonoTime asked_at) {
  auto& env = power_env();
  // The wait follows the environment's clock in slices of at most a second,
  // so a virtual clock runs it out as soon as it has moved 61 s on.
  const auto until = asked_at + kPowerQuestionTimeout;
  for (auto now = env.clock->mono_now(); now < until; now = env.clock->mono_now()) {
    env.sleep(std::min<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
            std::chrono::milliseconds(1),
        std::chrono::seconds(1)));
  }
  auto& slot = active_session_slot();
  if (!slot.expire_power_prompt(deadline)) {
    return;  // answered, or replaced by a later question
  }
  record_usage_event("power_answer", "timeout");
  clear_active_session_power_prompt();
  slot.set_pending_power_answer(reply::kDeclined);
}

void run_power_action(const PowerActionStart& start) {
  bool stored = false;
  if (start.with_reentry && !start.unattended) {
    stored = store_power_reentry(start.client_dir, start.peer_id, start.device_id, start.granted);
  }
  const bool ok = request_host_power_action(start.mode, start.autostart);
  if (!ok && start.with_reentry) {
    local_stores::remove_reentry(start.client_dir);
  }
  auto& slot = active_session_slot();
  if (ok) {
    record_usage_event("power_result", "started");
    slot.set_pending_power_answer(start.unattended || stored ? reply::kRestartingPlain
                                                             : reply::kRestartingAsk);
  } else {
    record_usage_event("power_result", "unavailable");
    slot.set_pending_power_answer(reply::kUnavailable);
  }
}

}  // namespace ostrel::agent
