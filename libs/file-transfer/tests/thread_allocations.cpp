// The replaced global allocation operators, counting the bytes of the
// thread that asked to be counted.

#include "thread_allocations.hpp"

#include <cstdlib>
#include <new>

// GCC sees the replaced operators pair malloc with free through inlining and
// warns about a mismatch that is none.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool t_counting = false;
thread_local std::size_t t_bytes = 0;
}  // namespace

std::size_t ostrel::file_transfer::test::bytes_allocated_by(const std::function<void()>& fn) {
  t_bytes = 0;
  t_counting = true;
  fn();
  t_counting = false;
  return t_bytes;
}

void* operator new(std::size_t size) {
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
