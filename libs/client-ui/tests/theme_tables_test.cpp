// The theme's tables: title case, capitals, palette bytes and their
// straight-alpha forms, the dark flag, the derived toolkit style, fonts,
// counts and times of the small widgets, badge colours and panel addresses.
#include <gtest/gtest.h>

#include <thread>

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/progress.hpp"
#include "ostrel/client_ui/theme/svg.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"

namespace ostrel::client_ui {
namespace {

using i18n::Language;
using ui::Color32;

// Joining words such as "ve", "a", "the" and "və" stay small unless they open the text: "a test"
// gives "A Test". A comma stuck to the word makes it an ordinary one, so "bu ve, şu" gives "Bu Ve,
// Şu". Which words count depends on the language.
TEST(TitleCase, CapitalisesWordsByTheLanguagesRules) {
  struct Case {
    Language lang;
    std::string_view in;
    std::string_view out;
  };
  // Other rules in the rows: nothing from " · " onwards changes; repeated, leading and trailing
  // spaces are kept; only a word's first letter is touched, so "iPhone" keeps its inner capital;
  // one letter may become two, as ß does; a byte that is not valid UTF-8 passes through; German,
  // French and Russian texts return unchanged.
  const Case cases[] = {
      {Language::Turkish, "gelen dosyalar", "Gelen Dosyalar"},
      {Language::Turkish, "ses ve görüntü", "Ses ve Görüntü"},
      {Language::Turkish, "ip adresi", "\u0130p Adresi"},
      {Language::Turkish, "ılık su", "Ilık Su"},
      {Language::English, "send a file to the host", "Send a File to the Host"},
      {Language::English, "a test", "A Test"},
      {Language::Turkish, "oturum · ve bekleniyor", "Oturum · ve bekleniyor"},
      {Language::Turkish, "bir · iki · üç", "Bir · iki · üç"},
      {Language::Turkish, "ve, bu", "Ve, Bu"},
      {Language::Turkish, "bu ve, şu", "Bu Ve, Şu"},
      {Language::Turkish, "10 dakika", "10 Dakika"},
      {Language::Turkish, "iPhone", "\u0130Phone"},
      {Language::English, "iPhone", "IPhone"},
      {Language::Turkish, "bir  iki", "Bir  İki"},
      {Language::Turkish, " baş ", " Baş "},
      {Language::Turkish, "", ""},
      {Language::Turkish, " · sonra", " · sonra"},
      {Language::English, "ßx and ßy", "SSx and SSy"},
      {Language::Azerbaijani, "şəhər və kənd", "Şəhər və Kənd"},
      {Language::Azerbaijani, "ilə başla", "İlə Başla"},
      {Language::English, "and then", "And Then"},
      {Language::German, "gelen dosyalar", "gelen dosyalar"},
      {Language::French, "ip adresi", "ip adresi"},
      {Language::Russian, "новый файл", "новый файл"},
      {Language::English, "élan vital", "Élan Vital"},
      {Language::English, "\xff bad", "\xff Bad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(title_case_label_in(c.lang, c.in), c.out) << c.in;
  }
}

TEST(TitleCase, FollowsTheInterfaceLanguage) {
  // The setter returns the language that was in force. It is put back at the end so that later
  // tests see what they would have seen without this one; EXPECT failures do not end the test, so
  // that last line is still reached.
  const Language before = i18n::set_ui_language(Language::English);
  EXPECT_EQ(title_case_label("ip adresi"), "Ip Adresi");
  i18n::set_ui_language(Language::Turkish);
  EXPECT_EQ(title_case_label("ip adresi"), "\u0130p Adresi");
  i18n::set_ui_language(Language::German);
  EXPECT_EQ(title_case_label("ip adresi"), "ip adresi");
  i18n::set_ui_language(before);
}

TEST(Capitals, TurkishDotsAndFullMappings) {
  EXPECT_EQ(caps_text_in(Language::Turkish, "bağlantı bilgisi"), "BAĞLANTI BİLGİSİ");
  EXPECT_EQ(caps_text_in(Language::English, "information"), "INFORMATION");
  EXPECT_EQ(caps_text_in(Language::English, "bilgi"), "BILGI");
  EXPECT_EQ(caps_text_in(Language::German, "straße"), "STRASSE");
  EXPECT_EQ(caps_text_in(Language::Azerbaijani, "dil"), "DİL");
}

// Packs a colour as 0xRRGGBB to compare with the tables' literals: 36, 104, 216 becomes 0x2468D8.
// Alpha is dropped, so callers that care about it must check it separately.
std::uint32_t rgb(Color32 c) {
  return (static_cast<std::uint32_t>(c.r) << 16) | (static_cast<std::uint32_t>(c.g) << 8) | c.b;
}

TEST(Palette, TheTwoPalettesHoldTheirBytes) {
  struct Row {
    const char* name;
    // A pointer to member lets one row read the same role from both palettes.
    Color32 Palette::*role;
    std::uint32_t light;
    std::uint32_t dark;
  };
  const Row rows[] = {
      {"background", &Palette::background, 0xF4F7FB, 0x0E131A},
      {"surface", &Palette::surface, 0xFFFFFF, 0x161C25},
      {"border", &Palette::border, 0xDDE5F0, 0x2A3443},
      {"border_strong", &Palette::border_strong, 0xB8CAE3, 0x3B4A60},
      {"accent", &Palette::accent, 0x2468D8, 0x5E9BFF},
      {"accent_fill", &Palette::accent_fill, 0x2468D8, 0x2F6FDE},
      {"accent_fill_hover", &Palette::accent_fill_hover, 0x1E5BC2, 0x2A66CF},
      {"accent_fill_pressed", &Palette::accent_fill_pressed, 0x194FA9, 0x2459BA},
      {"link", &Palette::link, 0x225CAA, 0x8DB9FF},
      {"accent_tint", &Palette::accent_tint, 0xE9F2FF, 0x1A2B47},
      {"input_fill", &Palette::input_fill, 0xFFFFFF, 0x10151D},
      {"neutral_fill", &Palette::neutral_fill, 0xEDF3FB, 0x1D2430},
      {"neutral_fill_hover", &Palette::neutral_fill_hover, 0xDCEAFF, 0x252E3D},
      {"neutral_fill_pressed", &Palette::neutral_fill_pressed, 0xCDE0FB, 0x2C384B},
      {"text", &Palette::text, 0x182A42, 0xE7ECF3},
      {"text_secondary", &Palette::text_secondary, 0x40536D, 0xB6C1CF},
      {"text_muted", &Palette::text_muted, 0x536780, 0x8E9BAE},
      {"success", &Palette::success, 0x00AE45, 0x3DD68C},
      {"warning", &Palette::warning, 0xC2410C, 0xFB923C},
      {"danger", &Palette::danger, 0xB53041, 0xFF7081},
      {"danger_fill", &Palette::danger_fill, 0xFFF0F1, 0x3A1C24},
      {"danger_fill_hover", &Palette::danger_fill_hover, 0xFDE3E6, 0x4A222D},
      {"danger_fill_pressed", &Palette::danger_fill_pressed, 0xF9D3D8, 0x572836},
      {"danger_border", &Palette::danger_border, 0xE9B0B8, 0x7A3646},
      {"badge_fill", &Palette::badge_fill, 0xB53041, 0xCC3548},
      {"positive_fill", &Palette::positive_fill, 0x30DD64, 0x2BC46A},
      {"positive_fill_hover", &Palette::positive_fill_hover, 0x3DEB71, 0x34D277},
      {"positive_fill_pressed", &Palette::positive_fill_pressed, 0x21C353, 0x23A95A},
      {"positive_text", &Palette::positive_text, 0x052D14, 0x04220F},
      {"pending", &Palette::pending, 0xD98E04, 0xF5A93A},
      {"toggle_off_track", &Palette::toggle_off_track, 0xCBD5E1, 0x3A4658},
      {"on_accent", &Palette::on_accent, 0xFFFFFF, 0xF8FAFD},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(rgb(LIGHT_PALETTE.*r.role), r.light) << r.name;
    // rgb() leaves alpha out, hence the separate check. At alpha 255 the premultiplied and
    // straight bytes are the same, which is why the plain hex values can be compared directly.
    EXPECT_EQ((LIGHT_PALETTE.*r.role).a, 255) << r.name;
    EXPECT_EQ(rgb(DARK_PALETTE.*r.role), r.dark) << r.name;
    EXPECT_EQ((DARK_PALETTE.*r.role).a, 255) << r.name;
  }
  EXPECT_FALSE(LIGHT_PALETTE.dark);
  EXPECT_TRUE(DARK_PALETTE.dark);
}

// These entries are stored premultiplied, each channel already scaled by alpha. The soft light
// shadow is 21, 64, 106 at alpha 12: 21 x 12 / 255 = 0.99, 64 x 12 / 255 = 3.01 and 106 x 12 / 255
// = 4.99, which round to 1, 3, 5.
TEST(Palette, TranslucentEntriesAreTheirStraightColoursAtAlpha) {
  struct Row {
    Color32 stored;
    Color32 expected;
    std::uint32_t straight;
    std::uint8_t alpha;
  };
  const Row rows[] = {
      {LIGHT_PALETTE.shadow_soft, Color32::from_rgba_premultiplied(1, 3, 5, 12), 0x15406A, 12},
      {LIGHT_PALETTE.shadow, Color32::from_rgba_premultiplied(2, 6, 12, 38), 0x0D2851, 38},
      {LIGHT_PALETTE.selection, Color32::from_rgba_premultiplied(56, 79, 110, 110), 0x82B7FF, 110},
      {DARK_PALETTE.selection, Color32::from_rgba_premultiplied(29, 49, 80, 80), 0x5C9CFF, 80},
      {DARK_PALETTE.shadow_soft, Color32::from_rgba_premultiplied(0, 0, 0, 70), 0x000000, 70},
      {DARK_PALETTE.shadow, Color32::from_rgba_premultiplied(0, 0, 0, 130), 0x000000, 130},
  };
  for (const Row& r : rows) {
    // The stored entry and the computed colour are both held against the same literal, so a change
    // to either the palette or the rounding in at_alpha shows up on its own line.
    EXPECT_EQ(r.stored, r.expected);
    EXPECT_EQ(at_alpha(detail::hex(r.straight), r.alpha), r.expected);
  }
}

TEST(Palette, ColourAtAlphaRoundsEachChannel) {
  // round(channel * a / 255) per channel, alpha a.
  EXPECT_EQ(at_alpha(detail::hex(0x2468D8), 26), Color32::from_rgba_premultiplied(4, 11, 22, 26));
  // 94, 155 and 255 at 26 give 9.58, 15.80 and 26, so truncation would fail here with 9, 15, 26.
  EXPECT_EQ(at_alpha(detail::hex(0x5E9BFF), 26), Color32::from_rgba_premultiplied(10, 16, 26, 26));
  EXPECT_EQ(at_alpha(detail::hex(0x2468D8), 16), Color32::from_rgba_premultiplied(2, 7, 14, 16));
  EXPECT_EQ(at_alpha(detail::hex(0xB53041), 90), Color32::from_rgba_premultiplied(64, 17, 23, 90));
  // The two ends: alpha 0 leaves no colour behind in any channel, and alpha 255 returns the colour
  // unchanged.
  EXPECT_EQ(at_alpha(detail::hex(0x2468D8), 0), Color32::transparent());
  EXPECT_EQ(at_alpha(detail::hex(0x2468D8), 255), detail::hex(0x2468D8));
}

TEST(DarkFlag, StartsLightOnEveryThreadAndMovesTheContextOnlyOnAChange) {
  // Starts at a value the flag is not expected to have, so that the 0 below can only have been
  // written by the thread.
  std::uint8_t other = 9;
  // The join comes before the read of the captured variable; without it the two threads would race
  // on it.
  std::thread([&] { other = theme_dark_flag(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(&current_palette(), &LIGHT_PALETTE);
  auto ctx = ui::Context::create();
  // Puts in the styles for both themes first; the panel fills read further down come from
  // whichever of them the context's theme selects.
  install_palette_styles(*ctx);
  EXPECT_EQ(ctx->theme(), ui::Theme::Light);
  set_theme_dark(*ctx, true);
  EXPECT_NE(theme_dark_flag(), 0);
  EXPECT_EQ(&current_palette(), &DARK_PALETTE);
  EXPECT_EQ(ctx->theme(), ui::Theme::Dark);
  EXPECT_EQ(ctx->style()->visuals.panel_fill, DARK_PALETTE.background);
  // Setting the value it already has must leave the theme as it is.
  set_theme_dark(*ctx, true);
  EXPECT_EQ(ctx->theme(), ui::Theme::Dark);
  // The flag belongs to a thread: a new one still starts at 0 while this thread's flag is set.
  // Code that paints from another thread therefore does not see the change.
  std::thread([&] { other = theme_dark_flag(); }).join();
  EXPECT_EQ(other, 0);
  // Besides testing the way back, this leaves the thread's flag light for the tests that run after
  // this one, as the checks at the top of this test require.
  set_theme_dark(*ctx, false);
  EXPECT_EQ(theme_dark_flag(), 0);
  EXPECT_EQ(ctx->theme(), ui::Theme::Light);
  EXPECT_EQ(ctx->style()->visuals.panel_fill, LIGHT_PALETTE.background);
}

TEST(StyleFromPalette, TheToolkitWidgetsFollowThePalette) {
  for (const Palette* p : {&LIGHT_PALETTE, &DARK_PALETTE}) {
    const ui::Visuals v = style_visuals_from_palette(*p);
    EXPECT_EQ(v.dark_mode, p->dark);
    EXPECT_EQ(v.override_text_color, p->text);
    // The three arrays are parallel: index i is the same widget state in each, and the loop's
    // bound of 5 is their common length. A new state needs an entry in all of them.
    const ui::WidgetVisuals* states[] = {&v.widgets.noninteractive, &v.widgets.inactive,
                                         &v.widgets.hovered, &v.widgets.active, &v.widgets.open};
    // Hovered, active and open share one fill. An active widget is told from a hovered one by its
    // border, which takes the link colour instead of the accent.
    const Color32 fills[] = {p->surface, p->neutral_fill, p->neutral_fill_hover,
                             p->neutral_fill_hover, p->neutral_fill_hover};
    const Color32 borders[] = {p->border, p->border, p->accent, p->link, p->accent};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(states[i]->corner_radius, ui::CornerRadius(6.0f));
      EXPECT_EQ(states[i]->expansion, 0.0f);
      EXPECT_EQ(states[i]->fg_stroke, (ui::Stroke{1.2f, p->text}));
      EXPECT_EQ(states[i]->bg_stroke, (ui::Stroke{1.0f, borders[i]}));
      EXPECT_EQ(states[i]->bg_fill, fills[i]);
      // The toolkit keeps a strong and a weak fill for each state; the theme gives both the same
      // colour.
      EXPECT_EQ(states[i]->weak_bg_fill, fills[i]);
    }
    EXPECT_EQ(v.selection.bg_fill, p->selection);
    EXPECT_EQ(v.selection.stroke, (ui::Stroke{1.0f, p->link}));
    EXPECT_EQ(v.hyperlink_color, p->link);
    EXPECT_EQ(v.faint_bg_color, p->neutral_fill);
    EXPECT_EQ(v.extreme_bg_color, p->input_fill);
    EXPECT_EQ(v.code_bg_color, p->neutral_fill);
    EXPECT_EQ(v.warn_fg_color, p->warning);
    EXPECT_EQ(v.error_fg_color, p->danger);
    EXPECT_EQ(v.window_corner_radius, ui::CornerRadius(16.0f));
    EXPECT_EQ(v.window_fill, p->surface);
    EXPECT_EQ(v.window_stroke, (ui::Stroke{1.0f, p->border}));
    EXPECT_EQ(v.window_shadow, (ui::Shadow{{0.0f, 8.0f}, 28.0f, 0.0f, p->shadow}));
    EXPECT_EQ(v.popup_shadow, (ui::Shadow{{0.0f, 4.0f}, 16.0f, 0.0f, p->shadow}));
    EXPECT_EQ(v.panel_fill, p->background);
    EXPECT_EQ(v.text_cursor, (ui::Stroke{2.0f, p->link}));
  }
}

TEST(Buttons, TonesTakeTheirPaletteRoles) {
  for (const Palette* p : {&LIGHT_PALETTE, &DARK_PALETTE}) {
    // Kept in a variable because it is also the expected result for an unknown tone at the end of
    // the loop.
    const ToneColours positive = tone_colours(*p, ButtonTone::Positive);
    EXPECT_EQ(positive,
              (ToneColours{p->positive_fill, p->positive_fill_hover, p->positive_fill_pressed,
                           p->positive_fill, p->positive_fill_hover, p->positive_text}));
    EXPECT_EQ(tone_colours(*p, ButtonTone::Primary),
              (ToneColours{p->accent_fill, p->accent_fill_hover, p->accent_fill_pressed,
                           p->accent_fill, p->accent_fill_hover, p->on_accent}));
    EXPECT_EQ(tone_colours(*p, ButtonTone::Neutral),
              (ToneColours{p->neutral_fill, p->neutral_fill_hover, p->neutral_fill_pressed,
                           p->border, p->border_strong, p->text}));
    // The danger colour appears twice at the end: as the border of the active button and as its
    // label.
    EXPECT_EQ(tone_colours(*p, ButtonTone::Danger),
              (ToneColours{p->danger_fill, p->danger_fill_hover, p->danger_fill_pressed,
                           p->danger_border, p->danger, p->danger}));
    // Any other value draws as Positive.
    EXPECT_EQ(tone_colours(*p, static_cast<ButtonTone>(7)), positive);
  }
  // Reads single fields by name against literal bytes, which catches colours swapped between
  // fields as well as a changed palette.
  EXPECT_EQ(rgb(tone_colours(DARK_PALETTE, ButtonTone::Primary).label), 0xF8FAFDu);
  EXPECT_EQ(rgb(tone_colours(DARK_PALETTE, ButtonTone::Danger).active_border), 0xFF7081u);
  // The corner follows the button's height: 6 at a height of 32 and 8 at 42.
  EXPECT_EQ(theme_button_radius(32.0f), 6.0f);
  EXPECT_EQ(theme_button_radius(42.0f), 8.0f);
  // Every colour of a selected menu choice comes from the one passed in: at alpha 150, unchanged,
  // and then at the rising alphas 26, 38 and 50. The last value is the corner radius.
  EXPECT_EQ(menu_choice_colours(LIGHT_PALETTE, true, LIGHT_PALETTE.accent),
            (ButtonColours{at_alpha(LIGHT_PALETTE.accent, 150), LIGHT_PALETTE.accent,
                           at_alpha(LIGHT_PALETTE.accent, 26), at_alpha(LIGHT_PALETTE.accent, 38),
                           at_alpha(LIGHT_PALETTE.accent, 50), 6.0f}));
}

TEST(Fonts, FamiliesFallBackToInterThenTheLightFontThenEmoji) {
  // The order is the search order: a glyph is taken from the first font that has it, so moving an
  // entry changes which font draws a shared character.
  const auto list = font_fallback_list("inter-bold");
  EXPECT_EQ(list[0], "inter-bold");
  EXPECT_EQ(list[1], "inter");
  EXPECT_EQ(list[2], "Ubuntu-Light");
  EXPECT_EQ(list[3], "NotoEmoji-Regular");
  const ui::FontDefinitions defs = theme_font_definitions();
  using F = ui::FontFamily;
  // The family's own font comes first and the common fallbacks follow, so "inter" stands twice
  // here. The repeat changes nothing, as the second look finds the same glyphs.
  EXPECT_EQ(defs.families.at(F::proportional()),
            (std::vector<std::string>{"inter", "inter", "Ubuntu-Light", "NotoEmoji-Regular"}));
  // The terminal's family also has the computer's ideograph font, before
  // the emoji font.
  EXPECT_EQ(defs.families.at(F::monospace()),
            (std::vector<std::string>{"jetbrains-mono", "inter", "Ubuntu-Light",
                                      "system-ideographs", "NotoEmoji-Regular"}));
  // Only the front is checked: a named weight must lead its own family, or its text would be drawn
  // in another weight.
  for (const char* name : {"inter-medium", "inter-semibold", "inter-bold"}) {
    EXPECT_EQ(defs.families.at(F::named(name)).front(), name);
  }
  EXPECT_EQ(defs.font_data.count("ProggyClean"), 1u);
  // Each emoji glyph drawn 0.9 of the size tall, whatever its size in the font.
  EXPECT_EQ(defs.font_data.at("NotoEmoji-Regular").scale, 1.0f);
  EXPECT_EQ(defs.font_data.at("NotoEmoji-Regular").fit_height, 0.9f);
  for (const char* key : {"inter", "inter-medium", "inter-semibold", "inter-bold", "jetbrains-mono",
                          "Ubuntu-Light"}) {
    // ASSERT rather than EXPECT, because at() below would throw for a key that is absent.
    ASSERT_EQ(defs.font_data.count(key), 1u) << key;
    EXPECT_EQ(defs.font_data.at(key).scale, 1.0f) << key;
    EXPECT_EQ(defs.font_data.at(key).y_offset_factor, 0.0f) << key;
    // A size above 100,000 bytes shows that real font data was loaded and not an empty or cut-off
    // block.
    EXPECT_GT(defs.font_data.at(key).bytes->size(), 100'000u) << key;
  }
}

TEST(Fonts, GlyphsComeFromTheFirstFontOfTheFamilyThatHasThem) {
  auto ctx = ui::Context::create();
  // The families have to be installed before anything is measured: the named ones, such as
  // inter-bold, come from the theme's definitions.
  install_fonts(*ctx);
  ui::Fonts& fonts = ctx->fonts();
  const auto prop = ui::FontFamily::proportional();
  // Latin and Turkish from Inter, Georgian from the light font, an emoji
  // from the emoji font.
  EXPECT_TRUE(fonts.has_glyph(prop, U'ğ'));
  EXPECT_TRUE(fonts.has_glyph(prop, U'\u10D0'));
  EXPECT_TRUE(fonts.has_glyph(prop, U'\U0001F600'));
  // The named families carry the fallbacks too, so an emoji in bold text still finds its glyph.
  EXPECT_TRUE(fonts.has_glyph(ui::FontFamily::named("inter-bold"), U'\U0001F600'));
  // A monospace digit is as wide as a monospace letter; Inter's are not;
  // bold is wider than regular.
  const float ppp = 1.0f;
  EXPECT_EQ(fonts.glyph_width(mono(14.0f), U'1', ppp), fonts.glyph_width(mono(14.0f), U'W', ppp));
  EXPECT_NE(fonts.glyph_width(inter(14.0f), U'i', ppp), fonts.glyph_width(inter(14.0f), U'W', ppp));
  EXPECT_GT(fonts.glyph_width(inter_bold(14.0f), U'W', ppp),
            fonts.glyph_width(inter(14.0f), U'W', ppp));
}

TEST(Fonts, StylesAndSpacingAreTheSameInBothThemes) {
  auto ctx = ui::Context::create();
  install_fonts(*ctx);
  EXPECT_EQ(ctx->theme(), ui::Theme::Light);
  for (ui::Theme t : {ui::Theme::Light, ui::Theme::Dark}) {
    // style() gives the style of the current theme, so the theme is switched before each read. The
    // context starts light, and the dark style must already hold the same sizes and spacing.
    ctx->set_theme(t);
    const ui::Style& s = *ctx->style();
    EXPECT_EQ(s.text_styles.size(), 5u);
    EXPECT_EQ(s.text_styles.at(ui::TextStyle::heading()), inter_semibold(24.0f));
    EXPECT_EQ(s.text_styles.at(ui::TextStyle::body()), ui::FontId::proportional(14.5f));
    EXPECT_EQ(s.text_styles.at(ui::TextStyle::button()), inter_semibold(14.5f));
    EXPECT_EQ(s.text_styles.at(ui::TextStyle::small()), ui::FontId::proportional(12.0f));
    EXPECT_EQ(s.text_styles.at(ui::TextStyle::monospace()), ui::FontId::monospace(14.0f));
    EXPECT_EQ(s.spacing.item_spacing, ui::Vec2(10.0f, 8.0f));
    EXPECT_EQ(s.spacing.button_padding, ui::Vec2(14.0f, 7.0f));
    EXPECT_EQ(s.spacing.interact_size, ui::Vec2(40.0f, 32.0f));
    EXPECT_EQ(s.spacing.menu_margin, ui::Margin::same(6.0f));
    EXPECT_FALSE(s.interaction.selectable_labels);
    // The one value here that is meant to differ between the two passes.
    EXPECT_EQ(s.visuals.dark_mode, t == ui::Theme::Dark);
  }
  // Installing twice leaves one SVG loader and one texture cache.
  install_fonts(*ctx);
  EXPECT_TRUE(ctx->has_loader(SvgLoader::kId));
}

TEST(SmallWidgets, CountsTimesAndPulse) {
  EXPECT_EQ(small_count_text(0), "0");
  EXPECT_EQ(small_count_text(9), "9");
  // Nine is the last count written out; anything from ten up becomes "9+", which keeps the text at
  // two characters or fewer.
  EXPECT_EQ(small_count_text(10), "9+");
  EXPECT_EQ(small_count_text(250), "9+");
  EXPECT_EQ(recording_time_text(0), "00:00");
  EXPECT_EQ(recording_time_text(59), "00:59");
  // Minutes are not carried into hours: 3600 seconds is 60:00, and 6005 is 100 x 60 + 5, so the
  // minutes can grow to three digits.
  EXPECT_EQ(recording_time_text(3600), "60:00");
  EXPECT_EQ(recording_time_text(6005), "100:05");
  EXPECT_EQ(pulse_alpha(1.0f, 70.0f), 0);
  EXPECT_EQ(pulse_alpha(0.0f, 70.0f), 70);
  EXPECT_EQ(pulse_alpha(0.0f, 60.0f), 60);
  EXPECT_EQ(pulse_alpha(0.5f, 70.0f), 35);
  // The alpha falls from its maximum at phase 0 to nothing at phase 1 and is truncated: (1 - 0.99)
  // x 70 is 0.7, which gives 0 where rounding would give 1.
  EXPECT_EQ(pulse_alpha(0.99f, 70.0f), 0);
  // The phase is a sine moved into the range 0 to 1, with the second argument as its speed. Time 0
  // is the middle, 0.5.
  EXPECT_FLOAT_EQ(pulse_phase(0.0, 2.2f), 0.5f);
  // This time makes the angle a quarter turn, where the sine peaks. Pi is written to eight
  // decimals and the result is a float, hence the tolerance.
  EXPECT_NEAR(pulse_phase(3.14159265 / 2.0 / 2.2, 2.2f), 1.0f, 1e-5);
}

TEST(CountBadge, DarkColoursAreAdjusted) {
  // In the light theme the colour passes through untouched; the adjustments below apply to the
  // dark one.
  EXPECT_EQ(count_badge_color(LIGHT_PALETTE.danger, false), LIGHT_PALETTE.danger);
  // The dark accent and danger colours are recognised and exchanged for their fill counterparts
  // instead of being mixed with black.
  EXPECT_EQ(count_badge_color(DARK_PALETTE.accent, true), DARK_PALETTE.accent_fill);
  EXPECT_EQ(count_badge_color(DARK_PALETTE.danger, true), DARK_PALETTE.badge_fill);
  // 0.7 x own + 0.3 x opaque black, rounded.
  EXPECT_EQ(count_badge_color(DARK_PALETTE.success, true),
            Color32::from_rgba_premultiplied(43, 150, 98, 255));
  // Alpha is mixed as well: 0.7 x 101 + 0.3 x 255 = 147.2, so 147. The black adds nothing to the
  // colour channels, which are just 0.7 of their own: 70, 35, 0.
  EXPECT_EQ(count_badge_color(Color32::from_rgba_premultiplied(100, 50, 0, 101), true),
            Color32::from_rgba_premultiplied(70, 35, 0, 147));
}

TEST(CountBadge, OneDigitIsACircleAndLongerTextsWiden) {
  const ui::Rect button = ui::Rect::from_min_size({100, 50}, {32, 32});
  const ui::Rect one = count_badge_rect(button, 6.0f);
  EXPECT_EQ(one.size(), ui::Vec2(17.0f, 17.0f));
  // The badge sits on the button's top right corner. That corner is at 132, 50, and the centre
  // lies 3 to the left of it and 3 below.
  EXPECT_EQ(one.center(), ui::Pos2(129.0f, 53.0f));
  // A text 12 wide makes the badge 21 wide, 9 more than the text. The same margin would give only
  // 15 for the text 6 wide above, which gets 17, equal to the height, and so stays round.
  EXPECT_EQ(count_badge_rect(button, 12.0f).size(), ui::Vec2(21.0f, 17.0f));
}

TEST(Switch, TheTrackMixesBetweenItsEndsAndFadesWhenDisabled) {
  const Palette& p = LIGHT_PALETTE;
  // At either end the result must be the palette's exact colour, with no rounding drift from the
  // mixing.
  EXPECT_EQ(switch_track_color(p, 0.0f, true), p.toggle_off_track);
  EXPECT_EQ(switch_track_color(p, 1.0f, true), p.accent_fill);
  // Halfway: (0xCB x 0.5 + 0x24 x 0.5 + 0.5) truncated, per byte.
  EXPECT_EQ(switch_track_color(p, 0.5f, true),
            Color32::from_rgba_premultiplied(120, 159, 221, 255));
  // Disabled halves all four channels, as a premultiplied colour needs: 36, 104, 216 become 18,
  // 52, 108, and alpha 127.5 rounds up to 128. Halving alpha alone would make the track glow.
  EXPECT_EQ(switch_track_color(p, 1.0f, false), Color32::from_rgba_premultiplied(18, 52, 108, 128));
}

TEST(WebPanelLink, TrimsTheOriginAndItsSlashes) {
  EXPECT_EQ(web_panel_link("https://example.test", "sayfa=guvenlik"),
            "https://example.test/?sayfa=guvenlik");
  // Outer spaces go first and then every trailing slash, so exactly one slash stands before the
  // query whatever the setting looked like.
  EXPECT_EQ(web_panel_link("  https://example.test///  ", "sayfa=guvenlik"),
            "https://example.test/?sayfa=guvenlik");
  EXPECT_EQ(web_panel_link("", "sayfa=guvenlik"), std::nullopt);
  // Nothing is left after trimming, so there is no link at all rather than a bare
  // "/?sayfa=guvenlik". Callers must handle the empty result.
  EXPECT_EQ(web_panel_link(" / ", "sayfa=guvenlik"), std::nullopt);
}

TEST(Indicators, LighteningAndTheDashedOutline) {
  // Each channel moves 0.28 of its way to 255: 36 + 0.28 x 219 = 97.3, 104 + 0.28 x 151 = 146.3
  // and 216 + 0.28 x 39 = 226.9, rounded to 97, 146, 227.
  EXPECT_EQ(lightened(detail::hex(0x2468D8), 0.28f),
            Color32::from_rgba_premultiplied(97, 146, 227, 255));
  EXPECT_EQ(lightened(Color32::transparent(), 0.0f), Color32::transparent());
  // Alpha moves towards 255 along with the colour, so a fully lightened transparent colour is
  // opaque white.
  EXPECT_EQ(lightened(Color32::transparent(), 1.0f), Color32::white());
  const ui::Rect r = ui::Rect::from_min_size({10, 20}, {100, 40});
  const auto outline = rounded_rect_outline(r, 8.0f);
  ASSERT_EQ(outline.size(), 38u);
  // The outline starts on the top edge where the top left corner's arc meets it: 10 + 8 across, at
  // the top, 20.
  EXPECT_EQ(outline.front(), ui::Pos2(18.0f, 20.0f));
  // The first point is repeated at the end, so walking the list in pairs also draws the closing
  // segment.
  EXPECT_EQ(outline.back(), outline.front());
  // A radius larger than half the side makes a stadium: every point lies on
  // the outline of the 40-point-high capsule.
  for (const ui::Pos2 pt : rounded_rect_outline(r, 100.0f)) {
    // The arc points are computed in floats, so each bound allows a thousandth of a point.
    EXPECT_GE(pt.x, 10.0f - 1e-3f);
    EXPECT_LE(pt.x, 110.0f + 1e-3f);
    EXPECT_GE(pt.y, 20.0f - 1e-3f);
    EXPECT_LE(pt.y, 60.0f + 1e-3f);
  }
  // The radius is cut to half the shorter side, 40 / 2 = 20, which puts the start at 10 + 20 = 30.
  EXPECT_EQ(rounded_rect_outline(r, 100.0f).front(), ui::Pos2(30.0f, 20.0f));
}

TEST(Svg, SizeHintsBecomePixelSizes) {
  using K = ui::SizeHint::Kind;
  // An exact size is used as given, even when its shape differs from the image's own.
  EXPECT_EQ(svg_pixel_size({K::Size, 27, 18}, {24, 24}), std::make_pair(27, 18));
  EXPECT_EQ(svg_pixel_size({K::Width, 48, 0}, {24, 12}), std::make_pair(48, 24));
  // The Height kind also carries its value in the first number; the second is not used. 48 is 4
  // times the natural height of 12, so the width is 4 x 24 = 96.
  EXPECT_EQ(svg_pixel_size({K::Height, 48, 0}, {24, 12}), std::make_pair(96, 48));
  EXPECT_EQ(svg_pixel_size({K::Scale, 1.5f, 0}, {24, 24}), std::make_pair(36, 36));
  // Zero and negative sides become 1, so there is always at least one pixel to draw into.
  EXPECT_EQ(svg_pixel_size({K::Size, 0, -5}, {24, 24}), std::make_pair(1, 1));
  // Each side is capped at 4096, which bounds the memory a huge hint could ask for.
  EXPECT_EQ(svg_pixel_size({K::Size, 1e9f, 1e9f}, {24, 24}), std::make_pair(4096, 4096));
}

}  // namespace
}  // namespace ostrel::client_ui

namespace ostrel::client_ui {
namespace {

// The terminal's font draws Chinese, Japanese and Korean characters from the
// computer's ideograph font (found through the font configuration): 文 was
// the replacement character while 中 came from the emoji font. Every one of
// them now has a glyph of that one font, each as wide as the others.
TEST(ThemeFonts, TheTerminalsFontDrawsIdeographs) {
  auto ctx = ui::Context::create();
  // The ideograph font is looked up on the computer, so the result depends on the fonts installed
  // where the test runs.
  install_fonts(*ctx);
  // Two Chinese characters, a Korean syllable and a Japanese kana. The UTF-8 bytes laid out below
  // spell the same four in the same order, three bytes each, and both must be changed together.
  const std::u32string chars = U"\u6587\u4E2D\uD55C\u3042";
  std::string text;
  for (char32_t c : chars) {
    // Tells only that some font of the family has the character. That one font draws them all is
    // shown further down by the equal widths.
    EXPECT_TRUE(ctx->fonts().has_glyph(ui::FontFamily::monospace(), c))
        << std::hex << static_cast<std::uint32_t>(c);
  }
  const auto galley =
      ctx->fonts().layout_section("\xE6\x96\x87\xE4\xB8\xAD\xED\x95\x9C\xE3\x81\x82",
                                  ui::TextFormat::simple(mono(14.0f), ui::Color32::white()),
                                  ui::TextWrapping::no_max_width(), 1.0f);
  // No maximum width is set, so nothing may wrap. These are ASSERTs because the lines below index
  // the first row and its first glyph.
  ASSERT_EQ(galley->rows.size(), 1u);
  ASSERT_EQ(galley->rows[0].glyphs.size(), chars.size());
  const float advance = galley->rows[0].glyphs[0].advance;
  // At a size of 14, this rules out an empty or narrow glyph before the first advance serves as
  // the measure for the others.
  EXPECT_GT(advance, 10.0f);
  for (const ui::Glyph& g : galley->rows[0].glyphs) {
    EXPECT_TRUE(g.visible) << std::hex << static_cast<std::uint32_t>(g.chr);
    EXPECT_FLOAT_EQ(g.advance, advance) << std::hex << static_cast<std::uint32_t>(g.chr);
    // A glyph can have the right advance and still draw next to nothing, so the height of its quad
    // is checked too.
    EXPECT_GT(g.quad.height(), 9.0f) << std::hex << static_cast<std::uint32_t>(g.chr);
  }
}

}  // namespace
}  // namespace ostrel::client_ui
