#include "usage/capture_exit_record.hpp"

#include "host/video/capture_diagnostics.hpp"

namespace ostrel::agent {

std::string_view capture_exit_tag(std::int32_t code) {
  switch (code) {
    case 0:
      return "capture_exit_stop";
    case 1:
      return "capture_exit_error";
    case 4:
      return "capture_exit_permit";
    case 5:
      return "capture_exit_encode";
    case 6:
      return "capture_exit_expired";
    default:
      return "capture_exit_other";
  }
}

std::optional<std::string_view> capture_exit_reason_tag() {
  const std::int32_t code = capture_diagnostics().exit_kind.load(std::memory_order_relaxed);
  if (code < 0) {
    return std::nullopt;  // none recorded, or the helper did not exit
  }
  return capture_exit_tag(code);
}

}  // namespace ostrel::agent
