// The names of the GUI's actions and commands, and the rule of which
// actions widen what a supporter may do on this computer.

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

bool widens_remote_access(const AppAction& action) {
  using namespace action;
  return std::visit(Overloaded{
                        [](const AnswerRequest& a) { return a.always_allow; },
                        [](const SetSessionCapability& a) { return a.on; },
                        [](const SetSessionGrant& a) { return a.allow; },
                        [](const UpdateGrant& a) { return a.add; },
                        [](const SetAcceptIncoming& a) { return a.on; },
                        [](const SetFileSharing& a) { return a.on; },
                        [](const SetOwnAccountWithoutConsent& a) { return a.on; },
                        [](const SetHostServiceInstalled& a) { return a.install; },
                        [](const AnswerPowerRequest& a) { return a.allows_reentry(); },
                        [](const AnswerKeyPrompt& a) { return a.accept; },
                        [](const UnblockDevice&) { return true; },
                        [](const EnrolWithInvitation&) { return true; },
                        [](const auto&) { return false; },
                    },
                    action);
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
