/*
 * Keeps two small state machines behind one guard. A power request goes from begin_power_request
 * through the replies in apply_power_reply, which sets the action that the reconnect queries read.
 * A print starts from a stored offer or a direct choice and holds receiving_name until
 * finish_print_receive or fail_print_receive clears it. The restart right must be set before
 * on_session_start, which folds it into power_available; snapshot copies out what is to be shown.
 */
#include "viewer/power_print_state.hpp"

#include <chrono>
#include <utility>

#include "core/print_names.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "print/print_texts.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace {

std::string named_text(std::string_view text, std::string_view name) {
  return i18n::interpolate_placeholders(i18n::tr(text), {{"name", name}});
}

}  // namespace

void PowerPrintState::set_restart_granted(bool granted) {
  if (auto g = data_.try_lock_clean()) {
    (*g)->restart_granted = granted;
  }
}

void PowerPrintState::set_read_granted(bool granted) {
  if (auto g = data_.try_lock_clean()) {
    (*g)->read_granted = granted;
  }
}

void PowerPrintState::on_session_start(bool host_power, bool control_input, bool mac_host,
                                       bool linux_host) {
  if (auto g = data_.try_lock_clean()) {
    Data& d = **g;
    // The restart right is read only here, so a later set_restart_granted counts from the next
    // session start.
    d.power_available = host_power && control_input && d.restart_granted;
    // A new session ends the action that led to it: power_reconnect_kind answers None again and
    // begin_power_request is no longer refused because of it.
    if (d.action) {
      d.action.reset();
      d.power_state = 0;
      d.state_changed_at = clock_->mono_now();
    }
    d.mac_host = mac_host;
    d.linux_host = linux_host;
    d.pending_offer.reset();
  }
}

void PowerPrintState::on_session_end() {
  if (auto g = data_.try_lock_clean()) {
    (*g)->power_available = false;
    (*g)->pending_offer.reset();
  }
}

std::optional<input_protocol::PowerRequest> PowerPrintState::begin_power_request(
    std::uint8_t mode) {
  auto g = data_.try_lock_clean();
  if (!g) {
    return std::nullopt;
  }
  Data& d = **g;
  const base::MonoTime now = clock_->mono_now();
  if (!d.power_available || d.action) {
    return std::nullopt;
  }
  // States 1 and 2 still wait for an answer and block a second request for 90 s after the last
  // change. Requested at 0 s and turned to state 2 at 30 s, a new request is refused until 120 s,
  // then allowed again.
  if ((d.power_state == 1 || d.power_state == 2) && d.state_changed_at &&
      now - *d.state_changed_at < std::chrono::seconds(90)) {
    return std::nullopt;
  }
  d.power_state = 1;
  d.state_changed_at = now;
  return input_protocol::PowerRequest{mode};
}

bool PowerPrintState::apply_power_reply(std::uint8_t code) {
  // Keeps the index code - 3 inside the seven rows below.
  if (code < 3 || code > 9) {
    return false;
  }
  auto g = data_.try_lock_clean();
  if (!g) {
    return false;
  }
  Data& d = **g;
  const base::MonoTime now = clock_->mono_now();
  struct Row {
    std::uint8_t next;
    const char* outcome;
    bool starts;
    bool plain;
    bool sign_out;
  };
  // Indexed by code - 3: code 8 picks row 5, which gives state 4, outcome "signed_out" and a plain
  // sign-out action. Code 3 has no outcome, so it records no usage event.
  static constexpr Row kRows[] = {
      {2, nullptr, false, false, false},         {3, "restarting", true, true, false},
      {3, "restarting_ask", true, false, false}, {5, "declined", false, false, false},
      {6, "unavailable", false, false, false},   {4, "signed_out", true, true, true},
      {4, "signed_out_ask", true, false, true},
  };
  const Row& row = kRows[code - 3];
  if (row.starts) {
    // A further reply of the same kind keeps the first start time: code 4 and then code 5 turns
    // `plain` off but leaves power_action_time unchanged. Going from a restart to a sign-out
    // starts the time anew.
    const bool same_kind = d.action && d.action->sign_out == row.sign_out;
    const base::MonoTime started = same_kind ? d.action->started_at : now;
    d.action = Action{started, row.plain, row.sign_out};
  }
  if (row.outcome) {
    record_usage_event("power_requested", row.outcome);
  }
  d.power_state = row.next;
  // Codes 4 and 8 are the two rows with `plain` set.
  d.reply_plain = code == 4 || code == 8;
  d.state_changed_at = now;
  return true;
}

bool PowerPrintState::power_available() {
  auto g = data_.try_lock_clean();
  return g && (*g)->power_available;
}

PowerReconnectKind PowerPrintState::power_reconnect_kind() {
  auto g = data_.try_lock_clean();
  if (!g || !(*g)->action) {
    return PowerReconnectKind::None;
  }
  return (*g)->action->plain ? PowerReconnectKind::Plain : PowerReconnectKind::AskAgain;
}

