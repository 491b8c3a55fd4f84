/*
 * Runs the connect flow of a viewer session and, while it fails with a power reconnect pending,
 * waits for the host and runs it again. The loop ends with one result, and the steps after it
 * depend on that result: shared picture and input state is cleared, the service told, usage and
 * journal recorded, the final status set. The session id travels in an optional slot that the
 * connect flow fills by reference, so an attempt that failed halfway can still be ended at the
 * service. The wait has two ways to notice the host: the device list, or for a session reached by
 * code a timed series of reconnect requests. Both watch the stop flag in short slices.
 */
#include "viewer/session_wrapper.hpp"

#include <algorithm>

#include "journal/journal.hpp"
#include "messages/user_messages.hpp"
#include "usage/usage_events.hpp"
#include "viewer/connect_flow.hpp"
#include "viewer/session_label.hpp"

namespace ostrel::agent {

namespace {

using namespace std::chrono_literals;
using wt::PeerCode;

// Ends a session reached by code whose host restarted, and also one whose user signed out when
// can_reconnect_by_code() is false. No wait is tried in these cases.
constexpr std::string_view kRestartByCode =
    "Uzak bilgisayar yeniden başlatılıyor. Açıldığında yeni bağlantı kodunu isteyip yeniden "
    "bağlanın.";
// This text and the clock text below speak of the remote side. They are chosen from the end reason
// the service reports for the session; the viewer's own certificate or clock failure goes through
// session_stop_message instead.
constexpr std::string_view kRelayCertificateText =
    "Uzak bilgisayar güvenli bağlantı kuramadı: sunucu sertifikası orada doğrulanamadı. Oradaki ağ "
    "ya da güvenlik yazılımı (antivirüs) bağlantıları denetliyor olabilir. Karşı taraftan "
    "antivirüsünde bu uygulamaya istisna tanımlamasını veya BT yöneticisine danışmasını isteyin.";
constexpr std::string_view kRelayClockText =
    "Uzak bilgisayar güvenli bağlantı kuramadı: oradaki tarih ve saat yanlış olabilir. Karşı "
    "taraftan bilgisayarının tarih ve saatini kontrol etmesini isteyin.";
constexpr std::string_view kSignOutTimeout =
    "Uzak bilgisayarda 15 dakika içinde yeniden oturum açılmadı";
constexpr std::string_view kRestartTimeout =
    "Uzak bilgisayar 15 dakika içinde yeniden çevrimiçi olmadı";

// Seconds after the power action began at which a sign-out reached by
// code tries its reconnect request again.
constexpr std::uint32_t kGuestSchedule[] = {50,  75,  105, 145, 195, 260, 340,
                                            430, 520, 610, 700, 790, 880};

ViewerSessionError text_error(std::string_view t) {
  return ViewerSessionError::text_error(t);
}

// `ask` picks the wording that warns of the remote side's approval being needed again once the
// host is back.
std::string_view waiting_text(bool sign_out, bool ask) {
  if (sign_out) {
    return ask ? "Oturum kapatıldı… yeniden oturum açılması bekleniyor (sonra karşı tarafın onayı "
                 "gerekecek)"
               : "Oturum kapatıldı… yeniden oturum açılması bekleniyor";
  }
  return ask ? "Yeniden başlatılıyor… bağlantı bekleniyor (açılınca karşı tarafın onayı "
               "gerekecek)"
             : "Yeniden başlatılıyor… bağlantı bekleniyor";
}

// Waits for `total` in slices of at most 50 ms, so a stop is noticed between two slices and not
// only after the whole wait. Returns true when the time has passed and false when the stop flag
// ended it; the callers turn false into the "connection closed" error.
bool wait_watching(const ViewerSessionParams& params, std::chrono::nanoseconds total) {
  const base::Clock& clock = params.env.the_clock();
  const base::MonoTime end = clock.mono_now() + total;
  while (!params.stop->load()) {
    const base::MonoTime now = clock.mono_now();
    if (now >= end) {
      return true;
    }
    params.env.wait(std::min<std::chrono::nanoseconds>(50ms, end - now));
  }
  return false;
}

// Rounds down, and a negative span counts as 0: 1.9 s gives 1. A limit written as `elapsed > 899`
// is therefore reached at 900 s.
std::uint64_t whole_seconds(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1'000'000'000);
}

// Tells which failures of a reconnect request leave the wait running: no transport, a 404, 409 or
// 429 answer, or a 5xx. Another status, such as 403, ends the wait with that error.
bool guest_wait_continues(const ApiError& e) {
  if (e.kind == cc::ApiErrorKind::Transport) {
    return true;
  }
  return e.kind == cc::ApiErrorKind::Http &&
         (e.status == 404 || e.status == 409 || e.status == 429 ||
          (e.status >= 500 && e.status <= 599));
}

// Returns success once the host can be tried again, otherwise the error that ends the session. It
// must run before reset_power_state(), because it reads the sign-out mark and the start time of
// the power action from that state.
ViewerResult<> wait_for_host(ViewerSessionParams& params, PowerReconnectKind kind) {
  ViewerShared& hub = *params.hub;
  PowerPrintState& power = *hub.power_print();
  const base::Clock& clock = params.env.the_clock();
  const bool sign_out = power.signed_out_pending();
  hub.set_active_session(params.peer_name,
                         std::string(waiting_text(sign_out, kind == PowerReconnectKind::AskAgain)),
                         false, ConnectPhase::Authenticating);
  // Counted from the power action, not from this call, so time the failed connect flow has used up
  // is part of the 15 minutes.
  const base::MonoTime start = power.power_action_time().value_or(clock.mono_now());
  const bool by_code = params.services->guest_code().has_value();
  bool seen_offline = false;
  std::size_t next_slot = 0;
  while (true) {
    if (params.stop->load()) {
      return make_unexpected(text_error(viewer_text::kConnectionClosed));
    }
    const std::uint64_t elapsed = whole_seconds(clock.mono_now() - start);
    if (elapsed > 899) {
      record_usage_event("power_reconnect", "timeout");
      return make_unexpected(text_error(sign_out ? kSignOutTimeout : kRestartTimeout));
    }
    // A failed page request, or a page without the target device, is no reason to give up: the
    // list is asked again 5 s later.
    if (!by_code) {
      auto page = params.services->list_devices_page();
      if (page) {
        for (const cc::RemoteDevice& d : *page) {
          if (d.id != params.target_device_id) {
            continue;
          }
          if (!d.online) {
            // Right after the action the host may still be listed as online. Online counts only
            // after it was seen offline once, or from 120 s on, which covers an absence too short
            // for the 5 s polling to catch.
            seen_offline = true;
          } else if (seen_offline || elapsed >= 120) {
            record_usage_event("power_reconnect", "online");
            return {};
          }
        }
      }
      if (!wait_watching(params, 5s)) {
        return make_unexpected(text_error(viewer_text::kConnectionClosed));
      }
      continue;
    }
    // At most one slot is used per pass. If the wait begins 110 s after the action, the slots 50,
    // 75 and 105 are used in three passes about a second apart, and the next request follows at
    // 145 s. After the 880 s slot no further request is made and the wait runs into its limit.
    if (next_slot < std::size(kGuestSchedule) && elapsed >= kGuestSchedule[next_slot]) {
      ++next_slot;
      auto device = params.services->reconnect_by_code();
      if (!device) {
        if (!guest_wait_continues(device.error())) {
          return make_unexpected(device.error());
        }
      } else if (*device == params.target_device_id) {
        record_usage_event("power_reconnect", "online");
        return {};
      } else {
        // The code now leads to a different device. A session created for it is ended at once, and
        // the wait fails whether or not that creation worked.
        if (auto other = params.services->create_session(*device, {})) {
          params.services->end_session_plain(*other);
        }
        return make_unexpected(text_error(viewer_text::kWrongSessionScope));
      }
    }
    if (!wait_watching(params, 1s)) {
      return make_unexpected(text_error(viewer_text::kConnectionClosed));
    }
  }
}

// One connect flow as a result: what escapes it (a thread or memory that
// could not be had) ends the attempt like any failure, so the end below
// still runs and the service is told.
ViewerResult<> connect_flow_result(ViewerSessionParams& params,
                                   std::optional<std::string>& session_id_slot, bool reconnect) {
  try {
    // The id goes out through the slot and not through the return value, so one stored before an
    // exception is still there for the caller to end.
    return run_connect_flow(params, session_id_slot, reconnect);
  } catch (const std::exception&) {
    return make_unexpected(PeerCode::Resources);
  }
}

}  // namespace

// Runs on after a failure as long as the power state names a reconnect kind; a failed wait passes
// through that same check before the loop is left.
void run_power_reconnect(ViewerSessionParams& params) {
  ViewerShared& hub = *params.hub;
  PowerPrintState& power = *hub.power_print();
  std::optional<std::string> slot;
  ViewerResult<> result = connect_flow_result(params, slot, false);
  while (!result) {
    const PowerReconnectKind kind = power.power_reconnect_kind();
    if (kind == PowerReconnectKind::None) {
      break;
    }
    // The failed attempt's session is ended and the slot emptied before the next flow, so the slot
    // holds at most the latest attempt's id when the loop is left.
    if (slot) {
      params.services->end_session_plain(*slot);
      slot.reset();
    }
    ViewerResult<> waited;
    if (params.services->guest_code() &&
        !(power.signed_out_pending() && params.services->can_reconnect_by_code())) {
      waited = make_unexpected(text_error(kRestartByCode));
    } else {
      waited = wait_for_host(params, kind);
    }
    // Reset only after the wait has read the state, and before the new flow, so that what this
    // flow finds there is its own and not the action already handled.
    power.reset_power_state();
    result = waited ? connect_flow_result(params, slot, true) : waited;
  }
  // 3. The session hub cleaned.
  hub.set_input_sender(std::nullopt);
  hub.reset_picture(std::nullopt);
  hub.reset_view(0);
  hub.text_input.store(false);
  hub.sas_available.store(false);
  // 4. The service told.
  enum class HostEnd { RelayCertificate, RelayClock, Other } host_end = HostEnd::Other;
  if (slot) {
    const bool stopped = params.stop->load();
    // The order of the tests matters: `result` comes first because error() may be read only on a
    // failure. The service is asked for the end reason only when the failure is not already
    // explained by a stop, by the viewer's own relay error or by a lost transport.
    const bool skip =
        result || stopped || result.error().is_peer(PeerCode::RelayCertificate) ||
        result.error().is_peer(PeerCode::RelayClock) ||
        (result.error().api() && result.error().api()->kind == cc::ApiErrorKind::Transport);
    if (!skip) {
      if (auto status = params.services->get_session_status(*slot);
          status && status->state == "ended") {
        if (auto reason = cc::parse_relay_end_reason(status->end_reason)) {
          host_end = *reason == cc::RelayEndReason::RelayCertificate ? HostEnd::RelayCertificate
                                                                     : HostEnd::RelayClock;
        }
      }
    }
    // Only a relay failure met on this side is passed on as a reason; one read from the service
    // above is used for the final text alone.
    std::optional<cc::RelayEndReason> reason;
    if (!result && result.error().is_peer(PeerCode::RelayCertificate)) {
      reason = cc::RelayEndReason::RelayCertificate;
    } else if (!result && result.error().is_peer(PeerCode::RelayClock)) {
      reason = cc::RelayEndReason::RelayClock;
    }
    params.services->end_session(*slot, reason);
  }
  // 5. The usage event.
  if (result) {
    record_usage_event("session_ended", "ok");
  } else {
    classify_error_code("session_ended", result.error().text());
  }
  // 6. The journal.
  const base::Clock& clock = params.env.the_clock();
  hub.with_session_label([&](SessionLabelSlot& s) {
    SessionLabel label = s.label ? *s.label : session_peer_label(params, std::nullopt);
    s.label.reset();
    // A start stamp means the session had begun, so it is journaled as ended, even if it ended
    // with an error. Without one, a failure is journaled as a failed connection unless the
    // supporter stopped it.
    if (s.started_at) {
      const std::uint64_t now = base::unix_seconds(clock.wall_now());
      // The wall clock can be set back during a session, so the length is held at 0 instead of
      // wrapping: start 1000 and now 1090 give 90, now 990 gives 0.
      push_journal_event(JournalSessionEnded{label, now > *s.started_at ? now - *s.started_at : 0},
                         clock);
    } else if (!result && !params.stop->load()) {
      push_journal_event(JournalConnectFailed{label}, clock);
    }
    // Label and stamp are both cleared here, so the next session does not inherit them.
    s.started_at.reset();
  });
  // 7. The final status.
  std::string text;
  if (result) {
    text = kStatusEnded;
  } else if (host_end == HostEnd::RelayCertificate) {
    text = kRelayCertificateText;
  } else if (host_end == HostEnd::RelayClock) {
    text = kRelayClockText;
  } else {
    text = session_stop_message(result.error().text());
  }
  hub.set_active_session(params.peer_name, std::move(text), false, ConnectPhase::Ended);
}

}  // namespace ostrel::agent
