#include "host/session/session_monitor.hpp"

#include <thread>

#include "host/host_errors.hpp"
#include "host/session/display_adjustments.hpp"
#include "ostrel/base/base64.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/device_client/session_calls.hpp"
#include "system_host/host_awake.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
namespace wt = webrtc_transport;

constexpr auto kRoundLength = 3s;
constexpr auto kTickLimit = 250ms;

void default_sleep(std::chrono::nanoseconds d) {
  std::this_thread::sleep_for(d);
}

const std::function<void(std::chrono::nanoseconds)>& sleeper(const MonitorContext& m) {
  static const std::function<void(std::chrono::nanoseconds)> fallback = default_sleep;
  return m.sleep ? m.sleep : fallback;
}

void send(MonitorContext& m, const HostSessionEvent& e) {
  if (m.webrtc) {
    const bool running = m.webrtc->input_cells && m.webrtc->input_cells->stopped.load() == 0;
    m.input_running->store(running);
  }
  if (m.status_sink) {
    m.status_sink(e);
  }
}

// (major, minor, patch), none when the text is not three dotted numbers.
std::optional<std::array<std::uint32_t, 3>> parse_dotted_version(std::string_view text) {
  std::array<std::uint32_t, 3> v{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    const std::string_view part = i < 2 ? text.substr(0, dot) : text;
    if (part.empty() || part.size() > 9 || (i < 2 && dot == std::string_view::npos)) {
      return std::nullopt;
    }
    std::uint32_t n = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    v[i] = n;
    if (i < 2) {
      text.remove_prefix(dot + 1);
    }
  }
  return v;
}

// The capture guard's exit code as the local capture's error: the codes
// are the helper link's own statuses (0 to 5), anything else a stop.
AnyError capture_guard_error(std::uint8_t code) {
  return AnyError(code <= 5 ? static_cast<CaptureLinkError>(code) : CaptureLinkError::Stopped);
}

bool lease_refusal_is_service_end(const AnyError& e) {
  return is_service_ended(e);
}

}  // namespace

void HostInputState::record_once(std::string_view event, std::string_view outcome) {
  if (recorded.insert({std::string(event), std::string(outcome)}).second) {
    record_usage_event(event, outcome);
  }
}

std::optional<std::string_view> lease_gap_bucket(std::chrono::nanoseconds since) {
  if (since < 5s) {
    return std::nullopt;
  }
  return since < 10s ? "gap_5_10" : "gap_10plus";
}

std::string progress_line(const HostSessionEvent& event, bool input_running) {
  const std::string input =
      input_running ? "input engine is running" : "input engine is not running";
  return std::visit(
      [&](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, SessionAuthorized>) {
          if (e.capture) {
            return "Session: verified lease active; local capture frames=" +
                   std::to_string(*e.capture) + "; no network media output.";
          }
          if (e.connecting) {
            return "Session: verified lease active; WebRTC worker reports media status "
                   "separately; " +
                   input + ".";
          }
          return "Session: verified lease active; screen/input engine is not running.";
        } else if constexpr (std::is_same_v<E, SessionLinkLost>) {
          return "Session: transport dropped; waiting for the viewer to reconnect.";
        } else if constexpr (std::is_same_v<E, SessionReconnected>) {
          return "Session: transport reconnected.";
        } else if constexpr (std::is_same_v<E, SessionCaptureStarted>) {
          return "Session: local capture frames=" + std::to_string(e.value) +
                 "; no network media output.";
        } else if constexpr (std::is_same_v<E, SessionAnswerPublished>) {
          return "Session: signed signaling answer published; DTLS/media engine is not running.";
        } else {
          return "Session: remote input granted but the operating system does not allow "
                 "injection.";
        }
      },
      event);
}

void report_host_fallbacks(std::optional<HostInputState>* host_input) {
  if (!host_input || !*host_input || !(*host_input)->link) {
    return;
  }
  HostInputState& h = **host_input;
  for (const std::uint8_t code : h.link->take_fallbacks()) {
    std::string outcome;
    switch (code) {
      case 0: {
        const std::string last = h.link->last_error();
        outcome = last.empty() ? "host_absent" : last;
        break;
      }
      case 1:
        outcome = "link_lost";
        break;
      case 3:
        outcome = "untrusted";
        break;
      default:
        outcome = "no_lease";
        break;
    }
    h.record_once("host_fallback", outcome);
  }
}

