#pragma once

// The program's JSON: the strict table-driven reader (json_read.hpp), the
// exact writer (json_write.hpp) and the generic value (json_value.hpp).

#include "ostrel/base/json_read.hpp"   // IWYU pragma: export
#include "ostrel/base/json_value.hpp"  // IWYU pragma: export
#include "ostrel/base/json_write.hpp"  // IWYU pragma: export
