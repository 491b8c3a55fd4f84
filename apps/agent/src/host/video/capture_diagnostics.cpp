#include "host/video/capture_diagnostics.hpp"

namespace ostrel::agent {

CaptureDiagnostics& capture_diagnostics() {
  static CaptureDiagnostics diagnostics;
  return diagnostics;
}

std::uint16_t next_quality_serial() {
  static std::atomic<std::uint16_t> counter{0};
  std::uint16_t old = counter.load(std::memory_order_relaxed);
  std::uint16_t next = 0;
  do {
    next = static_cast<std::uint16_t>(old + 1);
    if (next == 0) {
      next = 1;
    }
  } while (!counter.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return next;
}

}  // namespace ostrel::agent
