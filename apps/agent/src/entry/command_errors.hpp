#pragma once

// The errors the command line itself gives: the usage error, a role or tool
// this build does not have yet, and a role that already reported its own
// failure and ends the process with its own exit code.

#include <string>
#include <string_view>

#include "errors/any_error.hpp"

namespace ostrel::agent {

// Every command line the dispatcher does not know. Displayed as the usage line.
struct UsageError {};
std::string_view usage_text();
template <>
struct ErrorForms<UsageError> {
  static std::string display(const UsageError&) { return std::string(usage_text()); }
  static std::string debug(const UsageError&) { return "UsageError"; }
};

// A role or tool whose part of the program is not built yet.
struct RoleUnavailable {
  std::string role;       // the command word, e.g. "--service"
  std::string_view what;  // e.g. "the Windows service"
};
template <>
struct ErrorForms<RoleUnavailable> {
  // "<what> (<role>) is not available in this build yet"
  static std::string display(const RoleUnavailable& e);
  static std::string debug(const RoleUnavailable& e);
};

// The role printed its own failure; the process ends with this code and
// nothing more is printed.
struct RoleExit {
  int code = 1;
};
template <>
struct ErrorForms<RoleExit> {
  static std::string display(const RoleExit& e);
  static std::string debug(const RoleExit& e) { return "RoleExit(" + std::to_string(e.code) + ")"; }
};

}  // namespace ostrel::agent
