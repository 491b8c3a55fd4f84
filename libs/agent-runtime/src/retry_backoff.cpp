/*
 * Turns a policy, an attempt number and a caller-supplied random value into a delay by integer
 * arithmetic alone, keeping no state, so equal inputs give equal delays.
 */
#include "ostrel/agent-runtime/retry_backoff.hpp"

#include <algorithm>
#include <limits>

namespace ostrel::agent_runtime {

namespace {

__extension__ using u128 = unsigned __int128;

constexpr std::uint64_t kNanosPerMilli = 1'000'000;

std::uint64_t non_negative(std::chrono::nanoseconds d) {
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
}

}  // namespace

std::chrono::nanoseconds retry_backoff_delay(const RetryPolicy& policy, std::uint32_t attempt,
                                             std::uint64_t random,
                                             std::chrono::nanoseconds minimum) {
  const std::uint32_t n = attempt == 0 ? 0 : attempt - 1;
  const std::uint64_t base = non_negative(policy.base);
  const std::uint64_t max = non_negative(policy.max);

  // The exponential saturates to max: from 32 doublings on, or when the
  // product leaves the 64-bit range.
  std::uint64_t d = max;
  if (n < 32) {
    // 128 bits hold a 63-bit base shifted by up to 31, so the range check sees the true product,
    // not a wrapped one.
    const u128 product = static_cast<u128>(base) << n;
    if (product <= std::numeric_limits<std::uint64_t>::max()) {
      d = std::min(static_cast<std::uint64_t>(product), max);
    }
  }

  const std::uint64_t half = d / 2;
  const std::uint64_t rest = d - half;
  // The + 1 makes the top reachable and keeps the modulus nonzero: with d at 4 s, rest is 2000 ms,
  // span 2001 and jitter 0 to 2000 ms.
  const std::uint64_t span = rest / kNanosPerMilli + 1;
  const std::uint64_t jitter = (random % span) * kNanosPerMilli;
  const std::uint64_t delay = half + jitter;  // at most d, no overflow

  // Applied after the cap, so a minimum above max is returned in full.
  const std::uint64_t result = std::max(delay, non_negative(minimum));
  return std::chrono::nanoseconds(static_cast<std::int64_t>(
      std::min<std::uint64_t>(result, std::numeric_limits<std::int64_t>::max())));
}

}  // namespace ostrel::agent_runtime
