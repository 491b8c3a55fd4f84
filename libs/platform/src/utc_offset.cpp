#include "ostrel/platform/utc_offset.hpp"

#include <ctime>

namespace ostrel::platform {

std::int64_t current_utc_offset_seconds() {
  ::tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || ::localtime_r(&now, &local) == nullptr) {
    return 0;
  }
  return static_cast<std::int64_t>(local.tm_gmtoff);
}

std::int64_t local_utc_offset_seconds() {
  // A function-local static: computed once, under the one-time initialiser.
  static const std::int64_t offset = current_utc_offset_seconds();
  return offset;
}

}  // namespace ostrel::platform
