/*
 * Computes what the transfer window shows from a list of row snapshots: state texts, the lead row,
 * batch totals, percentages and column positions, with no drawing. The only lasting state is the
 * caller's TransferBatchState, which refresh_transfer_batch alone changes. in_current_batch and
 * transfer_batch_totals read its baseline, so refresh it with the same rows before asking them.
 * The totals feed transfer_progress_fraction, whose result is in the range transfer_percent_text
 * expects.
 */
#include "ostrel/client_ui/windows/transfer/transfer_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::transfer {

namespace {

// Indexed by phase code; a lower rank leads. Transferring (1) has rank 0, verifying (5) rank 1,
// both waiting states (0 and 4) rank 2, failed (7) rank 3. The last entry must stay equal to
// kCancelledRank and be the highest, since lead_transfer_row depends on it.
constexpr std::array<std::uint8_t, 9> kRanks = {2, 0, 4, 4, 2, 1, 5, 3, 6};
constexpr std::uint8_t kCancelledRank = 6;

std::uint8_t code_of(const TransferRowView& row) {
  return static_cast<std::uint8_t>(row.phase);
}

}  // namespace

// Codes are the numeric values of TransferPhase, so renumbering that enum shifts these texts and
// kRanks alike. Code 0 and anything above 8 read as waiting.
std::string transfer_state_text(std::uint8_t code) {
  switch (code) {
    case 1:
      return std::string(i18n::tr("Aktarılıyor"));
    case 2:
      return std::string(i18n::tr("Duraklatılıyor…"));
    case 3:
      return std::string(i18n::tr("Duraklatıldı"));
    case 4:
      return std::string(i18n::tr("Bağlantı bekleniyor"));
    case 5:
      return std::string(i18n::tr("Doğrulanıyor"));
    case 6:
      return std::string(i18n::tr("Tamamlandı"));
    case 7:
      return std::string(i18n::tr("Hata"));
    case 8:
      return std::string(i18n::tr("İptal edildi"));
    default:
      return std::string(i18n::tr("Bekliyor"));
  }
}

std::uint8_t transfer_status_rank(std::uint8_t code) {
  return code < kRanks.size() ? kRanks[code] : kRanks[0];
}

// Failed does not count as finished, so one failed row keeps refresh_transfer_batch from going
// idle.
bool transfer_row_finished(const TransferRowView& row) {
  return row.phase == TransferPhase::Completed || row.phase == TransferPhase::Cancelled;
}

// The reference points into the row, so it must not outlive it.
const std::string& transfer_shown_name(const TransferRowView& row) {
  return row.saved_as ? *row.saved_as : row.name;
}

std::uint8_t lowest_status_rank(std::span<const TransferRowView> rows) {
  std::uint8_t lowest = kCancelledRank;
  for (const auto& row : rows) {
    lowest = std::min(lowest, transfer_status_rank(code_of(row)));
  }
  return lowest;
}

// Gives the first row with the lowest rank, so list order settles ties. Empty and wholly cancelled
// lists both yield rank 6 and return null; otherwise the pointer is into the caller's rows.
const TransferRowView* lead_transfer_row(std::span<const TransferRowView> rows) {
  const std::uint8_t lowest = lowest_status_rank(rows);
  if (lowest == kCancelledRank) {
    return nullptr;
  }
  for (const auto& row : rows) {
    if (transfer_status_rank(code_of(row)) == lowest) {
      return &row;
    }
  }
  return nullptr;
}

bool in_current_batch(const TransferRowView& row, const TransferBatchState& batch) {
  return !(transfer_row_finished(row) && !batch.baseline.empty() &&
           batch.baseline.contains(row.key));
}

// With A and B finished, candidate is {A, B}; when C starts it becomes the baseline, which then
// stays fixed while work goes on. C therefore still counts after it completes, until a later
// transfer starts a new batch. An empty list counts as all finished.
void refresh_transfer_batch(TransferBatchState& batch, std::span<const TransferRowView> rows) {
  const bool all_finished = std::all_of(rows.begin(), rows.end(), transfer_row_finished);
  if (all_finished) {
    std::unordered_set<std::string> ids;
    for (const auto& row : rows) {
      ids.insert(row.key);
    }
    batch.candidate = std::move(ids);
    batch.idle = true;
  } else if (batch.idle) {
    batch.baseline = std::move(batch.candidate);
    batch.candidate = {};
    batch.idle = false;
  }
}

