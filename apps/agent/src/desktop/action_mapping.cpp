/*
 * Translates the client UI's command variants into the types that the agent runtime, the viewer
 * worker and the transfer code take. Each function is one std::visit with a lambda per record;
 * none keeps state or has side effects, so a caller may try a mapping and then look at the result.
 * The two that return an optional end in a generic lambda, so a record without its own line still
 * compiles and maps to none. transfer_action_of has no such fallback, so a new transfer record
 * stops the build until it is mapped.
 */
#include "desktop/action_mapping.hpp"

namespace ostrel::agent::desktop {

namespace {

// Joins several lambdas into one callable for std::visit. The using declaration brings every
// base's operator() into one overload set; without it a call would be ambiguous between the bases.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets the calls below write Overloaded{...} and have the lambda types deduced. A lambda's type
// has no name, so it could not be spelled out as a template argument.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

namespace a = client_ui::action;
namespace v = client_ui::viewer;
namespace ls = local_stores;
using Cmd = std::optional<RuntimeCommand>;
using Sup = std::optional<supporter::SupporterCommand>;

// Built out of line: inlined into the visit, GCC cannot follow the nested
// variants and warns of members it thinks uninitialised.
[[gnu::noinline]] Cmd trust(ls::DeviceTrustAction action) {
  // The action is assigned first, then the whole record is moved into place. The first in_place
  // tag is for the optional, the second picks the alternative of the command by type, so no
  // implicit conversion has to choose one.
  command::TrustAction t;
  t.action = std::move(action);
  return Cmd(std::in_place, std::in_place_type<command::TrustAction>, std::move(t));
}

}  // namespace

// Overload resolution picks the lambda for the exact record and falls to the generic one only when
// there is none: SetLanguage becomes a command, CheckForUpdates gives nullopt.
// DesktopBackend::route_app_action calls this last and handles some records before it, among them
// SetSessionCapability and SetAudioSwitch.
std::optional<RuntimeCommand> runtime_command_of(const client_ui::AppAction& action) {
  // std::visit needs the same return type from every lambda. The explicit Cmd provides it, since
  // each body returns a different command type or nullopt.
  return std::visit(
      Overloaded{
          [](const a::AnswerRequest& x) -> Cmd {
            // The commands here are filled by position, not by field name, so the order in the
            // braces has to follow the order in the command type.
            return command::AnswerRequest{x.request_id, x.capabilities, x.always_allow};
          },
          [](const a::DeclineRequest& x) -> Cmd { return command::DeclineRequest{x.request_id}; },
          [](const a::EnrolWithInvitation& x) -> Cmd {
            return command::Enroll{x.invitation_token, x.keep_own_account};
          },
          [](const a::RemoveGrant& x) -> Cmd { return command::RemoveGrant{x.controller_id}; },
          [](const a::RetryGrantSave&) -> Cmd { return command::SaveGrants{}; },
          [](const a::SetSessionGrant& x) -> Cmd {
            return command::SetSessionGrant{x.controller_id, x.allow};
          },
          [](const a::UpdateGrant& x) -> Cmd {
            return command::UpdateGrant{x.controller_id, x.capabilities, x.add};
          },
          [](const a::SetSessionCapability& x) -> Cmd {
            // Carries only which capability changed, not the new value. The shared state must hold
            // the new value before this command is pushed; route_app_action keeps to that order.
            return command::SessionCapabilityChanged{x.capability};
          },
          [](const a::StopHostSession&) -> Cmd { return command::StopSession{}; },
          [](const a::Reconnect&) -> Cmd { return command::Reconnect{}; },
          [](const a::AnswerPowerRequest& x) -> Cmd {
            // The answer travels as a bare number, so renumbering it on the UI side would change
            // what the runtime receives.
            return command::AnswerPowerRequest{static_cast<std::uint8_t>(x.answer), x.mode};
          },
          [](const a::OfferPrint& x) -> Cmd { return command::OfferPrint{x.file_name}; },
          [](const a::SetAudioSwitch& x) -> Cmd {
            return command::SetAudioSwitch{x.index, x.on};
          },
          [](const a::RevealRecording& x) -> Cmd { return command::RevealRecording{x.path}; },
          [](const a::AnswerKeyPrompt& x) -> Cmd {
            // This record and the four below share one runtime command, TrustAction, and differ
            // only in the store action inside it. Accepting becomes 1 and refusing 0.
            return trust(ls::AnswerKeyPrompt{x.peer, static_cast<std::uint8_t>(x.accept ? 1 : 0)});
          },
          [](const a::ForgetDevice& x) -> Cmd { return trust(ls::Forget{x.device_id}); },
          [](const a::BlockDevice& x) -> Cmd {
            return trust(ls::Block{x.key, x.name, x.request_id});
          },
          [](const a::UnblockDevice& x) -> Cmd { return trust(ls::Unblock{x.key}); },
          [](const a::SetAcceptIncoming& x) -> Cmd { return trust(ls::SetAcceptRequests{x.on}); },
          [](const a::SetRunInBackground& x) -> Cmd { return command::SetBackground{x.on}; },
          [](const a::SetAutostart& x) -> Cmd { return command::SetAutostart{x.on}; },
          [](const a::SetFileSharing& x) -> Cmd { return command::SetFileSharing{x.on}; },
          [](const a::SetOwnAccountWithoutConsent& x) -> Cmd {
            return command::SetOwnAccount{x.on};
          },
          [](const a::SetHostServiceInstalled& x) -> Cmd {
            return command::InstallService{x.install};
          },
          [](const a::SetThemeChoice& x) -> Cmd { return command::SetTheme{x.choice}; },
          [](const a::SetLanguage& x) -> Cmd { return command::SetLanguage{x.language}; },
          [](const a::OpenShareFolder&) -> Cmd { return command::OpenShareFolder{}; },
          [](const a::RefreshCode& x) -> Cmd { return command::RefreshCode{x.previous_code}; },
          // Carried out by the backend itself (or the shell), or not yet
          // served by the agent runtime.
          [](const auto&) -> Cmd { return std::nullopt; },
      },
      action);
}

// Works like runtime_command_of, for the viewer worker. Many records change their name on the way,
// such as PreferredSize to SetViewSize and EndSession to CloseSession, so look for the target type
// when tracing a command into the worker.
std::optional<supporter::SupporterCommand> supporter_command_of(
    const client_ui::ViewerCommand& command) {
  namespace s = supporter;
  return std::visit(
      Overloaded{
          [](const v::SignInWithPassword& x) -> Sup {
            return s::SignInWithPassword{x.email, x.password, x.organization_id, x.code};
          },
          [](const v::StartBrowserSignIn&) -> Sup { return s::StartBrowserSignIn{}; },
          [](const v::RegisterAccount& x) -> Sup {
            return s::RegisterAccount{x.name, x.phone, x.email, x.username, x.password};
          },
          [](const v::SignOut&) -> Sup { return s::SignOut{}; },
          [](const v::RefreshBook&) -> Sup { return s::RefreshBook{}; },
          [](const v::PreferredSize& x) -> Sup {
            return s::SetViewSize{x.width, x.height};
          },
          [](const v::SaveBookEntry& x) -> Sup {
            return s::SaveBookEntry{x.code, x.label, x.remove};
          },
          [](const v::ConnectToDevice& x) -> Sup {
            return s::ConnectToDevice{x.device_id, x.name};
          },
          [](const v::ConnectByCode& x) -> Sup {
            // The mode is converted by its number without a range check, so both sides have to
            // number their connect modes alike.
            return s::ConnectByCode{x.code, static_cast<s::ConnectMode>(x.mode)};
          },
          [](const v::SavePeerLabel& x) -> Sup {
            // One UI record serves two kinds of label. With company true the text is sent as
            // Kind::Company, otherwise as Kind::Alias, for the same code.
            return s::LabelRequest{
                x.code, x.company ? s::LabelRequest::Kind::Company : s::LabelRequest::Kind::Alias,
                x.text};
          },
          [](const v::SessionTransfer& x) -> Sup {
            // The transfer command is passed on whole, with its session key. It is not flattened
            // by transfer_action_of, which DesktopBackend uses for the host side's transfers.
            return s::SessionTransfer{x.session, x.command};
          },
          [](const v::ForgetRecentPeer& x) -> Sup { return s::ForgetRecentPeer{x.code}; },
          [](const v::PostSessionText& x) -> Sup {
            return s::PostSessionText{x.session, x.text, x.flag};
          },
          [](const v::FocusSession& x) -> Sup { return s::FocusSession{x.session}; },
          [](const v::EndSession& x) -> Sup { return s::CloseSession{x.session}; },
          [](const v::WakeDevice& x) -> Sup {
            return s::WakeDevice{x.device_id, x.name};
          },
          [](const v::AddThisComputer&) -> Sup { return s::Invitation{s::AddThisComputer{}}; },
          [](const v::InviteComputer& x) -> Sup {
            // The four invitation steps travel inside one Invitation command, so the worker's
            // variant has a single alternative for them and the step is chosen within it. The
            // inner braces build the step, the outer ones wrap it.
            return s::Invitation{s::InviteComputer{x.name}};
          },
          [](const v::RevokeInvitation&) -> Sup { return s::Invitation{s::RevokeInvitation{}}; },
          [](const v::DismissInvitation&) -> Sup { return s::Invitation{s::DismissInvitation{}}; },
          // The dialog, the file picker, printing and the agent's actions
          // are the backend's.
          [](const auto&) -> Sup { return std::nullopt; },
      },
      command);
}

// Flattens the variant into one struct with a Kind tag. Only the fields that belong to the kind
// are filled; the others keep their defaults, so a reader must check the kind before using paths,
// path, after or key.
TransferAction transfer_action_of(const file_transfer::TransferCommand& command) {
  namespace ft = file_transfer::command;
  using K = TransferAction::Kind;
  return std::visit(Overloaded{
                        [](const ft::SendPaths& x) {
                          TransferAction t{K::SendPaths};
                          // Copied rather than moved, because the visited command is const and
                          // stays with the caller.
                          t.paths = x.paths;
                          return t;
                        },
                        [](const ft::Get& x) {
                          TransferAction t{K::Get};
                          t.path = x.path;
                          return t;
                        },
                        [](const ft::List& x) {
                          TransferAction t{K::List};
                          t.path = x.path;
                          // Of all the kinds only List fills this field; it goes with the path and
                          // is handed on unchanged.
                          t.after = x.after;
                          return t;
                        },
                        [](const ft::Pause& x) {
                          TransferAction t{K::Pause};
                          t.key = x.key;
                          return t;
                        },
                        [](const ft::Resume& x) {
                          TransferAction t{K::Resume};
                          t.key = x.key;
                          return t;
                        },
                        [](const ft::Cancel& x) {
                          TransferAction t{K::Cancel};
                          t.key = x.key;
                          return t;
                        },
                        [](const ft::PauseAll&) { return TransferAction{K::PauseAll}; },
                        [](const ft::ResumeAll&) { return TransferAction{K::ResumeAll}; },
                        [](const ft::CancelAll&) { return TransferAction{K::CancelAll}; },
                        [](const ft::ClearFinished&) { return TransferAction{K::ClearFinished}; },
                    },
                    command);
}

}  // namespace ostrel::agent::desktop
