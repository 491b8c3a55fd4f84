// The replaced global allocation operators: every allocation is counted, and
// the bytes of a thread that asked to be counted are summed.

#include "ostrel/testing/allocation_count.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

// GCC sees the replaced operators pair malloc with free through inlining and
// warns about a mismatch that is none.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::size_t> g_allocations{0};
thread_local bool t_counting = false;
thread_local std::size_t t_bytes = 0;
}  // namespace

std::size_t ostrel::testing::allocations_so_far() {
  return g_allocations.load();
}

std::size_t ostrel::testing::bytes_allocated_by(const std::function<void()>& fn) {
  t_bytes = 0;
  t_counting = true;
  fn();
  t_counting = false;
  return t_bytes;
}

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (t_counting) {
    t_bytes += size;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
