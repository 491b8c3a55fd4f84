#pragma once

// The commands the GUI (and the viewer worker) queue for the agent runtime,
// and the error that pairs a fixed Turkish message with its cause.
//
// A RuntimeCommand is one of 29 kinds, numbered in a fixed order (the number
// is its tag). Each kind has a stable snake_case name (runtime_command_name)
// that outlives any reordering of the GUI's buttons: the GUI's guard against
// rights switched on by remote input keys its rules by that name, never by
// a position. Kinds 8, 13, 14 and 25 are carried out by the GUI's own command
// layer; kind 11 is no command (what a build for another desktop system
// would ask the operating system for lands there and does nothing).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/any_error.hpp"
#include "ostrel/local_stores/trust_actions.hpp"
#include "ostrel/local_stores/unattended.hpp"

namespace ostrel::agent {

namespace command {

struct Enroll {
  std::string invitation_token;
  bool keep_own_account = false;
};
struct AnswerRequest {
  std::string request_id;
  std::vector<std::uint8_t> capabilities;
  bool always_allow = false;
};
struct DeclineRequest {
  std::string request_id;
};
struct RemoveGrant {
  std::string controller_id;
};
struct SaveGrants {};
struct SetSessionGrant {
  std::string controller_id;
  bool allow = false;
};
struct UpdateGrant {
  std::string controller_id;
  std::vector<std::uint8_t> capabilities;
  bool add = false;
};
struct SessionCapabilityChanged {
  std::optional<std::uint8_t> capability;
};
struct ChooseDisplay {
  std::uint32_t display = 0;
};
struct StopSession {};
struct Reconnect {};
struct NoCommand {};
struct InstallService {
  bool install = true;
};
struct Relaunch {};
struct CheckUpdate {};
struct RefreshCode {
  std::string previous_code;
};
struct SetBackground {
  bool on = false;
};
struct SetAutostart {
  bool on = false;
};
struct SetFileSharing {
  bool on = false;
};
struct SetOwnAccount {
  bool on = false;
};
struct OpenShareFolder {};
struct AnswerPowerRequest {
  std::uint8_t answer = 0;
  std::uint8_t mode = 0;
};
struct OfferPrint {
  std::string file_name;
};
struct SetAudioSwitch {
  std::uint8_t index = 0;
  bool on = false;
};
struct RevealRecording {
  std::string path;
};
struct SendFiles {
  std::optional<std::vector<std::string>> paths;
};
struct TrustAction {
  local_stores::DeviceTrustAction action;
};
struct SetTheme {
  std::uint8_t choice = 0;  // 0 system, 1 light, 2 dark
};
struct SetLanguage {
  std::uint8_t language = 7;
};

// The names other parts of the program use for the same commands.
using AcceptRequest = AnswerRequest;
using RefuseRequest = DeclineRequest;
using EndHostSession = StopSession;
using EnrolWithInvite = Enroll;
using ChangeGuestCode = RefreshCode;
using DeviceTrust = TrustAction;
using RestartApp = Relaunch;
using RetryGrantSave = SaveGrants;
using SelectDisplay = ChooseDisplay;
using SetHostServiceInstalled = InstallService;
using SetOwnAccountWithoutConsent = SetOwnAccount;
using ToggleGrantCapabilities = UpdateGrant;
using ToggleSessionCapability = SessionCapabilityChanged;
// Asking the operating system for a privacy permission has no meaning here.
using RequestOsPermission = NoCommand;

}  // namespace command

// The alternatives in tag order: index() is the command's number.
using RuntimeCommand =
    std::variant<command::Enroll, command::AnswerRequest, command::DeclineRequest,
                 command::RemoveGrant, command::SaveGrants, command::SetSessionGrant,
                 command::UpdateGrant, command::SessionCapabilityChanged, command::ChooseDisplay,
                 command::StopSession, command::Reconnect, command::NoCommand,
                 command::InstallService, command::Relaunch, command::CheckUpdate,
                 command::RefreshCode, command::SetBackground, command::SetAutostart,
                 command::SetFileSharing, command::SetOwnAccount, command::OpenShareFolder,
                 command::AnswerPowerRequest, command::OfferPrint, command::SetAudioSwitch,
                 command::RevealRecording, command::SendFiles, command::TrustAction,
                 command::SetTheme, command::SetLanguage>;

inline constexpr std::size_t kRuntimeCommandKinds = std::variant_size_v<RuntimeCommand>;
static_assert(kRuntimeCommandKinds == 29);

// The tag of a kind, as a type: command_tag<command::SetTheme> is 27.
template <class T, std::size_t I = 0>
constexpr std::uint8_t command_tag() {
  static_assert(I < kRuntimeCommandKinds, "not a runtime command");
  if constexpr (std::is_same_v<std::variant_alternative_t<I, RuntimeCommand>, T>) {
    return static_cast<std::uint8_t>(I);
  } else {
    return command_tag<T, I + 1>();
  }
}

// The stable name of each kind by tag ("enroll", "answer_request", ...).
const std::array<std::string_view, kRuntimeCommandKinds>& runtime_command_names();
std::string_view runtime_command_name(std::uint8_t tag);
std::string_view runtime_command_name(const RuntimeCommand& command);
// The tag of a stable name; none for any other text.
std::optional<std::uint8_t> runtime_command_tag(std::string_view name);

// Whether the GUI's command layer carries the kind out itself (8, 13, 14, 25),
// so that the runtime drops it; kind 11 has no effect anywhere.
bool is_sender_command(std::uint8_t tag);

// A fixed Turkish message with the display text of its cause: displays as
// the message alone; error_detail_text gives the cause.
struct ContextError {
  std::string detail;
  std::string_view message;  // static
  friend bool operator==(const ContextError&, const ContextError&) = default;
};
template <>
struct ErrorForms<ContextError> {
  static std::string display(const ContextError& e) { return std::string(e.message); }
  static std::string debug(const ContextError& e);
  static std::optional<std::string> cause(const ContextError& e) { return e.detail; }
};
AnyError context_error(std::string_view message, const AnyError& cause);
AnyError context_error(std::string_view message, std::string cause_text);

// The cause text of a ContextError, of an Explained error and of a grant
// error with a detail; else the error's display text.
std::string error_detail_text(const AnyError& error);

}  // namespace ostrel::agent

namespace ostrel::agent {

// The grant operations' error: its user text, with the cause as detail.
template <>
struct ErrorForms<local_stores::GrantError> {
  static std::string display(const local_stores::GrantError& e) { return e.text; }
  static std::string debug(const local_stores::GrantError& e);
  static std::optional<std::string> cause(const local_stores::GrantError& e) {
    return e.detail.empty() ? std::nullopt : std::optional<std::string>(e.detail);
  }
};

}  // namespace ostrel::agent
