#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ostrel::base {

// Monotonic marks: local time spans, deadlines, retry waits.
using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;
// Wall-clock time: anything compared with a time another machine set.
using WallClock = std::chrono::system_clock;
using WallTime = WallClock::time_point;

// The one source of time for every rule that waits or expires. Production
// code uses system_clock(); tests hand in a ManualClock and move it by hand,
// so that rules spanning hours run in microseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime mono_now() const = 0;
  virtual WallTime wall_now() const = 0;
};

// The real clocks: steady_clock for monotonic marks, system_clock for wall time.
Clock& system_clock();

// Whole seconds since the Unix epoch of a wall time (negative times give 0).
std::uint64_t unix_seconds(WallTime t);

// A clock that only moves when told to. Thread-safe.
class ManualClock final : public Clock {
 public:
  ManualClock();
  explicit ManualClock(WallTime wall_start);

  MonoTime mono_now() const override;
  WallTime wall_now() const override;

  // Moves both clocks forward.
  void advance(std::chrono::nanoseconds d);
  // Sets the wall clock alone (it may jump backwards, as a real one can).
  void set_wall(WallTime t);

 private:
  std::atomic<std::int64_t> mono_ns_;
  std::atomic<std::int64_t> wall_ns_;
};

}  // namespace ostrel::base
