/*
 * Supplies a real clock and a hand-driven one behind the same interface. The system clock is one
 * shared object that reads the platform clocks. The manual clock keeps two atomic nanosecond
 * counts: advance moves both, and set_wall replaces just the wall one.
 */
#include "ostrel/base/clock.hpp"

namespace ostrel::base {

namespace {

class SystemClock final : public Clock {
 public:
  MonoTime mono_now() const override { return MonoClock::now(); }
  WallTime wall_now() const override { return WallClock::now(); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::uint64_t unix_seconds(WallTime t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // Times before the epoch become 0 instead of wrapping to a huge unsigned number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// The manual clock starts its monotonic reading at one hour so that code which
// subtracts a few minutes from "now" never goes below the clock's epoch.
ManualClock::ManualClock() : ManualClock(WallTime(std::chrono::seconds(1'700'000'000))) {}

ManualClock::ManualClock(WallTime wall_start)
    : mono_ns_(std::chrono::nanoseconds(std::chrono::hours(1)).count()),
      wall_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(wall_start.time_since_epoch())
                   .count()) {}

MonoTime ManualClock::mono_now() const {
  return MonoTime(std::chrono::duration_cast<MonoClock::duration>(
      std::chrono::nanoseconds(mono_ns_.load(std::memory_order_acquire))));
}

WallTime ManualClock::wall_now() const {
  return WallTime(std::chrono::duration_cast<WallClock::duration>(
      std::chrono::nanoseconds(wall_ns_.load(std::memory_order_acquire))));
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  // Each count is atomic by itself; a reader that runs between the two additions sees just the
  // monotonic one moved.
  mono_ns_.fetch_add(d.count(), std::memory_order_acq_rel);
  wall_ns_.fetch_add(d.count(), std::memory_order_acq_rel);
}

// Leaves the monotonic count alone, so wall time can jump, even backwards, without disturbing
// measured intervals.
void ManualClock::set_wall(WallTime t) {
  wall_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count(),
                 std::memory_order_release);
}

}  // namespace ostrel::base
