/*
 * Divides an estimated bitrate between video and other traffic, and meters sending with a credit
 * held in thousandths of a byte. SendCredit::refill turns elapsed time into credit and try_take
 * spends it. Both refill errors return before any state changes.
 */
#include "ostrel/media-policy/send_budget.hpp"

#include <algorithm>

namespace ostrel::media_policy {

namespace {

constexpr std::uint64_t kDefaultVideoReserve = 3'250'000;
constexpr std::uint32_t kMinBudget = 8'000;
constexpr std::uint64_t kMinTransferRate = 64'000;
constexpr std::uint64_t kMaxCredit = kMaxCreditBytes * 1000;

std::uint64_t video_reserve(std::optional<std::uint32_t> video_bitrate) {
  if (!video_bitrate) {
    return kDefaultVideoReserve;
  }
  return std::uint64_t{*video_bitrate} + *video_bitrate / 4;
}

std::uint64_t minus(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

}  // namespace

// With an estimate of 5,000,000 and active video at 2,600,000, the reserve is 3,250,000. A tenth,
// 500,000, is less than the 1,750,000 left over, so it wins, and the chunk is 3,125 made even,
// 3,124. A zero budget still carries a chunk of 256.
FilesBudget files_send_budget(const SendInputs& in) {
  std::uint64_t budget = 0;
  if (!in.recent_loss_cut) {
    const std::uint64_t e =
        std::min<std::uint64_t>(in.estimate.value_or(kNoEstimateBitrate), 60'000'000);
    if (in.video_active) {
      budget = std::min(e / 10, minus(e, video_reserve(in.video_bitrate)));
    } else {
      budget = 3 * e / 5;
    }
    if (budget < kMinBudget) {
      budget = 0;
    }
    budget = std::min<std::uint64_t>(budget, kMaxFilesBudget);
  }
  std::uint64_t chunk = std::clamp<std::uint64_t>(budget / 160, 256, 8'192);
  chunk &= ~std::uint64_t{1};
  return FilesBudget{static_cast<std::uint32_t>(chunk), static_cast<std::uint32_t>(budget)};
}

std::uint64_t transfer_send_rate(std::optional<std::uint64_t> estimate,
                                 std::optional<std::uint32_t> video_bitrate, bool recent_loss_cut) {
  if (recent_loss_cut) {
    return kMinTransferRate;
  }
  const std::uint64_t e = estimate.value_or(kNoEstimateBitrate);
  // The reserve is subtracted even when no video bitrate is given: an estimate of 4,000,000 then
  // leaves 750,000, which is below its half.
  return std::max(std::min(e / 2, minus(e, video_reserve(video_bitrate))), kMinTransferRate);
}

std::string_view to_string(SendCreditError e) {
  switch (e) {
    case SendCreditError::BudgetTooHigh:
      return "send budget above 2000000 bit/s";
    case SendCreditError::ClockBackwards:
      return "send credit clock went backwards";
  }
  return "send credit refused";
}

expected<void, SendCreditError> SendCredit::refill(PeerTime now, std::uint32_t budget) {
  if (budget > kMaxFilesBudget) {
    return make_unexpected(SendCreditError::BudgetTooHigh);
  }
  if (now < last_refill_) {
    return make_unexpected(SendCreditError::ClockBackwards);
  }
  const auto elapsed = static_cast<std::uint64_t>(
      std::min<PeerTime>(now - last_refill_, std::chrono::seconds(1)).count());
  // The time that has passed is paid at the old rate, so rate_ may change only afterwards. One
  // second at 8,000 bit/s adds 1,000,000, which is 1,000 bytes.
  credit_ += elapsed * rate_ / 8'000'000;  // at most 1e9 × 2e6: no overflow
  credit_ = std::min(credit_, kMaxCredit);
  if (budget == 0) {
    credit_ = 0;
  }
  rate_ = budget;
  last_refill_ = now;
  return {};
}

void SendCredit::cap(std::uint64_t bytes) {
  credit_ = std::min(credit_, std::min(bytes, kMaxCreditBytes) * 1000);
}

bool SendCredit::try_take(std::uint64_t bytes) {
  // Bounding bytes first keeps the multiplication by 1000 from wrapping. A zero rate refuses even
  // a request for 0 bytes.
  if (rate_ == 0 || bytes > kMaxCreditBytes || credit_ < bytes * 1000) {
    return false;
  }
  credit_ -= bytes * 1000;
  return true;
}

}  // namespace ostrel::media_policy
