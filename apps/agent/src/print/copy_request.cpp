#include "print/copy_request.hpp"

#include <utility>

namespace ostrel::agent {

bool CopyRequestSlot::offer(CopyRequest request) {
  std::lock_guard lock(mutex_);
  if (request_) {
    return false;
  }
  request_ = std::move(request);
  return true;
}

std::optional<CopyRequest> CopyRequestSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(request_, std::nullopt);
}

}  // namespace ostrel::agent
