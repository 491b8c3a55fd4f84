// Text layout: wrapping, one-row ellipsis, letter spacing, line height,
// sections and characters no font has.
#include <gtest/gtest.h>

#include "ostrel/ui/fonts.hpp"

namespace ostrel::ui {
namespace {

// The built-in font is a fixed-pitch font: every character advances the same.
class TextLayout : public ::testing::Test {
 protected:
  Fonts fonts;
  FontId font = FontId::proportional(13.0f);
  float advance() { return fonts.glyph_width(font, U'M', 1.0f); }
  std::shared_ptr<Galley> lay(LayoutJob job) { return fonts.layout_job(std::move(job), 1.0f); }
  static std::string row_text(const Row& r) {
    std::string s;
    for (const Glyph& g : r.glyphs) {
      if (g.chr < 0x80) {
        s.push_back(static_cast<char>(g.chr));
      } else if (g.chr == U'\u2026') {
        s += "...";
      } else {
        s += "?";
      }
    }
    return s;
  }
};

TEST_F(TextLayout, WrapsAtSpacesAndBreaksWordsLongerThanARow) {
  const float a = advance();
  ASSERT_GT(a, 0.0f);
  struct Case {
    std::string text;
    float width_chars;
    bool break_anywhere;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"one two three", 100, false, {"one two three"}},
      {"one two three", 9, false, {"one two ", "three"}},
      {"one two three", 5, false, {"one ", "two ", "three"}},
      {"abcdefghij", 4, false, {"abcd", "efgh", "ij"}},
      {"one two", 5, true, {"one t", "wo"}},
      {"a\nb\n", 10, false, {"a", "b", ""}},
  };
  for (const auto& c : cases) {
    LayoutJob job = LayoutJob::simple(c.text, font, Color32::white(), c.width_chars * a + 0.5f);
    job.wrap.break_anywhere = c.break_anywhere;
    auto g = lay(job);
    std::vector<std::string> rows;
    for (const Row& r : g->rows) {
      rows.push_back(row_text(r));
    }
    EXPECT_EQ(rows, c.rows) << c.text << " at " << c.width_chars;
    EXPECT_FALSE(g->elided);
  }
}

TEST_F(TextLayout, WordWrapNeverBreaksAWordAndEndsInAnEllipsisWhenOneDoesNotFit) {
  const float a = advance();
  struct Case {
    std::string text;
    float width_chars;
    std::vector<std::string> rows;
    bool elided;
  };
  // The built-in font has no U+2026: the ellipsis falls back to ".".
  const std::vector<Case> cases = {
      {"one two three", 9, {"one two ", "three"}, false},
      {"Oturum Acik", 7, {"Oturum ", "Acik"}, false},
      {"Oturum Acik", 4, {"Otu."}, true},
      {"Oturum Acik", 3, {"Ot."}, true},
      {"ab Oturum", 4, {"ab ", "Otu."}, true},
  };
  for (const auto& c : cases) {
    LayoutJob job = LayoutJob::simple(c.text, font, Color32::white(), 0);
    job.wrap = TextWrapping::wrap_words_at_width(c.width_chars * a + 0.5f);
    auto g = lay(job);
    std::vector<std::string> rows;
    for (const Row& r : g->rows) {
      rows.push_back(row_text(r));
    }
    EXPECT_EQ(rows, c.rows) << c.text << " at " << c.width_chars;
    EXPECT_EQ(g->elided, c.elided) << c.text << " at " << c.width_chars;
  }
}

TEST_F(TextLayout, AOneSectionTextIsTheSameGalleyAsItsJob) {
  TextFormat plain = TextFormat::simple(font, Color32::white());
  TextFormat underlined = plain;
  underlined.underline = Stroke{1.0f, Color32::white()};
  struct Case {
    std::string text;
    TextFormat format;
    TextWrapping wrap;
  };
  const std::vector<Case> cases = {
      {"Bağlan", plain, TextWrapping::no_max_width()},
      {"Size bağlanacak kişiye bu kodu verin.", plain, TextWrapping::wrap_at_width(60.0f)},
      {"Size bağlanacak kişiye bu kodu verin.", plain, TextWrapping::truncate_at_width(60.0f)},
      {"Size bağlanacak kişiye bu kodu verin.", underlined,
       TextWrapping::wrap_words_at_width(60.0f)},
      {"", plain, TextWrapping::no_max_width()},
  };
  for (const Case& c : cases) {
    LayoutJob job;
    job.text = c.text;
    job.sections.push_back(LayoutSection{0.0f, 0, c.text.size(), c.format});
    job.wrap = c.wrap;
    // Either way round: the job first, then the section, and anew.
    const auto by_job = lay(job);
    EXPECT_EQ(fonts.layout_section(c.text, c.format, c.wrap, 1.0f), by_job) << c.text;
    fonts.end_frame();
    fonts.end_frame();
    fonts.end_frame();
    const auto by_section = fonts.layout_section(c.text, c.format, c.wrap, 1.0f);
    EXPECT_NE(by_section, by_job) << c.text << ": laid out anew after two frames";
    EXPECT_EQ(lay(job), by_section) << c.text;
    EXPECT_EQ(*by_section->job, job) << c.text;
    EXPECT_EQ(by_section->rows.size(), by_job->rows.size()) << c.text;
  }
  // A job that is not the one-section job of the text is not served for it.
  LayoutJob centred = LayoutJob::simple("Bağlan", font, Color32::white(), kInfinity);
  centred.halign = Align::Center;
  const auto c = lay(centred);
  EXPECT_NE(fonts.layout_section("Bağlan", plain, TextWrapping::no_max_width(), 1.0f), c);
  EXPECT_NE(fonts.layout_section("Bağlan", plain, TextWrapping::no_max_width(), 2.0f),
            fonts.layout_section("Bağlan", plain, TextWrapping::no_max_width(), 1.0f));
}

TEST_F(TextLayout, GalleysOfTheLastFrameAreServedAgainUntilTheAtlasStartsOver) {
  const LayoutJob job = LayoutJob::simple("Bağlan", font, Color32::white(), 100.0f);
  auto a = lay(job);
  EXPECT_EQ(lay(job), a);
  LayoutJob other = job;
  other.sections[0].format.color = Color32::from_rgb(1, 2, 3);
  EXPECT_NE(lay(other), a);
  EXPECT_NE(fonts.layout_job(job, 2.0f), a);
  // Used in this frame or the one before: still there; unused in two
  // frames: gone.
  fonts.end_frame();
  EXPECT_EQ(lay(job), a);
  fonts.end_frame();
  fonts.end_frame();
  fonts.end_frame();
  auto b = lay(job);
  EXPECT_NE(b, a);
  // A new atlas lays everything out again.
  fonts.set_definitions(FontDefinitions::builtin());
  EXPECT_NE(lay(job), b);
}

TEST_F(TextLayout, OneRowWithEllipsis) {
  const float a = advance();
  auto g = lay([&] {
    LayoutJob j = LayoutJob::simple("Ekranınız paylaşılıyor", font, Color32::white(), 0);
    j.wrap = TextWrapping::truncate_at_width(10 * a + 0.5f);
    return j;
  }());
  ASSERT_EQ(g->rows.size(), 1u);
  EXPECT_TRUE(g->elided);
  // Nine characters and the ellipsis (or its dots) fit in ten columns.
  EXPECT_LE(g->rows[0].rect.width(), 10 * a + 0.5f);
  EXPECT_EQ(g->rows[0].glyphs.back().chr == U'\u2026' || g->rows[0].glyphs.back().chr == U'.',
            true);
  // A text that fits is not cut.
  auto short_one = lay([&] {
    LayoutJob j = LayoutJob::simple("kısa", font, Color32::white(), 0);
    j.wrap = TextWrapping::truncate_at_width(10 * a);
    return j;
  }());
  EXPECT_FALSE(short_one->elided);
  EXPECT_EQ(short_one->rows[0].glyphs.size(), 4u);
  // Without an overflow character the row is cut silently.
  auto silent = lay([&] {
    LayoutJob j = LayoutJob::simple("abcdefghijkl", font, Color32::white(), 0);
    j.wrap = TextWrapping::truncate_at_width(5 * a + 0.5f);
    j.wrap.overflow_character.reset();
    return j;
  }());
  EXPECT_TRUE(silent->elided);
  EXPECT_EQ(row_text(silent->rows[0]), "abcde");
}

TEST_F(TextLayout, LetterSpacingLineHeightAndSections) {
  const float a = advance();
  LayoutJob j;
  TextFormat f1 = TextFormat::simple(font, Color32::white());
  f1.extra_letter_spacing = 2.0f;
  TextFormat f2 = TextFormat::simple(font, Color32::black());
  f2.line_height = 40.0f;
  j.append("ab", 0.0f, f1);
  j.append("cd", 5.0f, f2);
  auto g = lay(j);
  ASSERT_EQ(g->rows.size(), 1u);
  const auto& gl = g->rows[0].glyphs;
  ASSERT_EQ(gl.size(), 4u);
  EXPECT_FLOAT_EQ(gl[1].pos.x, a + 2.0f);
  // The leading space of the second section.
  EXPECT_FLOAT_EQ(gl[2].pos.x, 2 * (a + 2.0f) + 5.0f);
  EXPECT_EQ(gl[2].section_index, 1u);
  EXPECT_EQ(gl[2].byte_index, 2u);
  // The row takes the tallest line height.
  EXPECT_FLOAT_EQ(g->rows[0].rect.height(), 40.0f);
  EXPECT_FLOAT_EQ(g->rect.height(), 40.0f);
}

TEST_F(TextLayout, CharactersNoFontHasGetTheReplacementGlyph) {
  // The built-in font has neither this emoji (above U+FFFF) nor this CJK sign.
  auto g =
      lay(LayoutJob::simple("a\xF0\x9F\x98\x80"
                            "b\xE6\x97\xA5",
                            font, Color32::white(), kInfinity));
  ASSERT_EQ(g->rows.size(), 1u);
  ASSERT_EQ(g->rows[0].glyphs.size(), 4u);
  EXPECT_EQ(g->rows[0].glyphs[0].chr, U'a');
  EXPECT_NE(g->rows[0].glyphs[1].chr, U'\U0001F600');
  EXPECT_NE(g->rows[0].glyphs[3].chr, U'\u65E5');
  // Invalid bytes count as one replacement character each and lose nothing else.
  auto bad = lay(LayoutJob::simple(std::string("x\xFF\xC3y"), font, Color32::white(), kInfinity));
  EXPECT_EQ(bad->rows[0].glyphs.size(), 4u);
  EXPECT_EQ(bad->rows[0].glyphs.back().chr, U'y');
}

TEST_F(TextLayout, GlyphsComeFromTheFirstFontOfTheFamilyThatHasThem) {
  EXPECT_TRUE(fonts.has_glyph(FontFamily::proportional(), U'a'));
  EXPECT_FALSE(fonts.has_glyph(FontFamily::proportional(), U'\U0001F600'));
  // A named family that is not defined falls back to the proportional one.
  EXPECT_GT(fonts.glyph_width(FontId::named(13.0f, "inter-bold"), U'a', 1.0f), 0.0f);
  // Sizes scale the metrics; pixels per point do not change them in points.
  EXPECT_NEAR(fonts.row_height(FontId::proportional(26.0f), 1.0f), 2 * fonts.row_height(font, 1.0f),
              2.0f);
  EXPECT_NEAR(fonts.row_height(font, 1.5f), fonts.row_height(font, 1.0f), 1.0f);
}

}  // namespace
}  // namespace ostrel::ui
