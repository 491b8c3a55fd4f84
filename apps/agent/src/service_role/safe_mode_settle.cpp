#include "service_role/safe_mode_settle.hpp"

#include "ostrel/platform/machine_registry.hpp"
#include "ostrel/windows-native/host_registry.hpp"

namespace ostrel::agent {

std::optional<std::string_view> settle_pending_safe_mode() {
  const auto reader = platform::MachineRegistry::for_reading();
  if (!reader) {
    return std::nullopt;
  }
  const auto marker = reader->get_dword(windows_native::kHostKey, kSafeBootPendingValue);
  if (!marker) {
    return std::nullopt;
  }
  auto writer = platform::MachineRegistry::for_writing();
  if (!writer || !writer->remove(windows_native::kHostKey, kSafeBootPendingValue)) {
    return "safe_mode_settle_failed";
  }
  return *marker == 2 ? "safe_mode_left" : "safe_mode_skipped";
}

}  // namespace ostrel::agent
