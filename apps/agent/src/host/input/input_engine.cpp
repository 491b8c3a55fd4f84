#include "host/input/input_engine.hpp"

#include <future>
#include <limits>
#include <system_error>

#include "host/active_session_slot.hpp"
#include "host/input/held_keys.hpp"
#include "host/lease/lease_checks.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/platform/host_link.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

using namespace std::chrono_literals;
using webrtc_transport::PeerCode;

namespace {

std::atomic<std::uint64_t> g_last_remote_input_ms{0};

base::MonoTime process_input_epoch() {
  static const base::MonoTime epoch = base::MonoClock::now();
  return epoch;
}

// Whole seconds from `since` to `now`.
std::int64_t whole_secs(base::MonoTime since, base::MonoTime now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

// The engine's own bookkeeping between passes.
class EngineLoop {
 public:
  EngineLoop(HeldKeys& keys, InputSessionContext& ctx, InputQueue& queue, InputStatusCells& cells)
      : keys_(keys), ctx_(ctx), queue_(queue), cells_(cells), clock_(ctx.guard.clock()) {}

  void run() {
    std::chrono::nanoseconds wait = 50ms;
    while (true) {
      const InputQueue::Pop got = queue_.pop_for(wait);
      if (got.senders_gone) {
        return;
      }
      const base::MonoTime now = clock_.mono_now();
      const auto permit = ctx_.guard.check_lease_clock(Capability::ControlInput);
      if (!permit) {
        ctx_.guard.report_lease_lost(permit.error());
        return;
      }
      if (*permit <= now) {
        return;
      }
      // Never sleep past the permit: an expired lease ends the engine on time.
      wait = std::min<std::chrono::nanoseconds>(50ms, *permit - now);
      if (!pass(got.event, now)) {
        return;
      }
    }
  }

 private:
  // One pass after the lease check; false ends the engine.
  bool pass(const std::optional<HostInputEvent>& event, base::MonoTime now) {
    if (!ui_allows(ctx_.guard, Capability::ControlInput)) {
      keys_.release_all_held();
      if (!withdrawn_ || whole_secs(*withdrawn_shown_, now) > 1) {
        cells_.control_state.store(kControlWithdrawn);
        cells_.wake();
        withdrawn_shown_ = now;
      }
      withdrawn_ = true;
      return true;
    }
    if (withdrawn_) {
      cells_.control_state.store(kControlBack);
      cells_.wake();
      withdrawn_ = false;
    }
    const HostInputTag tag = event ? event->tag() : HostInputTag::None;
    if (event && tag != HostInputTag::MouseMove) {
      note_remote_input();
    }
    if (tag == HostInputTag::SecureAttention) {
      secure_attention(now);
      return true;
    }
    if (tag == HostInputTag::PowerRequest) {
      power_request(event->request());
      return true;
    }
    if (ctx_.input_hold && ctx_.input_hold->load()) {
      if (keys_.holds_anything()) {
        keys_.release_all_held();
      }
      input_held_ = true;
      return true;
    }
    if (input_held_) {
      keys_.injector().release_modifiers(keys_.modifier_mask());
      input_held_ = false;
    }
    if (!event) {
      return true;
    }
    const std::uint64_t applied_before = keys_.applied();
    const std::uint8_t answer = keys_.apply_host_input(*event, now);
    if (keys_.lock_chords_blocked() > 0) {
      once_.record("input_refused", "win_l_blocked");
    }
    if (ctx_.on_applied) {
      ctx_.on_applied(*event, answer);
    }
    if (answer == kInputApplied) {
      if (keys_.applied() != applied_before) {
        if (tag != HostInputTag::MouseMove) {
          probe_elevated(now);
        }
        once_.record("input_applied", "ok");
      }
      return true;
    }
    once_.record("input_refused", "permission");
    if (answer == kInputRefused) {
      raise_refused_warning(now);
      return true;
    }
    return false;
  }

  void secure_attention(base::MonoTime now) {
    if (last_sas_ && whole_secs(*last_sas_, now) <= 1) {
      return;
    }
    keys_.release_all_held();
    if (keys_.injector().send_sas()) {
      record_usage_event("host_desktop", "sas_sent");
    } else {
      record_usage_event("host_desktop", "sas_denied");
      cells_.warning.store(kWarningSecureAttention);
      cells_.wake();
    }
    last_sas_ = now;
  }

  void power_request(std::uint8_t request) {
    if (ctx_.raise_power_prompt && lease_allows_restart_device(ctx_.guard)) {
      ctx_.raise_power_prompt(request);
    } else {
      active_session_slot().set_pending_power_answer(kPowerRefused);
    }
  }

  // The system ignores input sent into a window of higher integrity: two
  // findings at least 500 ms apart make it a refusal.
  void probe_elevated(base::MonoTime now) {
    if (last_probe_ && now - *last_probe_ < 500ms) {
      return;
    }
    last_probe_ = now;
    if (keys_.injector().last_used_host_link()) {
      elevated_streak_ = 0;
      return;
    }
    elevated_streak_ = windows_native::foreground_is_elevated() ? elevated_streak_ + 1 : 0;
    if (elevated_streak_ >= 2) {
      once_.record("input_refused", "elevated");
      raise_refused_warning(now);
    }
  }

  // The hint that injected input is refused, unless a host link could carry
  // it instead; at most every 10 seconds.
  void raise_refused_warning(base::MonoTime now) {
    if (keys_.injector().has_host_link()) {
      return;
    }
    if (!last_warning_ || whole_secs(*last_warning_, now) > 9) {
      cells_.warning.store(kWarningRefused);
      cells_.wake();
      last_warning_ = now;
    }
  }

  HeldKeys& keys_;
  InputSessionContext& ctx_;
  InputQueue& queue_;
  InputStatusCells& cells_;
  const base::Clock& clock_;
  UsageOnceSink once_;
  bool withdrawn_ = false;
  std::optional<base::MonoTime> withdrawn_shown_;
  bool input_held_ = false;
  std::optional<base::MonoTime> last_sas_;
  std::optional<base::MonoTime> last_probe_;
  int elevated_streak_ = 0;
  std::optional<base::MonoTime> last_warning_;
};

}  // namespace

std::uint64_t last_remote_input_ms() {
  return g_last_remote_input_ms.load(std::memory_order_relaxed);
}

void note_remote_input() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(base::MonoClock::now() -
                                                                        process_input_epoch())
                      .count();
  const std::uint64_t v = static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
  g_last_remote_input_ms.store(v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1,
                               std::memory_order_relaxed);
}

