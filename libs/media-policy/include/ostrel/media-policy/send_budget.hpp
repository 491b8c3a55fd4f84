#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/media-policy/media_policy.hpp"

namespace ostrel::media_policy {

// Stand-in estimate when the peer has no fresh one (bit/s).
inline constexpr std::uint64_t kNoEstimateBitrate = 1'600'000;
// The version 1 file channel never gets more than this (bit/s).
inline constexpr std::uint32_t kMaxFilesBudget = 2'000'000;
// Most bytes the version 1 credit can hold.
inline constexpr std::uint64_t kMaxCreditBytes = 16'384;

// The estimate the budgets count: only while less than 3 whole seconds old.
inline std::optional<std::uint64_t> fresh_estimate(std::optional<std::uint64_t> estimate,
                                                   PeerTime measured_at, PeerTime now) {
  if (!estimate || now < measured_at || now - measured_at >= std::chrono::seconds(3)) {
    return std::nullopt;
  }
  return estimate;
}

// What the peer knows when it sizes the side traffic.
struct SendInputs {
  // The latest bandwidth estimate when it is less than 3 whole seconds old.
  std::optional<std::uint64_t> estimate;
  // The bit rate of the current media policy, when one exists.
  std::optional<std::uint32_t> video_bitrate;
  // The quality controller cut the rate for loss less than 0.5 s ago.
  bool recent_loss_cut = false;
  // The video track sent a frame in the last 2 s (version 1 budget only).
  bool video_active = false;
};

struct FilesBudget {
  std::uint32_t chunk = 0;   // bytes per message
  std::uint32_t budget = 0;  // bit/s
  friend bool operator==(const FilesBudget&, const FilesBudget&) = default;
};

// Budget and chunk size of the version 1 file channel.
FilesBudget files_send_budget(const SendInputs& in);

// Send rate of the version 2 transfer data channel while video is active (bit/s).
std::uint64_t transfer_send_rate(std::optional<std::uint64_t> estimate,
                                 std::optional<std::uint32_t> video_bitrate, bool recent_loss_cut);

enum class SendCreditError {
  BudgetTooHigh,
  ClockBackwards,
};

std::string_view to_string(SendCreditError e);

// Paces the version 1 file channel against its budget: credit accrues at the
// previous refill's rate for at most one second and holds at most 16,384 bytes.
class SendCredit {
 public:
  explicit SendCredit(PeerTime start = PeerTime::zero()) : last_refill_(start) {}

  // Refuses, changing nothing, a budget above 2,000,000 bit/s or a time
  // earlier than the last refill.
  expected<void, SendCreditError> refill(PeerTime now, std::uint32_t budget);
  // Lowers the credit to at most min(bytes, 16,384) bytes.
  void cap(std::uint64_t bytes);
  // Takes `bytes` off the credit when the rate is not 0 and the credit covers
  // them; false (and no change) otherwise.
  bool try_take(std::uint64_t bytes);

  // Credit in thousandths of a byte.
  std::uint64_t credit() const { return credit_; }
  std::uint32_t rate() const { return rate_; }
  PeerTime last_refill() const { return last_refill_; }

 private:
  PeerTime last_refill_;
  std::uint64_t credit_ = 0;
  std::uint32_t rate_ = 0;
};

}  // namespace ostrel::media_policy
