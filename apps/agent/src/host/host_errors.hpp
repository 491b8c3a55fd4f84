#pragma once

// Error values of the host side of a session that travel as AnyError.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "errors/any_error.hpp"
#include "ostrel/controller_client/sessions.hpp"

namespace ostrel::agent {

// The failure of the host's link to its capture helper (the local capture).
// Displayed as "local capture failed: " followed by the name.
enum class CaptureLinkError : std::uint8_t {
  Io = 0,
  Protocol = 1,
  PermissionDenied = 2,
  Stopped = 3,
  Backpressure = 4,
  Clock = 5,
};
using LocalCaptureError = CaptureLinkError;
std::string_view capture_link_error_name(CaptureLinkError e);
std::string capture_link_error_text(CaptureLinkError e);
std::ostream& operator<<(std::ostream& os, CaptureLinkError e);

template <>
struct ErrorForms<CaptureLinkError> {
  static std::string display(CaptureLinkError e) { return capture_link_error_text(e); }
  static std::string debug(CaptureLinkError e) { return std::string(capture_link_error_name(e)); }
};

// The viewer ended the session because it could not set up its TLS relay.
// Displayed as "session closed by the viewer: " followed by "relay_certificate"
// or "relay_clock"; debug form ViewerEnded(RelayCertificate).
struct ViewerEnded {
  controller_client::RelayEndReason reason = controller_client::RelayEndReason::RelayCertificate;
  friend bool operator==(const ViewerEnded&, const ViewerEnded&) = default;
};
inline constexpr std::string_view kViewerEndedPrefix = "session closed by the viewer: ";
std::string viewer_ended_text(const ViewerEnded& e);

template <>
struct ErrorForms<ViewerEnded> {
  static std::string display(const ViewerEnded& e) { return viewer_ended_text(e); }
  static std::string debug(const ViewerEnded& e);
};

}  // namespace ostrel::agent
