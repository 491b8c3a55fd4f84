#pragma once

// The rules of the incoming connection request, without drawing: the rights
// groups a request shows, the choice the person makes, whether the choice
// can be accepted now, and the request window's two-click confirmation.
// Pure functions on plain values; time comes in as an argument.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::client_ui::host {

// One row of rights switched together: its icon, its Turkish label (the
// catalogue key) and the capability codes it covers.
struct RightGroup {
  std::string_view icon;
  std::string_view label;
  std::vector<std::uint8_t> codes;
  friend bool operator==(const RightGroup&, const RightGroup&) = default;
};

// The rights rows of the request card in their order: screen, keyboard and
// mouse, clipboard, files, terminal, port forwarding and restart. Every one
// of the nine codes belongs to exactly one row, so no right asked for is
// granted unseen.
std::span<const RightGroup> request_right_groups();

// The rows a request asking for `requested` shows: each row's codes reduced
// to those asked for, rows with none left out, order kept.
std::vector<RightGroup> shown_right_groups(const std::vector<std::uint8_t>& requested);

// The codes of a request this computer can grant now: all it asks for,
// without restart (8) while no restart can be carried out here.
std::vector<std::uint8_t> grantable_codes(const std::vector<std::uint8_t>& requested,
                                          bool restart_available);

// The choice a request starts with: its codes without the terminal (6) and
// port forwarding (7), which are switched on explicitly.
std::vector<std::uint8_t> default_choice(const std::vector<std::uint8_t>& requested);
// The choice reduced to the codes the request asks for, order kept.
std::vector<std::uint8_t> normalised_choice(const std::vector<std::uint8_t>& choice,
                                            const std::vector<std::uint8_t>& requested);
// A group's switch flipped: its codes removed from the choice, and when on,
// appended again in the group's order.
std::vector<std::uint8_t> switch_group(const std::vector<std::uint8_t>& choice,
                                       const RightGroup& group, bool on);

// What the request window may do with Accept for the request it shows.
enum class AcceptReadiness : std::uint8_t {
  Ready,             // Accept accepts
  AnsweredNotice,    // answered and the agent has a notice: Accept opens the main window
  Answered,          // answered, no notice: Accept disabled
  Closed,            // expired or an enrolment is under way: Accept disabled
  PermissionNotice,  // an operating-system permission is missing
  DeviceNotReady,    // the device identity is not in place yet
  InvalidChoice,     // the chosen rights do not form a valid set
};

struct AcceptInputs {
  bool answered = false;
  bool agent_notice = false;
  std::uint64_t now = 0;         // Unix seconds
  std::uint64_t expires_at = 0;  // Unix seconds
  bool enrolment_pending = false;
  bool permission_missing = false;  // a chosen code needs a missing permission
  bool device_ready = false;
  std::vector<std::uint8_t> choice;
};

// The checks in their order; the first that applies decides.
AcceptReadiness accept_readiness(const AcceptInputs& in);
// The notice the window shows for a readiness, translated; none for the
// states without one (the permission notice names the permissions and is
// built by the window).
std::optional<std::string_view> readiness_notice(AcceptReadiness r);

// The request window's confirmation: stage 0 without an open remote screen;
// with one, stage 1 until the first click, stage 2 for 0.6 s after it
// (a double click does not confirm), stage 3 up to 8.6 s, then stage 1
// again.
struct Confirmation {
  bool armed = false;
  double armed_at = 0.0;  // seconds, the window's clock
  friend bool operator==(const Confirmation&, const Confirmation&) = default;
};

// The stage at `now`; disarms when no remote screen is open or the 8.6 s
// have passed.
std::uint8_t confirmation_stage(Confirmation& c, bool remote_screen_open, double now);

// The byte a primary click on Accept gives in a stage: 2 accept, 5 record
// the first click; none while disabled (stage 2).
std::optional<std::uint8_t> accept_answer_for_stage(std::uint8_t stage);

// The window's answer bytes.
inline constexpr std::uint8_t kAnswerAccept = 2;
inline constexpr std::uint8_t kAnswerRefuse = 3;
inline constexpr std::uint8_t kAnswerShowMainWindow = 4;
inline constexpr std::uint8_t kAnswerArm = 5;

// The answer buttons wait one second after the window started showing a
// request; a click before that does nothing.
inline constexpr double kAnswerDelay = 1.0;

// A primary click on Accept at `now`, for a request shown since `shown_at`:
// none in the first second or while disabled; a notice state gives 4; a
// ready request gives the stage's byte, and 5 arms the confirmation.
std::optional<std::uint8_t> click_accept(Confirmation& c, AcceptReadiness readiness,
                                         bool remote_screen_open, double shown_at, double now);

// The hint under the summary for a stage, translated; none for stage 0.
std::optional<std::string_view> confirmation_hint(std::uint8_t stage);

}  // namespace ostrel::client_ui::host