void keep_host_link(std::optional<HostInputState>* host_input) {
  if (!host_input || !*host_input || !(*host_input)->link) {
    return;
  }
  HostInputState& h = **host_input;
  if (auto connected = h.link->connect()) {
    if (connected->reconnection) {
      h.record_once("host_link", "reconnected");
    }
    std::string_view tag = "v1";
    const auto theirs = parse_dotted_version(connected->service_version);
    const auto ours = parse_dotted_version(build::version);
    if (connected->protocol >= 2 && theirs && ours) {
      tag = *theirs == *ours ? "svc_same" : *theirs < *ours ? "svc_older" : "svc_newer";
    }
    h.record_once("host_service", tag);
    if (tag == "svc_older") {
      h.link->nudge_update();
    }
  } else if (!h.link->is_connected()) {
    const std::string last = h.link->last_error();
    if (last == "timeout" || last == "pipe_missing") {
      h.link->nudge_update();
    }
  }
  report_host_fallbacks(host_input);
}

Result<> check_host_lease(DeviceSignIn& device, std::string_view session_id,
                          const signaling::LeaseTrust& trust, const LeaseGuard& guard,
                          std::optional<HostInputState>* host_input,
                          const std::function<void(std::chrono::nanoseconds)>& sleep) {
  keep_host_link(host_input);
  std::optional<std::string> nonce;
  if (host_input && *host_input && (*host_input)->link) {
    nonce = (*host_input)->link->current_nonce();
  }
  if (!nonce) {
    nonce = base::random_b64url_32();
    if (!nonce) {
      return make_unexpected(AnyError(device_client::ApiError::crypto()));
    }
  }
  auto request = guard.begin_lease_renewal(*nonce);
  if (!request) {
    return make_unexpected(request.error());
  }
  auto fail = [&](AnyError e) -> Result<> {
    (void)guard.abandon_lease_renewal(*request);
    return make_unexpected(std::move(e));
  };
  auto token =
      device_client::renew_session_lease(device.client, device.credential, session_id, *nonce);
  if (!token && is_transient_api_error(token.error())) {
    if (auto left = guard.lease_time_left(); !left) {
      return fail(left.error());
    }
    sleep(400ms);
    token =
        device_client::renew_session_lease(device.client, device.credential, session_id, *nonce);
  }
  if (!token) {
    return fail(AnyError(token.error()));
  }
  auto wall = [&]() -> std::optional<std::uint64_t> {
    auto t = device_client::system_now_with_offset(guard.server_offset_ms(), guard.clock());
    return t ? std::optional<std::uint64_t>(t->secs) : std::nullopt;
  };
  auto now = wall();
  if (!now) {
    return fail(AnyError(LeaseGuardFault::InvalidClock));
  }
  auto verified = signaling::parse_lease_token(*token, trust, *nonce, *now);
  if (!verified && verified.error() == signaling::LeaseError::NotYetValid) {
    sleep(1s);
    now = wall();
    if (!now) {
      return fail(AnyError(LeaseGuardFault::InvalidClock));
    }
    verified = signaling::parse_lease_token(*token, trust, *nonce, *now);
  }
  if (!verified) {
    return fail(AnyError(verified.error()));
  }
  if (auto applied = guard.apply_lease_renewal(*verified, *request); !applied) {
    return fail(applied.error());
  }
  if (host_input && *host_input && (*host_input)->link) {
    HostInputState& h = **host_input;
    const std::string answer = h.link->present_lease(*token, *nonce);
    if (answer == "ok" || answer == "refused" || answer == "device_mismatch") {
      if (auto changed = take_if_changed(h.last_lease_answer, answer)) {
        record_usage_event("host_lease", *changed);
      }
    }
  }
  return {};
}