bool PowerPrintState::signed_out_pending() {
  auto g = data_.try_lock_clean();
  return g && (*g)->action && (*g)->action->sign_out;
}

std::optional<base::MonoTime> PowerPrintState::power_action_time() {
  auto g = data_.try_lock_clean();
  if (!g || !(*g)->action) {
    return std::nullopt;
  }
  return (*g)->action->started_at;
}

void PowerPrintState::reset_power_state() {
  if (auto g = data_.try_lock_clean()) {
    (*g)->action.reset();
    (*g)->power_state = 0;
    (*g)->state_changed_at = clock_->mono_now();
  }
}

void PowerPrintState::store_print_offer(std::string name) {
  if (auto g = data_.try_lock_clean()) {
    if (!(*g)->receiving_name) {
      (*g)->pending_offer = std::move(name);
    }
  }
}

std::optional<std::string> PowerPrintState::answer_print_offer(bool accept) {
  auto g = data_.try_lock_clean();
  if (!g) {
    return std::nullopt;
  }
  Data& d = **g;
  // Taken out before the checks, so an offer is answered once whatever the outcome; a second call
  // finds nothing and leaves the status line alone.
  std::optional<std::string> name = std::exchange(d.pending_offer, std::nullopt);
  if (!name || !accept) {
    return std::nullopt;
  }
  if (!d.read_granted) {
    d.status_text = std::string(i18n::tr(print_text::kNoReadRight));
    d.status_at = clock_->mono_now();
    return std::nullopt;
  }
  if (!is_printable_file_name(*name)) {
    d.status_text = std::string(i18n::tr(print_text::kNotPrintable));
    d.status_at = clock_->mono_now();
    return std::nullopt;
  }
  // From here until the fetch finishes or fails, new offers are dropped and begin_print_receive
  // refuses.
  d.receiving_name = *name;
  d.status_text = named_text(print_text::kReceiving, *name);
  d.status_at = clock_->mono_now();
  return name;
}

bool PowerPrintState::begin_print_receive(const std::string& name) {
  auto g = data_.try_lock_clean();
  if (!g) {
    return false;
  }
  Data& d = **g;
  // Tested first, so a refusal for this reason keeps the running fetch's status line.
  if (d.receiving_name) {
    return false;
  }
  if (!d.read_granted) {
    d.status_text = std::string(i18n::tr(print_text::kNoReadRight));
    d.status_at = clock_->mono_now();
    return false;
  }
  if (!is_printable_file_name(name)) {
    d.status_text = std::string(i18n::tr(print_text::kNotPrintable));
    d.status_at = clock_->mono_now();
    return false;
  }
  d.receiving_name = name;
  d.status_text = named_text(print_text::kReceiving, name);
  d.status_at = clock_->mono_now();
  return true;
}

std::optional<std::string> PowerPrintState::finish_print_receive(const std::string& name, bool ok) {
  auto g = data_.try_lock_clean();
  if (!g) {
    return std::nullopt;
  }
  Data& d = **g;
  // Names must match exactly: while "a.pdf" is being fetched, the end of "b.pdf" leaves
  // receiving_name set.
  if (!d.receiving_name || *d.receiving_name != name) {
    return std::nullopt;
  }
  d.receiving_name.reset();
  // Success leaves the receiving text in place until set_print_status replaces it or its time runs
  // out.
  if (ok) {
    return name;
  }
  d.status_text = named_text(print_text::kNotReceived, name);
  d.status_at = clock_->mono_now();
  return std::nullopt;
}

void PowerPrintState::fail_print_receive() {
  if (auto g = data_.try_lock_clean()) {
    Data& d = **g;
    // Without a fetch for printing, the status line stays as it was.
    if (d.receiving_name) {
      d.receiving_name.reset();
      d.status_text = std::string(i18n::tr(print_text::kFetchFailed));
      d.status_at = clock_->mono_now();
    }
  }
}

void PowerPrintState::set_print_status(std::string text) {
  if (auto g = data_.try_lock_clean()) {
    (*g)->status_text = std::move(text);
    (*g)->status_at = clock_->mono_now();
  }
}

PowerPrintSnapshot PowerPrintState::snapshot() {
  PowerPrintSnapshot s;
  auto g = data_.try_lock_clean();
  if (!g) {
    return s;
  }
  const Data& d = **g;
  s.pending_offer = d.pending_offer;
  // An old text is hidden, not erased: it is copied at 9.9 s and left out from 10 s on.
  if (d.status_text && clock_->mono_now() - d.status_at < kPrintStatusShown) {
    s.status_text = d.status_text;
  }
  // Without any power state change so far, seconds_in_state stays 0.
  if (d.state_changed_at) {
    s.seconds_in_state =
        std::chrono::duration<float>(clock_->mono_now() - *d.state_changed_at).count();
  }
  s.power_state = d.power_state;
  s.reply_plain = d.reply_plain;
  s.power_available = d.power_available;
  s.mac_host = d.mac_host;
  s.linux_host = d.linux_host;
  return s;
}

}  // namespace ostrel::agent
