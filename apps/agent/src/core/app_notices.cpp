// The agent's notices and status texts: the operations that set and clear
// them, each under the change discipline of AppShared.

#include <algorithm>
#include <utility>

#include "core/app_shared.hpp"
#include "core/notice_texts.hpp"
#include "journal/journal.hpp"
#include "messages/user_messages.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/services.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace {

// Compares the whole text with the five service results, so a notice set by another operation
// gives false, as does an absent one. set_service_notice relies on this to take away only what the
// service steps put up.
bool is_service_text(const std::optional<std::string>& notice) {
  if (!notice) {
    return false;
  }
  for (const auto text : {notice::kServiceInstallDeclined, notice::kServiceRemovalDeclined,
                          notice::kServiceApprovalTimedOut, notice::kServiceInstallFailed,
                          notice::kServiceRemovalFailed}) {
    if (*notice == text) {
      return true;
    }
  }
  return false;
}

// Touches the device status alone. The callers run it inside their own change, next to the notice,
// so that a snapshot cannot show one without the other.
void problem(AppState& st, std::string_view text) {
  st.device_status = DeviceStatus{DeviceStatus::Kind::Problem, std::string(text)};
}

}  // namespace

// --- Host session life ---

void AppShared::set_host_status(const HostSessionEvent& event, std::atomic<bool>& lease_verified) {
  // Filled inside the change and journalled after it, so the journal is not entered while the
  // state is being changed.
  std::optional<JournalEvent> connected;
  change([&](AppState& st) {
    // An event that arrives after host_session_ended finds no session and is dropped;
    // lease_verified then stays as it was too.
    if (!st.host_session) {
      return;
    }
    auto& s = *st.host_session;
    if (const auto* a = std::get_if<SessionAuthorized>(&event)) {
      // A lost link outranks the rest of the event: it returns before lease_verified is set and
      // before the capture value is replaced.
      if (a->link_lost) {
        s.status_line = std::string(notice::kLinkLost);
        return;
      }
      // exchange returns the old value, so only the first authorised event with a live link yields
      // the journal entry. Later ones find the flag already true and just refresh the status line.
      if (!lease_verified.exchange(true)) {
        connected = JournalConnected{journal_peer_name(s.peer_id, s.peer_name), false};
      }
      // The capture value is taken over even when absent, and a present, non-zero one outranks
      // connecting. With capture 1 and connecting true the line is kAuthorizedCapturing; with
      // capture 0 and connecting true it is kAuthorizedConnecting.
      s.capture = a->capture;
      if (s.capture && *s.capture != 0) {
        s.status_line = std::string(notice::kAuthorizedCapturing);
      } else if (a->connecting) {
        s.status_line = std::string(notice::kAuthorizedConnecting);
      } else {
        s.status_line = std::string(notice::kAuthorizedLocal);
      }
    } else if (std::holds_alternative<SessionLinkLost>(event)) {
      s.status_line = std::string(notice::kLinkLost);
    } else if (std::holds_alternative<SessionReconnected>(event)) {
      s.status_line = std::string(notice::kReconnected);
    } else if (const auto* c = std::get_if<SessionCaptureStarted>(&event)) {
      // Stores the value without touching the status line, which moves to the capturing text with
      // the next authorised event that carries it.
      s.capture = c->value;
    } else if (std::holds_alternative<SessionAnswerPublished>(event)) {
      s.status_line = std::string(notice::kAnswerPublished);
    } else if (std::holds_alternative<SessionViewOnlyHint>(event)) {
      s.status_line = std::string(notice::kViewOnlyHint);
    }
  });
  if (connected) {
    push_journal_event(std::move(*connected));
  }
}

void AppShared::show_auto_approved() {
  change([](AppState& st) {
    if (st.host_session) {
      st.host_session->status_line = std::string(notice::kAutoApproved);
      st.host_session->auto_approved = true;
    }
  });
}

// --- Update notice ---

void AppShared::set_update_notice(std::string text) {
  // Replaces the text alone; the checking and ready flags keep their values, unlike in the
  // operations below that move the update to another stage.
  change([&](AppState& st) { st.update_notice = std::move(text); });
}

