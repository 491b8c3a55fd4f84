#pragma once

// The parent's side of the HEVC probe: the verdict kept in the client data
// folder ("hevc-probe-<version>", "hevc-encoder", "hevc-failed"), the retry
// runner that waits for a quiet agent, and the record of a failed session.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/clock.hpp"
#include "ostrel/windows-native/hevc_probe.hpp"

namespace ostrel::windows_native {

enum class FingerprintMatch { Empty, Equal, Unknown, Different };
FingerprintMatch match_failed_fingerprint(std::string_view content,
                                          const std::optional<std::string>& fingerprint);

struct HevcProbeSchedule {
  std::optional<base::MonoTime> quiet_since;
  base::MonoTime not_before{};
  std::chrono::milliseconds quiet{30'000};
};

// Waits for a quiet agent, writes the marker and runs the probe; a cancelled
// attempt removes the marker and waits again. None after the last attempt or
// when the marker cannot be written.
std::optional<HevcProbeTags> run_hevc_probe_with_retries(
    const std::atomic<bool>& busy, HevcProbeSchedule& schedule, std::chrono::milliseconds poll,
    const std::filesystem::path& marker, int attempts, base::Clock& clock,
    const std::function<void(std::chrono::milliseconds)>& sleep,
    const std::function<std::optional<HevcProbeTags>()>& spawn);

// The process-wide verdict state.
class HevcVerdict {
 public:
  // Sets the HEVC switch of the peer (set_hevc_enabled).
  explicit HevcVerdict(
      std::function<void(bool)> set_enabled,
      std::function<std::optional<std::string>()> fingerprint =
          [] { return gpu_adapter_fingerprint(); })
      : set_enabled_(std::move(set_enabled)), fingerprint_(std::move(fingerprint)) {}

  // At agent start: reads the files, applies the switch, and tells whether
  // the probe still has to run (its marker is missing); `marker` is then the
  // path to give the runner.
  bool cached_hevc_probe(const std::filesystem::path& folder, std::string_view version,
                         std::filesystem::path* marker);
  // The probe thread's outcome, under the probe lock.
  void finish_probe(const std::optional<HevcProbeTags>& tags);
  // After a failed HEVC session.
  void record_hevc_failure();
  bool failed() const { return failed_; }

 private:
  std::mutex lock_;
  std::function<void(bool)> set_enabled_;
  std::function<std::optional<std::string>()> fingerprint_;
  bool failed_ = false;
  std::optional<std::filesystem::path> failed_path_, encoder_path_;
};

}  // namespace ostrel::windows_native
