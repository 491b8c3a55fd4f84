/*
 * Chooses a quantiser for each frame and learns from the encoded sizes. choose_qp leaves its
 * decision in the pending fields and on_frame_encoded consumes it with the real size, so the two
 * calls alternate. Changed frames steer current_qp through rate_control, while refresh frames
 * sharpen a still picture inside a byte window that choose_qp opens. The last key frame serves as
 * the reference for predicting what a quality step costs. Evidence from both paths feeds a verdict
 * on whether deep steps are costly, which stays once it is reached.
 */
#include "ostrel/media-policy/qp_controller.hpp"

#include <algorithm>
#include <limits>

namespace ostrel::media_policy {

namespace {

// Thousandths of 2^(k/6): the size model doubles a frame for every six quantisers down.
constexpr std::array<std::uint64_t, 6> kSixthSteps = {1000, 1122, 1260, 1414, 1587, 1782};
constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Density is in thousandths of a bit per pixel, and the first row reached from the top wins.
// 4,000,000 bit/s at 1280x720 and 30 frames per second gives 144, hence floor 26 and start 28.
struct DensityStep {
  std::uint64_t at_least;
  std::uint8_t floor_qp;
  std::uint8_t start_qp;
};
constexpr std::array<DensityStep, 6> kDensity = {{
    {150, 24, 26},
    {80, 26, 28},
    {40, 28, 30},
    {20, 30, 32},
    {10, 32, 34},
    {0, 34, 36},
}};

const DensityStep& density_step(std::uint32_t bitrate, std::uint32_t pixels,
                                std::uint32_t frame_rate) {
  const std::uint64_t density = std::uint64_t{bitrate} * 1000 /
                                (std::uint64_t{pixels} * std::max<std::uint32_t>(frame_rate, 1));
  for (const auto& step : kDensity) {
    if (density >= step.at_least) {
      return step;
    }
  }
  return kDensity.back();
}

std::uint32_t bytes_per_frame_of(std::uint32_t bitrate, std::uint32_t frame_rate) {
  // At least 1, because the result is used as a divisor and in the window ratios of set_rate.
  return std::max<std::uint32_t>(bitrate / 8 / std::max<std::uint32_t>(frame_rate, 1), 1);
}

std::uint8_t clamp_qp(int qp) {
  return static_cast<std::uint8_t>(std::clamp(qp, 16, 44));
}

void bump(std::uint8_t& counter) {
  if (counter < 255) {
    ++counter;
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

// Predicts a frame's size at another quantiser by whole halvings or doublings plus a sixth step.
// 10,000 bytes at 30 become 20,000 at 24, and at 37 they become 5,000 * 1000 / 1122 = 4,456.
std::uint64_t carry_frame_size(std::uint64_t size, std::uint8_t from_qp, std::uint8_t to_qp) {
  const unsigned k = from_qp > to_qp ? from_qp - to_qp : to_qp - from_qp;
  const unsigned q = k / 6;
  const std::uint64_t f = kSixthSteps[k % 6];
  if (to_qp > from_qp) {
    return (size >> std::min(q, 32u)) * 1000 / f;
  }
  // Sizes here are at most 32 bits, so a shift of at most 16 cannot overflow.
  return (size << std::min(q, 16u)) * f / 1000;
}

QpController::QpController(std::uint32_t bitrate, std::uint32_t frame_rate, std::uint32_t width,
                           std::uint32_t height) {
  s_.frame_rate = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(frame_rate, 1, 255));
  s_.bitrate = bitrate;
  // At least 1 pixel, since density_step divides by this value.
  s_.pixels = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(std::uint64_t{width} * height, 1, kMaxU32));
  s_.bytes_per_frame = bytes_per_frame_of(bitrate, s_.frame_rate);
  s_.boost_percent = 100;
  const auto& step = density_step(bitrate, s_.pixels, s_.frame_rate);
  s_.floor_qp = step.floor_qp;
  s_.current_qp = step.start_qp;
}

// Extra bytes predicted for moving between two quantisers, both scaled from the reference. No
// value means there is no reference yet; 0 means the move does not make the frame bigger.
std::optional<std::uint64_t> QpController::extra_bytes(std::uint8_t from_qp,
                                                       std::uint8_t to_qp) const {
  if (!s_.reference) {
    return std::nullopt;
  }
  const std::uint64_t to = carry_frame_size(s_.reference->size, s_.reference->qp, to_qp);
  const std::uint64_t from = carry_frame_size(s_.reference->size, s_.reference->qp, from_qp);
  return to > from ? to - from : 0;
}

std::uint8_t QpController::choose_qp(QpFrameKind kind, bool key_frame) {
  // The quantiser last encoded, which refresh steps may have taken well below current_qp; steps
  // start from here, while changed frames return to current_qp.
  const int base = s_.last_qp ? *s_.last_qp : s_.current_qp;
  int qp = base;
  QpPending pending = QpPending::Plain;

  if (key_frame) {
    s_.window_open = false;
    const int start = std::min(s_.current_qp + 2, 44);
    qp = start;
    if (s_.reference) {
      // A key frame may take bitrate / 32 bytes, a quarter of a second of the rate: 125,000 bytes
      // at 4,000,000 bit/s. The search takes the finest quantiser from `start` that fits, or 44
      // when none does.
      const std::uint64_t budget =
          s_.bitrate < 32 ? 1 : std::min<std::uint64_t>(s_.bitrate / 32, 1'000'000);
      qp = 44;
      for (int q = start; q <= 44; ++q) {
        if (carry_frame_size(s_.reference->size, s_.reference->qp, static_cast<std::uint8_t>(q)) <=
            budget) {
          qp = q;
          break;
        }
      }
    }
  } else if (kind == QpFrameKind::Changed) {
    // Closing the window makes a later RefreshContinue open a new one with a fresh budget.
    s_.window_open = false;
    qp = s_.current_qp;
  } else if (kind == QpFrameKind::Unchanged) {
    s_.window_open = false;
    qp = base;
  } else if (kind == QpFrameKind::RefreshContinue && s_.window_open) {
    // Gradual sharpening within the open window.
    if (base >= 19 && s_.last_frame_size != 0 &&
        saturating_add(s_.window_sent, s_.step_allowance) <= s_.window_budget) {
      // The step depends on how the allowance compares with the last frame. After 10,000 bytes an
      // allowance of 25,000 gives 2, 30,000 or more gives 4, and less than 10,000 gives 1. When
      // the window budget is used up this block is skipped and the quantiser stays at base.
      const std::uint64_t last = s_.last_frame_size;
      int step = 4;
      if (s_.step_allowance < last) {
        step = 1;
      } else if (s_.step_allowance < 3 * last) {
        step = 2;
      }
      qp = std::max(base - step, 18);
    }
  } else {
    // A refresh start (or a continuation without a window): open a window and
    // take a quality step.
    const std::uint64_t bpf = s_.bytes_per_frame;
    const std::uint64_t boost = s_.boost_percent;
    const std::uint64_t per_second = std::uint64_t{s_.frame_rate} * bpf;
    // One and a half seconds of bytes for the window and four frames' worth for a step, both
    // scaled by the boost. At 5,000 bytes per frame, 30 frames per second and no boost, that is
    // 225,000 and 20,000.
    s_.window_budget = (per_second + per_second / 2) * boost / 100;
    s_.step_allowance =
        4 * bpf * boost < 100 ? 1 : std::min<std::uint64_t>(bpf * boost / 25, 400'000);
    s_.window_sent = 0;
    s_.last_frame_size = 0;
    s_.window_open = true;
    pending = QpPending::Step;

    if (base >= 19) {
      const std::uint64_t allowance = s_.step_allowance;
      const auto fits = [&](int q, std::uint64_t limit) {
        const auto extra = extra_bytes(static_cast<std::uint8_t>(base), clamp_qp(q));
        return extra && *extra <= limit;
      };
      // Tries the deepest step first. While the verdict is open, a full step of 6 may cost twice
      // the allowance, because its result is evidence for refresh_frame. Without a reference
      // `fits` always fails, and the step is then 4. No step goes below 18.
      if (base - 6 >= 18 && s_.verdict == QpVerdict::Undecided &&
          fits(base - 6, std::min<std::uint64_t>(2 * allowance, 400'000))) {
        qp = base - 6;
      } else if (fits(std::max(base - 6, 18), allowance)) {
        qp = std::max(base - 6, 18);
      } else if (fits(std::max(base - 4, 18), allowance) || !s_.reference) {
        qp = std::max(base - 4, 18);
      } else if (fits(std::max(base - 2, 18), allowance)) {
        qp = std::max(base - 2, 18);
      } else {
        qp = std::max(base - 1, 18);
      }
    }
    s_.pending_extra = extra_bytes(static_cast<std::uint8_t>(base), clamp_qp(qp)).value_or(0);
  }

  const std::uint8_t chosen = clamp_qp(qp);
  s_.pending = pending;
  s_.pending_qp = chosen;
  s_.pending_base = clamp_qp(base);
  s_.pending_kind = kind;
  return chosen;
}

void QpController::on_frame_encoded(std::uint64_t size64, bool key_frame) {
  if (s_.pending == QpPending::None) {
    return;
  }
  const auto size = static_cast<std::uint32_t>(std::min(size64, kMaxU32));
  const bool was_step = s_.pending == QpPending::Step;
  // Cleared before any work, so a second size reported for the same choice is ignored.
  s_.pending = QpPending::None;
  if (s_.frames < std::numeric_limits<std::uint32_t>::max()) {
    ++s_.frames;
  }
  s_.last_qp = s_.pending_qp;

  // A new reference also permits one new correction in refresh_frame. Returning here keeps key
  // frame sizes out of the history and the verdict.
  if (key_frame) {
    s_.reference = QpSample{size, s_.pending_qp};
    s_.reference_scaled = false;
    return;
  }
  if (s_.pending_kind == QpFrameKind::Changed) {
    rate_control(size);
  } else if (s_.pending_kind != QpFrameKind::Unchanged) {
    refresh_frame(size, was_step);
  }
  decide_verdict();
}

void QpController::rate_control(std::uint32_t size) {
  const std::uint64_t o = std::max<std::uint32_t>(s_.bytes_per_frame, 1);
  const std::uint8_t qp = s_.pending_qp;

  // A frame coded at much lower quality than an earlier big one tells whether
  // deep quality steps are costly; the history then starts over.
  bool restarted = false;
  for (std::uint8_t i = 0; i < s_.history_size; ++i) {
    const QpSample& entry = s_.history[i];
    if (entry.size > o && entry.qp + 8 <= qp) {
      if (s_.verdict == QpVerdict::Undecided) {
        // Eight quantisers up should shrink a frame to about 40 %. After an entry of 9,000 bytes,
        // 6,000 or less shows that size follows the quantiser and counts as costly; 9,000 or more
        // counts as cheap; sizes between count as neither.
        if (3 * std::uint64_t{size} <= 2 * std::uint64_t{entry.size}) {
          bump(s_.costly_count);
        } else if (size >= entry.size) {
          bump(s_.cheap_count);
        }
      }
      s_.history[0] = QpSample{size, qp};
      s_.history_size = 1;
      restarted = true;
      break;
    }
  }
  if (!restarted) {
    if (s_.history_size == s_.history.size()) {
      // Moves the oldest sample to the end, where it is overwritten.
      std::rotate(s_.history.begin(), s_.history.begin() + 1, s_.history.end());
      s_.history.back() = QpSample{size, qp};
    } else {
      s_.history[s_.history_size++] = QpSample{size, qp};
    }
  }

  // For a target of 5,000 bytes, a 12,000-byte frame at 30 is predicted at 5,347 for 37 and 4,761
  // for 38, so 38 is taken. current_qp is never lowered on this path.
  if (std::uint64_t{size} * 100 > o * 150) {
    // Far too big: go straight to the quantiser at which it would have fit.
    int q = 44;
    for (int candidate = qp + 1; candidate <= 43; ++candidate) {
      if (carry_frame_size(size, qp, static_cast<std::uint8_t>(candidate)) <= o) {
        q = candidate;
        break;
      }
    }
    s_.current_qp = static_cast<std::uint8_t>(std::max<int>(s_.current_qp, q));
    return;
  }

  std::uint64_t sum = 0;
  for (std::uint8_t i = 0; i < s_.history_size; ++i) {
    sum += carry_frame_size(s_.history[i].size, s_.history[i].qp, s_.current_qp);
  }
  // The average of the history, carried to current_qp, as a percentage of the target. Values from
  // 60 to 110 ask for no step.
  const std::uint64_t ratio = sum * 100 / (std::uint64_t{s_.history_size} * o);
  const int current = s_.current_qp;
  int next = current;
  if (ratio > 110) {
    const int step = ratio > 200 ? 3 : (ratio > 140 ? 2 : 1);
    // Gradual raises stop at 36: a ratio of 150 at 35 gives 36, not 37. A quantiser already above
    // 36 stays where it is.
    next = std::min(current + step, std::max(current, 36));
  } else if (ratio < 25) {
    next = current - 2;
  } else if (ratio < 60) {
    next = current - 1;
  }
  // Also lifts a quantiser that lies below the floor when no step was asked for.
  if (next <= current) {
    next = std::max<int>(next, s_.floor_qp);
  }
  s_.current_qp = clamp_qp(next);
}

void QpController::refresh_frame(std::uint32_t size, bool was_step) {
  if (s_.window_open) {
    s_.window_sent = saturating_add(s_.window_sent, size);
    s_.last_frame_size = size;
  }
  if (!was_step) {
    return;
  }
  // If 5,000 extra bytes were predicted but the whole frame took 8,000, a reference of 100,000
  // becomes 160,000, at most doubling. The non-zero test also guards the division.
  if (s_.pending_extra != 0 && s_.pending_extra < size && s_.reference && !s_.reference_scaled) {
    // The step cost more than the model said: correct the reference once.
    const std::uint64_t ref = s_.reference->size;
    const std::uint64_t corrected =
        std::min({2 * ref, std::uint64_t{size} * ref / s_.pending_extra, kMaxU32});
    s_.reference->size = static_cast<std::uint32_t>(corrected);
    s_.reference_scaled = true;
  }
  // Only steps of six or more are evidence. At 4,000,000 bit/s and 30 frames per second the limit
  // is 2 * 2,666 = 5,332 bytes; a smaller frame counts as cheap.
  if (s_.pending_base >= s_.pending_qp + 6 && s_.verdict == QpVerdict::Undecided) {
    const std::uint64_t t = 2 * std::max<std::uint64_t>(s_.bitrate / s_.frame_rate / 50, 1'500);
    bump(size < t ? s_.cheap_count : s_.costly_count);
  }
}

void QpController::decide_verdict() {
  if (s_.verdict != QpVerdict::Undecided) {
    return;
  }
  // Two costly observations decide at once. Cheap needs three seconds' worth of frames and a clear
  // lead: 2 observations against none, or 4 against one.
  if (s_.costly_count > 1) {
    s_.verdict = QpVerdict::Costly;
  } else if (s_.frames >= 3u * s_.frame_rate && s_.cheap_count >= 2 * s_.costly_count + 2) {
    s_.verdict = QpVerdict::Cheap;
  }
}

void QpController::set_rate(std::uint32_t bitrate, std::uint32_t frame_rate) {
  // Taken before the fields are overwritten, as the open window is rescaled by new over old.
  const std::uint64_t old_per_second = std::uint64_t{s_.frame_rate} * s_.bytes_per_frame;
  s_.frame_rate = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(frame_rate, 1, 255));
  s_.bitrate = bitrate;
  s_.bytes_per_frame = bytes_per_frame_of(bitrate, s_.frame_rate);
  s_.floor_qp = density_step(bitrate, s_.pixels, s_.frame_rate).floor_qp;
  s_.current_qp = std::max(s_.current_qp, s_.floor_qp);
  const std::uint64_t new_per_second = std::uint64_t{s_.frame_rate} * s_.bytes_per_frame;
  // A lower rate shrinks the open window in proportion; a higher one takes effect only when the
  // next window opens.
  if (s_.window_open && new_per_second < old_per_second) {
    s_.window_budget = s_.window_budget * new_per_second / old_per_second;
    s_.step_allowance =
        std::max<std::uint64_t>(s_.step_allowance * new_per_second / old_per_second, 1);
  }
}

void QpController::set_boost(std::uint32_t percentage) {
  // Percentages below 100 count as 100. As with set_rate, an open window only shrinks.
  const std::uint32_t next = std::max<std::uint32_t>(percentage, 100);
  if (next < s_.boost_percent && s_.window_open) {
    s_.window_budget = s_.window_budget * next / s_.boost_percent;
    s_.step_allowance = std::max<std::uint64_t>(s_.step_allowance * next / s_.boost_percent, 1);
  }
  s_.boost_percent = next;
}

// Carries what was learnt into a controller already built for the new picture size and rate, whose
// own floor then bounds the quantiser.
void QpController::inherit(const QpController& previous) {
  const QpState& p = previous.s_;
  s_.current_qp = std::clamp(p.current_qp, s_.floor_qp, kMaxQp);
  if (p.reference) {
    // Scales the reference by area: 90,000 bytes at 1920x1080 become 40,000 at 1280x720.
    const std::uint64_t scaled =
        std::uint64_t{p.reference->size} * s_.pixels / std::max<std::uint32_t>(p.pixels, 1);
    s_.reference = QpSample{
        static_cast<std::uint32_t>(std::clamp<std::uint64_t>(scaled, 1, kMaxU32)), p.reference->qp};
  } else {
    s_.reference.reset();
  }
  s_.reference_scaled = p.reference_scaled;
  // Only a costly verdict carries over; a cheap one has to be earned again.
  if (p.verdict == QpVerdict::Costly) {
    s_.verdict = QpVerdict::Costly;
    s_.costly_count = p.costly_count;
  }
}

}  // namespace ostrel::media_policy
