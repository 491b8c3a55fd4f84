// Consent: a pending request becomes a host session only through
// handle_consent_request, by the person's answer or by the automatic
// approval of a standing permission (the own account, a stored unattended
// grant, a one-time re-entry permission).

#include <algorithm>
#include <utility>

#include "core/agent_runtime.hpp"
#include "errors/error_forms.hpp"
#include "host/active_session_slot.hpp"
#include "host/offers/offer_intake.hpp"
#include "messages/user_messages.hpp"
#include "ostrel/device_client/guest.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/local_stores/reentry.hpp"
#include "usage/usage_events.hpp"
#include "util/agent_utils.hpp"

namespace ostrel::agent {

namespace ls = local_stores;
namespace dc = device_client;

namespace {

constexpr std::uint8_t kRestartDevice = 8;
constexpr std::uint8_t kReadFiles = 4;
constexpr std::uint8_t kWriteFiles = 5;

AnyError refusal(std::string_view text) {
  return AnyError(TextError{std::string(text)});
}

bool holds(const std::vector<std::uint8_t>& list, std::uint8_t code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

const ls::Grant* stored_grant(const AgentRuntime& rt, const std::optional<std::string>& subject) {
  if (!subject || !rt.grants.store) {
    return nullptr;
  }
  for (const auto& g : rt.grants.store->grants) {
    if (g.controller_id == *subject) {
      return &g;
    }
  }
  return nullptr;
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) {
      out += ',';
    }
    out += n;
  }
  return out;
}

struct Approval {
  std::vector<std::uint8_t> capabilities;
  std::optional<std::string> required_key;
};

// The own-account subject: this device's organisation, when the setting is
// on and the device belongs to an account.
std::optional<std::string> own_account_subject(const AppSnapshot& snap) {
  if (!snap.identity || !snap.own_account ||
      snap.identity->organization_id == dc::kGuestOrganizationId) {
    return std::nullopt;
  }
  return snap.identity->organization_id;
}

std::optional<Approval> standing_permission(AgentRuntime& rt, const AppSnapshot& snap,
                                            const PendingRequest& request,
                                            const std::optional<std::string>& own) {
  // Own account.
  if (own && request.controller_id == *own &&
      ls::is_valid_capability_set(ls::capabilities_from_codes(request.capabilities)) &&
      ls::capabilities_from_codes(request.capabilities).size() == request.capabilities.size()) {
    return Approval{request.capabilities, std::nullopt};
  }
  // A stored grant (only while the list on disk is known good).
  if (auto by_grant = ls::approve_by_grant(rt.grants, request)) {
    return Approval{ls::capability_codes(by_grant->capabilities),
                    std::move(by_grant->required_key)};
  }
  // A re-entry permission.
  if (snap.identity) {
    const auto now = dc::server_clock_now(rt.clock());
    if (now) {
      if (auto covered =
              ls::consume_reentry(rt.paths.folder, request, snap.identity->device_id, now)) {
        return Approval{ls::capability_codes(*covered), std::nullopt};
      }
    }
  }
  return std::nullopt;
}

Result<> consent(AgentRuntime& rt, std::string_view request_id, std::vector<std::uint8_t> codes,
                 bool always_allow, bool automatic, std::optional<std::string> required_key) {
  if (rt.app->stopping()) {
    return make_unexpected(refusal("cihaz penceresi kapatılıyor"));
  }
  if (rt.session) {
    return make_unexpected(refusal("önce mevcut oturumu bitirin"));
  }
  if (!rt.binding) {
    return make_unexpected(refusal("cihaz kayıtlı değil"));
  }
  if (!ls::is_regular_file_nofollow(rt.paths.lease_trust)) {
    return make_unexpected(refusal("yetki güven dosyası (lease-trust.json) bulunamadı"));
  }
  const AppSnapshot snap = snapshot_app_state(*rt.app);
  const auto found =
      std::find_if(snap.pending_requests.begin(), snap.pending_requests.end(),
                   [&](const PendingRequest& r) { return r.session_id == request_id; });
  if (found == snap.pending_requests.end()) {
    return make_unexpected(refusal("istek artık bekleyen durumda değil"));
  }
  const PendingRequest request = *found;
  if (auto gate = ls::gate_incoming_request(rt.paths.folder, request); !gate) {
    return make_unexpected(refusal(gate.error()));
  }
  auto now = dc::server_clock_now_secs(rt.clock());
  if (!now) {
    return make_unexpected(AnyError(now.error()));
  }
  bool restart_dropped = false;
  if (holds(codes, kRestartDevice) &&
      !(rt.env.desktop.host_link_supports_v4 && rt.env.desktop.host_link_supports_v4())) {
    std::erase(codes, kRestartDevice);
    restart_dropped = true;  // the banner says so
  }
  auto set = build_capability_set(std::move(codes));
  if (!set) {
    return make_unexpected(AnyError(set.error()));
  }
  const std::vector<std::uint8_t> granted = set->codes();
  if ((holds(granted, kReadFiles) || holds(granted, kWriteFiles)) && !snap.file_sharing) {
    return make_unexpected(refusal("Dosya aktarımı bu cihazda kapalı."));
  }
  const bool within = std::all_of(granted.begin(), granted.end(),
                                  [&](std::uint8_t c) { return holds(request.capabilities, c); });
  if (request.expires_at <= *now || !within) {
    return make_unexpected(
        refusal("istek süresi dolmuş veya seçilen izinler istek kapsamını aşıyor"));
  }
  // The approval and the lease carry exactly the rights chosen. The file
  // rights a request asked for are added to a person's answer only where the
  // answer offered them no switch (missing_file_capabilities, for an answer
  // that shows the screen alone): the request card has a switch for every
  // right a request can ask, and the request window answers with the card's
  // choice, so nothing is added here and a right switched off stays off.
  const std::vector<std::uint8_t> unoffered;
  const std::vector<std::uint8_t> extra =
      ls::missing_file_capabilities(unoffered, granted, snap.file_sharing && !automatic);
  std::vector<std::uint8_t> handed = granted;
  handed.insert(handed.end(), extra.begin(), extra.end());
  const auto names = capability_names(handed);
  if (!names) {
    return make_unexpected(refusal("izin adı dönüştürülemedi"));
  }

  // The session starts.
  auto session_stop = std::make_shared<std::atomic<bool>>(false);
  auto lease_verified = std::make_shared<std::atomic<bool>>(false);
  record_usage_event("consent_granted", "ok");
  const auto subject = ls::consent_request_grant_subject(request);
  std::optional<ls::Grant> pending_grant;
  if (always_allow && subject) {
    pending_grant = ls::Grant{
        *subject, ls::capabilities_from_codes(granted), *now,
        ls::code_viewer_for_offer(request.controller_id, request.name, request.session_id)};
  }
  const ls::Grant* grant = stored_grant(rt, subject);
  std::vector<std::uint8_t> grant_capabilities;
  if (grant != nullptr) {
    grant_capabilities = ls::capability_codes(grant->capabilities);
  }
  const bool covered =
      (pending_grant || automatic || grant != nullptr) && request.controller_id != "guest_desktop";
  set_active_host_session(ActiveHostSession{
      request.controller_id, request.name, rt.binding->device_id, rt.paths.folder.string(),
      request.session_id, granted, automatic, snap.autostart, rt.app, covered});

  SessionWorkerStart start;
  start.server_origin = rt.binding->server_origin;
  start.allow_local_http = start.server_origin.starts_with("http://");
  start.client_dir = rt.paths.folder;
  start.lease_trust_path = rt.paths.lease_trust;
  start.network_profile_path = rt.paths.network;
  start.request_id = request.session_id;
  start.capabilities = join_names(*names);
  start.app = rt.app;
  start.session_stop = session_stop;
  start.lease_verified = lease_verified;
  start.display = snap.selected_display;
  start.automatic = automatic;
  start.required_key = std::move(required_key);
  start.lease_trust_state = rt.lease_trust_state;
  start.network_profile_stale = rt.network_profile_stale;
  start.builtin_lease_trust = rt.env.documents.lease_trust;
  start.builtin_network_profile = rt.env.documents.network_profile;
  auto thread = SessionThread::spawn(rt.env.session_worker, std::move(start));
  if (!thread) {
    end_active_host_session();
    return make_unexpected(thread.error());
  }

  rt.app->begin_host_session(HostSessionStart{
      request.session_id, request.controller_id, request.name, request.account, granted, extra,
      ls::lookup_code_viewer_key(request.session_id), restart_dropped});
  SessionSlot slot;
  slot.grant_capabilities = std::move(grant_capabilities);
  slot.app = rt.app;
  slot.pending_grant = std::move(pending_grant);
  slot.session_stop = std::move(session_stop);
  slot.thread = std::move(*thread);
  slot.lease_verified = std::move(lease_verified);
  slot.request_id = request.session_id;
  slot.controller_id = request.controller_id;
  rt.session = std::move(slot);

  // The stores' view of the new session.
  rt.grants.session_approved = ls::capabilities_from_codes(granted);
  rt.grants.session_grant_active = false;
  rt.grants.session_grant_pending = false;
  rt.grants.grant_withdrawn = false;
  rt.grants.lease_verified = false;
  rt.grants.session_finished = false;
  rt.grants.session_unattended = covered;
  rt.grants.own_account = own_account_subject(snap);
  return {};
}

}  // namespace

