#include "host/active_session_slot.hpp"

#include <utility>

#include "core/app_shared.hpp"

namespace ostrel::agent {

void ActiveSessionSlot::set(ActiveHostSession record) {
  // The replaced record (or the refused new one) is released after the lock.
  std::optional<ActiveHostSession> released(std::move(record));
  {
    auto guard = record_.lock();
    if (!guard.was_poisoned()) {
      std::swap(*guard, released);
    }
  }
  set_power_prompt_state(kNoPowerPrompt);
  pending_power_answer_.store(0);
}

void ActiveSessionSlot::set_pending_power_answer(std::uint8_t answer) {
  pending_power_answer_.store(answer);
  AnswerWake wake;
  {
    std::lock_guard lock(answer_wake_mutex_);
    wake = answer_wake_;
  }
  if (wake && *wake) {
    (*wake)();
  }
}

void ActiveSessionSlot::set_power_answer_wake(AnswerWake wake) {
  std::lock_guard lock(answer_wake_mutex_);
  answer_wake_ = std::move(wake);
}

void ActiveSessionSlot::clear_power_answer_wake(const AnswerWake& wake) {
  std::lock_guard lock(answer_wake_mutex_);
  if (answer_wake_ == wake) {
    answer_wake_.reset();
  }
}

void ActiveSessionSlot::end() {
  std::optional<ActiveHostSession> taken;
  {
    auto guard = record_.lock();
    if (!guard.was_poisoned()) {
      taken = std::exchange(*guard, std::nullopt);
    }
  }
  set_power_prompt_state(kNoPowerPrompt);
  if (taken && taken->app) {
    taken->app->clear_power_status();
  }
}

void ActiveSessionSlot::set_flag(std::string_view peer_id, bool flag) {
  auto guard = record_.lock();
  if (guard.was_poisoned() || !*guard || (*guard)->peer_id != peer_id ||
      peer_id == "guest_desktop") {
    return;
  }
  (*guard)->has_unattended_grant = flag;
}

void ActiveSessionSlot::clear_power_prompt() {
  std::shared_ptr<AppShared> app;
  {
    auto guard = record_.lock();
    if (guard.was_poisoned() || !*guard) {
      return;
    }
    app = (*guard)->app;
  }
  if (app) {
    app->clear_power_status();
  }
}

std::optional<ActiveHostSession> ActiveSessionSlot::current() const {
  auto guard = record_.lock();
  if (guard.was_poisoned()) {
    return std::nullopt;
  }
  return *guard;
}

std::uint8_t ActiveSessionSlot::power_prompt_state() const {
  auto guard = power_prompt_.lock();
  return guard.was_poisoned() ? kNoPowerPrompt : guard->mode;
}

void ActiveSessionSlot::set_power_prompt_state(std::uint8_t state) {
  auto guard = power_prompt_.lock();
  if (!guard.was_poisoned()) {
    guard->mode = state;
  }
}

bool ActiveSessionSlot::begin_power_prompt(std::uint64_t deadline, std::uint8_t mode) {
  auto guard = power_prompt_.lock();
  if (guard.was_poisoned() || guard->mode != kNoPowerPrompt) {
    return false;
  }
  *guard = PowerPrompt{deadline, mode};
  return true;
}

std::optional<PowerPrompt> ActiveSessionSlot::take_power_prompt() {
  auto guard = power_prompt_.lock();
  if (guard.was_poisoned() || guard->mode == kNoPowerPrompt) {
    return std::nullopt;
  }
  return std::exchange(*guard, PowerPrompt{});
}

bool ActiveSessionSlot::expire_power_prompt(std::uint64_t deadline) {
  auto guard = power_prompt_.lock();
  if (guard.was_poisoned() || guard->mode == kNoPowerPrompt || guard->deadline != deadline) {
    return false;
  }
  *guard = PowerPrompt{};
  return true;
}

ActiveSessionSlot& active_session_slot() {
  static ActiveSessionSlot slot;
  return slot;
}

void set_active_host_session(ActiveHostSession record) {
  active_session_slot().set(std::move(record));
}

void end_active_host_session() {
  active_session_slot().end();
}

void set_active_session_flag(std::string_view peer_id, bool flag) {
  active_session_slot().set_flag(peer_id, flag);
}

void clear_active_session_power_prompt() {
  active_session_slot().clear_power_prompt();
}

}  // namespace ostrel::agent
