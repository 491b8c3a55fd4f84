#pragma once

// When the changes a GUI shows a little later rather than at once get
// their frame. A hub keeps one and asks it on every such change (from any
// thread):
// - soon: a transfer's progress. The first asks for one frame a quarter
//   of a second ahead; those before that frame ask nothing more.
// - paced: a transfer table's changes while a batch runs. Drawn at once
//   unless a paced one was drawn less than a quarter of a second ago; then
//   they wait for the soon frame, so a batch of many small files is drawn
//   a few times a second. An urgent one (the batch's start and end) is
//   drawn at once in any case and starts that quarter second.

#include <chrono>
#include <optional>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/guarded.hpp"

namespace ostrel::agent {

class RepaintPace {
 public:
  // How far ahead the soon frame is asked for, in seconds.
  static constexpr double kSoon = 0.25;

  explicit RepaintPace(const base::Clock& clock) : clock_(&clock) {}

  // True when this soon change must ask for the frame kSoon ahead (none
  // asked for yet, or the last one due).
  bool soon_asks_frame();
  // What a paced change asks for.
  enum class Paced { AtOnce, Soon };
  Paced paced(bool urgent);

 private:
  const base::Clock* clock_;
  // Until when the soon frame is asked for already.
  base::Guarded<std::optional<base::MonoTime>> soon_until_;
  // Until when a paced change waits for the soon frame.
  base::Guarded<std::optional<base::MonoTime>> paced_until_;
};

}  // namespace ostrel::agent
