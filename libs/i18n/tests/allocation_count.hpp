// Every allocation of the program that links allocation_count.cpp is counted
// through a replaced global operator new.

#pragma once

#include <cstddef>

namespace ostrel::i18n {

// How many allocations the program has made so far.
std::size_t allocations_so_far();

}  // namespace ostrel::i18n
