// The icon set: every name has its document, drawn to the set's conventions,
// and every document rasterises at the sizes views use, white on transparent.
#include "ostrel/client_ui/theme/icons.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "ostrel/client_ui/theme/embedded.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/svg.hpp"

namespace ostrel::client_ui {
namespace {

// Copies the bytes into a string so that the tests can search a document with find and substr. A
// document with no bytes gives an empty string.
std::string text_of(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Icons, TheSetHasItsSeventyFourDocumentsAndNothingElse) {
  std::set<std::string_view> names(kIconNames.begin(), kIconNames.end());
  // The set drops repeated names, so a name listed twice in kIconNames would leave fewer than 74
  // here and fail.
  EXPECT_EQ(names.size(), 74u);
  std::set<std::string_view> embedded;
  for (const EmbeddedFile& f : embedded_icons()) {
    embedded.insert(f.name);
  }
  // Comparing whole sets catches both directions: a name without an embedded file, and an embedded
  // file that no name refers to.
  EXPECT_EQ(embedded, names);
  for (std::string_view name : kIconNames) {
    EXPECT_FALSE(Icon{name}.document().empty()) << name;
  }
  EXPECT_TRUE(Icon{"no_such_icon"}.document().empty());
  EXPECT_EQ(icons::refresh.uri(), "bytes://../assets/icons/refresh.svg");
  // Each address is made once and kept: the same string every time, also
  // for a name outside the set.
  EXPECT_EQ(&icons::refresh.uri(), &Icon{"refresh"}.uri());
  EXPECT_EQ(Icon{"no_such_icon"}.uri(), "bytes://../assets/icons/no_such_icon.svg");
  EXPECT_EQ(&Icon{"no_such_icon"}.uri(), &Icon{"no_such_icon"}.uri());
  const auto source = icons::chat.source();
  const auto* kept = std::get_if<std::string_view>(&source.value);
  // Stops the test on the wrong alternative, since the next line reads through the pointer. That
  // line compares addresses and not text: the source must view the kept string itself, not a copy
  // of it.
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->data(), icons::chat.uri().data());
}

// Three short lists hold the exceptions to the drawing rules. An icon in none of them must have a
// 24 by 24 size, a white outline 1.8 wide and no fill.
TEST(Icons, DocumentsFollowTheDrawingConventions) {
  const std::set<std::string_view> width2 = {"arrow_down", "chevron", "pause", "play", "send"};
  const std::set<std::string_view> viewbox_only = {"download", "upload"};
  const std::set<std::string_view> filled = {"heart_fill", "more", "star_fill"};
  for (std::string_view name : kIconNames) {
    const std::string doc = text_of(Icon{name}.document());
    // Only the opening tag is searched, up to the first '>', so an attribute on an inner shape
    // cannot satisfy a check meant for the root. Without a '>' the whole document is taken.
    const std::string head = doc.substr(0, doc.find('>'));
    EXPECT_NE(head.find("viewBox=\"0 0 24 24\""), std::string::npos) << name;
    EXPECT_NE(head.find("stroke-linecap=\"round\""), std::string::npos) << name;
    EXPECT_NE(head.find("stroke-linejoin=\"round\""), std::string::npos) << name;
    // These icons carry no width, spell the colour as a word and use stroke width 2, so the checks
    // after the continue would fail for them.
    if (viewbox_only.count(name) != 0) {
      EXPECT_EQ(head.find("width=\"24\""), std::string::npos) << name;
      EXPECT_NE(head.find("stroke=\"white\""), std::string::npos) << name;
      EXPECT_NE(head.find("stroke-width=\"2\""), std::string::npos) << name;
      continue;
    }
    // The leading space keeps the pattern from matching the tail of stroke-width.
    EXPECT_NE(head.find(" width=\"24\" height=\"24\""), std::string::npos) << name;
    EXPECT_NE(head.find("stroke=\"#ffffff\""), std::string::npos) << name;
    const char* width = width2.count(name) != 0 ? "stroke-width=\"2\"" : "stroke-width=\"1.8\"";
    EXPECT_NE(head.find(width), std::string::npos) << name;
    const char* fill = filled.count(name) != 0 ? "fill=\"#ffffff\"" : "fill=\"none\"";
    EXPECT_NE(head.find(fill), std::string::npos) << name;
  }
  // The dot of this icon is filled on its own shape, outside the opening tag, so the whole
  // document is searched.
  const std::string record = text_of(icons::record.document());
  EXPECT_NE(record.find("r=\"4\" fill=\"#ffffff\""), std::string::npos);
}

// Premultiplied white at every coverage: each colour byte equals the alpha.
TEST(Icons, EveryIconRasterisesWhiteOnTransparentAtEverySize) {
  for (std::string_view name : kIconNames) {
    for (int size : {16, 18, 24, 36}) {
      auto image = rasterise_svg(Icon{name}.document(), size, size);
      ASSERT_TRUE(image.has_value()) << name << " " << size << ": " << image.error();
      ASSERT_EQ(image->width, size);
      ASSERT_EQ(image->height, size);
      std::uint64_t coverage = 0;
      bool white = true;
      for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
        const auto* px = &image->rgba[i];
        // Stays false once a pixel fails, so a single tinted pixel anywhere fails the icon. The
        // sum below adds up alpha: at size 16 it must exceed 16 * 255 / 2 = 2040, the alpha of
        // eight opaque pixels.
        white = white && px[0] == px[3] && px[1] == px[3] && px[2] == px[3];
        coverage += px[3];
      }
      EXPECT_TRUE(white) << name << " " << size;
      // At least half a canvas side's worth of fully covered pixels.
      EXPECT_GT(coverage, static_cast<std::uint64_t>(size) * 255 / 2) << name << " " << size;
      // Strokes stay inside the canvas: the outermost ring is nearly clear.
      int edge = 0;
      // Reads the alpha of the first row, x * 4 + 3 being the fourth byte of pixel x. At size 16
      // fewer than 8 of the 16 pixels may be above 200.
      for (int x = 0; x < size; ++x) {
        edge += image->rgba[static_cast<std::size_t>(x) * 4 + 3] > 200 ? 1 : 0;
      }
      EXPECT_LT(edge, size / 2) << name << " " << size;
    }
  }
}

