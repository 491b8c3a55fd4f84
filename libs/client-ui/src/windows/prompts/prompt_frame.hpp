#pragma once

// What the host's prompt windows share: their frame (the card fill, a
// 1-point outline in the theme's red at 60 %, inner margins 14 left and
// right, 10 top and bottom), the header row (an icon, the title wrapping in
// what the time left at the right end leaves), and the window's height
// following its content.

#include <algorithm>
#include <cmath>
#include <string>

#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::host {

// The frame's inner margin above and below the content.
inline constexpr float kPromptFrameMargin = 10.0f;

inline ui::Frame prompt_window_frame() {
  const Palette& p = current_palette();
  return ui::Frame::none()
      .with_fill(p.surface)
      .with_stroke({1.0f, at_alpha(p.danger, 153)})
      .with_inner_margin({14.0f, 14.0f, kPromptFrameMargin, kPromptFrameMargin});
}

// The header: a 16-point icon, then, laid out right to left, the time left
// at the right end (12 points) and the title (inter-semibold 14) wrapping
// in the rest of the row.
inline void prompt_header(ui::Ui& ui, Icon icon, ui::Color32 icon_tint, const std::string& title,
                          ui::Color32 title_colour, const std::string& time_left,
                          ui::Color32 time_colour) {
  ui.horizontal_top([&](ui::Ui& row) {
    icon_image(row, icon, 16.0f, icon_tint);
    row.with_layout(ui::Layout::right_to_left(ui::Align::Min), [&](ui::Ui& right) {
      right.add(ui::Label(ui::RichText(time_left).with_font(inter(12.0f)).with_color(time_colour)));
      right.with_layout(ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& left) {
        left.add(
            ui::Label(ui::RichText(title).with_font(inter_semibold(14.0f)).with_color(title_colour))
                .wrap_mode(ui::TextWrapMode::Wrap));
      });
    });
  });
}

// The window's height for a content this high: the content and the frame's
// margins, in whole points, within 60..600.
inline float prompt_height_for(float content) {
  return std::clamp(std::ceil(content + 2.0f * kPromptFrameMargin), 60.0f, 600.0f);
}

// Keeps the window as high as its content: when the height measured in
// this pass differs from the one asked of the window, asks for the new one
// (from the next frame) and for another frame at once.
inline void follow_content_height(ui::Context& c, float& applied, float width, float content) {
  const float want = prompt_height_for(content);
  if (want != applied) {
    applied = want;
    c.send_viewport_cmd(ui::vc::InnerSize{{width, want}});
    c.request_repaint();
  }
}

}  // namespace ostrel::client_ui::host
