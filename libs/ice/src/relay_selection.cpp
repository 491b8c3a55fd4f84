/*
 * Searches an SDP description line by line for a candidate of type host or srflx and stops at the
 * first one.
 */
#include "ostrel/ice/relay_selection.hpp"

namespace ostrel::ice {

bool description_has_direct_candidate(std::string_view sdp) {
  constexpr std::string_view kPrefix = "a=candidate:";
  while (!sdp.empty()) {
    const auto end = sdp.find('\n');
    std::string_view line = sdp.substr(0, end);
    sdp = end == std::string_view::npos ? std::string_view() : sdp.substr(end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!line.starts_with(kPrefix)) {
      continue;
    }
    line.remove_prefix(kPrefix.size());
    // Foundation, component, transport, priority, address, port, "typ", type.
    int field = 0;
    while (!line.empty()) {
      const auto start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) {
        break;
      }
      line.remove_prefix(start);
      const auto stop = line.find_first_of(" \t");
      const std::string_view word = line.substr(0, stop);
      line = stop == std::string_view::npos ? std::string_view() : line.substr(stop);
      // With "1 1 udp 100 ADDR 5000 typ host" left after the prefix, typ is word 7 and host is
      // word 8. Later words are not looked at, and a line with fewer than eight is passed over.
      if (++field == 8) {
        if (word == "host" || word == "srflx") {
          return true;
        }
        break;
      }
    }
  }
  return false;
}

}  // namespace ostrel::ice
