// The agent runtime's loop: the host service check, the commands, the
// supervision of the host session, the identity and connection code, the
// offer polling, the caller refresh, the favourites and the clock, every
// 100 ms until the GUI asks it to stop; then the shutdown.

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/agent_runtime.hpp"
#include "errors/error_forms.hpp"
#include "host/active_session_slot.hpp"
#include "messages/user_messages.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/device_client/guest.hpp"
#include "ostrel/device_client/presence.hpp"
#include "ostrel/local_stores/favorites.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

using namespace std::chrono_literals;
namespace ls = local_stores;
namespace dc = device_client;

namespace {

constexpr auto kServiceCheckEvery = 2s;
constexpr auto kFacilityCheckEvery = 30s;
constexpr auto kIdentityCheckEvery = 5s;
constexpr auto kCallerRefreshEvery = 8s;
constexpr auto kLoopPause = 100ms;
// A connection code is asked for again this long before it expires.
constexpr std::uint64_t kCodeRenewalMargin = 60;

void update_busy(AgentRuntime& rt) {
  const bool viewer = rt.env.viewer_sessions_running && rt.env.viewer_sessions_running();
  rt.session_busy->store(rt.session.has_value() || viewer);
}

// The stores' view of the running session, brought up to date before each
// grant operation.
void sync_grant_session(AgentRuntime& rt) {
  rt.grants.device_key_loaded = rt.key_loaded;
  if (!rt.session) {
    rt.grants.session_approved.reset();
    return;
  }
  rt.grants.lease_verified = rt.session->lease_verified->load();
  rt.grants.session_finished = rt.session->session_stop->load() || rt.session->thread.finished();
}

void host_service_check(AgentRuntime& rt) {
  const auto& hs = rt.env.host_service;
  const bool installed = hs.is_installed && hs.is_installed();
  bool mismatch = false;
  if (installed && rt.binding && hs.read_registered_device_id) {
    auto registered = hs.read_registered_device_id();
    mismatch = registered && *registered != rt.binding->device_id;
  }
  if (mismatch && !rt.mismatch_reported) {
    rt.mismatch_reported = true;
    record_usage_event("host_device", "device_mismatch");
    rt.app->show_host_device_mismatch();
  }
  const auto [state, exit_code] =
      hs.query_state ? hs.query_state() : std::pair<std::uint8_t, std::uint32_t>{0, 0};
  if (hs.try_start) {
    hs.try_start(state, exit_code);
  }
  bool needs_attention = false;
  const auto failures = installed && hs.read_failures ? hs.read_failures() : std::nullopt;
  if (failures && *failures >= 3) {
    if (hs.nudge_update) {
      hs.nudge_update();
    }
    needs_attention = true;
  } else {
    needs_attention = state == 3;
  }
  // The operating system asks for no permission here; what this desktop
  // lacks (the last probe) is missing.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> rows = {{0, 2}, {1, 2}};
  for (const std::uint8_t code : rt.missing_facilities) {
    rows.emplace_back(code, std::uint8_t{0});
  }
  rt.app->set_host_service_status(std::move(rows), installed && !mismatch ? 1 : 0, mismatch,
                                  needs_attention);
  // A restart needs the privileged host (the request card shows the right
  // unavailable without it). Its pipe is not asked here: it serves one
  // client at a time, and a probe beside the answer's own would make one of
  // them find it busy.
  rt.app->set_restart_available(rt.env.desktop.privileged_host_present &&
                                rt.env.desktop.privileged_host_present());
}

void run_commands(AgentRuntime& rt) {
  while (auto command = rt.app->pop_runtime_command()) {
    sync_grant_session(rt);
    auto done = handle_runtime_command(rt, std::move(*command));
    if (!done) {
      classify_error_code("device_action_failed", error_detail_text(done.error()));
      rt.app->set_agent_notice(api_error_message(done.error(), kActionFailedFallback));
    }
  }
}

void supervise_session(AgentRuntime& rt) {
  if (!rt.session) {
    return;
  }
  auto& s = *rt.session;
  if (s.lease_verified->load() && !s.session_stop->load() && !s.thread.finished() &&
      s.pending_grant) {
    ls::Grant grant = std::move(*s.pending_grant);
    s.pending_grant.reset();
    sync_grant_session(rt);
    auto stored = ls::add_unattended_grant(rt.grants, grant);
    if (!stored) {
      const std::string detail(ls::error_detail_text(stored.error()));
      classify_error_code("device_action_failed", detail);
      rt.app->set_agent_notice(append_catalogued_detail(ls::kGrantSaveFailedNotice, detail));
      ls::note_session_controller_grant(rt.grants, grant.controller_id);
    } else {
      s.grant_stored = true;
      set_active_session_flag(s.controller_id, true);
      ls::refresh_session_grant(rt.grants, std::nullopt);
    }
  }
  if (s.thread.finished()) {
    SessionSlot slot = std::move(*rt.session);
    rt.session.reset();
    end_active_host_session();
    const auto outcome = slot.thread.join();
    std::optional<std::string> reason = outcome.reason;
    if (outcome.crashed) {
      reason = std::string(kSessionThreadCrashed);
    }
    rt.app->host_session_ended(std::move(reason), slot.lease_verified->load());
    sync_grant_session(rt);
  }
}

void publish_code_problem(AgentRuntime& rt, const AnyError& error) {
  const std::string_view text = is_transient_error(error) ? kCodeUnreachable : kCodeNotReady;
  if (!rt.last_code_notice || *rt.last_code_notice != text) {
    classify_error_code("guest_code", technical_error_text(error));
  }
  rt.last_code_notice = std::string(text);
  rt.app->set_agent_notice(std::string(text));
}

// Whether the connection code must be asked for: none is shown, or the
// shown one is about to expire. Only guest devices are reached by code.
bool code_wanted(AgentRuntime& rt) {
  if (!rt.binding || rt.binding->organization_id != dc::kGuestOrganizationId) {
    return false;
  }
  const auto snap = snapshot_app_state(*rt.app);
  if (snap.connection_code.empty()) {
    return true;
  }
  const std::uint64_t now = dc::server_clock_now(rt.clock()).value_or(0);
  return snap.code_expires_at <= now + kCodeRenewalMargin;
}

void identity_step(AgentRuntime& rt) {
  if (!rt.binding) {
    if (auto registered = register_guest_identity(rt); !registered) {
      publish_code_problem(rt, registered.error());
    }
    return;
  }
  if (!rt.client || !code_wanted(rt)) {
    return;
  }
  if (!rt.device_credential) {
    // The first poll attempt signs the device in; the code follows it.
    rt.next_identity_check = rt.clock().mono_now();
    return;
  }
  auto code = dc::request_guest_code_default(*rt.client, *rt.device_credential, build::version);
  if (!code) {
    publish_code_problem(rt, AnyError(code.error()));
    return;
  }
  std::optional<std::string> previous = std::move(rt.last_code_notice);
  rt.last_code_notice.reset();
  rt.app->set_connection_code(std::move(code->code), code->expires_at,
                              previous ? std::optional<std::string_view>(*previous) : std::nullopt);
}

void caller_refresh(AgentRuntime& rt) {
  const auto snap = snapshot_app_state(*rt.app);
  if (!snap.host_session || snap.host_session->peer_id != "guest_desktop" ||
      snap.host_session->account) {
    return;
  }
  rt.next_caller_refresh = rt.clock().mono_now() + kCallerRefreshEvery;
  if (!rt.client || !rt.device_credential) {
    return;
  }
  auto caller =
      dc::get_guest_caller(*rt.client, *rt.device_credential, snap.host_session->session_id);
  if (!caller || !caller->name) {
    return;
  }
  std::optional<std::string> subject;
  rt.app->set_guest_caller(snap.host_session->session_id, *caller->name, subject);
  if (!subject || !rt.grants.store || !rt.session) {
    return;
  }
  for (const auto& g : rt.grants.store->grants) {
    if (g.controller_id == *subject) {
      rt.session->grant_capabilities = ls::capability_codes(g.capabilities);
      sync_grant_session(rt);
      ls::refresh_session_grant(rt.grants, std::nullopt);
      break;
    }
  }
}

void sync_favorites(AgentRuntime& rt) {
  if (!rt.app->favorites_sync_wanted()) {
    return;
  }
  std::optional<ls::FavoritesService> service;
  if (rt.client && rt.device_credential) {
    const dc::DeviceClient& client = *rt.client;
    const dc::DeviceCredential& credential = *rt.device_credential;
    service.emplace();
    service->claim_guest_code = [&](std::string_view ticket) {
      auto claimed = dc::claim_guest_code(client, credential, ticket);
      return !claimed && claimed.error().kind == dc::ApiErrorKind::Transport
                 ? ls::FavoritesService::ClaimResult::TransportFailure
                 : ls::FavoritesService::ClaimResult::Done;
    };
    service->fetch_presence = [&](const std::vector<std::string>& codes)
        -> expected<std::vector<ls::PresenceItem>, ls::FavoritesService::PresenceFailure> {
      auto items = dc::fetch_presence(client, credential, codes);
      if (!items) {
        ls::FavoritesService::PresenceFailure failure;
        if (items.error().kind == dc::ApiErrorKind::Http) {
          failure.http_status = items.error().status;
          if (items.error().retry_after) {
            failure.retry_after = static_cast<std::uint64_t>(items.error().retry_after->count());
          }
        }
        return make_unexpected(failure);
      }
      std::vector<ls::PresenceItem> out;
      for (auto& i : *items) {
        ls::PresenceItem p;
        p.id = std::move(i.id);
        p.state = std::move(i.state);
        if (i.last_seen != 0) {
          p.last_seen = i.last_seen;
        }
        if (!i.name.empty()) {
          p.name = std::move(i.name);
        }
        if (!i.wake_device.empty()) {
          p.wake_device = i.wake_device == "true";
        }
        if (!i.alias.empty()) {
          p.alias = std::move(i.alias);
        }
        if (!i.group.empty()) {
          p.group = std::move(i.group);
        }
        out.push_back(std::move(p));
      }
      return out;
    };
  }
  if (ls::sync_account_favorites(rt.app->favorites(), service ? &*service : nullptr, rt.clock())) {
    rt.app->request_repaint();
  }
}

bool carried_out_while_stopping(const RuntimeCommand& command) {
  if (std::holds_alternative<command::RemoveGrant>(command) ||
      std::holds_alternative<command::SaveGrants>(command)) {
    return true;
  }
  if (const auto* update = std::get_if<command::UpdateGrant>(&command)) {
    return !update->add;
  }
  return false;
}

}  // namespace

