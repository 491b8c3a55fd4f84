#include "core/repaint_pace.hpp"

namespace ostrel::agent {

namespace {

constexpr auto kSoonSpan = std::chrono::duration_cast<base::MonoTime::duration>(
    std::chrono::duration<double>(RepaintPace::kSoon));

// Starts a new span from `now` when none runs (true), else false. A
// poisoned record asks every time.
bool take_span(base::Guarded<std::optional<base::MonoTime>>& until, base::MonoTime now,
               bool force) {
  auto g = until.lock();
  if (g.was_poisoned()) {
    return true;
  }
  if (!force && *g && now < **g) {
    return false;
  }
  *g = now + kSoonSpan;
  return true;
}

}  // namespace

bool RepaintPace::soon_asks_frame() {
  return take_span(soon_until_, clock_->mono_now(), false);
}

RepaintPace::Paced RepaintPace::paced(bool urgent) {
  return take_span(paced_until_, clock_->mono_now(), urgent) ? Paced::AtOnce : Paced::Soon;
}

}  // namespace ostrel::agent
