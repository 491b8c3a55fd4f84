/*
 * Decides whether a frame may follow the ones accepted before it, and remembers the last accepted
 * frame as the base for the next decision. judge does all the comparing and changes nothing;
 * would_accept only asks, while accept also stores, so a refused frame leaves the state as it was.
 */
#include "ostrel/video-frame/stream_guard.hpp"

namespace ostrel::video_frame {

namespace {

__extension__ typedef unsigned __int128 U128;

// The product needs 128 bits: ns * 90000 passes 64 bits above about 2.05e14 ns, some 57 hours.
// Rounds down, so 11111 ns gives 0 and 11112 ns gives 1.
std::uint64_t ticks_90khz(std::uint64_t ns) {
  return static_cast<std::uint64_t>(static_cast<U128>(ns) * 90000 / 1000000000);
}

}  // namespace

StreamGuard::Verdict StreamGuard::judge(const VideoFrame& f) const {
  if (!state_) {
    return f.key() ? Verdict::Rebuild : Verdict::Refuse;
  }
  const State& s = *state_;
  if (f.id() <= s.id || f.start() < s.start) {
    return Verdict::Refuse;
  }
  // Ends are compared as ticks, not nanoseconds: after an end of 11112, an end of 22222 is later
  // but still tick 1, so it is refused.
  if (ticks_90khz(f.end()) <= ticks_90khz(s.end)) {
    return Verdict::Refuse;
  }
  if (f.generation() < s.generation) {
    return Verdict::Refuse;
  }
  if (f.generation() == s.generation) {
    if (f.width() != s.width || f.height() != s.height) {
      return Verdict::Refuse;
    }
    // Within a generation a key frame must repeat the stored parameter sets exactly; a delta frame
    // carries none, so only its codec can be compared.
    if (f.key() ? !(f.parameter_sets() == s.parameter_sets) : f.codec() != s.parameter_sets.codec) {
      return Verdict::Refuse;
    }
    return Verdict::Record;
  }
  return f.key() ? Verdict::Rebuild : Verdict::Refuse;
}

bool StreamGuard::would_accept(const VideoFrame& frame) const {
  return judge(frame) != Verdict::Refuse;
}

bool StreamGuard::accept(const VideoFrame& f) {
  switch (judge(f)) {
    case Verdict::Refuse:
      return false;
    case Verdict::Rebuild:
      state_ = State{f.parameter_sets(), f.id(),    f.start(), f.end(),
                     f.generation(),     f.width(), f.height()};
      return true;
    case Verdict::Record:
      // judge gives Record only when state_ is set. Size and parameter sets stay, as this frame
      // cannot change them.
      state_->id = f.id();
      state_->start = f.start();
      state_->end = f.end();
      state_->generation = f.generation();
      return true;
  }
  return false;
}

}  // namespace ostrel::video_frame
