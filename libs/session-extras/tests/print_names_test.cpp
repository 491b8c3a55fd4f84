// Which names remote printing takes.
#include "ostrel/session-extras/print_names.hpp"

#include <gtest/gtest.h>

namespace ostrel::session_extras {
namespace {

TEST(PrintNames, OnlyTheLastExtensionCountsInAnyCase) {
  const struct {
    const char* name;
    bool printable;
  } cases[] = {
      {"Rapor.PDF", true}, {"scan.JPEG", true},   {"a.b.txt", true},
      {"foto.png", true},  {"x.Tiff", true},      {"notes.md", false},
      {"veri.bin", false}, {"arsiv.zip", false},  {"archive.tar.gz", false},
      {".pdf", false},     {"pdf", false},        {"rapor.", false},
      {"", false},         {"rapor.pdf ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_printable_file_name(c.name), c.printable) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::session_extras