bool is_transient_error(const AnyError& error) {
  const auto* api = error.get<dc::ApiError>();
  if (api == nullptr) {
    return false;
  }
  if (api->kind == dc::ApiErrorKind::Transport) {
    return true;
  }
  if (api->kind != dc::ApiErrorKind::Http) {
    return false;
  }
  const auto s = api->status;
  return s == 408 || s == 425 || s == 429 || (s >= 500 && s <= 599);
}

bool run_runtime_iteration(AgentRuntime& rt) {
  if (rt.app->stopping()) {
    return false;
  }
  update_busy(rt);
  const auto now = rt.clock().mono_now();
  if (now >= rt.next_facility_check && rt.env.desktop.missing_facilities) {
    rt.next_facility_check = now + kFacilityCheckEvery;
    rt.missing_facilities = rt.env.desktop.missing_facilities();
  }
  if (now >= rt.next_service_check) {
    rt.next_service_check = now + kServiceCheckEvery;
    host_service_check(rt);
  }
  run_commands(rt);
  supervise_session(rt);
  if (rt.grants.store && rt.clock().mono_now() >= rt.next_identity_check) {
    rt.next_identity_check = rt.clock().mono_now() + kIdentityCheckEvery;
    identity_step(rt);
  }
  run_offer_poll_step(rt);
  if (rt.session && rt.clock().mono_now() >= rt.next_caller_refresh) {
    caller_refresh(rt);
  }
  sync_favorites(rt);
  update_busy(rt);
  rt.app->set_clock_and_documents(rt.paths.lease_trust, rt.paths.network);
  return true;
}

