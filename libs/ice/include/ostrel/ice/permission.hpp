#pragma once

// The permission check of a peer's network steps: asked before every
// socket step, it answers whether the session may still use the network at
// that instant. The peer builds it from its permission source and the
// session's context; any refusal of the source is a plain "no" here.

#include <functional>

#include "ostrel/base/clock.hpp"

namespace ostrel::ice {

using PermissionCheck = std::function<bool(base::MonoTime now)>;

}  // namespace ostrel::ice
