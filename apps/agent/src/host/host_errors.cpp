#include "host/host_errors.hpp"

#include <ostream>

namespace ostrel::agent {

std::string_view capture_link_error_name(CaptureLinkError e) {
  switch (e) {
    case CaptureLinkError::Io:
      return "Io";
    case CaptureLinkError::Protocol:
      return "Protocol";
    case CaptureLinkError::PermissionDenied:
      return "PermissionDenied";
    case CaptureLinkError::Stopped:
      return "Stopped";
    case CaptureLinkError::Backpressure:
      return "Backpressure";
    case CaptureLinkError::Clock:
      return "Clock";
  }
  return "Io";
}

std::string capture_link_error_text(CaptureLinkError e) {
  return "local capture failed: " + std::string(capture_link_error_name(e));
}

std::ostream& operator<<(std::ostream& os, CaptureLinkError e) {
  return os << capture_link_error_name(e);
}

std::string viewer_ended_text(const ViewerEnded& e) {
  return std::string(kViewerEndedPrefix) +
         std::string(controller_client::relay_end_reason_name(e.reason));
}

std::string ErrorForms<ViewerEnded>::debug(const ViewerEnded& e) {
  return e.reason == controller_client::RelayEndReason::RelayCertificate
             ? "ViewerEnded(RelayCertificate)"
             : "ViewerEnded(RelayClock)";
}

}  // namespace ostrel::agent
