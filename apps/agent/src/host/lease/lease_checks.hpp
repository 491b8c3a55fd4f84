#pragma once

// The checks the session's users make against its lease, built on
// LeaseGuard::check_lease_clock. "Event" below means: an Expired or
// ClockRollback verdict records the session's one `lease_lost` event.
//
// The UI check: when the guard is bound to the desktop program, the person
// at the computer must still allow the capability for that peer
// (session_has_capability); otherwise the answer is a refusal without
// touching the lease. Without a binding only the lease decides.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "host/lease/lease_guard.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/base/guarded.hpp"
#include "ostrel/device_client/signaling_context.hpp"
#include "ostrel/input-protocol/clipboard.hpp"
#include "ostrel/webrtc-transport/peer.hpp"

namespace ostrel::agent {

// True under the state lock when a host session is shown for that peer and
// the code is granted and not paused (false when the lock is poisoned).
bool session_has_capability(AppShared& app, std::string_view peer_id, std::uint8_t code);
// The UI check alone: true without a UI binding.
bool ui_allows(const LeaseGuard& guard, Capability code);

// view_screen: the permit deadline or the verdict; event.
expected<base::MonoTime, LeaseVerdict> check_view_lease(const LeaseGuard& guard);
// view_screen, then read_files, then write_files: the latest deadline among
// those allowed; an Expired or ClockRollback answer ends the sequence at
// once; with none allowed, the write_files refusal; event.
expected<base::MonoTime, LeaseVerdict> check_view_or_files_lease(const LeaseGuard& guard);
// The UI check passes and the permit lies in the future; event.
bool lease_allows_capability(const LeaseGuard& guard, Capability code);
bool lease_allows_view_screen(const LeaseGuard& guard);
bool lease_allows_restart_device(const LeaseGuard& guard);

enum class FilesDirection : std::uint8_t { Read = 0, Write = 1 };
// lock_local_session on the context, then the UI check and the lease for
// read_files or write_files; event; every failure is NotAuthorized.
expected<base::MonoTime, LeaseVerdict> check_files_permit(const LeaseGuard& guard,
                                                          const device_client::Context& context,
                                                          FilesDirection direction);
// The peer driver's session permit on the host: lock_local_session on the
// context, then check_view_or_files_lease; every failure is InvalidGrant.
expected<base::MonoTime, LeaseVerdict> host_session_permit(const LeaseGuard& guard,
                                                           const device_client::Context& context);
// host_session_permit as the peer's permission source (a refusal is Permission).
webrtc_transport::PermissionSource host_permission_source(LeaseGuard guard);

// The viewer side has no lease: its permit answers the stored deadline while
// the given context equals the stored one in every field and the stop flag
// is clear, else InvalidGrant.
struct ViewerSessionPermit {
  device_client::Context context;
  base::MonoTime deadline{};
  std::shared_ptr<std::atomic<bool>> stop;
  expected<base::MonoTime, LeaseVerdict> check(const device_client::Context& given) const;
};

// The terminal and tunnel gates of the session extras, asked very often:
// evaluated (as lease_allows_capability for remote_terminal, then
// tcp_tunnel) at most every 200 ms, the pair cached in between. The cache's
// mutex is taken before, and released after, the lease's.
class ExtrasLeaseGates {
 public:
  explicit ExtrasLeaseGates(LeaseGuard guard) : guard_(std::move(guard)) {}
  // (terminal, tunnel)
  std::pair<bool, bool> check();
  const LeaseGuard& guard() const { return guard_; }

 private:
  struct Cache {
    std::optional<base::MonoTime> at;
    std::pair<bool, bool> gates{false, false};
  };
  LeaseGuard guard_;
  base::Guarded<Cache> cache_;
};

// The clipboard under the lease: a received text is written locally only
// while write_clipboard is allowed; a changed local text is handed out only
// while read_clipboard is allowed.
void push_clipboard_if_allowed(const LeaseGuard& guard, input_protocol::ClipboardSync& sync,
                               input_protocol::ClipboardProvider& provider, std::string_view text);
std::optional<std::string> pull_clipboard_if_allowed(const LeaseGuard& guard,
                                                     input_protocol::ClipboardSync& sync,
                                                     input_protocol::ClipboardProvider& provider);

// Records each (event, outcome) pair at most once; nothing once its mutex is
// poisoned. The set is locked only for the insertion.
class UsageOnceSink {
 public:
  void record(std::string_view event, std::string_view outcome);

 private:
  base::Guarded<std::set<std::pair<std::string, std::string>>> seen_;
};
void record_usage_event_once(UsageOnceSink& sink, std::string_view event, std::string_view outcome);

// Stores the new tag and returns it, or nothing when it equals the
// remembered one (the host-link answer is recorded only when it changes).
std::optional<std::string> take_if_changed(std::optional<std::string>& remembered,
                                           std::string_view tag);

}  // namespace ostrel::agent
