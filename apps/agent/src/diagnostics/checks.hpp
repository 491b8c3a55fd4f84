#pragma once

// The checks of the diagnostics report, each returning its row (never
// failing the run). A check takes its own start instant when it begins; the
// first takes the run's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/report.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/media-policy/media_policy.hpp"

namespace ostrel::agent::diagnostics {

// A folder and a file that only this user may touch can be made and
// verified, and the user's data protection round-trips a fresh device key.
CaseRow check_private_acl_and_dpapi(Instant start);

// The encoder's input layouts at 128 x 96, and across 3 sizes x 3 rates.
CaseRow check_h264_input_negotiation();
CaseRow check_h264_negotiation_matrix();
// Three synthetic frames encoded as independent access units.
CaseRow check_synthetic_h264();
// One frame of the screen captured and encoded.
CaseRow check_desktop_h264_in_process();
// The HEVC probe on its own thread, 30 s at most.
CaseRow check_hevc_hardware_probe();
// The capture helper sends nothing before its first permit and ends once
// its last permit ran out.
CaseRow check_screen_capture_and_expiry();
// Six probes to an explicitly chosen private or loopback IPv4 peer that
// echoes them.
CaseRow check_selected_peer_udp_rtt(std::string_view peer);

// Parsed "a.b.c.d:port" of the peer check.
struct PeerAddress {
  std::uint32_t address = 0;  // host byte order
  std::uint16_t port = 0;
};
// "invalid socket address syntax", "IPv4 test peer required" or "test peer
// must be an explicitly selected private/loopback endpoint".
expected<PeerAddress, std::string> parse_test_peer(std::string_view text);

// The probe datagram: "OSTREL-DIAGNOSTIC-V1" and the number as a big-endian u64.
std::vector<std::uint8_t> probe_datagram(std::uint64_t number);

// The synthetic frame: width x height BGRA pixels of 0x99 0x66 0x33 0xFF.
std::vector<std::uint8_t> synthetic_frame_bytes(std::uint32_t width, std::uint32_t height);

}  // namespace ostrel::agent::diagnostics