Result<> stop_agent_runtime(AgentRuntime& rt) {
  rt.session_busy->store(true);
  if (rt.session) {
    rt.session->session_stop->store(true);
  }
  while (auto command = rt.app->pop_runtime_command()) {
    if (carried_out_while_stopping(*command)) {
      sync_grant_session(rt);
      (void)handle_runtime_command(rt, std::move(*command));
    }
  }
  if (rt.session) {
    SessionSlot slot = std::move(*rt.session);
    rt.session.reset();
    end_active_host_session();
    const auto outcome = slot.thread.join();
    if (outcome.crashed) {
      return make_unexpected(AnyError(TextError{std::string(kSessionThreadNotEnded)}));
    }
  }
  if (rt.grants.store) {
    if (auto closed = ls::close_grant_runtime(rt.grants); !closed) {
      return make_unexpected(AnyError(TextError{std::move(closed.error())}));
    }
  }
  return {};
}

Result<> run_agent_runtime(ls::ClientPaths paths, std::shared_ptr<AppShared> app, RuntimeEnv env) {
  AgentRuntime rt(std::move(paths), std::move(app), std::move(env));
  if (auto started = start_agent_runtime(rt); !started) {
    report_device_failure(rt, started.error());
  } else {
    record_usage_event("runtime_ready", "ok");
  }
  if (rt.env.start_hevc_probe) {
    rt.env.start_hevc_probe(rt.paths.folder, rt.session_busy);
  }
  while (run_runtime_iteration(rt)) {
    rt.env.sleep(kLoopPause);
  }
  return stop_agent_runtime(rt);
}

}  // namespace ostrel::agent
