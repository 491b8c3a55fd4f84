#pragma once

// Diagnostic codes: an error text (an engineering message such as
// "stopped: RelayClock" or "HTTP 409", or a Turkish sentence meant for the
// user) reduced to one of a closed set of snake_case codes, so that usage
// events can count failures by kind without the text ever leaving the
// computer. The codes are never shown.
//
// The text is lower-cased with the default Unicode mapping (full mapping, no
// Turkish rules: "İ" becomes "i" and U+0307), then the rules of
// diagnostic_codes.cpp are tried in order as plain substring tests; the first
// that matches gives the code.

#include <array>
#include <string>
#include <string_view>

namespace ostrel::agent {

// Every code there is.
inline constexpr std::array<std::string_view, 34> kDiagnosticCodes{
    "auto_approval_suspended",
    "peer_key_changed",
    "peer_pins_unreadable",
    "lease_expired",
    "lease_context",
    "lease_signature",
    "lease_early",
    "lease_token",
    "lease_trust",
    "lease",
    "peer_relay_certificate",
    "peer_relay_clock",
    "relay_clock",
    "relay_certificate",
    "media_stalled",
    "capture_exit_stop",
    "capture_exit_error",
    "capture_exit_permit",
    "capture_exit_encode",
    "capture_exit_expired",
    "capture_exit_other",
    "capture",
    "peer_health",
    "binding",
    "resources",
    "identity_incomplete",
    "authorization",
    "conflict",
    "permission",
    "timeout",
    "network",
    "codec",
    "closed",
    "other",
};

// The code of an error text: always one of kDiagnosticCodes (a constant).
std::string_view diagnostic_code_of_text(std::string_view error_text);

// The text lower-cased by the default Unicode mapping (what the rules see).
std::string unicode_lower(std::string_view text);

}  // namespace ostrel::agent
