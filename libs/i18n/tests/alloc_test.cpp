// A lookup must not allocate once its language is loaded: every allocation of
// this test program is counted (ostrel/testing/allocation_count.hpp).
#include <gtest/gtest.h>

#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/allocation_count.hpp"

namespace ostrel::i18n {
namespace {

using ostrel::testing::allocations_so_far;

TEST(Allocation, LookupsDoNotAllocate) {
  set_ui_language(Language::Russian);
  // The first lookup loads the language.
  ASSERT_EQ(tr("dün"), "вчера");
  ASSERT_EQ(lookup_translation(Language::English, "dün"), "yesterday");
  const std::size_t before = allocations_so_far();
  std::size_t sink = 0;
  for (int i = 0; i < 1000; ++i) {
    sink += tr("dün").size();                                          // hit
    sink += tr("bu metin çevrilmedi ve kataloğa hiç girmedi").size();  // miss
    sink += lookup_plural_translation(Language::Russian, "{n} gün önce", 22).size();
    sink += lookup_translation(Language::English, "{n} gün önce").size();
    sink += lookup_translation(Language::Turkish, "dün").size();
  }
  EXPECT_EQ(allocations_so_far(), before);
  EXPECT_GT(sink, 0u);
  set_ui_language(Language::Turkish);
}

}  // namespace
}  // namespace ostrel::i18n
