/*
 * Turns a bandwidth estimate into bit rate, frame rate and picture height, and turns a policy and
 * a source picture into capture dimensions, frame send times and encoder start rates. A policy is
 * built either by create, which refuses bad values, or by for_bitrate, which clamps the rate
 * instead. for_bitrate climbs at most one height step per call, so a larger climb takes repeated
 * calls. Apart from ViewSizeDebouncer, which remembers its last commit, the results depend only on
 * the arguments and the policy.
 */
#include "ostrel/media-policy/media_policy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::media_policy {

namespace {

// Products such as bytes * 8,000,000,000 can exceed 64 bits, so they are formed in this type and
// saturated afterwards.
__extension__ using u128 = unsigned __int128;

bool valid_height(std::uint32_t height) {
  return std::find(kHeights.begin(), kHeights.end(), height) != kHeights.end();
}

// Rows are searched upwards and the first match wins, so `up_to` must rise. Where cap and floor
// differ the old frame rate survives: at 150,000 bit/s a policy at 1 stays at 1 and one at 2 stays
// at 2.
struct FrameRateStep {
  std::uint64_t up_to;  // inclusive upper end of the estimate band
  std::uint8_t cap;
  std::uint8_t floor;
};

// Frame-rate cap and floor by the raw estimate.
constexpr std::array<FrameRateStep, 14> kFrameRateSteps = {{
    {128'000, 1, 1},
    {160'004, 2, 1},
    {256'000, 2, 2},
    {320'004, 10, 2},
    {512'000, 10, 10},
    {640'004, 15, 10},
    {1'000'000, 15, 15},
    {1'250'004, 24, 15},
    {2'000'000, 24, 24},
    {2'500'004, 30, 24},
    {3'000'000, 30, 30},
    {3'750'004, 45, 30},
    {4'500'000, 45, 45},
    {5'625'004, 60, 45},
}};

// x truncated towards zero, then to an even number, then at least 2.
std::uint32_t even(double x) {
  // NaN, negative values and values below 1 skip the cast, which would be undefined for some of
  // them, and end up as 2.
  std::uint64_t v = 0;
  if (x >= 1.0) {
    v = x >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(x);
  }
  v &= ~std::uint64_t{1};
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(v, 2));
}

std::uint32_t even_int(std::uint64_t x) {
  x &= ~std::uint64_t{1};
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(x, 2, 0xFFFF'FFFEu));
}

}  // namespace

std::string_view to_string(PolicyError e) {
  switch (e) {
    case PolicyError::Invalid:
      return "invalid media policy";
  }
  return "invalid media policy";
}

expected<MediaPolicy, PolicyError> MediaPolicy::create(std::uint32_t bitrate,
                                                       std::uint32_t frame_rate,
                                                       std::uint32_t height) {
  // The checks use the full 32-bit arguments; the casts below narrow them and could otherwise wrap
  // a bad value into a valid one.
  if (bitrate < kMinBitrate || bitrate > kMaxBitrate || frame_rate < kMinFrameRate ||
      frame_rate > kMaxFrameRate || !valid_height(height)) {
    return make_unexpected(PolicyError::Invalid);
  }
  return MediaPolicy(bitrate, static_cast<std::uint16_t>(height),
                     static_cast<std::uint8_t>(frame_rate));
}

expected<MediaPolicy, PolicyError> MediaPolicy::new_720p(std::uint32_t bitrate,
                                                         std::uint32_t frame_rate) {
  return create(bitrate, frame_rate, 720);
}

// The time the frame occupies the link, but at least one frame interval and at most 2 s. At
// 1,000,000 bit/s and 30 frames per second, 10,000 bytes give 80 ms, while a tiny frame gives
// about 33 ms.
std::chrono::nanoseconds MediaPolicy::frame_send_time(std::uint64_t bytes) const {
  constexpr std::uint64_t kMaxNs = 2'000'000'000;
  const u128 send =
      static_cast<u128>(bytes) * 8'000'000'000u / std::max<std::uint32_t>(bitrate_, 1);
  const std::uint64_t send_ns = send > std::numeric_limits<std::uint64_t>::max()
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : static_cast<std::uint64_t>(send);
  const std::uint64_t interval_ns =
      frame_rate_ <= 1 ? 1'000'000'000u : 1'000'000'000u / frame_rate_;
  const std::uint64_t result = std::min(std::max(send_ns, interval_ns), kMaxNs);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(result));
}

MediaPolicy MediaPolicy::for_bitrate(std::uint64_t estimate) const {
  const auto new_bitrate =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>(estimate, kMinBitrate, kMaxBitrate));

  std::uint8_t cap = 60;
  std::uint8_t floor = 60;
  for (const auto& step : kFrameRateSteps) {
    if (estimate <= step.up_to) {
      cap = step.cap;
      floor = step.floor;
      break;
    }
  }
  std::uint8_t new_frame_rate = 0;
  // A falling rate applies only the cap, so a cut cannot raise the frame rate. With an estimate of
  // 1,900,000 (cap and floor 24), a policy at 15 stays at 15 when coming down but goes to 24 when
  // coming up.
  if (new_bitrate < bitrate_) {
    new_frame_rate = std::min(frame_rate_, cap);
  } else {
    new_frame_rate = std::min(std::max(frame_rate_, floor), cap);
  }

  std::uint16_t new_height = height_;
  // The gap between 256,000 (720 down) and 384,000 (540 up) stops the height from flapping. A drop
  // to 360 is direct, but from 360 an estimate of 1,000,000 gives 540 first and 720 only on the
  // next call.
  if (estimate <= 128'000) {
    new_height = 360;
  } else if (height_ == 360 && estimate >= 192'000) {
    new_height = 540;
  } else if (height_ == 540 && estimate >= 384'000) {
    new_height = 720;
  } else if (height_ == 720 && estimate <= 256'000) {
    new_height = 540;
  }
  return MediaPolicy(new_bitrate, new_height, new_frame_rate);
}

CaptureSize fit_capture_size(std::uint32_t source_width, std::uint32_t source_height,
                             std::uint16_t target_height, std::optional<ViewSize> view,
                             bool coarse) {
  const std::uint32_t w_src = std::max<std::uint32_t>(source_width, 1);
  const std::uint32_t h_src = std::max<std::uint32_t>(source_height, 1);
  const double W = w_src;
  const double H = h_src;
  const double T = target_height;

  // Largest scale that fits a 16:9 box of the target height without enlarging: 2560x1440 with
  // target 720 gives 0.5, so 1280x720.
  const double s = std::min({T * 16.0 / 9.0 / W, T / H, 1.0});
  const CaptureSize policy{even(s * W), even(s * H)};
  if (!view) {
    return policy;
  }

  const double rW = std::max<double>(view->width, 1) / W;
  const double rH = std::max<double>(view->height, 1) / H;

  // n/d of the source, at most the policy size.
  auto fraction = [&](std::uint64_t n, std::uint64_t d) {
    return CaptureSize{std::min(even_int(w_src * n / d), policy.width),
                       std::min(even_int(h_src * n / d), policy.height)};
  };

  // Coarse mode settles on the policy size or half the source; a view below a quarter of the
  // source falls through to the fine path.
  if (coarse) {
    const double c = std::min(rW, rH);
    if (c >= 0.54) {
      return policy;
    }
    if (c >= 0.25) {
      return fraction(1, 2);
    }
  }

  const double k = std::min({s, rW, rH});
  // Scales from a simple fraction up to 4 % above it snap down to that fraction. A 1920x1080
  // source in a 1000x563 view has k of about 0.521 and becomes 960x540.
  if (k < 1.0) {
    if (k >= 0.749999999 && k <= 0.78) {
      return fraction(3, 4);
    }
    if (k >= 0.6666666656666667 && k <= 0.6933333333333332) {
      return fraction(2, 3);
    }
    if (k >= 0.499999999 && k <= 0.54) {
      return fraction(1, 2);
    }
  }

  // The small addition keeps a product such as 1279.9999999 from flooring to 1279 and then
  // dropping to 1278 in even().
  const double fit_w = std::floor(W * k + 0.000001);
  const double fit_h = std::floor(H * k + 0.000001);
  std::uint32_t width = std::min(even(std::min<double>(view->width, fit_w)), policy.width);
  // Rounds the width down to a multiple of 8 when that costs under 1 %: 1284 becomes 1280, but 300
  // stays.
  const std::uint32_t rest = width % 8;
  if (rest != 0 && rest * 100 < width) {
    width = std::max<std::uint32_t>(width - rest, 2);
  }
  const std::uint32_t height = std::min(even(std::min<double>(view->height, fit_h)), policy.height);
  return CaptureSize{width, height};
}

std::optional<ViewSize> ViewSizeDebouncer::poll(PeerTime now) {
  bool wanted = false;
  // A first view size or a removed one is always wanted; replacing one needs a change of at least
  // 5 % in either dimension, so 1000 to 1049 is ignored and 1050 counts.
  if (pending_ && !committed_) {
    wanted = true;
  } else if (pending_ && committed_) {
    auto differs = [](std::uint32_t p, std::uint32_t c) {
      const std::uint32_t diff = p > c ? p - c : c - p;
      return diff * 100 >= c * 5;
    };
    wanted = differs(pending_->width, committed_->width) ||
             differs(pending_->height, committed_->height);
  } else if (!pending_ && committed_) {
    wanted = true;
  }
  if (!wanted) {
    return committed_;
  }
  // Commits are at least 2 s apart, and a time before the last commit never commits.
  bool allowed = false;
  if (!last_commit_) {
    allowed = true;
  } else if (now >= *last_commit_) {
    allowed = now - *last_commit_ >= std::chrono::seconds(2);
  }
  if (allowed) {
    committed_ = pending_;
    last_commit_ = now;
  }
  return committed_;
}

std::uint32_t boosted_bitrate(std::uint32_t base, std::uint32_t percentage) {
  if (percentage <= 100) {
    return base;
  }
  // The 40,000,000 limit holds back the boost only; a base already above it is returned unchanged.
  const std::uint64_t boosted =
      std::min<std::uint64_t>(std::uint64_t{base} * percentage / 100, 40'000'000);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(base, boosted));
}

std::uint32_t encoder_start_bitrate(const MediaPolicy& policy, std::uint32_t width,
                                    std::uint32_t height) {
  // Half a bit per pixel, at most 8,000,000, but never below the policy's rate. 640x360 at 15
  // gives 3,456,000 pixels per second and so 1,728,000 bit/s.
  const u128 pixels = static_cast<u128>(width) * height * policy.frame_rate();
  const std::uint64_t pixel_rate = pixels > std::numeric_limits<std::uint64_t>::max()
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : static_cast<std::uint64_t>(pixels);
  const std::uint64_t start = std::min<std::uint64_t>(pixel_rate / 2, 8'000'000);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(policy.bitrate(), start));
}

}  // namespace ostrel::media_policy
