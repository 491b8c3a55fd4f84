#pragma once

// The permission the owner of a peer session gives the transfer engine. It
// is asked with a direction (Read: the peer may take files from this side,
// so this side may send; Write: the peer may put files here, so this side
// may receive) and answers either a deadline, the monotonic instant until
// which the direction is allowed, or a failure code. A direction is allowed
// now when the answer is a deadline later than now. The engine never caches
// an answer: it asks at every step that needs one, from any of its threads,
// so implementations must be safe to call from several threads at once.
//
// The host answers from the session's lease; the viewer always answers now
// plus 60 seconds (viewer_transfer_permission).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "ostrel/base/clock.hpp"
#include "ostrel/file-transfer/fail_code.hpp"

namespace ostrel::file_transfer {

enum class PermissionDirection : std::uint8_t { Read = 0, Write = 1 };

using PermissionAnswer = std::variant<base::MonoTime, FailCode>;

class TransferPermission {
 public:
  virtual ~TransferPermission() = default;
  virtual PermissionAnswer answer(PermissionDirection direction) = 0;
};

using SharedPermission = std::shared_ptr<TransferPermission>;
// The engine's threads may outlive the object that started them, so they
// keep their clock by a shared handle.
using SharedClock = std::shared_ptr<const base::Clock>;

// The process's real clock as a shared handle (never freed).
SharedClock system_shared_clock();

// True when the answer is a deadline later than `now`.
bool allowed_at(const PermissionAnswer& answer, base::MonoTime now);
// Asks and compares with the clock's now.
bool allowed_now(TransferPermission& permission, PermissionDirection direction,
                 const base::Clock& clock);

// The version 1 store's verdict: nothing when allowed; a code answered by the
// permission mapped by name onto the version 1 codes ("io" for the three
// that version 1 lacks); "denied" for a deadline now or in the past.
std::optional<FileCode> store_verdict(TransferPermission& permission, PermissionDirection direction,
                                      const base::Clock& clock);

// The viewer's permission: both directions, always for 60 more seconds.
SharedPermission viewer_transfer_permission(SharedClock clock);

// A permission answered by a function (the host's lease check, tests).
SharedPermission permission_from(std::function<PermissionAnswer(PermissionDirection)> fn);

}  // namespace ostrel::file_transfer
