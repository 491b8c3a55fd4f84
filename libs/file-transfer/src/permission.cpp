/*
 * Turns permission answers into decisions. An answer is either a failure code or a deadline on the
 * monotonic clock, and it allows only while the deadline lies in the future, so a yes runs out by
 * itself. permission_from wraps a plain function as the TransferPermission that is asked.
 */
#include "ostrel/file-transfer/permission.hpp"

#include <utility>

namespace ostrel::file_transfer {
namespace {

class FunctionPermission final : public TransferPermission {
 public:
  explicit FunctionPermission(std::function<PermissionAnswer(PermissionDirection)> fn)
      : fn_(std::move(fn)) {}
  PermissionAnswer answer(PermissionDirection direction) override { return fn_(direction); }

 private:
  std::function<PermissionAnswer(PermissionDirection)> fn_;
};

FileCode v1_code(FailCode code) {
  switch (code) {
    case FailCode::Denied:
      return FileCode::Denied;
    case FailCode::Invalid:
      return FileCode::Invalid;
    case FailCode::NotFound:
      return FileCode::NotFound;
    case FailCode::Integrity:
      return FileCode::Integrity;
    case FailCode::Busy:
      return FileCode::Busy;
    case FailCode::Limit:
      return FileCode::Limit;
    // Codes without a case of their own become Io.
    default:
      return FileCode::Io;
  }
}

}  // namespace

SharedClock system_shared_clock() {
  // The deleter does nothing, because the system clock is not owned here.
  static const SharedClock clock(&base::system_clock(), [](const base::Clock*) {});
  return clock;
}

bool allowed_at(const PermissionAnswer& answer, base::MonoTime now) {
  const auto* deadline = std::get_if<base::MonoTime>(&answer);
  // With now at 100, a deadline of 101 allows and one of 100 does not.
  return deadline != nullptr && *deadline > now;
}

bool allowed_now(TransferPermission& permission, PermissionDirection direction,
                 const base::Clock& clock) {
  const PermissionAnswer a = permission.answer(direction);
  return allowed_at(a, clock.mono_now());
}

std::optional<FileCode> store_verdict(TransferPermission& permission, PermissionDirection direction,
                                      const base::Clock& clock) {
  const PermissionAnswer a = permission.answer(direction);
  if (const auto* code = std::get_if<FailCode>(&a)) {
    return v1_code(*code);
  }
  // The same strict rule as in allowed_at, but here a refusal carries a code: its own if the
  // answer was one, Denied if the deadline has run out.
  if (std::get<base::MonoTime>(a) <= clock.mono_now()) {
    return FileCode::Denied;
  }
  return std::nullopt;
}

SharedPermission viewer_transfer_permission(SharedClock clock) {
  return permission_from([clock = std::move(clock)](PermissionDirection) -> PermissionAnswer {
    // The deadline is counted from the moment of asking, so a new answer allows, while one kept
    // for 60 seconds no longer does.
    return clock->mono_now() + std::chrono::seconds(60);
  });
}

SharedPermission permission_from(std::function<PermissionAnswer(PermissionDirection)> fn) {
  return std::make_shared<FunctionPermission>(std::move(fn));
}

}  // namespace ostrel::file_transfer
