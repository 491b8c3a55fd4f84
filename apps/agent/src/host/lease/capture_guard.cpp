#include "host/lease/capture_guard.hpp"

#include <chrono>
#include <optional>
#include <system_error>

#include "host/lease/lease_checks.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/capture-ipc/capture_link.hpp"

namespace ostrel::agent {

using namespace std::chrono_literals;

std::uint8_t run_local_capture_check(const std::filesystem::path& helper, const LeaseGuard& guard,
                                     const std::atomic<bool>& stop,
                                     std::atomic<std::uint64_t>& frames) {
  const base::Clock& clock = guard.clock();
  if (!check_view_lease(guard)) {
    return kCaptureLeaseRefused;
  }
  // No Windows directory here: the helper runs without a system root.
  auto started = capture_ipc::start_capture_helper_default(helper, std::nullopt);
  if (!started) {
    return started.error();
  }
  capture_ipc::CaptureHelper& link = **started;
  const base::MonoTime begin = clock.mono_now();
  std::optional<base::MonoTime> last_permit;
  auto finish = [&](std::uint8_t code) {
    link.stop();
    return code;
  };
  while (true) {
    std::this_thread::sleep_for(25ms);
    if (stop.load()) {
      return finish(kCaptureRunning);
    }
    auto permit = check_view_lease(guard);
    if (!permit) {
      return finish(kCaptureLeaseRefused);
    }
    auto clock_known = link.hello_received();
    if (!clock_known) {
      return finish(clock_known.error());
    }
    const base::MonoTime now = clock.mono_now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - begin).count();
    if (*clock_known) {
      if (!last_permit || now - *last_permit >= 250ms) {
        last_permit = now;
        if (const std::uint8_t s = link.send_bare_command(*permit); s != capture_ipc::kStatusUp) {
          return finish(s);
        }
      }
      auto frame = link.take_latest_frame();
      if (!frame) {
        return finish(frame.error());
      }
      if (*frame) {
        if (!check_view_lease(guard)) {
          return finish(kCaptureLeaseRefused);
        }
        frames.fetch_add(1);
      }
    } else if (elapsed > 4) {
      return finish(kCaptureNoClock);
    }
    if (frames.load() == 0 && elapsed > 9) {
      return finish(kCaptureLeaseRefused);
    }
  }
}

Result<std::unique_ptr<CaptureGuard>> CaptureGuard::spawn(const std::filesystem::path& helper,
                                                          LeaseGuard guard) {
  std::unique_ptr<CaptureGuard> g(new CaptureGuard());
  try {
    g->thread_ =
        base::spawn_named("capture-guard", [shared = g->shared_, helper, guard = std::move(guard)] {
          std::uint8_t code = kCaptureLeaseRefused;
          try {
            code = run_local_capture_check(helper, guard, shared->stop, shared->frames);
          } catch (...) {
          }
          guard.clear_lease();
          if (code != kCaptureRunning) {
            auto status = shared->status.lock();
            *status = code;
          }
          shared->finished.store(true);
        });
  } catch (const std::system_error& e) {
    return make_unexpected(AnyError(TextError{std::string("capture guard thread: ") + e.what()}));
  }
  return g;
}

CaptureGuard::~CaptureGuard() {
  stop();
}

expected<std::uint64_t, std::uint8_t> CaptureGuard::status() {
  auto status = shared_->status.lock();
  if (status.was_poisoned()) {
    return make_unexpected(kCaptureLeaseRefused);
  }
  if (*status != kCaptureRunning) {
    return make_unexpected(*status);
  }
  if (shared_->finished.load()) {
    return make_unexpected(kCaptureLeaseRefused);
  }
  return shared_->frames.load();
}

void CaptureGuard::stop() {
  shared_->stop.store(true);
  if (thread_.joinable()) {
    thread_.join();
  }
}

}  // namespace ostrel::agent
