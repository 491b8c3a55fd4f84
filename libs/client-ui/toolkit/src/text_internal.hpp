#pragma once

#include <imgui.h>

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "ostrel/ui/fonts.hpp"
#include "ostrel/ui/textures.hpp"

// The toolkit's own glue between its ids and the drawing core.
namespace ostrel::ui::detail {

inline ImTextureID to_imgui(TextureId id) {
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id.value + 1));
}
inline TextureId from_imgui(ImTextureID t) {
  return TextureId{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(t)) - 1};
}
inline ImVec2 im(Vec2 v) {
  return {v.x, v.y};
}
inline Vec2 vec(ImVec2 v) {
  return {v.x, v.y};
}
// Premultiplied colour to the straight colour the draw lists carry.
inline ImU32 straight(Color32 c) {
  if (c.a == 0) {
    return 0;
  }
  if (c.a == 255) {
    return c.packed();
  }
  auto un = [a = c.a](std::uint8_t v) -> std::uint32_t {
    const std::uint32_t x = (static_cast<std::uint32_t>(v) * 255u + a / 2u) / a;
    return x > 255u ? 255u : x;
  };
  return un(c.r) | (un(c.g) << 8) | (un(c.b) << 16) | (static_cast<std::uint32_t>(c.a) << 24);
}

}  // namespace ostrel::ui::detail

namespace ostrel::ui {

struct GlyphInfo {
  float advance = 0.0f;
  // Quad relative to the pen at the row top, in points.
  Rect quad;
  Rect uv;
  bool visible = false;
};

class FontFace {
 public:
  FontId id;
  float pixels_per_point = 1.0f;
  // Points.
  float row_height = 0.0f;
  float ascent = 0.0f;
  float baseline = 0.0f;
  ImFont* font = nullptr;
  ImFontConfig config;
  // Glyphs already rasterised; the index holds cp < 0x10000.
  std::vector<std::int32_t> index;
  std::unordered_map<char32_t, std::int32_t> far_index;
  // A deque: references stay valid while glyphs are added.
  std::deque<GlyphInfo> glyphs;
  std::vector<char32_t> glyph_chars;
  bool lookup_dirty = false;
  std::int32_t replacement = -1;

  const GlyphInfo* find(char32_t c) const {
    if (c < index.size()) {
      const auto i = index[c];
      return i >= 0 ? &glyphs[static_cast<std::size_t>(i)] : nullptr;
    }
    if (c < 0x10000) {
      return nullptr;
    }
    const auto it = far_index.find(c);
    return it == far_index.end() || it->second < 0 ? nullptr
                                                   : &glyphs[static_cast<std::size_t>(it->second)];
  }
};

}  // namespace ostrel::ui
