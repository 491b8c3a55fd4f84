#pragma once

// The supported computer's side of a remote restart. The supporter asks on
// the input channel (PowerRequest with a PowerMode); the person at the
// computer is asked unless the session was approved without them, and may
// also let this supporter back in once without a new consent; the accepted
// request goes to the privileged host over the host link, which prepares the
// boot and restarts the computer. Every outcome reaches the viewer as one
// power reply byte (input_protocol::power_reply) that the host's peer thread
// takes from the active-session slot.
//
//   raise_power_request_prompt   input-engine thread (the right was checked)
//     -> reply 3, the GUI's question, thread "power-question" (61 s time-out)
//     -> auto-approved session: start_power_action at once (no question)
//   answer_power_request          agent runtime's thread (the person's answer)
//     -> declined or too late: reply 6; accepted: start_power_action
//   start_power_action            thread "power-restart": re-entry permission,
//                                 request_host_power_action, reply 4, 5 or 7
//   handle_power_request          the sign-out handler ("sign-out-watch")
//
// Typical reply sequences at the viewer: 3 then 4/5 (started), 3 then 7 (the
// service did not take it), 3 then 6 (declined, late, timed out); 4, 5 or 7
// alone for an auto-approved session; 7 alone without a session or right;
// 8 or 9 alone at a sign-out.
//
// The question (deadline and mode) lives in the active-session slot beside
// the session record; the two locks are never held together and the shared
// state (AppShared) is changed only with neither held.
//
// What the operations reach of the world comes in through PowerEnv, so the
// tests run them on a virtual clock with a scripted host link.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/input-protocol/power.hpp"

namespace ostrel::agent {

class HostServiceLink;
using input_protocol::PowerMode;

// The question's time-out: one second past the 60-second deadline.
inline constexpr std::chrono::seconds kPowerQuestionTimeout{61};
inline constexpr std::uint64_t kPowerDeadlineSecs = 60;
// Remote input at most this long before a sign-out points to the supporter.
inline constexpr std::chrono::seconds kRecentRemoteInput{30};

struct PowerEnv {
  const base::Clock* clock = &base::system_clock();
  std::function<void(std::chrono::milliseconds)> sleep;
  // Unix seconds on the service's clock, nothing when unknown.
  std::function<std::optional<std::uint64_t>()> server_now;
  // Starts a detached thread of that name.
  std::function<void(std::string name, std::function<void()> body)> spawn;
  // The host link of the host session (the privileged host's), or none.
  std::function<std::shared_ptr<HostServiceLink>()> host_link;
  // Adds or removes the one-time start entry; true when done.
  std::function<bool(bool add)> set_runonce_restart;
  // How long ago the last remote input (not a pointer move) was applied.
  std::function<std::optional<std::chrono::milliseconds>()> since_remote_input;
  std::function<void()> flush_events;

  // The program's: system clock, real sleeps and threads, the host link of
  // the host session, the user's registry stand-in, the input engine's mark.
  static PowerEnv production();
};

// The process's environment: set before the first power request (a test
// replaces it while no power thread runs) and only read afterwards.
PowerEnv& power_env();
void set_power_env(PowerEnv env);

// A power request the input engine let through (byte 0 to 2).
void raise_power_request_prompt(std::uint8_t mode);
// The person's answer to the pending question.
void answer_power_request(bool accepted, bool with_reentry);
// The runtime command's two bytes: answer 0 declined, 1 accepted, 2 accepted
// with re-entry; the mode byte names the question answered and is not used
// (only one question exists at a time).
void answer_power_request_command(std::uint8_t answer, std::uint8_t mode);
void start_power_action(PowerMode mode, bool with_reentry);
// The one-time start entry when the mode is safe mode or autostart is off
// (removed again when the host did not start the restart), then the request.
bool request_host_power_action(PowerMode mode, bool autostart);
// The sign-out handler: tells the viewer and, after recent remote input by a
// known supporter, leaves a re-entry permission; returns once the reply had
// time to leave (at most about 1.7 s plus the usage flush).
void handle_power_request();

// What "power-restart" carries out (copied from the active session).
struct PowerActionStart {
  // The rights in effect: granted and not paused by the person at the computer.
  std::vector<std::uint8_t> granted;
  std::string client_dir;
  std::string peer_id;
  std::string device_id;
  bool unattended = false;
  bool autostart = false;
  bool with_reentry = false;
  PowerMode mode = PowerMode::restart;
};

// The worker bodies (core/power_worker.cpp): "power-question" ends a
// question still pending with this deadline after 61 s (reply 6),
// "power-restart" carries out an accepted request.
// The question was raised at `asked_at` on the environment's clock.
void run_power_question(std::uint64_t deadline, base::MonoTime asked_at);
void run_power_action(const PowerActionStart& start);

// Stores the re-entry permission of a power request or sign-out: the
// rights given (those in effect: granted, not paused; none when the shared
// state shows no such session) minus restart_device, 600 s from the server
// time; records "reentry_created". True when stored; without any right
// nothing is stored (the person answers the next connection).
bool store_power_reentry(const std::string& client_dir, const std::string& peer_id,
                         const std::string& device_id, const std::vector<std::uint8_t>& granted);

}  // namespace ostrel::agent
