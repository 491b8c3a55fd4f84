// The names of the GUI's actions and commands, and what each action
// changes in what a supporter may do on this computer.

#include "ostrel/client_ui/app_action.hpp"

#include <utility>

namespace ostrel::client_ui {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

template <class Variant, std::size_t... I>
std::vector<std::string_view> names_of(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, Variant>::kName...};
}

template <class Variant>
const std::vector<std::string_view>& all_names() {
  static const auto names =
      names_of<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>());
  return names;
}

template <class Variant, std::size_t I = 0>
std::optional<Variant> of_name(std::string_view name) {
  if constexpr (I == std::variant_size_v<Variant>) {
    return std::nullopt;
  } else {
    using T = std::variant_alternative_t<I, Variant>;
    if (T::kName == name) {
      return Variant(T{});
    }
    return of_name<Variant, I + 1>(name);
  }
}

}  // namespace

std::string_view app_action_name(const AppAction& action) {
  return std::visit([](const auto& a) { return std::decay_t<decltype(a)>::kName; }, action);
}

const std::vector<std::string_view>& app_action_names() {
  return all_names<AppAction>();
}

std::optional<AppAction> app_action_of_name(std::string_view name) {
  return of_name<AppAction>(name);
}

namespace {

using namespace action;
using C = AccessChange;

C on_or_none(bool on, C change) {
  return on ? change : C::None;
}

// What each kind of action changes. There is no catch-all: a kind without
// its own line here does not build.

// The consent answers: an accepted request starts a session (whatever it
// carries: always-allow also stores a grant, which is a wider change still
// refused the same way); a refusal narrows.
C change_of(const AnswerRequest&) {
  return C::RequestAccepted;
}
C change_of(const DeclineRequest&) {
  return C::None;
}
C change_of(const ShowMainWindow&) {
  return C::None;
}
// The account's members then connect under its rules.
C change_of(const EnrolWithInvitation&) {
  return C::AccountJoined;
}
C change_of(const RemoveGrant&) {
  return C::None;
}
// After a failed save the stored grants are off until a save succeeds:
// saving again puts them back.
C change_of(const RetryGrantSave&) {
  return C::GrantWidened;
}
C change_of(const SetSessionGrant& a) {
  return on_or_none(a.allow, C::GrantWidened);
}
C change_of(const UpdateGrant& a) {
  return on_or_none(a.add, C::GrantWidened);
}
C change_of(const SetSessionCapability& a) {
  return on_or_none(a.on, C::RightOn);
}
// Which display a coming session shows: the same rights on another screen.
C change_of(const ChooseDisplay&) {
  return C::None;
}
C change_of(const RequestOsPermission&) {
  return C::None;
}
C change_of(const StopHostSession&) {
  return C::None;
}
C change_of(const Reconnect&) {
  return C::None;
}
// Accepting the supporter's restart lets it restart this computer (and,
// with the re-entry tick, come back without a question): any accepting
// answer, whatever its encoding.
C change_of(const AnswerPowerRequest& a) {
  return on_or_none(a.accepts_restart(), C::PromptAccepted);
}
// Says what the window shows; the supporter's recording needs no consent
// of the person, only its notice on the screen.
C change_of(const SetRecordingNoticeDrawn&) {
  return C::None;
}
// The person's own files, within the rights the session already holds.
C change_of(const OfferPrint&) {
  return C::None;
}
C change_of(const SendFiles&) {
  return C::None;
}
C change_of(const HostTransfer&) {
  return C::None;
}
C change_of(const RevealRecording&) {
  return C::None;
}
// Computer sound, my microphone, the supporter's voice: each lets the
// supporter hear or be heard in the room, and the switch outlives the
// session.
C change_of(const SetAudioSwitch& a) {
  return on_or_none(a.on, C::SwitchOn);
}
C change_of(const AnswerKeyPrompt& a) {
  return on_or_none(a.accept, C::KeyAccepted);
}
// A forgotten key is no longer compared: the device's next key is taken
// as a new device's, without the warning.
C change_of(const ForgetDevice&) {
  return C::DeviceTrusted;
}
C change_of(const BlockDevice&) {
  return C::None;
}
C change_of(const UnblockDevice&) {
  return C::DeviceTrusted;
}
C change_of(const SetAcceptIncoming& a) {
  return on_or_none(a.on, C::SwitchOn);
}
// Both keep the program, and so its host side with its grants, running
// where the person did not start it: behind a closed window, or from the
// next sign-in on.
C change_of(const SetRunInBackground& a) {
  return on_or_none(a.on, C::SwitchOn);
}
C change_of(const SetAutostart& a) {
  return on_or_none(a.on, C::SwitchOn);
}
C change_of(const SetFileSharing& a) {
  return on_or_none(a.on, C::SwitchOn);
}
C change_of(const SetOwnAccountWithoutConsent& a) {
  return on_or_none(a.on, C::SwitchOn);
}
C change_of(const SetHostServiceInstalled& a) {
  return on_or_none(a.install, C::ServiceInstalled);
}
C change_of(const SetThemeChoice&) {
  return C::None;
}
C change_of(const SetLanguage&) {
  return C::None;
}
C change_of(const OpenShareFolder&) {
  return C::None;
}
// A new code: the old one stops working.
C change_of(const RefreshCode&) {
  return C::None;
}
C change_of(const OpenWebLink&) {
  return C::None;
}
// An update is handed over only while nothing runs.
C change_of(const CheckForUpdates&) {
  return C::None;
}
C change_of(const RestartApplication&) {
  return C::None;
}

}  // namespace

AccessChange access_change(const AppAction& action) {
  return std::visit([](const auto& a) { return change_of(a); }, action);
}

std::string_view access_change_name(AccessChange change) {
  switch (change) {
    case C::None:
      return "none";
    case C::RightOn:
      return "right_on";
    case C::SwitchOn:
      return "switch_on";
    case C::DeviceTrusted:
      return "device_trusted";
    case C::KeyAccepted:
      return "key_accepted";
    case C::RequestAccepted:
      return "request_accepted";
    case C::PromptAccepted:
      return "prompt_accepted";
    case C::GrantWidened:
      return "grant_widened";
    case C::ServiceInstalled:
      return "service_installed";
    case C::AccountJoined:
      return "account_joined";
  }
  return "none";
}

bool widens_remote_access(const AppAction& action) {
  return access_change(action) != AccessChange::None;
}

std::string_view viewer_command_name(const ViewerCommand& command) {
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::kName; }, command);
}

const std::vector<std::string_view>& viewer_command_names() {
  return all_names<ViewerCommand>();
}

bool starts_viewer_session(const ViewerCommand& command) {
  return std::visit(
      Overloaded{
          [](const viewer::ConnectToDevice&) { return true; },
          [](const viewer::ConnectByCode& c) { return c.mode != viewer::ConnectMode::FilesOnly; },
          [](const auto&) { return false; },
      },
      command);
}

}  // namespace ostrel::client_ui
