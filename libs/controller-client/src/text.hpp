#pragma once

// Character-level helpers of the controller client's text rules.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/utf8.hpp"

namespace ostrel::controller_client {

// The code points of a UTF-8 text; a byte that does not start a valid
// sequence reads as U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);
using base::append_utf8;

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Drops U+0000 to U+001F and U+007F to U+009F, keeps the first limit code
// points that remain, trims white space at both ends.
std::string clean_service_message(std::string_view text, std::size_t limit);

}  // namespace ostrel::controller_client
