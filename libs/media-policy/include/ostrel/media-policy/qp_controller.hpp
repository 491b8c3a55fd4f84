#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ostrel::media_policy {

inline constexpr std::uint8_t kMinQp = 16;
inline constexpr std::uint8_t kMaxQp = 44;

// A frame's size carried from one quantiser to another under the model that
// the size halves every 6 steps.
std::uint64_t carry_frame_size(std::uint64_t size, std::uint8_t from_qp, std::uint8_t to_qp);

// What the capture helper says about the frame it is about to encode.
enum class QpFrameKind {
  RefreshContinue,  // a further frame of a running refresh cycle
  RefreshStart,     // the first frame of a refresh cycle
  Changed,          // the content changed
  Unchanged,        // the content did not change, no refresh cycle
};

enum class QpPending { None, Plain, Step };
enum class QpVerdict { Undecided, Costly, Cheap };

struct QpSample {
  std::uint32_t size = 0;
  std::uint8_t qp = 0;
  friend bool operator==(const QpSample&, const QpSample&) = default;
};

struct QpState {
  bool window_open = false;
  std::uint64_t window_budget = 0;
  std::uint64_t step_allowance = 0;
  std::uint64_t window_sent = 0;
  std::uint32_t last_frame_size = 0;
  std::uint64_t pending_extra = 0;
  std::uint8_t pending_qp = 0;
  std::uint8_t pending_base = 0;
  QpFrameKind pending_kind = QpFrameKind::Changed;
  QpPending pending = QpPending::None;
  std::array<QpSample, 4> history{};  // oldest first
  std::uint8_t history_size = 0;
  std::optional<QpSample> reference;  // the last key frame
  bool reference_scaled = false;
  std::uint32_t bitrate = 0;
  std::uint32_t bytes_per_frame = 1;
  std::uint32_t boost_percent = 100;
  std::uint32_t pixels = 1;
  std::uint32_t frames = 0;
  std::optional<std::uint8_t> last_qp;
  QpVerdict verdict = QpVerdict::Undecided;
  std::uint8_t frame_rate = 1;
  std::uint8_t floor_qp = 0;
  std::uint8_t current_qp = 0;
  std::uint8_t costly_count = 0;
  std::uint8_t cheap_count = 0;
};

// Chooses the quantiser of every frame the helper encodes and learns from the
// encoded sizes: keeps changing content near the policy's bytes per frame,
// sharpens a still picture step by step in a refresh cycle, sizes key frames
// from the last one and decides once whether deep quality steps pay off.
class QpController {
 public:
  QpController(std::uint32_t bitrate, std::uint32_t frame_rate, std::uint32_t width,
               std::uint32_t height);

  // Before every frame; `key_frame` for the first frame of an encoder and a
  // forced key frame. Always 16 to 44.
  std::uint8_t choose_qp(QpFrameKind kind, bool key_frame);
  // After every encoded frame.
  void on_frame_encoded(std::uint64_t size, bool key_frame);
  // The policy changed without a new encoder.
  void set_rate(std::uint32_t bitrate, std::uint32_t frame_rate);
  // The encoder boost changed (anything up to 100 counts as 100).
  void set_boost(std::uint32_t percentage);
  // A new encoder (new picture size) replaces the one of `previous`.
  void inherit(const QpController& previous);
  // Model size at `to_qp` minus the model size at `from_qp`, both carried from
  // the last key frame (0 when negative); none without a key frame.
  std::optional<std::uint64_t> extra_bytes(std::uint8_t from_qp, std::uint8_t to_qp) const;

  const QpState& state() const { return s_; }

 private:
  void rate_control(std::uint32_t size);
  void refresh_frame(std::uint32_t size, bool was_step);
  void decide_verdict();

  QpState s_;
};

}  // namespace ostrel::media_policy
