#include "core/repaint_pace.hpp"

#include <chrono>

namespace ostrel::agent {

bool RepaintPace::soon_asks_frame() {
  constexpr auto kSpan =
      std::chrono::duration_cast<base::MonoTime::duration>(std::chrono::duration<double>(kSoon));
  const base::MonoTime now = clock_->mono_now();
  auto g = soon_until_.lock();
  if (g.was_poisoned()) {
    return true;
  }
  if (*g && now < **g) {
    return false;
  }
  *g = now + kSpan;
  return true;
}

}  // namespace ostrel::agent