TEST(Icons, BadDocumentsAndSizesAreErrors) {
  const std::string bad = "<svg><path d=";
  const std::vector<std::uint8_t> bytes(bad.begin(), bad.end());
  // Three kinds of refusal: a document cut off inside an attribute, a zero width and a height of
  // 5000. Each must come back as an error value.
  EXPECT_FALSE(rasterise_svg(bytes, 16, 16).has_value());
  EXPECT_FALSE(rasterise_svg(icons::x.document(), 0, 16).has_value());
  EXPECT_FALSE(rasterise_svg(icons::x.document(), 16, 5000).has_value());
}

TEST(Icons, TheLoaderServesIconsThroughTheContext) {
  auto ctx = ui::Context::create();
  install_fonts(*ctx);
  // 27 is not among the sizes rasterised above, so a result 27 wide shows that the hint's size was
  // used.
  const ui::SizeHint hint{ui::SizeHint::Kind::Size, 27.0f, 27.0f};
  auto poll = ctx->try_load_image(icons::chat.uri(), hint);
  ASSERT_TRUE(std::holds_alternative<ui::ImagePoll>(poll));
  const auto& image = std::get<ui::ImagePoll>(poll);
  ASSERT_TRUE(image.ready);
  EXPECT_EQ(image.image->width, 27);
  auto missing = ctx->try_load_image("bytes://../assets/icons/none.svg", hint);
  EXPECT_TRUE(std::holds_alternative<ui::LoadFailure>(missing));
  auto texture = ctx->try_load_texture(icons::chat.uri(), {}, hint);
  ASSERT_TRUE(std::holds_alternative<ui::TexturePoll>(texture));
  EXPECT_TRUE(std::get<ui::TexturePoll>(texture).ready);
}

// A sheet of every icon at 36 pixels for people to look at.
TEST(Icons, WritesAContactSheet) {
  constexpr int kCell = 44;
  constexpr int kCols = 10;
  // Rounds up so that a partly filled last row still gets its space: 74 icons give (74 + 9) / 10 =
  // 8 rows, a sheet of 440 by 352.
  const int rows = static_cast<int>((kIconNames.size() + kCols - 1) / kCols);
  const int w = kCols * kCell;
  const int h = rows * kCell;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4, 0);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i + 0] = 0x16;
    rgba[i + 1] = 0x1C;
    rgba[i + 2] = 0x25;
    rgba[i + 3] = 255;
  }
  for (std::size_t n = 0; n < kIconNames.size(); ++n) {
    auto image = rasterise_svg(Icon{kIconNames[n]}.document(), 36, 36);
    ASSERT_TRUE(image.has_value());
    // The 36 pixel icon sits in a 44 pixel cell, so an offset of 4 leaves the same margin on both
    // sides.
    const int ox = static_cast<int>(n % kCols) * kCell + 4;
    const int oy = static_cast<int>(n / kCols) * kCell + 4;
    for (int y = 0; y < 36; ++y) {
      for (int x = 0; x < 36; ++x) {
        const std::uint8_t* s = &image->rgba[(static_cast<std::size_t>(y) * 36 + x) * 4];
        std::uint8_t* d = &rgba[(static_cast<std::size_t>(oy + y) * w + ox + x) * 4];
        for (int c = 0; c < 3; ++c) {
          // The source is premultiplied, so it is added unscaled and only the background is
          // weakened. With s = 128, alpha 128 and d = 22 the result is 128 + 22 * 127 / 255 = 138.
          // Alpha is left at 255 from the fill above.
          d[c] = static_cast<std::uint8_t>(s[c] + d[c] * (255 - s[3]) / 255);
        }
      }
    }
  }
  const auto png = ui::encode_png(w, h, rgba.data());
  ASSERT_TRUE(png.has_value());
  const char* bin = std::getenv("OSTREL_BINARY_DIR");
  const std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "gui-gallery";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "icons.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

}  // namespace
}  // namespace ostrel::client_ui
