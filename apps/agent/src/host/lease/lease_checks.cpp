#include "host/lease/lease_checks.hpp"

#include <algorithm>
#include <chrono>

#include "core/app_shared.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

using namespace std::chrono_literals;

bool session_has_capability(AppShared& app, std::string_view peer_id, std::uint8_t code) {
  auto state = app.state().lock();
  if (state.was_poisoned() || !state->host_session || state->host_session->peer_id != peer_id) {
    return false;
  }
  const auto& s = *state->host_session;
  return std::find(s.granted.begin(), s.granted.end(), code) != s.granted.end() &&
         std::find(s.paused.begin(), s.paused.end(), code) == s.paused.end();
}

bool ui_allows(const LeaseGuard& guard, Capability code) {
  const auto& ui = guard.ui();
  if (!ui || !ui->app) {
    return true;
  }
  return session_has_capability(*ui->app, ui->peer_id, local_stores::capability_code(code));
}

namespace {

// check_lease_clock with the session's event.
expected<base::MonoTime, LeaseVerdict> checked(const LeaseGuard& guard, Capability code) {
  auto permit = guard.check_lease_clock(code);
  if (!permit) {
    guard.report_lease_lost(permit.error());
  }
  return permit;
}

}  // namespace

expected<base::MonoTime, LeaseVerdict> check_view_lease(const LeaseGuard& guard) {
  return checked(guard, Capability::ViewScreen);
}

expected<base::MonoTime, LeaseVerdict> check_view_or_files_lease(const LeaseGuard& guard) {
  std::optional<base::MonoTime> latest;
  LeaseVerdict last = LeaseVerdict::NotAuthorized;
  for (const Capability code :
       {Capability::ViewScreen, Capability::ReadFiles, Capability::WriteFiles}) {
    auto permit = checked(guard, code);
    if (permit) {
      latest = latest ? std::max(*latest, *permit) : *permit;
      continue;
    }
    if (permit.error() == LeaseVerdict::Expired || permit.error() == LeaseVerdict::ClockRollback) {
      return permit;
    }
    last = permit.error();
  }
  if (latest) {
    return *latest;
  }
  return make_unexpected(last);
}

bool lease_allows_capability(const LeaseGuard& guard, Capability code) {
  if (!ui_allows(guard, code)) {
    return false;
  }
  auto permit = checked(guard, code);
  return permit && *permit > guard.clock().mono_now();
}

bool lease_allows_view_screen(const LeaseGuard& guard) {
  return lease_allows_capability(guard, Capability::ViewScreen);
}

bool lease_allows_restart_device(const LeaseGuard& guard) {
  return lease_allows_capability(guard, Capability::RestartDevice);
}

expected<base::MonoTime, LeaseVerdict> check_files_permit(const LeaseGuard& guard,
                                                          const device_client::Context& context,
                                                          FilesDirection direction) {
  const Capability code =
      direction == FilesDirection::Read ? Capability::ReadFiles : Capability::WriteFiles;
  if (!guard.lock_local_session(context) || !ui_allows(guard, code)) {
    return make_unexpected(LeaseVerdict::NotAuthorized);
  }
  auto permit = checked(guard, code);
  if (!permit) {
    return make_unexpected(LeaseVerdict::NotAuthorized);
  }
  return permit;
}

expected<base::MonoTime, LeaseVerdict> host_session_permit(const LeaseGuard& guard,
                                                           const device_client::Context& context) {
  if (!guard.lock_local_session(context)) {
    return make_unexpected(LeaseVerdict::InvalidGrant);
  }
  auto permit = check_view_or_files_lease(guard);
  if (!permit) {
    return make_unexpected(LeaseVerdict::InvalidGrant);
  }
  return permit;
}

webrtc_transport::PermissionSource host_permission_source(LeaseGuard guard) {
  return [guard = std::move(guard)](const device_client::Context& context)
             -> expected<base::MonoTime, webrtc_transport::PeerCode> {
    auto permit = host_session_permit(guard, context);
    if (!permit) {
      return make_unexpected(webrtc_transport::PeerCode::Permission);
    }
    return *permit;
  };
}

expected<base::MonoTime, LeaseVerdict> ViewerSessionPermit::check(
    const device_client::Context& given) const {
  if (given != context || (stop && stop->load())) {
    return make_unexpected(LeaseVerdict::InvalidGrant);
  }
  return deadline;
}

std::pair<bool, bool> ExtrasLeaseGates::check() {
  auto cache = cache_.lock();  // a poisoned cache is used as it is
  const base::MonoTime now = guard_.clock().mono_now();
  if (cache->at && now - *cache->at < 200ms) {
    return cache->gates;
  }
  const bool terminal = lease_allows_capability(guard_, Capability::RemoteTerminal);
  const bool tunnel = lease_allows_capability(guard_, Capability::TcpTunnel);
  cache->gates = {terminal, tunnel};
  cache->at = now;
  return cache->gates;
}

void push_clipboard_if_allowed(const LeaseGuard& guard, input_protocol::ClipboardSync& sync,
                               input_protocol::ClipboardProvider& provider, std::string_view text) {
  if (lease_allows_capability(guard, Capability::WriteClipboard)) {
    sync.apply_remote_text(provider, text);
  }
}

std::optional<std::string> pull_clipboard_if_allowed(const LeaseGuard& guard,
                                                     input_protocol::ClipboardSync& sync,
                                                     input_protocol::ClipboardProvider& provider) {
  if (!lease_allows_capability(guard, Capability::ReadClipboard)) {
    return std::nullopt;
  }
  return sync.poll_local_change(provider);
}

void UsageOnceSink::record(std::string_view event, std::string_view outcome) {
  {
    auto seen = seen_.lock();
    if (seen.was_poisoned() || !seen->emplace(std::string(event), std::string(outcome)).second) {
      return;
    }
  }
  record_usage_event(event, outcome);
}

void record_usage_event_once(UsageOnceSink& sink, std::string_view event,
                             std::string_view outcome) {
  sink.record(event, outcome);
}

std::optional<std::string> take_if_changed(std::optional<std::string>& remembered,
                                           std::string_view tag) {
  if (remembered && *remembered == tag) {
    return std::nullopt;
  }
  remembered = std::string(tag);
  return remembered;
}

}  // namespace ostrel::agent