void AppShared::show_update_checking() {
  change([](AppState& st) {
    st.update_notice = std::string(notice::kUpdateChecking);
    st.update_checking = true;
  });
}

void AppShared::show_update_current() {
  change([](AppState& st) {
    st.update_notice = std::string(notice::kUpdateCurrent);
    st.update_checking = false;
  });
}

void AppShared::show_update_ready() {
  change([](AppState& st) {
    st.update_notice = std::string(notice::kUpdateReady);
    st.update_ready = true;
  });
}

void AppShared::show_update_failure(const AnyError& error) {
  // Composed before the change, so the lambda has only to move the finished text in.
  std::string text = append_catalogued_detail(notice::kUpdateFailed, error.display());
  change([&](AppState& st) {
    st.update_notice = std::move(text);
    st.update_checking = false;
  });
}

// Differs from show_update_failure in that it also withdraws update_ready: the update that could
// not be started is no longer offered as ready.
void AppShared::show_update_start_error(const AnyError& error) {
  std::string text = append_catalogued_detail(notice::kUpdateStartFailed, error.display());
  change([&](AppState& st) {
    st.update_notice = std::move(text);
    st.update_checking = false;
    st.update_ready = false;
  });
}

void AppShared::show_update_not_started() {
  change([](AppState& st) {
    st.update_notice = std::string(notice::kUpdateNotStarted);
    st.update_checking = false;
  });
}

// --- Agent notice and device status ---

void AppShared::show_device_stopped() {
  change([](AppState& st) {
    st.agent_notice = std::string(notice::kDeviceStopped);
    st.agent_notice_seen = false;
    problem(st, notice::kStatusStopped);
    st.enrolling = false;
  });
}

// Same state as show_device_stopped, but with the caller's own text as the notice; the status
// keeps the fixed kStatusStopped wording.
void AppShared::show_device_failure(std::string text) {
  change([&](AppState& st) {
    st.agent_notice = std::move(text);
    st.agent_notice_seen = false;
    problem(st, notice::kStatusStopped);
    st.enrolling = false;
  });
}

// Leaves enrolling as it is, unlike the two stop notices above. The next successful offer poll
// undoes it: set_pending_requests compares with exactly this text and sets the status to Online.
void AppShared::show_server_unreachable() {
  change([](AppState& st) {
    st.agent_notice = std::string(notice::kServerUnreachable);
    st.agent_notice_seen = false;
    problem(st, notice::kStatusUnreachable);
  });
}

void AppShared::clear_device_status() {
  change([](AppState& st) {
    st.agent_notice.reset();
    st.device_status = DeviceStatus{DeviceStatus::Kind::Connecting, {}};
  });
}

void AppShared::set_device_identity(std::string organization_id, std::string device_id) {
  change([&](AppState& st) {
    // A device removed from its account goes on as a guest, and that new identity must not wipe
    // the explanation. With "desktop_guests" and kDeviceRemoved showing, the notice stays; with
    // another organisation, or another notice, it is cleared. This has to be worked out before
    // organization_id is moved from in the next statement.
    const bool keep = organization_id == "desktop_guests" && st.agent_notice &&
                      *st.agent_notice == notice::kDeviceRemoved;
    st.identity = DeviceIdentity{std::move(device_id), std::move(organization_id)};
    st.device_status = DeviceStatus{DeviceStatus::Kind::Connecting, {}};
    if (!keep) {
      st.agent_notice.reset();
    }
  });
}

// Identity, waiting requests and connection code go in one change, because they belong to the
// identity that was just lost. A running host session is left alone here.
void AppShared::show_device_removed() {
  change([](AppState& st) {
    st.agent_notice = std::string(notice::kDeviceRemoved);
    st.agent_notice_seen = false;
    st.identity.reset();
    st.pending_requests.clear();
    st.connection_code.clear();
    st.code_expires_at = 0;
    st.device_status = DeviceStatus{DeviceStatus::Kind::Connecting, {}};
    st.enrolling = false;
  });
}

void AppShared::show_file_request_refused() {
  set_agent_notice_text(notice::kFileRequestRefused);
}

void AppShared::show_host_device_mismatch() {
  set_agent_notice_text(notice::kHostDeviceMismatch);
}

void AppShared::show_restart_failed() {
  set_agent_notice_text(notice::kRestartFailed);
}

