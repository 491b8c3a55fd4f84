#pragma once

// Start at sign-in: the XDG autostart entry in place of the Windows Run-key
// value. The entry is $XDG_CONFIG_HOME/autostart/<name>.desktop (default
// ~/.config/autostart), whose Exec line runs the executable with its
// arguments.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

struct AutostartError {
  std::string text;
};

// The path of the entry for a value name ("OstrelZelkor" gives
// ".../autostart/OstrelZelkor.desktop"); empty when no configuration folder is known.
std::filesystem::path autostart_entry_path(std::string_view name);

// Writes (replacing) the entry: a temporary file beside it, then a rename.
expected<void, AutostartError> write_autostart_entry(std::string_view name,
                                                     const std::filesystem::path& executable,
                                                     const std::vector<std::string>& args);

// Removes the entry; a missing entry is no error.
expected<void, AutostartError> remove_autostart_entry(std::string_view name);

// One argument of an Exec line, quoted by the desktop-entry rules when it
// needs it (and with the backslashes of the string level doubled).
std::string desktop_exec_quote(std::string_view arg);

}  // namespace ostrel::platform
