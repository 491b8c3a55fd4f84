#pragma once

// The colours a headless frame painted inside a rectangle, read from the
// drawing core's vertex lists: for checks of which tone or colour a control
// was drawn in, where the accessible description does not say.

#include <imgui.h>

#include <vector>

#include "ostrel/ui/context.hpp"

namespace ostrel::client_ui::test {

// The straight colour of every vertex inside `rect` (a colour of an opaque
// fill is the palette's byte for byte).
inline std::vector<ui::Color32> vertex_colours_in(const ui::FullOutput& out, ui::Rect rect) {
  std::vector<ui::Color32> colours;
  if (out.draw_data == nullptr) {
    return colours;
  }
  for (int l = 0; l < out.draw_data->CmdListsCount; ++l) {
    const ImDrawList* list = out.draw_data->CmdLists[l];
    for (const ImDrawVert& v : list->VtxBuffer) {
      if (rect.contains(ui::Pos2{v.pos.x, v.pos.y})) {
        colours.push_back(ui::Color32::from_rgba_unmultiplied(
            static_cast<std::uint8_t>(v.col >> IM_COL32_R_SHIFT),
            static_cast<std::uint8_t>(v.col >> IM_COL32_G_SHIFT),
            static_cast<std::uint8_t>(v.col >> IM_COL32_B_SHIFT),
            static_cast<std::uint8_t>(v.col >> IM_COL32_A_SHIFT)));
      }
    }
  }
  return colours;
}

inline bool painted_in(const ui::FullOutput& out, ui::Rect rect, ui::Color32 colour) {
  for (const ui::Color32& c : vertex_colours_in(out, rect)) {
    if (c == colour) {
      return true;
    }
  }
  return false;
}

}  // namespace ostrel::client_ui::test
