#pragma once

#include <cstdint>
#include <mutex>
#include <span>

namespace ostrel::base {

// The one source of randomness for rules that draw jitter, nonces or ids.
// fill() returns false when the source failed; callers report their own
// error for that (for example ApiError::Crypto).
class Random {
 public:
  virtual ~Random() = default;
  [[nodiscard]] virtual bool fill(std::span<std::uint8_t> out) = 0;

  // A uniformly drawn value in [0, bound); bound must be > 0. Returns false on failure.
  [[nodiscard]] bool uniform(std::uint64_t bound, std::uint64_t& out);
};

// The operating system's secure random generator (getrandom).
Random& system_random();

// Deterministic generator for tests (splitmix64); never for secrets.
class SeededRandom final : public Random {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  bool fill(std::span<std::uint8_t> out) override;
  // Makes every following fill() fail, to test the failure paths.
  void set_failing(bool failing);

 private:
  std::mutex mutex_;
  std::uint64_t state_;
  bool failing_ = false;
};

}  // namespace ostrel::base
