#include "ostrel/windows-native/keep_awake.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "ostrel/base/thread.hpp"
#include "ostrel/platform/display_awake.hpp"

namespace ostrel::windows_native {

struct KeepAwakeWorker::Impl {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<bool> started;
  bool stop = false;
  std::thread thread;
};

KeepAwakeWorker::KeepAwakeWorker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KeepAwakeWorker::KeepAwakeWorker(KeepAwakeWorker&&) noexcept = default;
KeepAwakeWorker& KeepAwakeWorker::operator=(KeepAwakeWorker&& other) noexcept {
  if (this != &other) {
    stop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
KeepAwakeWorker::~KeepAwakeWorker() {
  stop();
}

void KeepAwakeWorker::stop() {
  if (!impl_) {
    return;
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->cv.notify_all();
  if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
  impl_.reset();
}

expected<KeepAwakeWorker, platform::NativeError> run_keep_awake(const std::string& display) {
  auto impl = std::make_unique<KeepAwakeWorker::Impl>();
  auto* shared = impl.get();
  try {
    impl->thread = base::spawn_named("keep-awake", [shared, display] {
      auto hold = platform::DisplayAwakeHold::take(display);
      std::unique_lock lock(shared->mutex);
      shared->started = hold != nullptr;
      shared->cv.notify_all();
      if (!hold) {
        return;
      }
      shared->cv.wait(lock, [&] { return shared->stop; });
      lock.unlock();
      hold.reset();
    });
  } catch (const std::system_error&) {
    return make_unexpected(platform::NativeError::unit(platform::NativeError::Kind::System));
  }
  bool ok = false;
  {
    std::unique_lock lock(shared->mutex);
    shared->cv.wait(lock, [&] { return shared->started.has_value(); });
    ok = *shared->started;
  }
  KeepAwakeWorker worker(std::move(impl));
  if (!ok) {
    worker.stop();
    return make_unexpected(platform::NativeError::api("keep_awake", 0));
  }
  return worker;
}

bool screen_saver_locks() {
  return platform::screen_saver_locks();
}

}  // namespace ostrel::windows_native
