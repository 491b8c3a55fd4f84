#pragma once

// The jitter buffer of a received Opus stream: packets go in by their 16-bit
// sequence number (extended to 64 bits so that the wrap is invisible) and
// come out in order, one per 20 ms, with a Lost marker where a packet is
// missing. It buffers target_depth (+ extra_delay) packets before it plays,
// trims the queue back to that depth when it grows beyond max_depth (+
// extra_delay), and rebuffers after an underrun.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace ostrel::audio {

struct JitterPlay {
  std::vector<std::uint8_t> packet;
};
struct JitterLost {};  // the packet due now is missing: conceal 960 samples
struct JitterWait {};  // nothing to play yet
using JitterPop = std::variant<JitterPlay, JitterLost, JitterWait>;

class JitterBuffer {
 public:
  static constexpr std::size_t kMaxPackets = 64;
  static constexpr std::uint64_t kTargetDepth = 3;
  static constexpr std::uint64_t kMaxDepth = 7;
  static constexpr std::uint64_t kResetJump = 500;  // 10 s of 20 ms packets
  static constexpr std::uint64_t kExtendedBase = 0x100000;

  void insert(std::uint16_t sequence, std::vector<std::uint8_t> packet);
  JitterPop pop();

  // Packets added to both depths (the lip-sync raises it up to 25).
  std::uint32_t extra_delay = 0;

  bool playing() const { return playing_; }
  std::size_t stored() const { return packets_.size(); }
  // Packets waiting to be played: the span from next to newest while
  // playing, the stored count while buffering.
  std::size_t queued() const;
  std::uint64_t target_depth() const { return kTargetDepth; }
  std::optional<std::uint64_t> newest() const { return newest_; }
  std::optional<std::uint64_t> next() const { return next_; }

 private:
  void reset();

  std::optional<std::uint64_t> newest_;
  std::optional<std::uint64_t> next_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> packets_;
  bool playing_ = false;
};

}  // namespace ostrel::audio