Result<> handle_consent_request(AgentRuntime& rt, std::string_view request_id,
                                std::vector<std::uint8_t> capabilities, bool always_allow,
                                bool automatic) {
  return consent(rt, request_id, std::move(capabilities), always_allow, automatic, std::nullopt);
}

void run_automatic_approval(AgentRuntime& rt, const std::vector<PendingRequest>& requests) {
  if (rt.app->stopping() || rt.session) {
    return;
  }
  const AppSnapshot snap = snapshot_app_state(*rt.app);
  const auto own = own_account_subject(snap);
  for (const auto& request : requests) {
    if (rt.approval_attempts.contains(request.session_id)) {
      continue;
    }
    const auto subject = ls::consent_request_grant_subject(request);
    if (!subject) {
      continue;
    }
    auto approval = standing_permission(rt, snap, request, own);
    if (!approval) {
      continue;
    }
    if (rt.approval_attempts.size() >= kApprovalAttemptLimit) {
      rt.app->set_agent_notice(std::string(kAttemptsFull));
      return;
    }
    rt.approval_attempts[request.session_id] = request.expires_at;
    auto done = consent(rt, request.session_id, std::move(approval->capabilities), false, true,
                        std::move(approval->required_key));
    if (!done) {
      const std::string detail = error_detail_text(done.error());
      classify_error_code("device_action_failed", detail);
      rt.app->set_agent_notice(append_catalogued_detail(kAutoApprovalFailed, detail));
    } else {
      rt.app->show_auto_approved();
    }
    return;
  }
}

}  // namespace ostrel::agent
