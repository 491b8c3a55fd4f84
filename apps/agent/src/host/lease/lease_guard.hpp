#pragma once

// The per-session lease handle. The session worker makes one when the lease
// is opened; every thread and callback of the session (the WebRTC session,
// its peer driver, the video source, the input engine, the clipboard, file
// and extras handlers) holds a copy. Copies share one LeaseState behind one
// mutex, one start instant and one once-only `lease_lost` flag.
//
// Each operation locks the state, takes one ClockSample (the monotonic time
// since the start, then the wall clock shifted by the server clock offset
// read when the session started), runs one LeaseState operation and unlocks.
// Nothing is held across I/O; a successful check allocates nothing.
//
//   LeaseGuard guard(std::move(opened), start, device_client::server_clock_offset_ms(),
//                    offer.controller_id);
//   auto permit = guard.check_lease_clock(Capability::ControlInput);  // deadline or verdict
//   auto req = guard.begin_lease_renewal(nonce);      // monitor: ask the service, then
//   guard.apply_lease_renewal(verified, *req);        // ... or abandon_lease_renewal(*req)

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/any_error.hpp"
#include "host/lease/lease_state.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/base/guarded.hpp"
#include "ostrel/device_client/signaling_context.hpp"
#include "ostrel/signaling/lease.hpp"

namespace ostrel::agent {

class AppShared;

// Failures of the guard itself (not of the lease).
enum class LeaseGuardFault : std::uint8_t {
  LockFailed = 0,    // "local session lock failed": the state's mutex is poisoned
  InvalidClock = 1,  // "invalid system clock": the shifted wall clock cannot be formed
};
std::string_view lease_guard_fault_text(LeaseGuardFault f);
template <>
struct ErrorForms<LeaseGuardFault> {
  static std::string display(LeaseGuardFault f) { return std::string(lease_guard_fault_text(f)); }
  static std::string debug(LeaseGuardFault f) {
    return f == LeaseGuardFault::LockFailed ? "LockFailed" : "InvalidClock";
  }
};

class LeaseGuard {
 public:
  // The desktop program's view of the session: what the person at the
  // computer currently allows is asked of AppState under this peer id.
  struct UiBinding {
    std::shared_ptr<AppShared> app;
    std::string peer_id;
  };

  // `opened` from LeaseState::open; `start` taken just before it was opened;
  // the clock must outlive every copy.
  LeaseGuard(LeaseState opened, base::MonoTime start, std::int64_t server_offset_ms,
             std::string controller_id, const base::Clock& clock = base::system_clock());

  // For the capability: the monotonic instant until which the permit holds,
  // or the verdict. A poisoned state answers Ended, an unformable wall clock
  // ClockRollback (nothing revoked). Records no event itself.
  expected<base::MonoTime, LeaseVerdict> check_lease_clock(Capability code) const;

  // The guard operations with their own event: an Expired or ClockRollback
  // verdict records `lease_lost` once per session. Errors are LeaseVerdict or
  // LeaseGuardFault values.
  Result<> lock_local_session(const device_client::Context& context) const;
  Result<> lock_local_session(const LeaseBinding& binding) const;
  Result<LeaseRenewalRequest> begin_lease_renewal(std::string_view nonce) const;
  Result<> apply_lease_renewal(const signaling::VerifiedLease& lease,
                               const LeaseRenewalRequest& request) const;
  Result<> abandon_lease_renewal(const LeaseRenewalRequest& request) const;
  Result<LeaseDuration> lease_time_left() const;
  // Revokes the lease at session end; nothing when the state is poisoned.
  void clear_lease() const;

  // Records `lease_lost` with "lease_expired" or "clock_rollback" for those
  // two verdicts, only for the first caller of the session; other verdicts
  // record nothing.
  void report_lease_lost(LeaseVerdict verdict) const;
  bool lease_lost_reported() const { return shared_->lease_lost.load(); }

  const std::string& controller_id() const { return controller_id_; }
  const std::optional<UiBinding>& ui() const { return ui_; }
  std::uint32_t display() const { return display_; }
  // The session worker binds the guard to the desktop program's state and
  // the display the session shares, before it hands out copies.
  void bind_ui(std::shared_ptr<AppShared> app, std::string peer_id, std::uint32_t display);

  const base::Clock& clock() const { return *clock_; }
  base::MonoTime start() const { return start_; }
  std::int64_t server_offset_ms() const { return server_offset_ms_; }
  // The shared state itself (the guard operations lock it for one operation).
  base::Guarded<LeaseState>& shared_state() const { return shared_->state; }

 private:
  struct Shared {
    explicit Shared(LeaseState s) : state(std::move(s)) {}
    base::Guarded<LeaseState> state;
    std::atomic<bool> lease_lost{false};
  };
  struct Reading {
    base::MonoTime mono_now;
    ClockSample sample;
    std::uint32_t wall_nanos = 0;
  };
  std::optional<Reading> read_clocks() const;
  // The frame of the operations that answer Result: lock, sample, run, event.
  template <class T, class F>
  Result<T> framed(F&& op) const;

  std::shared_ptr<Shared> shared_;
  const base::Clock* clock_;
  base::MonoTime start_;
  std::int64_t server_offset_ms_;
  std::string controller_id_;
  std::optional<UiBinding> ui_;
  std::uint32_t display_ = 0;
};

}  // namespace ostrel::agent
