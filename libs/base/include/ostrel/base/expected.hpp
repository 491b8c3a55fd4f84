#pragma once

// Operations return a value or their component's error; tl::expected is the
// carrier until the standard library has std::expected.
#include <tl/expected.hpp>

namespace ostrel {

using tl::expected;
using tl::make_unexpected;
using tl::unexpected;

}  // namespace ostrel
