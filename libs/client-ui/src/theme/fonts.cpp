/*
 * Sets up the look of the text: font data, the fallback order of the font families and the text
 * styles. install_fonts is the entry point for a context, and it also registers the SVG loader,
 * the texture cache, the icon documents and the palette styles. The two loaders are added once per
 * context, while the remaining steps run again on a repeated call.
 */
#include "ostrel/client_ui/theme/fonts.hpp"

#include <algorithm>

#include "ostrel/client_ui/texture_cache.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/svg.hpp"
#include "ostrel/platform/system_fonts.hpp"

namespace ostrel::client_ui {

// Earlier names take precedence for a glyph. For kInter itself the name simply appears twice.
std::array<std::string, 4> font_fallback_list(std::string_view key) {
  return {std::string(key), std::string(kInter), std::string(kLightFallback),
          std::string(kEmojiFallback)};
}

ui::FontDefinitions theme_font_definitions() {
  ui::FontDefinitions defs = ui::FontDefinitions::builtin();
  for (const EmbeddedFile& f : embedded_fonts()) {
    ui::FontData data;
    data.bytes = std::make_shared<const std::vector<std::uint8_t>>(f.bytes.begin(), f.bytes.end());
    if (f.name == kEmojiFallback) {
      data.fit_height = kEmojiHeight;
    }
    defs.font_data.insert_or_assign(std::string(f.name), std::move(data));
  }
  auto family = [](std::string_view key) {
    const auto list = font_fallback_list(key);
    return std::vector<std::string>(list.begin(), list.end());
  };
  defs.families[ui::FontFamily::proportional()] = family(kInter);
  defs.families[ui::FontFamily::monospace()] = family(kJetBrainsMono);
  // The terminal's ideographs (文, 中, ...) from the computer's CJK font,
  // before the emoji font (which has a few of them, in another style).
  int face = 0;
  // Without a font from the system the monospace family keeps its four entries and the setup goes
  // on.
  if (auto bytes = platform::ideograph_font_bytes(&face)) {
    ui::FontData data;
    data.bytes = std::move(bytes);
    data.face_index = face;
    defs.font_data.insert_or_assign(std::string(kIdeographFallback), std::move(data));
    auto& mono = defs.families[ui::FontFamily::monospace()];
    // std::find gives the position to insert before; were the emoji font missing from the list,
    // the insert would append.
    mono.insert(std::find(mono.begin(), mono.end(), std::string(kEmojiFallback)),
                std::string(kIdeographFallback));
  }
  for (std::string_view name : {kInterMedium, kInterSemibold, kInterBold}) {
    defs.families[ui::FontFamily::named(std::string(name))] = family(name);
  }
  return defs;
}

void theme_style_adjustments(ui::Style& style) {
  // Clearing first leaves just the five styles set here, so text in another style has no entry to
  // resolve to.
  style.text_styles.clear();
  style.text_styles[ui::TextStyle::heading()] = inter_semibold(24.0f);
  style.text_styles[ui::TextStyle::body()] = ui::FontId::proportional(14.5f);
  style.text_styles[ui::TextStyle::button()] = inter_semibold(14.5f);
  style.text_styles[ui::TextStyle::small()] = ui::FontId::proportional(12.0f);
  style.text_styles[ui::TextStyle::monospace()] = ui::FontId::monospace(14.0f);
  style.spacing.item_spacing = {10.0f, 8.0f};
  style.spacing.button_padding = {14.0f, 7.0f};
  style.spacing.interact_size = {40.0f, 32.0f};
  style.spacing.menu_margin = ui::Margin::same(6.0f);
  style.interaction.selectable_labels = false;
}

void install_fonts(ui::Context& ctx) {
  ctx.set_theme(ui::Theme::Light);
  ctx.set_fonts(theme_font_definitions());
  if (!ctx.has_loader(SvgLoader::kId)) {
    ctx.add_image_loader(std::make_shared<SvgLoader>());
  }
  texture_cache_handle(ctx);
  include_icon_documents(ctx);
  install_palette_styles(ctx);
}

}  // namespace ostrel::client_ui
