// Text layout of arbitrary bytes (any UTF-8, valid or not) with wrapping and
// elision taken from the first bytes: rows stay within the width unless a
// single character is wider, and elided text keeps to its row limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ostrel/ui/fonts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ostrel::ui::Fonts fonts;
  if (size < 3) {
    return 0;
  }
  const float width = 8.0f + static_cast<float>(data[0]) * 2.0f;
  const std::size_t rows = data[1] % 8 == 0 ? static_cast<std::size_t>(-1) : data[1] % 8;
  const bool anywhere = (data[2] & 1) != 0;
  std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  auto job = ostrel::ui::LayoutJob::simple(text, ostrel::ui::FontId::proportional(13.0f),
                                           ostrel::ui::Color32::white(), width);
  job.wrap.max_rows = rows;
  job.wrap.break_anywhere = anywhere;
  const auto g = fonts.layout_job(std::move(job), 1.0f);
  if (g->rows.empty() || g->rows.size() > rows) {
    std::abort();
  }
  for (const auto& r : g->rows) {
    // A row wider than the limit holds one character only (a space that ends
    // a wrapped row hangs past the edge and does not count).
    std::size_t n = r.glyphs.size();
    while (n > 0 && r.glyphs[n - 1].chr == U' ') {
      --n;
    }
    if (r.rect.width() > width + 0.5f && n > 1 && !g->elided) {
      std::abort();
    }
  }
  // Each input is a frame of its own, so the galley cache keeps only what the
  // last two inputs laid out, as it keeps only two frames' in the program.
  fonts.end_frame();
  return 0;
}
