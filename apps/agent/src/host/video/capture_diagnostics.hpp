#pragma once

// The process-wide record of the latest capture and encoder facts. The
// video source of the running session writes it (only from its peer
// thread); the session quality report and the diagnostic codes read it.
// Each field is a single relaxed atomic: the latest writer wins and a
// reader may see fields of two moments, which none of them minds.

#include <atomic>
#include <cstdint>

namespace ostrel::agent {

inline constexpr std::uint8_t kDiagNone = 255;
inline constexpr std::uint16_t kCapsNone = 65'535;
// exit_kind: a helper that did not exit in time.
inline constexpr std::int32_t kExitUnknown = -2;
inline constexpr std::int32_t kExitNone = -1;

struct CaptureDiagnostics {
  // Exit code of the last helper that ended; kExitNone after a new start.
  std::atomic<std::int32_t> exit_kind{kExitNone};
  // 0 GDI + software, 1 GPU + software, 2 GDI + hardware, 3 GPU + hardware.
  std::atomic<std::uint8_t> capture_path{kDiagNone};
  std::atomic<std::uint8_t> hevc_fail_code{0};
  std::atomic<std::uint8_t> hevc_fail_detail{0};
  std::atomic<std::uint16_t> encoder_caps{kCapsNone};
  // 0 none, 1 H.264, 2 HEVC.
  std::atomic<std::uint8_t> codec{0};
  std::atomic<std::uint8_t> rate_control{kDiagNone};
  // serial << 16 | average quantiser << 8 | boost << 2 | end kind
  std::atomic<std::uint32_t> quality_summary{0};
};

CaptureDiagnostics& capture_diagnostics();

// The next serial of a published quality summary (16 bits, never 0).
std::uint16_t next_quality_serial();

}  // namespace ostrel::agent
