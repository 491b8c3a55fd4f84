#pragma once

// When the changes a GUI shows a little later rather than at once get
// their frame: a transfer's progress, a transfer table's changes while a
// batch runs (rows added, started, finished) and a transfer's outcome as
// the notice (each file of a batch ends with one). The first such change asks
// for one frame a quarter of a second ahead; those before that frame ask
// nothing more, so a batch of many small files is drawn a few times a
// second. A hub keeps one and asks it on every such change (from any
// thread).

#include <cstdint>
#include <optional>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/guarded.hpp"

namespace ostrel::agent {

// Whether a change asks for its frame at once or through the pace.
enum class FrameWhen : std::uint8_t { AtOnce, Soon };

class RepaintPace {
 public:
  // How far ahead the frame is asked for, in seconds.
  static constexpr double kSoon = 0.25;

  explicit RepaintPace(const base::Clock& clock) : clock_(&clock) {}

  // True when this change must ask for the frame kSoon ahead (none asked
  // for yet, or the last one due). A poisoned record asks every time.
  bool soon_asks_frame();

 private:
  const base::Clock* clock_;
  // Until when the frame is asked for already.
  base::Guarded<std::optional<base::MonoTime>> soon_until_;
};

}  // namespace ostrel::agent
