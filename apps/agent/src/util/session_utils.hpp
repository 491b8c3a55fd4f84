#pragma once

// Small functions that the host and test sessions hand to other components
// as callbacks or use directly.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::agent {

// Writes "pending " followed by the text and a line feed to standard output,
// as one write under the standard-output lock; write errors are ignored.
void print_status_line(std::string_view text);

// Every byte as two lower-case hexadecimal digits, in order.
std::string hex_encode_bytes(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::agent
