#include "entry/command_errors.hpp"

namespace ostrel::agent {

std::string ErrorForms<RoleUnavailable>::display(const RoleUnavailable& e) {
  return std::string(e.what) + " (" + e.role + ") is not available in this build yet";
}

std::string ErrorForms<RoleUnavailable>::debug(const RoleUnavailable& e) {
  return "RoleUnavailable(" + debug_quoted(e.role) + ")";
}

std::string ErrorForms<RoleExit>::display(const RoleExit& e) {
  return "the role ended with exit code " + std::to_string(e.code);
}

}  // namespace ostrel::agent
