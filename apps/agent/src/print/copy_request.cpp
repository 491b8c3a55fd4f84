#include "print/copy_request.hpp"

#include <utility>

namespace ostrel::agent {

bool CopyRequestSlot::offer(CopyRequest request) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (request_) {
      return false;
    }
    request_ = std::move(request);
    wake = wake_;
  }
  if (wake) {
    wake();
  }
  return true;
}

void CopyRequestSlot::set_wake(std::function<void()> wake) {
  std::function<void()> old;
  std::lock_guard lock(mutex_);
  old = std::exchange(wake_, std::move(wake));
}

std::optional<CopyRequest> CopyRequestSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(request_, std::nullopt);
}

}  // namespace ostrel::agent
