/*
 * Remembers in small files whether hardware HEVC works here and sets the HEVC switch accordingly.
 * cached_hevc_probe loads the stored state and tells whether a probe is due,
 * run_hevc_probe_with_retries runs it in a quiet moment, and finish_probe stores the verdict.
 * record_hevc_failure overrides a pass. lock_ guards the failure flag and paths; until
 * cached_hevc_probe has set the paths, the other two methods change no files.
 */
#include "ostrel/windows-native/hevc_cache.hpp"

#include <fstream>
#include <sstream>

namespace ostrel::windows_native {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) {
    return {};
  }
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

FingerprintMatch match_failed_fingerprint(std::string_view content,
                                          const std::optional<std::string>& fingerprint) {
  const std::string_view c = trim(content);
  if (c.empty()) {
    return FingerprintMatch::Empty;
  }
  // Without a current fingerprint nothing can disprove the record, so any non-blank content keeps
  // the failure in force.
  if (!fingerprint) {
    return FingerprintMatch::Equal;
  }
  if (c == "unknown") {
    return FingerprintMatch::Unknown;
  }
  return c == *fingerprint ? FingerprintMatch::Equal : FingerprintMatch::Different;
}

std::optional<HevcProbeTags> run_hevc_probe_with_retries(
    const std::atomic<bool>& busy, HevcProbeSchedule& schedule, std::chrono::milliseconds poll,
    const std::filesystem::path& marker, int attempts, base::Clock& clock,
    const std::function<void(std::chrono::milliseconds)>& sleep,
    const std::function<std::optional<HevcProbeTags>()>& spawn) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    while (true) {
      const base::MonoTime now = clock.mono_now();
      // Quiet time must be unbroken: with a quiet period of 5 s, a busy poll after 4 s starts the
      // count again.
      if (busy.load()) {
        schedule.quiet_since.reset();
      } else {
        if (!schedule.quiet_since) {
          schedule.quiet_since = now;
        }
        if (now >= schedule.not_before && now - *schedule.quiet_since >= schedule.quiet) {
          break;
        }
      }
      sleep(poll);
    }
    // Written before the probe starts, so if the process dies during it, the marker remains and
    // cached_hevc_probe reports no probe due.
    if (!write_file(marker, "")) {
      return std::nullopt;
    }
    if (auto tags = spawn()) {
      return tags;
    }
    // An attempt without tags does not count as probed, so the marker goes and a fresh quiet
    // period is required.
    std::error_code ec;
    std::filesystem::remove(marker, ec);
    schedule.quiet_since.reset();
  }
  return std::nullopt;
}

bool HevcVerdict::cached_hevc_probe(const std::filesystem::path& folder, std::string_view version,
                                    std::filesystem::path* marker_out) {
  const auto marker = folder / ("hevc-probe-" + std::string(version));
  const auto failed = folder / "hevc-failed";
  const auto encoder = folder / "hevc-encoder";
  std::error_code ec;
  bool allowed = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (auto content = read_file(failed)) {
      const auto fp = fingerprint_();
      switch (match_failed_fingerprint(*content, fp)) {
        case FingerprintMatch::Empty:
          std::filesystem::remove(failed, ec);
          break;
        case FingerprintMatch::Equal:
          failed_ = true;
          break;
        case FingerprintMatch::Unknown:
          failed_ = true;
          // Replaces the placeholder with the real fingerprint so that later runs can notice a
          // change.
          if (fp) {
            write_file(failed, *fp);
          }
          break;
        case FingerprintMatch::Different:
          // The failure belongs to another fingerprint, so it is forgotten and the marker removed
          // to allow a new probe.
          std::filesystem::remove(failed, ec);
          std::filesystem::remove(marker, ec);
          break;
      }
    }
    failed_path_ = failed;
    encoder_path_ = encoder;
    const auto verdict = read_file(encoder);
    allowed = verdict && trim(*verdict) == "hevc_hw_ok_qp" && !failed_;
  }
  set_enabled_(hevc_switch_allowed(allowed));
  if (marker_out != nullptr) {
    *marker_out = marker;
  }
  return !std::filesystem::exists(marker, ec);
}

void HevcVerdict::finish_probe(const std::optional<HevcProbeTags>& tags) {
  std::lock_guard<std::mutex> g(lock_);
  // A failure recorded while the probe was running outweighs its pass.
  const bool passed = tags && hevc_probe_passed(*tags) && !failed_;
  std::error_code ec;
  if (encoder_path_) {
    if (passed) {
      write_file(*encoder_path_, "hevc_hw_ok_qp");
    } else {
      std::filesystem::remove(*encoder_path_, ec);
    }
  }
  set_enabled_(hevc_switch_allowed(passed));
}

void HevcVerdict::record_hevc_failure() {
  std::lock_guard<std::mutex> g(lock_);
  failed_ = true;
  set_enabled_(false);
  std::error_code ec;
  if (encoder_path_) {
    std::filesystem::remove(*encoder_path_, ec);
  }
  if (failed_path_) {
    if (auto fp = fingerprint_()) {
      write_file(*failed_path_, *fp);
    } else if (!std::filesystem::exists(*failed_path_, ec)) {
      write_file(*failed_path_, "unknown");
    }
  }
}

}  // namespace ostrel::windows_native