Result<> run_agent_session(MonitorContext& m) {
  const LeaseGuard& guard = *m.guard;
  const base::Clock& clock = guard.clock();
  const auto& sleep = sleeper(m);
  while (true) {
    // Outer loop: one renewal.
    if (m.stop && m.stop->load()) {
      return {};
    }
    auto refresh = device_client::device_token_needs_refresh(m.device->credential, clock);
    if (!refresh || *refresh) {
      auto credential =
          device_client::authenticate_device(m.device->client, m.device->key, m.device->binding);
      if (!credential) {
        // One failed sign-in ends the session; it is recorded so that it shows.
        classify_error_code("host_reauth_failed", credential.error().text());
        return make_unexpected(AnyError(credential.error()));
      }
      m.device->credential = std::move(*credential);
    }
    const base::MonoTime started = clock.mono_now();
    if (m.last_renewal) {
      if (auto gap = lease_gap_bucket(started - *m.last_renewal)) {
        record_usage_event("lease_slow", *gap);
      }
    }
    auto renewed = check_host_lease(*m.device, m.session_id, *m.trust, guard, m.host_input, sleep);
    const auto took = clock.mono_now() - started;
    if (took >= 2s) {
      record_usage_event("lease_slow", took < 5s ? "slow_2_5" : "slow_5plus");
    }
    if (!renewed) {
      if (m.lease_verified && lease_refusal_is_service_end(renewed.error())) {
        m.server_ended = true;
        return {};
      }
      return renewed;
    }
    m.lease_verified = true;
    m.last_renewal = clock.mono_now();
    if (!m.capture_guard && m.capture_helper) {
      auto spawned = CaptureGuard::spawn(*m.capture_helper, guard);
      if (!spawned) {
        return make_unexpected(spawned.error());
      }
      m.capture_guard = std::move(*spawned);
      if (!m.display_adjusted) {
        if (m.disable_wallpaper) {
          m.disable_wallpaper();
        } else {
          disable_session_wallpaper();
        }
        m.display_adjusted = true;
      }
    }
    if (m.hold_awake && !m.awake_hold) {
      m.awake_hold = m.take_awake_hold ? m.take_awake_hold() : hold_host_awake();
    }
    std::optional<std::uint64_t> frames;
    if (m.capture_guard) {
      auto status = m.capture_guard->status();
      if (!status) {
        return make_unexpected(capture_guard_error(status.error()));
      }
      frames = *status;
    }
    send(m, SessionAuthorized{frames, m.webrtc != nullptr, m.reconnect.lost()});
    const base::MonoTime deadline = clock.mono_now() + kRoundLength;
    // Inner loop: ticks.
    while (clock.mono_now() < deadline) {
      if (m.stop && m.stop->load()) {
        return {};
      }
      report_host_fallbacks(m.host_input);
      if (m.webrtc) {
        auto step = run_webrtc_session(*m.webrtc, *m.device, m.session_id, guard);
        if (!step) {
          const AnyError& e = step.error();
          const auto* code = e.get<wt::PeerCode>();
          const bool resources = code && *code == wt::PeerCode::Resources && m.webrtc->worker &&
                                 m.webrtc->authenticated_reported;
          const auto verdict = m.reconnect.on_step_error(
              clock.mono_now(), is_recoverable_webrtc_error(*m.webrtc, e), resources);
          if (verdict != ReconnectWindow::Verdict::Fatal) {
            classify_error_code("transport_lost", e.display());
            reset_webrtc_session(*m.webrtc, clock);
            if (verdict == ReconnectWindow::Verdict::FirstLoss) {
              send(m, SessionLinkLost{});
            }
            m.last_transport_error = e;
          } else {
            if (m.lease_verified) {
              for (int i = 0; i < 3; ++i) {
                auto again =
                    check_host_lease(*m.device, m.session_id, *m.trust, guard, m.host_input, sleep);
                if (!again) {
                  if (is_service_ended(again.error())) {
                    m.server_ended = true;
                    return {};
                  }
                  return step;
                }
                sleep(500ms);
              }
            }
            return step;
          }
        } else if (m.reconnect.on_step_ok(m.webrtc->worker && m.webrtc->authenticated_reported)) {
          m.last_transport_error.reset();
          send(m, SessionReconnected{});
        }
        if (m.reconnect.expired(clock.mono_now())) {
          if (m.last_transport_error) {
            const auto* code = m.last_transport_error->get<wt::PeerCode>();
            if (code &&
                (*code == wt::PeerCode::RelayCertificate || *code == wt::PeerCode::RelayClock)) {
              return make_unexpected(*m.last_transport_error);
            }
          }
          return fail_text(std::string(kReconnectTimedOut));
        }
      }
      if (m.negotiation) {
        auto published = step_negotiation(*m.negotiation, *m.device, m.session_id, guard);
        if (!published) {
          return make_unexpected(published.error());
        }
        if (*published) {
          send(m, SessionAnswerPublished{});
        }
      }
      if (m.capture_guard) {
        auto status = m.capture_guard->status();
        if (!status) {
          return make_unexpected(capture_guard_error(status.error()));
        }
        if (*status > 0 && !m.frames_reported) {
          m.frames_reported = true;
          send(m, SessionCaptureStarted{*status});
        }
      }
      auto left = guard.lease_time_left();
      if (!left) {
        return make_unexpected(left.error());
      }
      auto wait = std::chrono::nanoseconds(kTickLimit);
      const auto lease_left = std::chrono::nanoseconds(left->total_nanos());
      const auto until_deadline = deadline - clock.mono_now();
      wait = std::min(
          {wait, lease_left, std::chrono::duration_cast<std::chrono::nanoseconds>(until_deadline)});
      if (wait > 0ns) {
        sleep(wait);
      }
    }
  }
}

}  // namespace ostrel::agent
