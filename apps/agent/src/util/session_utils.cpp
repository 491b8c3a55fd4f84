/*
 * Writes pending-status lines to standard output and turns bytes into hexadecimal text through
 * append_hex_bytes().
 */
#include "util/session_utils.hpp"

#include <cstdio>

#include "util/agent_utils.hpp"

namespace ostrel::agent {

void print_status_line(std::string_view text) {
  std::string line = "pending ";
  line += text;
  line += '\n';
  // Held until after the flush, so output of other threads cannot come between.
  flockfile(stdout);
  (void)std::fwrite(line.data(), 1, line.size(), stdout);
  (void)std::fflush(stdout);
  funlockfile(stdout);
}

std::string hex_encode_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex_bytes(bytes, out);
  return out;
}

}  // namespace ostrel::agent