std::optional<std::chrono::milliseconds> time_since_remote_input() {
  const std::uint64_t mark = last_remote_input_ms();
  if (mark == 0) {
    return std::nullopt;
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(base::MonoClock::now() -
                                                                         process_input_epoch());
  const auto at = std::chrono::milliseconds(static_cast<std::int64_t>(mark - 1));
  return now > at ? now - at : std::chrono::milliseconds(0);
}

void run_input_engine(HeldKeys& keys, InputSessionContext& context, InputQueue& queue,
                      InputStatusCells& cells) {
  EngineLoop(keys, context, queue, cells).run();
}

InputEngine::InputEngine(std::shared_ptr<InputQueue> queue, std::shared_ptr<InputStatusCells> cells)
    : queue_(std::move(queue)), cells_(std::move(cells)) {}

InputEngine::~InputEngine() {
  close();
  join();
}

InputQueue::Push InputEngine::push(HostInputEvent event) {
  return queue_->try_push(event);
}

bool InputEngine::push_blocking(HostInputEvent event) {
  return queue_->push(event);
}

webrtc_transport::PeerCode InputEngine::submit_input_message(
    std::span<const std::uint8_t> message) {
  const auto event = decode_host_input(message);
  if (!event) {
    return PeerCode::Binding;
  }
  if (cells_->stopped.load() != 0) {
    return PeerCode::Permission;
  }
  if (!sending_) {
    return PeerCode::Closed;
  }
  switch (queue_->try_push(*event)) {
    case InputQueue::Push::Accepted:
      return PeerCode::Ok;
    case InputQueue::Push::ReceiverGone:
      return PeerCode::Permission;
    case InputQueue::Push::Full:
      break;
  }
  return event->tag() == HostInputTag::MouseMove ? PeerCode::Ok : PeerCode::Resources;
}

std::pair<bool, std::uint8_t> InputEngine::take_input_notice() {
  if (const std::uint8_t v = cells_->control_state.exchange(0); v != 0) {
    return {true, v};
  }
  if (const std::uint8_t v = cells_->warning.exchange(0); v != 0) {
    return {true, v};
  }
  const std::uint8_t power = active_session_slot().take_pending_power_answer();
  return {power != 0, power};
}

void InputEngine::close() {
  if (sending_) {
    sending_ = false;
    queue_->close_senders();
  }
}

void InputEngine::join() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

namespace {

// The thread's body: the engine state, the ready message, the loop, the end.
void engine_thread(std::uint32_t display, InputSessionContext context,
                   std::shared_ptr<InputQueue> queue, std::shared_ptr<InputStatusCells> cells,
                   std::shared_ptr<std::promise<void>> ready) {
  std::unique_ptr<windows_native::LocalInjection> local;
  try {
    local = context.open_local_input ? context.open_local_input()
                                     : windows_native::open_local_injection();
    if (!local) {
      local = std::make_unique<windows_native::UnavailableInjection>();
    }
    HeldKeys keys(HostInjector(platform::current_host_link(), display, *local));
    ready->set_value();
    try {
      run_input_engine(keys, context, *queue, *cells);
    } catch (...) {
      // A failed pass ends the engine like any other end.
    }
    try {
      keys.release_all_held();
    } catch (...) {
    }
  } catch (...) {
    // The local input could not be opened: the start fails.
    try {
      ready->set_exception(std::current_exception());
    } catch (...) {
    }
  }
  queue->close_receiver();
  cells->stopped.store(1);
}

}  // namespace

expected<std::unique_ptr<InputEngine>, PeerCode> spawn_input_engine(
    std::uint32_t display, InputSessionContext context, std::chrono::milliseconds ready_limit) {
  auto queue = std::make_shared<InputQueue>();
  auto cells = std::make_shared<InputStatusCells>();
  auto ready = std::make_shared<std::promise<void>>();
  auto ready_future = ready->get_future();
  auto engine = std::make_unique<InputEngine>(queue, cells);
  try {
    engine->thread_ = base::spawn_named(
        "input-engine", [display, context = std::move(context), queue, cells, ready]() mutable {
          engine_thread(display, std::move(context), queue, cells, ready);
        });
  } catch (const std::system_error&) {
    return make_unexpected(PeerCode::Resources);
  }
  if (ready_future.wait_for(ready_limit) != std::future_status::ready) {
    // The thread ends by itself once its sending end is gone.
    engine->close();
    engine->thread_.detach();
    return make_unexpected(PeerCode::Resources);
  }
  try {
    ready_future.get();
  } catch (...) {
    return make_unexpected(PeerCode::Resources);
  }
  return engine;
}

}  // namespace ostrel::agent
