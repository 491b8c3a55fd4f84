#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/client_ui/theme/embedded.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/fonts.hpp"
#include "ostrel/ui/style.hpp"

// The fonts the executable carries, their fallback families, the text styles
// and spacing every view assumes, and the one set-up step of a GUI context.
namespace ostrel::client_ui {

// Keys of the embedded fonts (and the family names widgets ask for).
inline constexpr std::string_view kInter = "inter";
inline constexpr std::string_view kInterMedium = "inter-medium";
inline constexpr std::string_view kInterSemibold = "inter-semibold";
inline constexpr std::string_view kInterBold = "inter-bold";
inline constexpr std::string_view kJetBrainsMono = "jetbrains-mono";
// The two fallbacks behind every family: a light sans-serif for characters
// Inter lacks, and a monochrome emoji font whose glyphs (of many sizes in
// the font) are each drawn 0.9 of the size tall, as tall as the text's
// capitals and ascenders.
inline constexpr std::string_view kLightFallback = "Ubuntu-Light";
inline constexpr std::string_view kEmojiFallback = "NotoEmoji-Regular";
inline constexpr float kEmojiHeight = 0.9f;
// The monospace family (the terminal) also falls back, before the emoji
// font, to the computer's font for Chinese, Japanese and Korean ideographs
// when one is installed (found through the system's font configuration).
inline constexpr std::string_view kIdeographFallback = "system-ideographs";

// The key first, then "inter", the light fallback and the emoji font.
std::array<std::string, 4> font_fallback_list(std::string_view key);
// The font set: the toolkit's built-in one with the embedded fonts added and
// the proportional, monospace and three named families set.
ui::FontDefinitions theme_font_definitions();

// Fonts of the families by size.
inline ui::FontId inter(float size) {
  return ui::FontId::proportional(size);
}
inline ui::FontId inter_medium(float size) {
  return ui::FontId::named(size, std::string(kInterMedium));
}
inline ui::FontId inter_semibold(float size) {
  return ui::FontId::named(size, std::string(kInterSemibold));
}
inline ui::FontId inter_bold(float size) {
  return ui::FontId::named(size, std::string(kInterBold));
}
inline ui::FontId mono(float size) {
  return ui::FontId::monospace(size);
}

// The text styles (heading "inter-semibold" 24, body 14.5, button
// "inter-semibold" 14.5, small 12, monospace 14), the spacing (items 10 x 8,
// button padding 14 x 7, interactive minimum 40 x 32, menu margin 6) and
// labels that cannot be selected.
void theme_style_adjustments(ui::Style& style);

// Prepares a context once before its first frame: theme preference light,
// the fonts and families, the SVG image loader and the program's texture
// cache (each unless installed already), the icon documents under their
// addresses, and the light and dark styles built from the palettes.
void install_fonts(ui::Context& ctx);

}  // namespace ostrel::client_ui
