/*
 * Holds three independent media helpers: a 90 kHz timestamp smoother, a random hex id generator
 * and the state machine that decides when a failed pipeline is retried. The smoother keeps its
 * state in the caller's TimestampSmoother, so calls depend on the ones before. PipelineFallback
 * takes the time as an argument: failures and losses open the fallback, retry_due paces the
 * attempts, and on_restored followed by on_running earns a fresh start.
 */
#include "ostrel/video-frame/media_helpers.hpp"

#include <array>
#include <limits>

namespace ostrel::video_frame {

namespace {
__extension__ typedef __int128 I128;
__extension__ typedef unsigned __int128 U128;
}  // namespace

// Uses the smaller offset when both are known. It returns 0 only while there is none, which is why
// a computed 0 becomes 1 at the end.
std::uint32_t smoothed_video_timestamp_90khz(TimestampSmoother& s, base::MonoTime instant) {
  std::int64_t offset = 0;
  if (s.offset_a && s.offset_b) {
    offset = std::min(*s.offset_a, *s.offset_b);
  } else if (s.offset_a) {
    offset = *s.offset_a;
  } else if (s.offset_b) {
    offset = *s.offset_b;
  } else {
    return 0;
  }
  std::int64_t since = 0;
  if (instant > s.reference) {
    since = std::chrono::duration_cast<std::chrono::nanoseconds>(instant - s.reference).count();
  }
  // In 64 bits the product with 90000 would overflow after about 28 hours of nanoseconds.
  const I128 elapsed = static_cast<I128>(since) - offset;
  const I128 ticks = elapsed * 90000 / 1000000000;
  std::uint32_t raw = static_cast<std::uint32_t>(static_cast<U128>(ticks)) - 1800u;
  if (s.last) {
    const std::int64_t diff = static_cast<std::int64_t>(raw) - static_cast<std::int64_t>(*s.last);
    // Within 10800 ticks (120 ms) only a sixteenth of the difference is applied: last 10000 and
    // raw 11600 give 10100. Larger jumps are taken whole.
    if (diff >= -10800 && diff <= 10800) {
      raw = static_cast<std::uint32_t>(static_cast<std::int64_t>(*s.last) + diff / 16);
    }
  }
  s.last = raw + 1800u;
  return raw == 0 ? 1 : raw;
}

// One fill covers both ids: 16 bytes make 32 hex digits and the other 32 make 64. A failed fill
// returns before any id is built.
expected<HexIdPair, int> random_hex_id_pair(base::Random& random) {
  std::array<std::uint8_t, 48> bytes{};
  if (!random.fill(bytes)) {
    return make_unexpected(kRandomIdFailed);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  HexIdPair pair;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string& out = i < 16 ? pair.short_id : pair.long_id;
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return pair;
}

std::uint8_t PipelineFallback::fail(bool unsupported, std::uint64_t now) {
  active_ = true;
  start_ = now;
  // The current backoff becomes this wait before it is doubled for the next failure. The doubling
  // saturates, so it cannot wrap to a short delay.
  wait_ = next_backoff_;
  const std::uint64_t doubled = next_backoff_ > std::numeric_limits<std::uint64_t>::max() / 2
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : next_backoff_ * 2;
  next_backoff_ = std::min(doubled, kMaxBackoff);
  loss_armed_ = false;
  restored_ = false;
  restore_pending_ = true;
  if (failures_ < 255) {
    ++failures_;
  }
  if (unsupported) {
    given_up_ = true;
    return kPipelineUnsupported;
  }
  // The third failure without a reset in on_running gives up, and no method here clears given_up_.
  if (failures_ >= 3) {
    given_up_ = true;
    return kPipelineGaveUp;
  }
  return kPipelineFallbackOpen;
}

std::uint8_t PipelineFallback::on_failure(bool unsupported, std::uint64_t now) {
  return fail(unsupported, now);
}

// A single loss only arms the window; a second within kLossWindow counts as a failure. fail
// disarms it, so the next failure by loss needs a new pair.
std::uint8_t PipelineFallback::on_loss(std::uint64_t now) {
  restored_ = false;
  const bool was_armed = loss_armed_;
  const std::uint64_t previous = last_loss_;
  loss_armed_ = true;
  last_loss_ = now;
  if (!(was_armed && now >= previous && now - previous < kLossWindow)) {
    return kPipelineNoReport;
  }
  const std::uint8_t r = fail(false, now);
  return r == kPipelineGaveUp ? kPipelineGaveUp : kPipelineLost;
}

bool PipelineFallback::retry_due(std::uint64_t now) const {
  // Testing now >= start_ first keeps the unsigned difference from wrapping if the time goes back.
  return active_ && !given_up_ && now >= start_ && now - start_ >= wait_;
}

std::optional<std::uint8_t> PipelineFallback::on_restored(std::uint64_t now) {
  active_ = false;
  restored_ = true;
  restored_at_ = now;
  // Reports a restoration once per failure; repeated calls return nullopt but restart the
  // stability period.
  if (restore_pending_) {
    restore_pending_ = false;
    return kPipelineRestored;
  }
  return std::nullopt;
}

void PipelineFallback::on_running(std::uint64_t now) {
  // A loss clears restored_, so the reset needs a full kRestoredReset without one after
  // on_restored.
  if (restored_ && now >= restored_at_ && now - restored_at_ >= kRestoredReset) {
    next_backoff_ = kInitialBackoff;
    failures_ = 0;
    loss_armed_ = false;
  }
}

}  // namespace ostrel::video_frame
