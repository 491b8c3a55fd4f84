#pragma once

#include <chrono>
#include <cstdint>

namespace ostrel::agent_runtime {

// The back-off of a poll schedule: `base` is the delay of the first retry,
// `max` the largest delay before jitter (base at most max).
struct RetryPolicy {
  std::chrono::nanoseconds base;
  std::chrono::nanoseconds max;
};

// How long to wait before retry number `attempt` (1 for the first retry, 0
// counts as 1): base doubled per attempt and capped at max, of which half is
// fixed and the other half drawn from `random` in whole milliseconds; never
// less than `minimum` (a retry-after delay the server asked for, else zero).
std::chrono::nanoseconds retry_backoff_delay(const RetryPolicy& policy, std::uint32_t attempt,
                                             std::uint64_t random,
                                             std::chrono::nanoseconds minimum);

}  // namespace ostrel::agent_runtime
