#pragma once

#include <cstdint>

#include "ostrel/ui/context.hpp"
#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/style.hpp"

// The two palettes every colour of the GUI comes from, the per-thread dark
// flag that picks one of them, and the toolkit style built from a palette.
namespace ostrel::client_ui {

struct Palette {
  ui::Color32 background;
  ui::Color32 surface;
  ui::Color32 border;
  ui::Color32 border_strong;
  ui::Color32 accent;
  ui::Color32 accent_fill;
  ui::Color32 accent_fill_hover;
  ui::Color32 accent_fill_pressed;
  ui::Color32 link;
  ui::Color32 accent_tint;
  ui::Color32 input_fill;
  ui::Color32 neutral_fill;
  ui::Color32 neutral_fill_hover;
  ui::Color32 neutral_fill_pressed;
  ui::Color32 text;
  ui::Color32 text_secondary;
  ui::Color32 text_muted;
  ui::Color32 success;
  ui::Color32 warning;
  ui::Color32 danger;
  ui::Color32 danger_fill;
  ui::Color32 danger_fill_hover;
  ui::Color32 danger_fill_pressed;
  ui::Color32 danger_border;
  ui::Color32 badge_fill;
  ui::Color32 positive_fill;
  ui::Color32 positive_fill_hover;
  ui::Color32 positive_fill_pressed;
  ui::Color32 positive_text;
  ui::Color32 pending;
  ui::Color32 toggle_off_track;
  ui::Color32 shadow_soft;
  ui::Color32 shadow;
  ui::Color32 selection;
  ui::Color32 on_accent;
  bool dark = false;
};

namespace detail {
constexpr ui::Color32 hex(std::uint32_t rgb) {
  return ui::Color32::from_rgb(static_cast<std::uint8_t>(rgb >> 16),
                               static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb));
}
constexpr ui::Color32 pre(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return ui::Color32::from_rgba_premultiplied(r, g, b, a);
}
}  // namespace detail

inline constexpr Palette LIGHT_PALETTE{
    .background = detail::hex(0xF4F7FB),
    .surface = detail::hex(0xFFFFFF),
    .border = detail::hex(0xDDE5F0),
    .border_strong = detail::hex(0xB8CAE3),
    .accent = detail::hex(0x2468D8),
    .accent_fill = detail::hex(0x2468D8),
    .accent_fill_hover = detail::hex(0x1E5BC2),
    .accent_fill_pressed = detail::hex(0x194FA9),
    .link = detail::hex(0x225CAA),
    .accent_tint = detail::hex(0xE9F2FF),
    .input_fill = detail::hex(0xFFFFFF),
    .neutral_fill = detail::hex(0xEDF3FB),
    .neutral_fill_hover = detail::hex(0xDCEAFF),
    .neutral_fill_pressed = detail::hex(0xCDE0FB),
    .text = detail::hex(0x182A42),
    .text_secondary = detail::hex(0x40536D),
    .text_muted = detail::hex(0x536780),
    .success = detail::hex(0x00AE45),
    .warning = detail::hex(0xC2410C),
    .danger = detail::hex(0xB53041),
    .danger_fill = detail::hex(0xFFF0F1),
    .danger_fill_hover = detail::hex(0xFDE3E6),
    .danger_fill_pressed = detail::hex(0xF9D3D8),
    .danger_border = detail::hex(0xE9B0B8),
    .badge_fill = detail::hex(0xB53041),
    .positive_fill = detail::hex(0x30DD64),
    .positive_fill_hover = detail::hex(0x3DEB71),
    .positive_fill_pressed = detail::hex(0x21C353),
    .positive_text = detail::hex(0x052D14),
    .pending = detail::hex(0xD98E04),
    .toggle_off_track = detail::hex(0xCBD5E1),
    // #15406A at alpha 12, #0D2851 at 38, #82B7FF at 110 (stored premultiplied).
    .shadow_soft = detail::pre(1, 3, 5, 12),
    .shadow = detail::pre(2, 6, 12, 38),
    .selection = detail::pre(56, 79, 110, 110),
    .on_accent = detail::hex(0xFFFFFF),
    .dark = false,
};

inline constexpr Palette DARK_PALETTE{
    .background = detail::hex(0x0E131A),
    .surface = detail::hex(0x161C25),
    .border = detail::hex(0x2A3443),
    .border_strong = detail::hex(0x3B4A60),
    .accent = detail::hex(0x5E9BFF),
    .accent_fill = detail::hex(0x2F6FDE),
    .accent_fill_hover = detail::hex(0x2A66CF),
    .accent_fill_pressed = detail::hex(0x2459BA),
    .link = detail::hex(0x8DB9FF),
    .accent_tint = detail::hex(0x1A2B47),
    .input_fill = detail::hex(0x10151D),
    .neutral_fill = detail::hex(0x1D2430),
    .neutral_fill_hover = detail::hex(0x252E3D),
    .neutral_fill_pressed = detail::hex(0x2C384B),
    .text = detail::hex(0xE7ECF3),
    .text_secondary = detail::hex(0xB6C1CF),
    .text_muted = detail::hex(0x8E9BAE),
    .success = detail::hex(0x3DD68C),
    .warning = detail::hex(0xFB923C),
    .danger = detail::hex(0xFF7081),
    .danger_fill = detail::hex(0x3A1C24),
    .danger_fill_hover = detail::hex(0x4A222D),
    .danger_fill_pressed = detail::hex(0x572836),
    .danger_border = detail::hex(0x7A3646),
    .badge_fill = detail::hex(0xCC3548),
    .positive_fill = detail::hex(0x2BC46A),
    .positive_fill_hover = detail::hex(0x34D277),
    .positive_fill_pressed = detail::hex(0x23A95A),
    .positive_text = detail::hex(0x04220F),
    .pending = detail::hex(0xF5A93A),
    .toggle_off_track = detail::hex(0x3A4658),
    // Black at alpha 70 and 130; #5C9CFF at alpha 80 (stored premultiplied).
    .shadow_soft = detail::pre(0, 0, 0, 70),
    .shadow = detail::pre(0, 0, 0, 130),
    .selection = detail::pre(29, 49, 80, 80),
    .on_accent = detail::hex(0xF8FAFD),
    .dark = true,
};

// The calling thread's dark flag (non-zero: dark); zero at thread start.
std::uint8_t theme_dark_flag();
// Sets the flag and moves the context's theme preference with it; the
// context is written only when its preference changes.
void set_theme_dark(ui::Context& ctx, bool dark);
// The palette in force on this thread.
const Palette& current_palette();

// A colour at alpha a: each channel of the stored colour becomes
// round(channel * a / 255), alpha becomes a.
ui::Color32 at_alpha(ui::Color32 c, std::uint8_t a);

// The toolkit's visual style built from a palette.
ui::Visuals style_visuals_from_palette(const Palette& palette);
// Sets the theme preference to light and installs the styles built from the
// two palettes for the toolkit's light and dark themes.
void install_palette_styles(ui::Context& ctx);

}  // namespace ostrel::client_ui
