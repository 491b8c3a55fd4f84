#pragma once

// The bytes the calling thread allocates with the global operator new while
// a function runs (the test binary replaces the global allocation
// operators; other threads' allocations are not counted).

#include <cstddef>
#include <functional>

namespace ostrel::file_transfer::test {

std::size_t bytes_allocated_by(const std::function<void()>& fn);

}  // namespace ostrel::file_transfer::test
