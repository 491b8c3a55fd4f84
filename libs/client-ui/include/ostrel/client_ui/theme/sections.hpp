#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>

#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"

// Section headers, the soft icon tile and tinted frames, and the small text
// builders pages use around sections.
namespace ostrel::client_ui {

// A 36 x 36 tile (corner radius 10) of the colour at alpha 26 with the icon,
// 18 x 18, tinted with the colour in its centre. Takes no clicks.
void tinted_icon_tile(ui::Ui& ui, const ui::ImageSource& icon, ui::Color32 color);
inline void tinted_icon_tile(ui::Ui& ui, Icon icon, ui::Color32 color) {
  tinted_icon_tile(ui, icon.source(), color);
}

// The id of a section header in a region (its remembered text height).
ui::Id section_id(const ui::Ui& ui, std::string_view title);

// A section header: the accent icon tile, the title (title case,
// "inter-semibold" 15) with an optional detail line, and an optional trailing
// control at the right end; at least 40 high, 4 more than its text.
void theme_section(ui::Ui& ui, const ui::ImageSource& icon, std::string_view title,
                   std::optional<std::string_view> detail = std::nullopt,
                   const std::function<void(ui::Ui&)>& trailing = {});
inline void theme_section(ui::Ui& ui, Icon icon, std::string_view title,
                          std::optional<std::string_view> detail = std::nullopt,
                          const std::function<void(ui::Ui&)>& trailing = {}) {
  theme_section(ui, icon.source(), title, detail, trailing);
}

// The frame of tinted_frame: the colour at alpha 16, corner radius 10, inner
// margin 12 left and right, 10 top and bottom, no border.
ui::Frame tinted_frame_of(ui::Color32 color);

// Draws the content in a softly tinted frame; the content's result and the
// frame's response.
template <typename F>
auto tinted_frame(ui::Ui& ui, ui::Color32 color, F&& content) {
  using R = std::invoke_result_t<F&, ui::Ui&>;
  const ui::Frame frame = tinted_frame_of(color);
  if constexpr (std::is_void_v<R>) {
    return frame.show(ui, [&](ui::Ui& inner) { content(inner); });
  } else {
    std::optional<R> result;
    auto out = frame.show(ui, [&](ui::Ui& inner) { result.emplace(content(inner)); });
    return ui::InnerResponse<R>{std::move(*result), out.response};
  }
}

// A caption in capitals: "inter-semibold" 11, `link`, letters 1.2 apart.
ui::RichText caps_caption_text(std::string_view text);
// A page title in title case: "inter-semibold" 24, `text`, letters -0.3 apart.
ui::RichText page_title_text(std::string_view text);
// Body text in `text_muted`.
ui::RichText muted_label_text(std::string_view text);

}  // namespace ostrel::client_ui
