#pragma once

// Allocations counted through a replaced global operator new: a test or
// benchmark that links `ostrel::testing_allocations` and calls one of these
// has every allocation of the program go through the counting operators.

#include <cstddef>
#include <functional>

namespace ostrel::testing {

// How many allocations the program has made so far.
std::size_t allocations_so_far();

// The bytes the calling thread allocates while `fn` runs (other threads'
// allocations are not counted).
std::size_t bytes_allocated_by(const std::function<void()>& fn);

}  // namespace ostrel::testing