void AppShared::show_local_only_permission() {
  set_agent_notice_text(notice::kLocalOnlyPermission);
}

// Shared by the fixed-text notices above. It leaves the device status and enrolling untouched;
// set_agent_notice, by contrast, also ends enrolment. Each new text counts as unseen, even if it
// equals the old one.
void AppShared::set_agent_notice_text(std::string_view text) {
  change([&](AppState& st) {
    st.agent_notice = std::string(text);
    st.agent_notice_seen = false;
  });
}

void AppShared::set_decline_result(bool no_longer_valid, std::string_view request_id) {
  std::optional<JournalEvent> refused;
  change([&](AppState& st) {
    auto& list = st.pending_requests;
    // Only a decline that took effect is journalled as a refusal. The name is read here because
    // the entry is gone after the erase below.
    if (!no_longer_valid) {
      const auto it = std::find_if(list.begin(), list.end(),
                                   [&](const auto& r) { return r.session_id == request_id; });
      if (it != list.end()) {
        refused = JournalRefused{journal_peer_name(it->controller_id, it->name)};
      }
    }
    // The request leaves the list in both cases: declined, or no longer valid. An id that is not
    // listed changes nothing here.
    std::erase_if(list, [&](const auto& r) { return r.session_id == request_id; });
    if (no_longer_valid) {
      st.agent_notice = std::string(notice::kNoLongerValid);
      st.agent_notice_seen = false;
    }
  });
  if (refused) {
    push_journal_event(std::move(*refused));
  }
}

// A text replaces the current notice whatever it is. No text means the service step has nothing
// more to say, and then only a notice recognised by is_service_text is removed.
void AppShared::set_service_notice(std::optional<std::string> text) {
  change([&](AppState& st) {
    if (text) {
      st.agent_notice = std::move(*text);
      st.agent_notice_seen = false;
    } else if (is_service_text(st.agent_notice)) {
      st.agent_notice.reset();
    }
  });
}

void AppShared::set_connection_code(std::string code, std::uint64_t expires_at,
                                    std::optional<std::string_view> previous_notice) {
  change([&](AppState& st) {
    st.connection_code = std::move(code);
    st.code_expires_at = expires_at;
    // Clears the notice only if it is still the very text the caller put up earlier; a notice that
    // has replaced it since then stays.
    if (previous_notice && st.agent_notice && *st.agent_notice == *previous_notice) {
      st.agent_notice.reset();
    }
  });
}

// --- Enrolment notice ---

void AppShared::clear_enrollment_error() {
  change([](AppState& st) { st.enrollment_notice.reset(); });
}

void AppShared::begin_enrollment() {
  change([](AppState& st) { st.enrolling = true; });
}

// Leaves enrolling set, so the attempt still counts as running; set_enrollment_notice stores its
// text in the same field but ends the attempt.
void AppShared::set_enrollment_error(std::string text) {
  change([&](AppState& st) { st.enrollment_notice = std::move(text); });
}

void AppShared::set_enrollment_notice(std::string text) {
  change([&](AppState& st) {
    st.enrollment_notice = std::move(text);
    st.enrolling = false;
  });
}

void AppShared::end_enrollment() {
  change([](AppState& st) { st.enrolling = false; });
}

// Clearing the old text and setting enrolling in one change keeps a frame from showing the
// previous failure beside the new attempt.
void AppShared::restart_enrollment() {
  change([](AppState& st) {
    st.enrollment_notice.reset();
    st.enrolling = true;
  });
}

// --- Print offer ---

void AppShared::set_print_offer_result(bool sent, std::string_view name) {
  // Only the success text carries the name, through its placeholder; a failure uses the fixed text
  // and ignores the name.
  std::string text =
      sent ? i18n::interpolate_placeholders(i18n::tr(notice::kPrintOfferSent), {{"name", name}})
           : std::string(notice::kPrintOfferFailed);
  change([&](AppState& st) { st.print_status = std::move(text); });
}

// --- Power request ---

void AppShared::set_power_status(PowerStatus status) {
  change([&](AppState& st) { st.power_request = std::move(status); });
}

void AppShared::clear_power_status() {
  change([](AppState& st) { st.power_request.reset(); });
}

}  // namespace ostrel::agent
