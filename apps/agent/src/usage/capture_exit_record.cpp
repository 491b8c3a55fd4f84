#include "usage/capture_exit_record.hpp"

#include <array>
#include <atomic>
#include <cstdint>

namespace ostrel::agent {

namespace {

// 0 is "nothing recorded"; 1 to 6 index kTags + 1.
constexpr std::array<std::string_view, 6> kTags{
    "capture_exit_stop",   "capture_exit_error",   "capture_exit_permit",
    "capture_exit_encode", "capture_exit_expired", "capture_exit_other",
};

std::atomic<std::uint8_t> last_exit{0};

std::uint8_t slot_of(int exit_code) {
  switch (exit_code) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 4:
      return 3;
    case 5:
      return 4;
    case 6:
      return 5;
    default:
      return 6;
  }
}

}  // namespace

void record_capture_exit(int exit_code) {
  last_exit.store(slot_of(exit_code), std::memory_order_relaxed);
}

std::optional<std::string_view> capture_exit_reason_tag() {
  const std::uint8_t slot = last_exit.load(std::memory_order_relaxed);
  if (slot == 0 || slot > kTags.size()) {
    return std::nullopt;
  }
  return kTags[slot - 1];
}

void clear_capture_exit_record() {
  last_exit.store(0, std::memory_order_relaxed);
}

}  // namespace ostrel::agent
