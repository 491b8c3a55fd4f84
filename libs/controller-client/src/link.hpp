#pragma once

// What the controller client takes from the device client: the identifier
// rule, the server clock, the display-name cleaning and the computer-name
// header. One place, so that every operation uses the same rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/controller_client/api_error.hpp"

namespace ostrel::controller_client::link {

bool is_valid_id(std::string_view text);
// Unix seconds on the service's clock; InvalidResponse when it cannot be formed.
expected<std::uint64_t, ApiError> server_now_secs();
std::optional<std::string> sanitize_display_name(std::string_view text);
std::optional<std::string> computer_name_header();

}  // namespace ostrel::controller_client::link
