// The offer polling cycle: on the runtime's schedule, sign the device in,
// send the heartbeat with the network report, fetch the offers, turn them
// into the pending requests the GUI shows (refusing what may not be
// served), hand them to the automatic approval, and back off, re-sign or
// notice a removed device when a step fails.

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/agent_runtime.hpp"
#include "errors/error_forms.hpp"
#include "host/offers/offer_intake.hpp"
#include "host/wake/wake_relay.hpp"
#include "journal/journal.hpp"
#include "ostrel/device_client/device_auth.hpp"
#include "ostrel/device_client/guest.hpp"
#include "ostrel/device_client/presence.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/device_client/session_calls.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "usage/usage_events.hpp"
#include "util/agent_utils.hpp"

namespace ostrel::agent {

namespace fs = std::filesystem;
namespace ls = local_stores;
namespace dc = device_client;

namespace {

constexpr std::uint8_t kReadFiles = 4;
constexpr std::uint8_t kWriteFiles = 5;

template <class T, class E>
Result<T> boxed(expected<T, E> v) {
  if (!v) {
    return make_unexpected(AnyError(std::move(v.error())));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*v);
  }
}

PollSchedule::Duration since_epoch(const AgentRuntime& rt) {
  return rt.clock().mono_now() - rt.schedule_epoch;
}

// A keyed mix of the device id and a counter (SipHash-like rounds of
// splitmix64 over per-process keys): the jitter of one back-off.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

std::uint64_t next_jitter(AgentRuntime& rt) {
  std::uint64_t h = rt.jitter_key0;
  if (rt.binding) {
    for (unsigned char c : rt.binding->device_id) {
      h = mix(h ^ c);
    }
  }
  h = mix(h ^ rt.jitter_key1 ^ rt.jitter_counter++);
  return h;
}

std::uint64_t server_now(const AgentRuntime& rt) {
  return dc::server_clock_now(rt.clock()).value_or(0);
}

// 5.1: who is calling, for the offers of code supporters.
void fill_callers(AgentRuntime& rt, std::vector<PendingRequest>& offers) {
  const std::uint64_t now = server_now(rt);
  std::erase_if(rt.caller_cache, [now](const auto& e) { return e.second.expires_at <= now; });
  for (auto& offer : offers) {
    if (offer.controller_id != "guest_desktop") {
      continue;
    }
    auto it = rt.caller_cache.find(offer.session_id);
    if (it == rt.caller_cache.end()) {
      CallerEntry entry;
      entry.expires_at = offer.expires_at;
      auto caller = dc::get_guest_caller(*rt.client, *rt.device_credential, offer.session_id);
      if (caller) {
        if (caller->key) {
          ls::remember_code_viewer_key(offer.session_id, *caller->key, offer.expires_at);
        }
        entry.name = caller->name;
        entry.account = caller->account;
      }
      it = rt.caller_cache.emplace(offer.session_id, std::move(entry)).first;
    }
    offer.name = it->second.name.value_or("");
    offer.account = it->second.account;
  }
}

// 5.2: the block list's refusals.
void screen_blocked(AgentRuntime& rt, std::vector<PendingRequest>& offers) {
  std::vector<ls::PendingRequest> plain(offers.begin(), offers.end());
  const ls::DeclineSender decline = make_decline_sender(*rt.client, *rt.device_credential);
  ls::refresh_blocked_devices(&decline, rt.paths.folder, plain, *rt.app);
  std::erase_if(offers, [&](const PendingRequest& o) {
    return std::none_of(plain.begin(), plain.end(),
                        [&](const auto& p) { return p.session_id == o.session_id; });
  });
}

// 5.3: with file sharing off, file rights are taken out of the offers; an
// offer that is left without a valid list is refused once.
void screen_files_off(AgentRuntime& rt, std::vector<PendingRequest>& offers) {
  if (snapshot_app_state(*rt.app).file_sharing) {
    return;
  }
  bool refused_now = false;
  std::erase_if(offers, [&](PendingRequest& offer) {
    auto& caps = offer.capabilities;
    const bool has_files = std::any_of(caps.begin(), caps.end(), [](std::uint8_t c) {
      return c == kReadFiles || c == kWriteFiles;
    });
    if (!has_files) {
      return false;
    }
    std::vector<std::uint8_t> rest;
    for (auto c : caps) {
      if (c != kReadFiles && c != kWriteFiles) {
        rest.push_back(c);
      }
    }
    if (ls::is_valid_capability_set(ls::capabilities_from_codes(rest)) &&
        rest.size() == ls::capabilities_from_codes(rest).size()) {
      caps = std::move(rest);
      return false;
    }
    if (ls::note_refusal_once(offer.session_id, offer.expires_at)) {
      refused_now = true;
      record_usage_event("request_blocked", "files_off");
      push_journal_event(JournalAutoRefused{journal_peer_name(offer.controller_id, offer.name)});
      auto rejected = dc::reject_session_offer(*rt.client, *rt.device_credential, offer.session_id,
                                               "unavailable");
      if (!rejected) {
        record_usage_event("request_blocked", "decline_failed");
      }
    }
    return true;
  });
  if (refused_now) {
    rt.app->show_file_request_refused();
  }
}

// 5.8: the share folder's names, offered while a session may read files.
void publish_share_listing(AgentRuntime& rt) {
  const auto snap = snapshot_app_state(*rt.app);
  std::vector<std::string> names;
  bool available = false;
  if (snap.host_session && rt.env.desktop.host_label_enabled &&
      rt.env.desktop.host_label_enabled()) {
    const auto& s = *snap.host_session;
    const bool readable =
        std::find(s.granted.begin(), s.granted.end(), kReadFiles) != s.granted.end() &&
        std::find(s.paused.begin(), s.paused.end(), kReadFiles) == s.paused.end();
    if (readable && rt.env.desktop.list_share_folder) {
      names = rt.env.desktop.list_share_folder();
      available = true;
    }
  }
  if (available != snap.share_listing_available || names != snap.share_listing) {
    rt.app->set_share_listing(std::move(names), available);
  }
}

// One attempt of the cycle, up to the re-arm; its error goes to error handling.
Result<> poll_attempt(AgentRuntime& rt, std::uint64_t generation, bool overdue) {
  // 2. Credential.
  bool renew = !rt.device_credential;
  if (rt.device_credential) {
    auto needs = dc::device_token_needs_refresh(*rt.device_credential, rt.clock());
    if (!needs) {
      return make_unexpected(AnyError(needs.error()));
    }
    renew = *needs;
  }
  if (renew) {
    auto credential = dc::authenticate_device(*rt.client, *rt.device_key, *rt.binding);
    if (!credential) {
      return make_unexpected(AnyError(credential.error()));
    }
    rt.device_credential = std::move(*credential);
  }
  // 3. Heartbeat and the network report.
  if (overdue) {
    if (auto beat = dc::send_heartbeat(*rt.client, *rt.device_credential); !beat) {
      return make_unexpected(AnyError(beat.error()));
    }
    run_wake_relay(*rt.client, *rt.device_credential);
  }
  // 4. Identifiers.
  auto ids = dc::validated_id_pair(rt.binding->organization_id, rt.binding->device_id);
  if (!ids) {
    return make_unexpected(AnyError(ids.error()));
  }
  // 5. Poll.
  std::vector<PolledOffer> polled;
  auto cursor = poll_offers_for_runtime(*rt.client, *rt.device_credential, rt.offers_cursor, *ids,
                                        polled, rt.clock());
  if (!cursor) {
    return make_unexpected(cursor.error());
  }
  rt.offers_cursor = std::move(*cursor);
  std::vector<PendingRequest> offers;
  for (auto& p : polled) {
    PendingRequest r;
    r.session_id = std::move(p.session_id);
    r.controller_id = std::move(p.controller_id);
    r.name = std::move(p.caller_name);
    r.capabilities = std::move(p.capabilities);
    r.expires_at = p.expires_at;
    offers.push_back(std::move(r));
  }
  fill_callers(rt, offers);
  screen_blocked(rt, offers);
  screen_files_off(rt, offers);
  // 5.4 Re-arm.
  if (auto rearmed = rt.schedule->rearm(generation, overdue, since_epoch(rt)); !rearmed) {
    report_device_failure(rt, AnyError(rearmed.error()));
    return {};
  }
  // 5.5 The pending list (with the displays when the first request comes).
  std::optional<std::vector<DisplayEntry>> displays;
  if (!offers.empty() && snapshot_app_state(*rt.app).pending_requests.empty() &&
      rt.env.desktop.list_displays) {
    displays = rt.env.desktop.list_displays();
  }
  rt.app->set_pending_requests(offers, std::move(displays));
  // 5.6 Attempts.
  const std::uint64_t now = server_now(rt);
  std::erase_if(rt.approval_attempts, [now](const auto& e) { return e.second <= now; });
  // 5.7 Automatic approval.
  if (!rt.app->stopping() && !rt.session) {
    run_automatic_approval(rt, offers);
  }
  // 5.8 Share listing.
  publish_share_listing(rt);
  return {};
}

bool is_http_status(const AnyError& e, std::initializer_list<std::uint16_t> statuses) {
  const auto* api = e.get<dc::ApiError>();
  return api != nullptr && api->kind == dc::ApiErrorKind::Http &&
         std::find(statuses.begin(), statuses.end(), api->status) != statuses.end();
}

void device_removed(AgentRuntime& rt) {
  const fs::path binding = rt.paths.folder / "binding.json";
  fs::path removed = binding;
  removed += ".removed";
  std::error_code ec;
  fs::rename(binding, removed, ec);
  rt.schedule.reset();
  if (ec) {
    classify_error_code("device_failed", ec.message());
    rt.app->show_device_stopped();
    return;
  }
  record_usage_event("device_removed", "ok");
  rt.binding.reset();
  rt.client.reset();
  rt.device_credential.reset();
  rt.offers_cursor.clear();
  rt.app->show_device_removed();
}

void handle_poll_error(AgentRuntime& rt, AnyError error, std::uint64_t generation, bool overdue) {
  // 7.1 A device that may have been removed from its account: one more sign-in.
  if (is_http_status(error, {401, 403, 404}) && rt.binding &&
      rt.binding->organization_id != dc::kGuestOrganizationId) {
    rt.device_credential.reset();
    auto again = dc::authenticate_device(*rt.client, *rt.device_key, *rt.binding);
    if (!again) {
      if (again.error().kind == dc::ApiErrorKind::Http && again.error().status == 401) {
        device_removed(rt);
        return;
      }
      error = AnyError(again.error());
    } else {
      rt.device_credential = std::move(*again);
      if (auto waited = rt.schedule->back_off(generation, overdue, since_epoch(rt), 0); !waited) {
        report_device_failure(rt, AnyError(waited.error()));
      }
      return;
    }
  }
  // 7.2 Transient: back off (never shorter than the server asked).
  if (is_transient_error(error)) {
    PollSchedule::Duration minimum = PollSchedule::Duration::zero();
    if (const auto* api = error.get<dc::ApiError>(); api && api->retry_after) {
      minimum = *api->retry_after;
    }
    auto waited =
        rt.schedule->back_off(generation, overdue, since_epoch(rt), next_jitter(rt), minimum);
    if (!waited) {
      report_device_failure(rt, AnyError(waited.error()));
      return;
    }
    rt.app->show_server_unreachable();
    return;
  }
  // 7.3 Anything else stops polling until the reconnect command.
  report_device_failure(rt, error);
}

}  // namespace

void run_offer_poll_step(AgentRuntime& rt) {
  if (!rt.schedule || !rt.client || !rt.key_loaded || !rt.device_key || !rt.binding) {
    return;
  }
  auto due = rt.schedule->tick(since_epoch(rt));
  if (!due) {
    report_device_failure(rt, AnyError(due.error()));
    return;
  }
  if (!*due) {
    return;
  }
  const auto [generation, overdue] = **due;
  if (auto attempt = poll_attempt(rt, generation, overdue); !attempt) {
    handle_poll_error(rt, attempt.error(), generation, overdue);
  }
}

}  // namespace ostrel::agent
