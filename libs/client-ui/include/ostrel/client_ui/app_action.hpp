#pragma once

// The requests the GUI hands to the program after a frame: `AppAction` for
// the supported computer's side (the agent runtime or the backend itself)
// and `ViewerCommand` for the supporter's side (the viewer worker). Both
// are variants of named records; every alternative has a stable snake_case
// name (`app_action_name`, `viewer_command_name`). Nothing decides anything
// by an alternative's position: code visits the records by type and tables
// key their rules by name, so the order below may change freely.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/file-transfer/transfer_table.hpp"

namespace ostrel::client_ui {

namespace action {

// --- consent (the incoming-request bar and its window)
struct AnswerRequest {
  static constexpr std::string_view kName = "answer_request";
  std::string request_id;
  std::vector<std::uint8_t> capabilities;
  bool always_allow = false;
  friend bool operator==(const AnswerRequest&, const AnswerRequest&) = default;
};
struct DeclineRequest {
  static constexpr std::string_view kName = "decline_request";
  std::string request_id;
  friend bool operator==(const DeclineRequest&, const DeclineRequest&) = default;
};
// Brings the main window to the front (handled by the shell, never routed).
struct ShowMainWindow {
  static constexpr std::string_view kName = "show_main_window";
  friend bool operator==(const ShowMainWindow&, const ShowMainWindow&) = default;
};

// --- the account and unattended access
struct EnrolWithInvitation {
  static constexpr std::string_view kName = "enrol_with_invitation";
  std::string invitation_token;
  bool keep_own_account = false;
  friend bool operator==(const EnrolWithInvitation&, const EnrolWithInvitation&) = default;
};
struct RemoveGrant {
  static constexpr std::string_view kName = "remove_grant";
  std::string controller_id;
  friend bool operator==(const RemoveGrant&, const RemoveGrant&) = default;
};
struct RetryGrantSave {
  static constexpr std::string_view kName = "retry_grant_save";
  friend bool operator==(const RetryGrantSave&, const RetryGrantSave&) = default;
};
// The unattended grant of the present supporter switched on or off.
struct SetSessionGrant {
  static constexpr std::string_view kName = "set_session_grant";
  std::string controller_id;
  bool allow = false;
  friend bool operator==(const SetSessionGrant&, const SetSessionGrant&) = default;
};
// Rights of a stored grant added (add) or taken away.
struct UpdateGrant {
  static constexpr std::string_view kName = "update_grant";
  std::string controller_id;
  std::vector<std::uint8_t> capabilities;
  bool add = false;
  friend bool operator==(const UpdateGrant&, const UpdateGrant&) = default;
};

// --- the hosted session
// One right of the hosted session switched on (also: a paused right
// resumed) or off (paused).
struct SetSessionCapability {
  static constexpr std::string_view kName = "set_session_capability";
  std::string peer_id;
  std::uint8_t capability = 0;
  bool on = false;
  friend bool operator==(const SetSessionCapability&, const SetSessionCapability&) = default;
};
struct ChooseDisplay {
  static constexpr std::string_view kName = "choose_display";
  std::uint32_t display = 0;
  friend bool operator==(const ChooseDisplay&, const ChooseDisplay&) = default;
};
// Asks the operating system for one of the host's permissions (0 screen
// recording, 1 accessibility).
struct RequestOsPermission {
  static constexpr std::string_view kName = "request_os_permission";
  std::uint8_t permission = 0;
  friend bool operator==(const RequestOsPermission&, const RequestOsPermission&) = default;
};
struct StopHostSession {
  static constexpr std::string_view kName = "stop_host_session";
  friend bool operator==(const StopHostSession&, const StopHostSession&) = default;
};
struct Reconnect {
  static constexpr std::string_view kName = "reconnect";
  friend bool operator==(const Reconnect&, const Reconnect&) = default;
};
// The person's answer to the supporter's restart request (the values are
// the agent's answer bytes).
enum class PowerAnswer : std::uint8_t {
  Refused = 0,
  Accepted = 1,
  // Accepted, and the supporter may come back once after the restart
  // without a new approval (offered only by some requests).
  AcceptedWithReentry = 2,
};
struct AnswerPowerRequest {
  static constexpr std::string_view kName = "answer_power_request";
  PowerAnswer answer = PowerAnswer::Refused;
  std::uint8_t mode = 0;  // the request's mode, as the prompt showed it
  // The restart may go ahead.
  bool accepts_restart() const { return answer != PowerAnswer::Refused; }
  // The supporter may reconnect after the restart without being asked.
  bool allows_reentry() const { return answer == PowerAnswer::AcceptedWithReentry; }
  friend bool operator==(const AnswerPowerRequest&, const AnswerPowerRequest&) = default;
};
// The notice that the supporter records the session is (or is no longer)
// on the screen: whole in the session card of the mapped main window, or in
// its own window, and not covered by another window of the program. The
// host confirms the notice to the supporter only while it is.
struct SetRecordingNoticeDrawn {
  static constexpr std::string_view kName = "set_recording_notice_drawn";
  bool drawn = false;
  friend bool operator==(const SetRecordingNoticeDrawn&, const SetRecordingNoticeDrawn&) = default;
};
struct OfferPrint {
  static constexpr std::string_view kName = "offer_print";
  std::string file_name;
  friend bool operator==(const OfferPrint&, const OfferPrint&) = default;
};
// One of the host's three audio switches.
struct SetAudioSwitch {
  static constexpr std::string_view kName = "set_audio_switch";
  std::uint8_t index = 0;
  bool on = false;
  friend bool operator==(const SetAudioSwitch&, const SetAudioSwitch&) = default;
};
// Files for the hosted session's peer; no paths opens the file picker.
struct SendFiles {
  static constexpr std::string_view kName = "send_files";
  std::vector<std::string> paths;
  friend bool operator==(const SendFiles&, const SendFiles&) = default;
};
// One transfer command for the hosted session's transfer table.
struct HostTransfer {
  static constexpr std::string_view kName = "host_transfer";
  file_transfer::TransferCommand command;
  friend bool operator==(const HostTransfer&, const HostTransfer&) = default;
};
struct RevealRecording {
  static constexpr std::string_view kName = "reveal_recording";
  std::string path;
  friend bool operator==(const RevealRecording&, const RevealRecording&) = default;
};

// --- devices
struct AnswerKeyPrompt {
  static constexpr std::string_view kName = "answer_key_prompt";
  std::string peer;
  bool accept = false;
  friend bool operator==(const AnswerKeyPrompt&, const AnswerKeyPrompt&) = default;
};
struct ForgetDevice {
  static constexpr std::string_view kName = "forget_device";
  std::string device_id;
  friend bool operator==(const ForgetDevice&, const ForgetDevice&) = default;
};
struct BlockDevice {
  static constexpr std::string_view kName = "block_device";
  std::string key;
  std::string name;
  std::optional<std::string> request_id;
  friend bool operator==(const BlockDevice&, const BlockDevice&) = default;
};
struct UnblockDevice {
  static constexpr std::string_view kName = "unblock_device";
  std::string key;
  friend bool operator==(const UnblockDevice&, const UnblockDevice&) = default;
};

// --- settings
struct SetAcceptIncoming {
  static constexpr std::string_view kName = "set_accept_incoming";
  bool on = false;
  friend bool operator==(const SetAcceptIncoming&, const SetAcceptIncoming&) = default;
};
struct SetRunInBackground {
  static constexpr std::string_view kName = "set_run_in_background";
  bool on = false;
  friend bool operator==(const SetRunInBackground&, const SetRunInBackground&) = default;
};
struct SetAutostart {
  static constexpr std::string_view kName = "set_autostart";
  bool on = false;
  friend bool operator==(const SetAutostart&, const SetAutostart&) = default;
};
struct SetFileSharing {
  static constexpr std::string_view kName = "set_file_sharing";
  bool on = false;
  friend bool operator==(const SetFileSharing&, const SetFileSharing&) = default;
};
struct SetOwnAccountWithoutConsent {
  static constexpr std::string_view kName = "set_own_account_without_consent";
  bool on = false;
  friend bool operator==(const SetOwnAccountWithoutConsent&,
                         const SetOwnAccountWithoutConsent&) = default;
};
struct SetHostServiceInstalled {
  static constexpr std::string_view kName = "set_host_service_installed";
  bool install = false;
  friend bool operator==(const SetHostServiceInstalled&, const SetHostServiceInstalled&) = default;
};
// 0 follow the system, 1 light, 2 dark.
struct SetThemeChoice {
  static constexpr std::string_view kName = "set_theme_choice";
  std::uint8_t choice = 0;
  friend bool operator==(const SetThemeChoice&, const SetThemeChoice&) = default;
};
// A language byte of the settings (i18n::Language, 7 follows the system).
struct SetLanguage {
  static constexpr std::string_view kName = "set_language";
  std::uint8_t language = 7;
  friend bool operator==(const SetLanguage&, const SetLanguage&) = default;
};
struct OpenShareFolder {
  static constexpr std::string_view kName = "open_share_folder";
  friend bool operator==(const OpenShareFolder&, const OpenShareFolder&) = default;
};
struct RefreshCode {
  static constexpr std::string_view kName = "refresh_code";
  std::string previous_code;
  friend bool operator==(const RefreshCode&, const RefreshCode&) = default;
};

// A web page in the default browser (http and https only; anything else
// is refused before anything starts).
struct OpenWebLink {
  static constexpr std::string_view kName = "open_web_link";
  std::string url;
  friend bool operator==(const OpenWebLink&, const OpenWebLink&) = default;
};

// --- the program
struct CheckForUpdates {
  static constexpr std::string_view kName = "check_for_updates";
  friend bool operator==(const CheckForUpdates&, const CheckForUpdates&) = default;
};
// Starts a new instance about 2 s later and closes this one.
struct RestartApplication {
  static constexpr std::string_view kName = "restart_application";
  friend bool operator==(const RestartApplication&, const RestartApplication&) = default;
};

}  // namespace action

using AppAction = std::variant<
    action::AnswerRequest, action::DeclineRequest, action::ShowMainWindow,
    action::EnrolWithInvitation, action::RemoveGrant, action::RetryGrantSave,
    action::SetSessionGrant, action::UpdateGrant, action::SetSessionCapability,
    action::ChooseDisplay, action::RequestOsPermission, action::StopHostSession, action::Reconnect,
    action::AnswerPowerRequest, action::SetRecordingNoticeDrawn, action::OfferPrint,
    action::SetAudioSwitch, action::SendFiles, action::HostTransfer, action::RevealRecording,
    action::AnswerKeyPrompt, action::ForgetDevice, action::BlockDevice, action::UnblockDevice,
    action::SetAcceptIncoming, action::SetRunInBackground, action::SetAutostart,
    action::SetFileSharing, action::SetOwnAccountWithoutConsent, action::SetHostServiceInstalled,
    action::SetThemeChoice, action::SetLanguage, action::OpenShareFolder, action::RefreshCode,
    action::OpenWebLink, action::CheckForUpdates, action::RestartApplication>;
using AppActions = std::vector<AppAction>;

// The stable name of an action's kind ("answer_request", "set_file_sharing").
std::string_view app_action_name(const AppAction& action);
// Every kind's name, one per alternative.
const std::vector<std::string_view>& app_action_names();
// An action of the kind with that name and default fields; none for any
// other text (for tables in tests and tools).
std::optional<AppAction> app_action_of_name(std::string_view name);

// What an action changes in what a supporter may do on this computer. The
// backend's remote-input guard asks this of every action: for a while after
// the supporter's remote input, whatever widens that reach must come from
// the person at the computer, so it is refused.
enum class AccessChange : std::uint8_t {
  None,              // nothing a supporter may do, or it narrows it
  RightOn,           // a right of the hosted session switched on (or resumed)
  SwitchOn,          // a switch turned on that lets a supporter do or get more
  DeviceTrusted,     // a device unblocked, or its recorded key forgotten
  KeyAccepted,       // a supporter's changed device key accepted
  RequestAccepted,   // a connection request accepted
  PromptAccepted,    // a supporter's request put to the person accepted
  GrantWidened,      // unattended access granted, widened or put back
  ServiceInstalled,  // the administrator-windows service installed
  AccountJoined,     // this computer joined to an account
};
// Every kind of action says what it changes (a kind added without saying so
// does not build).
AccessChange access_change(const AppAction& action);
std::string_view access_change_name(AccessChange change);
// Whether the action widens what a supporter may do on this computer
// (access_change is not None), so that it must come from the person at it.
bool widens_remote_access(const AppAction& action);

namespace viewer {

enum class ConnectMode : std::uint8_t { Full = 0, FilesOnly = 1, ViewOnly = 2 };

struct SignInWithPassword {
  static constexpr std::string_view kName = "sign_in_with_password";
  std::string email;
  std::string password;
  std::optional<std::string> organization_id;
  std::optional<std::string> code;
  friend bool operator==(const SignInWithPassword&, const SignInWithPassword&) = default;
};
struct StartBrowserSignIn {
  static constexpr std::string_view kName = "start_browser_sign_in";
  friend bool operator==(const StartBrowserSignIn&, const StartBrowserSignIn&) = default;
};
struct RegisterAccount {
  static constexpr std::string_view kName = "register_account";
  std::string name;
  std::string phone;
  std::string email;
  std::string username;
  std::string password;
  friend bool operator==(const RegisterAccount&, const RegisterAccount&) = default;
};
struct SignOut {
  static constexpr std::string_view kName = "sign_out";
  friend bool operator==(const SignOut&, const SignOut&) = default;
};
struct RefreshBook {
  static constexpr std::string_view kName = "refresh_book";
  friend bool operator==(const RefreshBook&, const RefreshBook&) = default;
};
// The preferred picture size of the next session, in points.
struct PreferredSize {
  static constexpr std::string_view kName = "preferred_size";
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend bool operator==(const PreferredSize&, const PreferredSize&) = default;
};
// A favourite saved, renamed (label) or removed.
struct SaveFavorite {
  static constexpr std::string_view kName = "save_favorite";
  std::string code;
  std::optional<std::string> label;
  bool remove = false;
  friend bool operator==(const SaveFavorite&, const SaveFavorite&) = default;
};
// An entry of the account's personal contact book saved with its label, or
// removed (remove, empty label).
struct SaveBookEntry {
  static constexpr std::string_view kName = "save_book_entry";
  std::string code;
  std::string label;
  bool remove = false;
  friend bool operator==(const SaveBookEntry&, const SaveBookEntry&) = default;
};
// The codes of the saved-computers list whose presence the list shows (the
// router keeps at most 64 and watches them for a few seconds).
struct WatchPresence {
  static constexpr std::string_view kName = "watch_presence";
  std::vector<std::string> codes;
  friend bool operator==(const WatchPresence&, const WatchPresence&) = default;
};
struct ConnectToDevice {
  static constexpr std::string_view kName = "connect_to_device";
  std::string device_id;
  std::string name;
  friend bool operator==(const ConnectToDevice&, const ConnectToDevice&) = default;
};
struct ConnectByCode {
  static constexpr std::string_view kName = "connect_by_code";
  std::string code;
  ConnectMode mode = ConnectMode::Full;
  friend bool operator==(const ConnectByCode&, const ConnectByCode&) = default;
};
// Opens the peer-label dialog for a peer (consumed by the shell).
struct EditPeerLabel {
  static constexpr std::string_view kName = "edit_peer_label";
  std::string code;
  bool company = false;
  friend bool operator==(const EditPeerLabel&, const EditPeerLabel&) = default;
};
// Saves a peer's alias or (company) company name.
struct SavePeerLabel {
  static constexpr std::string_view kName = "save_peer_label";
  std::string code;
  std::string text;
  bool company = false;
  friend bool operator==(const SavePeerLabel&, const SavePeerLabel&) = default;
};
// One transfer command for a viewer session's transfer table.
struct SessionTransfer {
  static constexpr std::string_view kName = "session_transfer";
  std::uint64_t session = 0;
  file_transfer::TransferCommand command;
  friend bool operator==(const SessionTransfer&, const SessionTransfer&) = default;
};
// Opens the file picker and sends the chosen files in that session.
struct ChooseFilesToSend {
  static constexpr std::string_view kName = "choose_files_to_send";
  std::uint64_t session = 0;
  friend bool operator==(const ChooseFilesToSend&, const ChooseFilesToSend&) = default;
};
struct ForgetRecentPeer {
  static constexpr std::string_view kName = "forget_recent_peer";
  std::string code;
  friend bool operator==(const ForgetRecentPeer&, const ForgetRecentPeer&) = default;
};
struct PostSessionText {
  static constexpr std::string_view kName = "post_session_text";
  std::uint64_t session = 0;
  std::string text;
  std::uint8_t flag = 0;
  friend bool operator==(const PostSessionText&, const PostSessionText&) = default;
};
struct FocusSession {
  static constexpr std::string_view kName = "focus_session";
  std::uint64_t session = 0;
  friend bool operator==(const FocusSession&, const FocusSession&) = default;
};
struct EndSession {
  static constexpr std::string_view kName = "end_session";
  std::uint64_t session = 0;
  friend bool operator==(const EndSession&, const EndSession&) = default;
};
struct WakeDevice {
  static constexpr std::string_view kName = "wake_device";
  std::string device_id;
  std::string name;
  friend bool operator==(const WakeDevice&, const WakeDevice&) = default;
};
struct AddThisComputer {
  static constexpr std::string_view kName = "add_this_computer";
  friend bool operator==(const AddThisComputer&, const AddThisComputer&) = default;
};
struct InviteComputer {
  static constexpr std::string_view kName = "invite_computer";
  std::string name;
  friend bool operator==(const InviteComputer&, const InviteComputer&) = default;
};
struct RevokeInvitation {
  static constexpr std::string_view kName = "revoke_invitation";
  friend bool operator==(const RevokeInvitation&, const RevokeInvitation&) = default;
};
// Clears the invitation texts of the viewer state.
struct DismissInvitation {
  static constexpr std::string_view kName = "dismiss_invitation";
  friend bool operator==(const DismissInvitation&, const DismissInvitation&) = default;
};
// Prints a file received in a session on this computer's printer.
struct PrintFile {
  static constexpr std::string_view kName = "print_file";
  std::uint64_t session = 0;
  std::string file_name;
  friend bool operator==(const PrintFile&, const PrintFile&) = default;
};
// Fetches a file by name from the other side's share folder into this
// computer's share folder.
struct RequestRemoteFile {
  static constexpr std::string_view kName = "request_remote_file";
  std::uint64_t session = 0;
  std::string file_name;
  friend bool operator==(const RequestRemoteFile&, const RequestRemoteFile&) = default;
};
// Restarts the remote computer: 0 normally, 1 in safe mode with networking.
struct RequestRestart {
  static constexpr std::string_view kName = "request_restart";
  std::uint64_t session = 0;
  std::uint8_t mode = 0;
  friend bool operator==(const RequestRestart&, const RequestRestart&) = default;
};
// The answer to the host's offer to print a file on this computer.
struct AnswerPrintOffer {
  static constexpr std::string_view kName = "answer_print_offer";
  std::uint64_t session = 0;
  bool accept = false;
  friend bool operator==(const AnswerPrintOffer&, const AnswerPrintOffer&) = default;
};
// An agent-side action carried by the viewer side's list.
struct Agent {
  static constexpr std::string_view kName = "agent";
  AppAction action;
  friend bool operator==(const Agent&, const Agent&) = default;
};

}  // namespace viewer

using ViewerCommand = std::variant<
    viewer::SignInWithPassword, viewer::StartBrowserSignIn, viewer::RegisterAccount,
    viewer::SignOut, viewer::RefreshBook, viewer::PreferredSize, viewer::SaveFavorite,
    viewer::SaveBookEntry, viewer::WatchPresence, viewer::ConnectToDevice, viewer::ConnectByCode,
    viewer::EditPeerLabel, viewer::SavePeerLabel, viewer::SessionTransfer,
    viewer::ChooseFilesToSend, viewer::ForgetRecentPeer, viewer::PostSessionText,
    viewer::FocusSession, viewer::EndSession, viewer::WakeDevice, viewer::AddThisComputer,
    viewer::InviteComputer, viewer::RevokeInvitation, viewer::DismissInvitation, viewer::PrintFile,
    viewer::RequestRemoteFile, viewer::RequestRestart, viewer::AnswerPrintOffer, viewer::Agent>;
using ViewerCommands = std::vector<ViewerCommand>;

std::string_view viewer_command_name(const ViewerCommand& command);
const std::vector<std::string_view>& viewer_command_names();

// Whether a command starts a viewer session (by code in full or view-only
// mode, or from the book): the drawing step sends the preferred picture
// size before it.
bool starts_viewer_session(const ViewerCommand& command);

}  // namespace ostrel::client_ui
