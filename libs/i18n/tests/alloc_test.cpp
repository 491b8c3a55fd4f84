// A lookup must not allocate once its language is loaded: every allocation of
// this test program is counted through a replaced global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ostrel/i18n/i18n.hpp"

// GCC sees the replaced operators pair malloc with free through inlining and
// warns about a mismatch that is none.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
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

namespace ostrel::i18n {
namespace {

TEST(Allocation, LookupsDoNotAllocate) {
  set_ui_language(Language::Russian);
  // The first lookup loads the language.
  ASSERT_EQ(tr("dün"), "вчера");
  ASSERT_EQ(lookup_translation(Language::English, "dün"), "yesterday");
  const std::size_t before = g_allocations.load();
  std::size_t sink = 0;
  for (int i = 0; i < 1000; ++i) {
    sink += tr("dün").size();                                          // hit
    sink += tr("bu metin çevrilmedi ve kataloğa hiç girmedi").size();  // miss
    sink += lookup_plural_translation(Language::Russian, "{n} gün önce", 22).size();
    sink += lookup_translation(Language::English, "{n} gün önce").size();
    sink += lookup_translation(Language::Turkish, "dün").size();
  }
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_GT(sink, 0u);
  set_ui_language(Language::Turkish);
}

}  // namespace
}  // namespace ostrel::i18n
