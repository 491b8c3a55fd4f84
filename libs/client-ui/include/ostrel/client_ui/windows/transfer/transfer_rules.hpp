#pragma once

// The rules the transfer views share on top of the engine's copy of a
// transfer table: state texts and ranks, the lead row, the batch that keeps
// the totals to the current burst of activity, the totals, the progress
// fraction and percentage, and the finished table's column plan. Pure
// functions: nothing here draws or locks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "ostrel/file-transfer/transfer_texts.hpp"

namespace ostrel::client_ui::transfer {

using file_transfer::TransferPhase;
using file_transfer::TransferRowView;

// The state's translated text; a code outside 0..8 reads as waiting.
std::string transfer_state_text(std::uint8_t code);
// A lower rank is more important; a code outside 0..8 ranks as waiting.
std::uint8_t transfer_status_rank(std::uint8_t code);
// Done or cancelled.
bool transfer_row_finished(const TransferRowView& row);
// The saved name when the engine has one, else the name.
const std::string& transfer_shown_name(const TransferRowView& row);

// The first row of the lowest rank; none without rows or when every row is
// cancelled.
const TransferRowView* lead_transfer_row(std::span<const TransferRowView> rows);
// The lowest rank of the rows (6 without rows).
std::uint8_t lowest_status_rank(std::span<const TransferRowView> rows);

struct TransferBatchState {
  std::unordered_set<std::string> baseline;  // finished before the batch began
  std::unordered_set<std::string> candidate;
  bool idle = false;
};

bool in_current_batch(const TransferRowView& row, const TransferBatchState& batch);
// Once per frame, before the totals.
void refresh_transfer_batch(TransferBatchState& batch, std::span<const TransferRowView> rows);

struct TransferTotals {
  std::optional<std::uint64_t> time_left;  // seconds; none when not estimable
  std::uint64_t finished = 0;
  std::uint64_t files = 0;
  std::uint64_t transferred = 0;
  std::uint64_t total = 0;
  std::uint64_t active = 0;
  std::uint64_t paused = 0;
  std::uint64_t failed = 0;
  double speed = 0;
  friend bool operator==(const TransferTotals&, const TransferTotals&) = default;
};

TransferTotals transfer_batch_totals(std::span<const TransferRowView> rows,
                                     const TransferBatchState& batch);
// ceiling(remaining / speed) saturated to 0..2^64-1; none unless speed > 0.
std::optional<std::uint64_t> transfer_time_left(double remaining, double speed);
// Bytes done over total in 0..1 (1 for a batch of empty files all done).
float transfer_progress_fraction(const TransferTotals& totals);
// "37%": 100 only for a complete batch above 0.999; any other value above 0
// gives 1..99.
std::string transfer_percent_text(float value, bool complete);

// The finished table's columns, x relative to the card's left edge.
struct FinishedColumnPlan {
  bool show_direction = false;
  // Without the direction column the size column still leaves the name at
  // least 60 points (14 to 74); below that (a narrow card: the remote
  // screen's files panel) it drops out too, and the name reaches the state
  // column's gap.
  bool show_size = true;
  float name_x0 = 0, name_x1 = 0;
  float direction_x0 = 0, direction_x1 = 0;
  float size_x0 = 0, size_x1 = 0;
  float state_x0 = 0, state_x1 = 0;
  float action_x0 = 0, action_x1 = 0;
};

// available: the card's width; state, size and direction: the widths of the
// columns (their captions and pills measured by the caller, at least the
// minimum widths applied here).
FinishedColumnPlan finished_column_plan(float available, float state, float size, float direction);

}  // namespace ostrel::client_ui::transfer
