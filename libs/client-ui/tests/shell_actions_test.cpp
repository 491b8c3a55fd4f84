// The GUI's actions and commands: every kind has its own stable name, a
// name gives back its kind, and the rule of which actions widen what a
// supporter may do is a table over every kind.
#include <gtest/gtest.h>

#include <set>

#include "ostrel/client_ui/app_action.hpp"

namespace ostrel::client_ui {
namespace {

TEST(AppActionNames, EveryKindHasItsOwnNameAndANameGivesItsKindBack) {
  const auto& names = app_action_names();
  EXPECT_EQ(names.size(), std::variant_size_v<AppAction>);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  for (const auto name : names) {
    const auto action = app_action_of_name(name);
    ASSERT_TRUE(action) << name;
    EXPECT_EQ(app_action_name(*action), name);
  }
  EXPECT_FALSE(app_action_of_name("no_such_action"));
  const auto& commands = viewer_command_names();
  EXPECT_EQ(commands.size(), std::variant_size_v<ViewerCommand>);
  EXPECT_EQ(std::set<std::string_view>(commands.begin(), commands.end()).size(), commands.size());
}

// Each kind in its widening form, when it has one.
AppAction widening_form(std::string_view name) {
  using namespace action;
  AppAction a = *app_action_of_name(name);
  std::visit(
      [](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, AnswerRequest>) {
          v.always_allow = true;
        } else if constexpr (std::is_same_v<T, SetSessionCapability>) {
          v.on = true;
        } else if constexpr (std::is_same_v<T, SetSessionGrant>) {
          v.allow = true;
        } else if constexpr (std::is_same_v<T, UpdateGrant>) {
          v.add = true;
        } else if constexpr (std::is_same_v<T, SetHostServiceInstalled>) {
          v.install = true;
        } else if constexpr (std::is_same_v<T, AnswerPowerRequest>) {
          v.answer = action::PowerAnswer::AcceptedWithReentry;
        } else if constexpr (std::is_same_v<T, AnswerKeyPrompt>) {
          v.accept = true;
        } else if constexpr (requires { v.on; }) {
          v.on = true;
        }
      },
      a);
  return a;
}

TEST(AppActionGuard, TheWideningKindsAreExactlyTheListedOnes) {
  const std::set<std::string_view> widening = {"answer_request",
                                               "set_session_capability",
                                               "set_session_grant",
                                               "update_grant",
                                               "set_accept_incoming",
                                               "set_file_sharing",
                                               "set_own_account_without_consent",
                                               "set_host_service_installed",
                                               "answer_power_request",
                                               "answer_key_prompt",
                                               "unblock_device",
                                               "enrol_with_invitation"};
  // Kinds that always widen, whatever their fields.
  const std::set<std::string_view> always = {"unblock_device", "enrol_with_invitation"};
  for (const auto name : app_action_names()) {
    const bool listed = widening.contains(name);
    EXPECT_EQ(widens_remote_access(widening_form(name)), listed) << name;
    // The default form (switches off, no always-allow) widens only for the
    // kinds that always do.
    EXPECT_EQ(widens_remote_access(*app_action_of_name(name)), always.contains(name)) << name;
  }
  // A refused power request, or one accepted without the re-entry, widens
  // nothing.
  EXPECT_FALSE(widens_remote_access(action::AnswerPowerRequest{action::PowerAnswer::Refused, 0}));
  EXPECT_FALSE(widens_remote_access(action::AnswerPowerRequest{action::PowerAnswer::Accepted, 0}));
}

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
