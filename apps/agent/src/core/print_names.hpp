#pragma once

// Which files may be offered to the supporter's printer: the rule of the
// session extras, shared with the supporter's views.

#include "ostrel/session-extras/print_names.hpp"

namespace ostrel::agent {

using session_extras::is_printable_file_name;

}  // namespace ostrel::agent
