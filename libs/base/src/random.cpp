/*
 * Fills byte spans from either the kernel's getrandom or a repeatable seeded generator, and
 * derives bounded integers from whichever source stands behind fill. A false return from fill
 * passes straight through uniform, leaving its output untouched. The seeded source guards its
 * state and failure switch with one mutex.
 */
#include "ostrel/base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace ostrel::base {

namespace {

class SystemRandom final : public Random {
 public:
  bool fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return false;
      }
      // getrandom may return fewer bytes than asked, so the loop goes on from the first unfilled
      // byte.
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
};

}  // namespace

bool Random::uniform(std::uint64_t bound, std::uint64_t& out) {
  if (bound == 0) {
    return false;
  }
  // Rejection sampling keeps the draw unbiased.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  for (;;) {
    std::uint64_t v = 0;
    if (!fill(std::span(reinterpret_cast<std::uint8_t*>(&v), sizeof v))) {
      return false;
    }
    if (v < limit) {
      out = v % bound;
      return true;
    }
  }
}

Random& system_random() {
  static SystemRandom random;
  return random;
}

bool SeededRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  if (failing_) {
    return false;
  }
  std::size_t i = 0;
  while (i < out.size()) {
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // A 12-byte request takes 8 bytes, then 4 of a second word; the leftover 4 are dropped, so
    // splitting requests differently changes the stream.
    const std::size_t n = std::min<std::size_t>(8, out.size() - i);
    std::memcpy(out.data() + i, &z, n);
    i += n;
  }
  return true;
}

void SeededRandom::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

}  // namespace ostrel::base
