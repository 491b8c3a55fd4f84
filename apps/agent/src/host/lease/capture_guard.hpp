#pragma once

// The local capture check: the capture helper runs under the session's lease
// with nothing sent to any network (the session kind that captures without
// media). Its thread "capture-guard" renews the helper's permit at most every
// 250 ms with the lease's permit deadline, counts the frames the helper
// delivers, and ends when the lease refuses (code 3), the helper's link goes
// down (its status), the helper shows no frame clock within 5 s (1) or no
// frame within 10 s (3), or it is told to stop (6, a normal stop). The lease
// is cleared when the thread ends.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "errors/any_error.hpp"
#include "host/lease/lease_guard.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/guarded.hpp"

namespace ostrel::agent {

inline constexpr std::uint8_t kCaptureRunning = 6;
inline constexpr std::uint8_t kCaptureNoClock = 1;
inline constexpr std::uint8_t kCaptureLeaseRefused = 3;

// The body of the check; its exit code.
std::uint8_t run_local_capture_check(const std::filesystem::path& helper, const LeaseGuard& guard,
                                     const std::atomic<bool>& stop,
                                     std::atomic<std::uint64_t>& frames);

class CaptureGuard {
 public:
  // Starts the "capture-guard" thread for the helper under the lease.
  static Result<std::unique_ptr<CaptureGuard>> spawn(const std::filesystem::path& helper,
                                                     LeaseGuard guard);
  ~CaptureGuard();
  CaptureGuard(const CaptureGuard&) = delete;
  CaptureGuard& operator=(const CaptureGuard&) = delete;

  // The frames counted while it runs, or the exit code it ended with (3 when
  // it ended as running or its status is poisoned).
  expected<std::uint64_t, std::uint8_t> status();
  // Sets the stop flag and joins the thread.
  void stop();

 private:
  CaptureGuard() = default;
  struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<bool> finished{false};
    base::Guarded<std::uint8_t> status{kCaptureRunning};
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

}  // namespace ostrel::agent
