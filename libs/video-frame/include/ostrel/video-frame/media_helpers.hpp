#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"

namespace ostrel::video_frame {

// Turns capture instants into smoothed 90 kHz RTP-style timestamps.
struct TimestampSmoother {
  std::optional<std::int64_t> offset_a;
  std::optional<std::int64_t> offset_b;
  base::MonoTime reference{};
  std::optional<std::uint32_t> last;
};
std::uint32_t smoothed_video_timestamp_90khz(TimestampSmoother& smoother, base::MonoTime instant);

struct HexIdPair {
  std::string short_id;  // 16 random bytes, 32 hex digits
  std::string long_id;   // 32 random bytes, 64 hex digits
};
// Error code 10: the random source failed.
inline constexpr int kRandomIdFailed = 10;
expected<HexIdPair, int> random_hex_id_pair(base::Random& random);

// Capture pipeline values shared with the capture IPC status messages.
inline constexpr std::uint8_t kPipelineFallbackOpen = 0;
inline constexpr std::uint8_t kPipelineLost = 1;
inline constexpr std::uint8_t kPipelineUnsupported = 2;
inline constexpr std::uint8_t kPipelineRestored = 3;
inline constexpr std::uint8_t kPipelineGaveUp = 4;
inline constexpr std::uint8_t kPipelineNoReport = 5;

// When the capture helper leaves and when it gives up the graphics-adapter
// capture path. Instants are nanoseconds on the helper's monotonic clock.
class PipelineFallback {
 public:
  static constexpr std::uint64_t kInitialBackoff = 10'000'000'000;
  static constexpr std::uint64_t kMaxBackoff = 300'000'000'000;
  static constexpr std::uint64_t kLossWindow = 10'000'000'000;
  static constexpr std::uint64_t kRestoredReset = 60'000'000'000;

  std::uint8_t on_failure(bool unsupported, std::uint64_t now);
  std::uint8_t on_loss(std::uint64_t now);

  // Whether the graphics path should be tried again now.
  bool retry_due(std::uint64_t now) const;
  // The graphics path works again: gives the restored report when one is pending.
  std::optional<std::uint8_t> on_restored(std::uint64_t now);
  // Called while running restored: after 60 s the back-off starts over.
  void on_running(std::uint64_t now);

  bool active() const { return active_; }
  bool given_up() const { return given_up_; }
  std::uint64_t wait() const { return wait_; }
  std::uint64_t next_backoff() const { return next_backoff_; }
  std::uint8_t failures() const { return failures_; }

 private:
  std::uint8_t fail(bool unsupported, std::uint64_t now);

  bool active_ = false;
  std::uint64_t start_ = 0;
  bool loss_armed_ = false;
  std::uint64_t last_loss_ = 0;
  bool restored_ = false;
  std::uint64_t restored_at_ = 0;
  std::uint64_t wait_ = kInitialBackoff;
  std::uint64_t next_backoff_ = kInitialBackoff;
  bool given_up_ = false;
  bool restore_pending_ = false;
  std::uint8_t failures_ = 0;
};

}  // namespace ostrel::video_frame
