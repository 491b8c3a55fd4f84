// The GUI's actions and commands: every kind has its own stable name, a
// name gives back its kind, and each kind says what it changes in what a
// supporter may do on this computer.
#include <gtest/gtest.h>

#include <set>

#include "ostrel/client_ui/app_action.hpp"

namespace ostrel::client_ui {
namespace {

TEST(AppActionNames, EveryKindHasItsOwnNameAndANameGivesItsKindBack) {
  const auto& names = app_action_names();
  // A kind added to the AppAction variant without a name makes the two sizes differ, so the name
  // table can't fall behind the variant.
  EXPECT_EQ(names.size(), std::variant_size_v<AppAction>);
  // The set drops repeated names, so equal sizes mean that no two kinds share one.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  for (const auto name : names) {
    const auto action = app_action_of_name(name);
    // An assertion rather than an expectation, because the next line dereferences the result; a
    // name that finds no kind ends the test here.
    ASSERT_TRUE(action) << name;
    EXPECT_EQ(app_action_name(*action), name);
  }
  EXPECT_FALSE(app_action_of_name("no_such_action"));
  // The viewer commands are held to the same count and uniqueness, but not to the way back from a
  // name to its command.
  const auto& commands = viewer_command_names();
  EXPECT_EQ(commands.size(), std::variant_size_v<ViewerCommand>);
  EXPECT_EQ(std::set<std::string_view>(commands.begin(), commands.end()).size(), commands.size());
}

// What each kind says it changes, in the forms the views send it: every
// kind has at least one row, the forms that widen a change of their own,
// the forms that narrow or only show none. (The guard's test against every
// control the program draws is apps/agent's agent_remote_input_controls.)
TEST(AppActionChanges, EachKindSaysWhatItChangesInWhatASupporterMayDo) {
  using namespace action;
  using C = AccessChange;
  struct Row {
    AppAction action;
    C change;
  };
  // The payload decides as well as the kind: SetSessionGrant with true widens a grant, with false
  // it changes nothing. A true is no sign by itself, since SetRecordingNoticeDrawn{true} is None,
  // and RetryGrantSave widens without a payload. UnblockDevice and ForgetDevice count as trusting
  // a device, while BlockDevice is None.
  const std::vector<Row> rows = {
      {AnswerRequest{"r-1", {0, 1}, false}, C::RequestAccepted},
      {AnswerRequest{"r-1", {0}, true}, C::RequestAccepted},
      {DeclineRequest{"r-1"}, C::None},
      {ShowMainWindow{}, C::None},
      {EnrolWithInvitation{"enr_x", false}, C::AccountJoined},
      {RemoveGrant{"acc-1"}, C::None},
      {RetryGrantSave{}, C::GrantWidened},
      {SetSessionGrant{"dev-1", true}, C::GrantWidened},
      {SetSessionGrant{"dev-1", false}, C::None},
      {UpdateGrant{"acc-1", {4, 5}, true}, C::GrantWidened},
      {UpdateGrant{"acc-1", {4, 5}, false}, C::None},
      {SetSessionCapability{"dev-1", 2, true}, C::RightOn},
      {SetSessionCapability{"dev-1", 2, false}, C::None},
      {ChooseDisplay{2}, C::None},
      {RequestOsPermission{1}, C::None},
      {StopHostSession{}, C::None},
      {Reconnect{}, C::None},
      {AnswerPowerRequest{PowerAnswer::Accepted, 0}, C::PromptAccepted},
      {AnswerPowerRequest{PowerAnswer::AcceptedWithReentry, 1}, C::PromptAccepted},
      {AnswerPowerRequest{PowerAnswer::Refused, 1}, C::None},
      {SetRecordingNoticeDrawn{true}, C::None},
      {OfferPrint{"a.pdf"}, C::None},
      {SetAudioSwitch{0, true}, C::SwitchOn},
      {SetAudioSwitch{1, true}, C::SwitchOn},
      {SetAudioSwitch{2, true}, C::SwitchOn},
      {SetAudioSwitch{1, false}, C::None},
      {SendFiles{{"/tmp/a"}}, C::None},
      {HostTransfer{file_transfer::command::CancelAll{}}, C::None},
      {RevealRecording{"/tmp/r.mp4"}, C::None},
      {AnswerKeyPrompt{"dev-1", true}, C::KeyAccepted},
      {AnswerKeyPrompt{"dev-1", false}, C::None},
      {ForgetDevice{"host org-1 dev-3"}, C::DeviceTrusted},
      {BlockDevice{"account:acc-1", "Ayşe", std::nullopt}, C::None},
      {UnblockDevice{"account:acc-1"}, C::DeviceTrusted},
      {SetAcceptIncoming{true}, C::SwitchOn},
      {SetAcceptIncoming{false}, C::None},
      {SetRunInBackground{true}, C::SwitchOn},
      {SetRunInBackground{false}, C::None},
      {SetAutostart{true}, C::SwitchOn},
      {SetAutostart{false}, C::None},
      {SetFileSharing{true}, C::SwitchOn},
      {SetFileSharing{false}, C::None},
      {SetOwnAccountWithoutConsent{true}, C::SwitchOn},
      {SetOwnAccountWithoutConsent{false}, C::None},
      {SetHostServiceInstalled{true}, C::ServiceInstalled},
      {SetHostServiceInstalled{false}, C::None},
      {SetThemeChoice{2}, C::None},
      {SetLanguage{1}, C::None},
      {OpenShareFolder{}, C::None},
      {RefreshCode{"482915736"}, C::None},
      {OpenWebLink{"https://example.test/"}, C::None},
      {CheckForUpdates{}, C::None},
      {RestartApplication{}, C::None},
  };
  // Gathers the kinds the rows cover. Several rows of one kind fall together into one name, so the
  // set can be compared with the whole name table after the loop.
  std::set<std::string_view> kinds;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(app_action_name(r.action)));
    kinds.insert(app_action_name(r.action));
    EXPECT_EQ(access_change(r.action), r.change) << access_change_name(access_change(r.action));
    // Keeps the yes-or-no answer in step with the detailed one: it must be true exactly where the
    // change is not None, for example true for RightOn and false for StopHostSession.
    EXPECT_EQ(widens_remote_access(r.action), r.change != C::None);
  }
  const auto& names = app_action_names();
  // A new kind of action fails here until it has a row above, which makes its author state what it
  // changes.
  EXPECT_EQ(kinds, std::set<std::string_view>(names.begin(), names.end()))
      << "every kind has its row";
}

// For a connection by code the mode decides: Full and ViewOnly start a session, FilesOnly does
// not, although the command is the same. ConnectToDevice carries no mode here and counts as a
// start. The drawing step's test in shell_frames_test.cpp expects the preferred size ahead of
// these same forms and none ahead of FilesOnly.
TEST(ViewerCommands, TheConnectCommandsThatOpenAPictureStartASession) {
  EXPECT_TRUE(starts_viewer_session(viewer::ConnectToDevice{"d", "n"}));
  EXPECT_TRUE(starts_viewer_session(viewer::ConnectByCode{"123456789", viewer::ConnectMode::Full}));
  EXPECT_TRUE(
      starts_viewer_session(viewer::ConnectByCode{"123456789", viewer::ConnectMode::ViewOnly}));
  EXPECT_FALSE(
      starts_viewer_session(viewer::ConnectByCode{"123456789", viewer::ConnectMode::FilesOnly}));
  EXPECT_FALSE(starts_viewer_session(viewer::FocusSession{1}));
}

}  // namespace
}  // namespace ostrel::client_ui
