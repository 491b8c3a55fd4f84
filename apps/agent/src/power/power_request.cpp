#include "power/power_request.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/app_shared.hpp"
#include "host/active_session_slot.hpp"
#include "host/input/input_engine.hpp"
#include "host/link/host_service.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/local_stores/capability.hpp"
#include "ostrel/local_stores/reentry.hpp"
#include "ostrel/local_stores/services.hpp"
#include "ostrel/platform/data_folder.hpp"
#include "ostrel/windows-native/system_restart.hpp"
#include "usage/usage_events.hpp"
#include "util/agent_utils.hpp"

namespace ostrel::agent {

namespace {

namespace reply = input_protocol::power_reply;
using namespace std::chrono_literals;

constexpr std::string_view kGuestPeer = "guest_desktop";

PowerEnv& env_slot() {
  static PowerEnv env = PowerEnv::production();
  return env;
}

void set_reply(std::uint8_t code) {
  active_session_slot().set_pending_power_answer(code);
}

// The rights the session holds now: granted and not paused by the person at
// the computer, as the shared state shows them for this session; none when
// the shared state shows no such session (what the person last allowed is
// not known, so nothing is carried on).
std::vector<std::uint8_t> rights_in_effect(const ActiveHostSession& session) {
  if (session.app) {
    if (auto shown = session.app->active_host_session();
        shown && shown->peer_id == session.session_id) {
      std::vector<std::uint8_t> rights;
      for (const auto code : shown->granted) {
        if (std::find(shown->paused.begin(), shown->paused.end(), code) == shown->paused.end()) {
          rights.push_back(code);
        }
      }
      return rights;
    }
  }
  return {};
}

}  // namespace

PowerEnv PowerEnv::production() {
  PowerEnv env;
  env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  env.server_now = [] { return local_stores::server_clock_now_secs(); };
  env.spawn = [](std::string name, std::function<void()> body) {
    base::spawn_named(std::move(name), std::move(body)).detach();
  };
  env.host_link = [] { return current_host_service_link(); };
  env.set_runonce_restart = [](bool add) {
    auto exe = platform::current_executable_path();
    return exe && windows_native::set_runonce_restart(add, *exe);
  };
  env.since_remote_input = [] { return time_since_remote_input(); };
  env.flush_events = [] { (void)flush_usage_events(); };
  return env;
}

PowerEnv& power_env() {
  return env_slot();
}

void set_power_env(PowerEnv env) {
  env_slot() = std::move(env);
}

void raise_power_request_prompt(std::uint8_t mode_byte) {
  auto& slot = active_session_slot();
  const auto mode = input_protocol::power_mode_of(mode_byte);
  auto session = slot.current();
  if (!session || !mode) {
    set_reply(reply::kUnavailable);
    return;
  }
  const std::string name =
      local_stores::guest_peer_display_name(session->peer_id, session->peer_label);
  const bool reentry_offered = !session->has_unattended_grant && session->peer_id != kGuestPeer;
  const auto now = power_env().server_now();
  const std::uint64_t deadline = now ? *now + kPowerDeadlineSecs : kPowerDeadlineSecs;
  const bool auto_approved = session->auto_approved;
  session.reset();

  if (slot.power_prompt_state() != kNoPowerPrompt) {
    return;  // one question at a time: a second request is ignored
  }
  record_usage_event("power_request", input_protocol::power_mode_name(*mode));
  if (auto_approved) {
    start_power_action(*mode, false);
    return;
  }
  if (!slot.begin_power_prompt(deadline, mode_byte)) {
    return;
  }
  if (auto again = slot.current(); again && again->app) {
    std::shared_ptr<AppShared> app = again->app;
    again.reset();
    app->set_power_status(PowerStatus{name, deadline, reentry_offered, mode_byte});
  }
  set_reply(reply::kAsking);
  const base::MonoTime asked_at = power_env().clock->mono_now();
  power_env().spawn("power-question",
                    [deadline, asked_at] { run_power_question(deadline, asked_at); });
}

void answer_power_request(bool accepted, bool with_reentry) {
  auto& slot = active_session_slot();
  const auto prompt = slot.take_power_prompt();
  if (!prompt) {
    return;
  }
  slot.clear_power_prompt();
  if (!accepted) {
    record_usage_event("power_answer", "declined");
    set_reply(reply::kDeclined);
    return;
  }
  record_usage_event("power_answer", with_reentry ? "accepted_reentry" : "accepted");
  const auto now = power_env().server_now();
  if (now && *now >= prompt->deadline) {
    set_reply(reply::kDeclined);  // the answer came too late
    return;
  }
  const auto mode = input_protocol::power_mode_of(prompt->mode);
  if (!mode) {
    set_reply(reply::kUnavailable);
    return;
  }
  start_power_action(*mode, with_reentry);
}

void answer_power_request_command(std::uint8_t answer, std::uint8_t /*mode*/) {
  answer_power_request(answer != 0, answer == 2);
}

void start_power_action(PowerMode mode, bool with_reentry) {
  auto session = active_session_slot().current();
  if (!session) {
    set_reply(reply::kUnavailable);
    return;
  }
  // A copy: the shared state's lock is taken with the slot's released.
  const ActiveHostSession record = std::move(*session);
  session.reset();
  PowerActionStart start;
  start.granted = rights_in_effect(record);
  start.client_dir = record.client_dir;
  start.peer_id = record.peer_id;
  start.device_id = record.device_id;
  start.unattended = record.has_unattended_grant;
  start.autostart = record.autostart;
  start.with_reentry = with_reentry;
  start.mode = mode;
  power_env().spawn("power-restart", [start = std::move(start)] { run_power_action(start); });
}

bool request_host_power_action(PowerMode mode, bool autostart) {
  auto& env = power_env();
  auto link = env.host_link ? env.host_link() : nullptr;
  if (!link) {
    return false;
  }
  bool added = false;
  if ((mode == PowerMode::safe_mode || !autostart) && env.set_runonce_restart) {
    added = env.set_runonce_restart(true);
  }
  const bool ok = link->request_power(static_cast<std::uint8_t>(mode));
  if (added && !ok) {
    (void)env.set_runonce_restart(false);
  }
  return ok;
}

bool store_power_reentry(const std::string& client_dir, const std::string& peer_id,
                         const std::string& device_id, const std::vector<std::uint8_t>& granted) {
  local_stores::CapabilityList codes;
  for (const auto code : granted) {
    if (auto c = local_stores::capability_from_code(code)) {
      codes.push_back(*c);
    }
  }
  const local_stores::CapabilityList rights = local_stores::capabilities_without_restart(codes);
  if (rights.empty()) {
    return false;  // a permission of no rights: the person answers again
  }
  const auto stored =
      local_stores::store_reentry(client_dir, peer_id, device_id, rights, power_env().server_now());
  record_usage_event("reentry_created", stored ? "ok" : "failed");
  return stored.has_value();
}

void handle_power_request() {
  auto session = active_session_slot().current();
  if (!session) {
    return;
  }
  const std::string peer_id = session->peer_id;
  const std::string device_id = session->device_id;
  const std::string client_dir = session->client_dir;
  const bool unattended = session->has_unattended_grant;
  const bool autostart = session->autostart;
  const ActiveHostSession record = std::move(*session);
  session.reset();
  const std::vector<std::uint8_t> granted = rights_in_effect(record);

  auto& env = power_env();
  const auto since = env.since_remote_input ? env.since_remote_input() : std::nullopt;
  const bool recent = since && *since <= kRecentRemoteInput;

  enum class Case { Local, CodeSupporter, Unattended, Reentry } which = Case::Local;
  if (peer_id == kGuestPeer) {
    which = recent ? Case::CodeSupporter : Case::Local;
  } else if (unattended) {
    which = Case::Unattended;
  } else {
    which = recent ? Case::Reentry : Case::Local;
  }
  if (which == Case::Local) {
    record_usage_event("power_request", "signed_out_local");
    return;
  }
  // The sign-out case keeps the stored permission without the person's
  // answer, as the restart with re-entry would (the rights minus restart).
  bool plain = false;
  if (which == Case::Reentry) {
    plain = store_power_reentry(client_dir, peer_id, device_id, granted);
  } else if (which == Case::Unattended) {
    plain = true;
  }
  if (!autostart && env.set_runonce_restart) {
    (void)env.set_runonce_restart(true);
  }
  record_usage_event("power_request", plain ? "signed_out" : "signed_out_ask");
  const std::uint8_t code = plain ? reply::kSignedOutPlain : reply::kSignedOutAsk;
  set_reply(code);

  // Give the reply time to leave before the session ends.
  for (auto waited = 0ms; active_session_slot().pending_power_answer() == code && waited < 1500ms;
       waited += 20ms) {
    env.sleep(20ms);
  }
  env.sleep(200ms);
  if (env.flush_events) {
    env.flush_events();
  }
}

}  // namespace ostrel::agent