std::optional<std::uint64_t> transfer_time_left(double remaining, double speed) {
  // Negated so that NaN is refused along with zero and negative speeds.
  if (!(speed > 0)) {
    return std::nullopt;
  }
  const double seconds = std::ceil(remaining / speed);
  // 2^64 is exactly representable; anything at or above it saturates.
  if (!(seconds < 18446744073709551616.0)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  if (seconds < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(seconds);
}

// Cancelled rows never count, and completed ones only if outside the baseline. With a completed
// 100-byte file and a 200-byte one at 50 bytes and rate 30, total is 300, transferred 150 and
// time_left 5 seconds.
TransferTotals transfer_batch_totals(std::span<const TransferRowView> rows,
                                     const TransferBatchState& batch) {
  TransferTotals t;
  double remaining = 0;
  for (const auto& row : rows) {
    if (row.phase == TransferPhase::Cancelled) {
      continue;
    }
    if (row.phase == TransferPhase::Completed && !batch.baseline.empty() &&
        batch.baseline.contains(row.key)) {
      continue;
    }
    t.files += 1;
    t.total += row.size;
    const std::uint64_t part = std::min(row.size, row.done);
    switch (row.phase) {
      case TransferPhase::Pausing:
      case TransferPhase::Paused:
        t.paused += 1;
        t.transferred += part;
        break;
      case TransferPhase::Completed:
        t.finished += 1;
        t.transferred += row.size;
        break;
      case TransferPhase::Failed:
        t.failed += 1;
        t.transferred += part;
        break;
      default:
        t.active += 1;
        t.transferred += part;
        t.speed += std::max(row.rate, 0.0);
        // Both are unsigned, so subtracting a larger done would wrap to a huge remainder.
        if (row.size >= row.done) {
          remaining += static_cast<double>(row.size - row.done);
        }
        break;
    }
  }
  if (t.active > 0 && t.speed > 0) {
    t.time_left = transfer_time_left(remaining, t.speed);
  }
  return t;
}

float transfer_progress_fraction(const TransferTotals& totals) {
  if (totals.total > 0) {
    const double f = static_cast<double>(totals.transferred) / static_cast<double>(totals.total);
    return static_cast<float>(std::min(1.0, f));
  }
  // With no bytes to measure, such as a batch of empty files, the bar is full only once every file
  // has finished.
  return totals.files > 0 && totals.files == totals.finished ? 1.0f : 0.0f;
}

// 100% needs the complete flag: 0.9995 without it shows 99%, and 0.004 shows 1% so that started
// work never reads as zero.
std::string transfer_percent_text(float value, bool complete) {
  int n = 0;
  if (complete && value > 0.999f) {
    n = 100;
  } else if (value > 0) {
    const double scaled = std::floor(std::min(static_cast<double>(value), 1.0) * 100.0);
    n = std::clamp(static_cast<int>(scaled), 1, 99);
  }
  return std::to_string(n) + "%";
}

// Places columns from the right edge with gaps of 12. For available 700, state 110 and short
// captions, size is 436 to 520, direction 320 to 424 and name 14 to 308. That name width, 294, is
// what the 220 test measures, as 108 is the sum of margins, gaps and the action cell.
FinishedColumnPlan finished_column_plan(float available, float state, float size, float direction) {
  const float s = state;
  const float z = std::max(size, 84.0f);
  const float y = std::max(direction, 104.0f);
  const float w = available - 14.0f;
  FinishedColumnPlan p;
  p.show_direction = available - s - z - y - 108.0f >= 220.0f;
  float name_end = p.show_direction ? w - 80.0f - s - z - y : w - 68.0f - s - z;
  if (name_end < 74.0f) {
    // The captions and cells of the name and size columns would lie over
    // each other.
    p.show_size = false;
    name_end = w - 56.0f - s;
  }
  p.name_x0 = 14.0f;
  p.name_x1 = std::max(74.0f, name_end);
  if (p.show_direction) {
    p.direction_x0 = w - 68.0f - s - z - y;
    p.direction_x1 = w - 68.0f - s - z;
  }
  p.size_x0 = w - 56.0f - s - z;
  p.size_x1 = w - 56.0f - s;
  p.state_x0 = w - 44.0f - s;
  p.state_x1 = w - 44.0f;
  p.action_x0 = w - 32.0f;
  p.action_x1 = w;
  return p;
}

}  // namespace ostrel::client_ui::transfer
