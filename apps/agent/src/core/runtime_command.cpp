#include "core/runtime_command.hpp"

#include <algorithm>

#include "messages/user_messages.hpp"
#include "ostrel/local_stores/unattended.hpp"

namespace ostrel::agent {

const std::array<std::string_view, kRuntimeCommandKinds>& runtime_command_names() {
  static constexpr std::array<std::string_view, kRuntimeCommandKinds> kNames = {
      "enroll",
      "answer_request",
      "decline_request",
      "remove_grant",
      "save_grants",
      "set_session_grant",
      "update_grant",
      "session_capability_changed",
      "choose_display",
      "stop_session",
      "reconnect",
      "no_command",
      "install_service",
      "relaunch",
      "check_update",
      "refresh_code",
      "set_background",
      "set_autostart",
      "set_file_sharing",
      "set_own_account",
      "open_share_folder",
      "answer_power_request",
      "offer_print",
      "set_audio_switch",
      "reveal_recording",
      "send_files",
      "trust_action",
      "set_theme",
      "set_language",
  };
  return kNames;
}

std::string_view runtime_command_name(std::uint8_t tag) {
  const auto& names = runtime_command_names();
  return tag < names.size() ? names[tag] : std::string_view();
}

std::string_view runtime_command_name(const RuntimeCommand& command) {
  return runtime_command_name(static_cast<std::uint8_t>(command.index()));
}

std::optional<std::uint8_t> runtime_command_tag(std::string_view name) {
  const auto& names = runtime_command_names();
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end() || name.empty()) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(it - names.begin());
}

bool is_sender_command(std::uint8_t tag) {
  return tag == command_tag<command::ChooseDisplay>() || tag == command_tag<command::Relaunch>() ||
         tag == command_tag<command::CheckUpdate>() || tag == command_tag<command::SendFiles>();
}

std::string ErrorForms<ContextError>::debug(const ContextError& e) {
  return "ContextError { detail: " + debug_quoted(e.detail) +
         ", message: " + debug_quoted(e.message) + " }";
}

std::string ErrorForms<local_stores::GrantError>::debug(const local_stores::GrantError& e) {
  return "GrantError { text: " + debug_quoted(e.text) + ", detail: " + debug_quoted(e.detail) +
         " }";
}

AnyError context_error(std::string_view message, const AnyError& cause) {
  return AnyError(ContextError{cause.display(), message});
}

AnyError context_error(std::string_view message, std::string cause_text) {
  return AnyError(ContextError{std::move(cause_text), message});
}

std::string error_detail_text(const AnyError& error) {
  if (const auto* c = error.get<ContextError>()) {
    return c->detail;
  }
  if (const auto* g = error.get<local_stores::GrantError>()) {
    return std::string(local_stores::error_detail_text(*g));
  }
  return technical_error_text(error);
}

}  // namespace ostrel::agent
