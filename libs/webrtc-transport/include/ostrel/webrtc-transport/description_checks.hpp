#pragma once

// The two fixed steps every session description passes before it is used:
// the local description loses, in the internet scope, the host candidates
// the scope does not allow; then every description, local or remote, is
// checked against the narrow profile of what this program produces (size,
// characters, sections, setup role, the signed fingerprint, direction and
// candidates). A refused description is refused whole; nothing is repaired.

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/network_scope.hpp"

namespace ostrel::webrtc_transport {

// The session-description text and the DTLS fingerprint it must carry: the
// peer's own for a local description, the signed claim for a remote one.
struct DescriptionText {
  std::string_view sdp;
  std::string_view fingerprint;
};

// Which rule refused a description (for tests and diagnostics).
enum class DescriptionFault : std::uint8_t {
  Fingerprint,      // the fingerprint text is not 32 upper-case hex pairs
  Size,             // empty, over 8,192 bytes, or not ending in CR LF
  Characters,       // a byte outside printable ASCII, or a lone CR or LF
  SctpInit,         // an a=sctp-init line
  Section,          // a media line too many, malformed, repeated or not allowed
  Direction,        // a wrong or second direction line in the video section
  Setup,            // a wrong or second setup line in a section
  FingerprintLine,  // a second fingerprint line, or one that differs from the text
  Candidate,        // a malformed, refused or ninth candidate line
  Incomplete,       // sections, setup, fingerprint, direction or candidates missing
};
std::string_view description_fault_name(DescriptionFault fault);

inline constexpr std::size_t kMaxDescriptionBytes = 8'192;
inline constexpr std::size_t kMaxCandidateLines = 8;

// Unchanged outside the internet scope; there, every line kept by
// keep_candidate_line, joined again with CR LF.
std::string filter_host_candidates(std::string_view text, const device_client::NetworkScope& scope);
// False only for a host candidate line whose address the local rule refuses.
bool keep_candidate_line(std::string_view line, const device_client::NetworkScope& scope);
// The address and port fields of a candidate line, joined with ':', must
// read as a socket address and format back to the same text (no leading
// zeros, no sign, no IPv6); then the scope's local or remote rule decides.
bool candidate_address_allowed(std::string_view address, std::string_view port,
                               const device_client::NetworkScope& scope, bool local);

// is_answer: made by the host; video: the session has a video section;
// local: the peer's own description (the local candidate rule).
expected<void, DescriptionFault> validate_description(const DescriptionText& description,
                                                      bool is_answer, bool video,
                                                      const device_client::NetworkScope& scope,
                                                      bool local);

}  // namespace ostrel::webrtc_transport
