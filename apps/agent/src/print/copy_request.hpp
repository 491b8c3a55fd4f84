#pragma once

// The viewer session's one-slot copy request: a file to copy between the
// two share folders over the version 1 file channel, left by the viewer
// worker (a plain copy) or by the print hand-over (a file to print), and
// taken by the session loop's copy pump. A second request while one waits
// is refused, not queued. Its own lock, never held with another.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::agent {

// 0: from the host into the local share folder; 1: from the local share
// folder to the host.
enum class CopyDirection : std::uint8_t { FromHost = 0, ToHost = 1 };

struct CopyRequest {
  std::string name;
  CopyDirection direction = CopyDirection::FromHost;
  friend bool operator==(const CopyRequest&, const CopyRequest&) = default;
};

class CopyRequestSlot {
 public:
  // Stores the request when the slot is empty (and calls the wake-up);
  // false (dropped) otherwise.
  bool offer(CopyRequest request);
  // The waiting request, leaving the slot empty.
  std::optional<CopyRequest> take();
  // Called after each stored request, with no lock held (the session
  // loop's wake-up); empty: none.
  void set_wake(std::function<void()> wake);

 private:
  std::mutex mutex_;
  std::optional<CopyRequest> request_;
  std::function<void()> wake_;
};

}  // namespace ostrel::agent
