#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/style.hpp"

namespace ostrel::ui {

// How one section of a layout job looks.
struct TextFormat {
  FontId font_id;
  // Added after every character, in points.
  float extra_letter_spacing = 0.0f;
  // Height of each row; none means the font's own row height.
  std::optional<float> line_height;
  Color32 color = Color32::from_gray(160);
  Color32 background = Color32::transparent();
  Stroke underline;
  Stroke strikethrough;
  // Vertical placement of a smaller font within a taller row.
  Align valign = Align::Max;
  static TextFormat simple(FontId font, Color32 color) {
    TextFormat f;
    f.font_id = std::move(font);
    f.color = color;
    return f;
  }
  friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

struct LayoutSection {
  // Space before the section (points).
  float leading_space = 0.0f;
  // Byte range into the job's text.
  std::size_t begin = 0;
  std::size_t end = 0;
  TextFormat format;
  friend bool operator==(const LayoutSection&, const LayoutSection&) = default;
};

struct TextWrapping {
  // Wrap at this width; infinity means no wrapping.
  float max_width = kInfinity;
  // At most this many rows; the last one ends with the overflow character.
  std::size_t max_rows = static_cast<std::size_t>(-1);
  // Break inside words when a row must be cut (else only at spaces, unless a
  // single word is wider than the row).
  bool break_anywhere = false;
  // A word wider than its row is not broken: that row ends the text, cut
  // with the overflow character.
  bool elide_long_words = false;
  // Ends an elided row; none cuts silently.
  std::optional<char32_t> overflow_character = U'\u2026';

  static TextWrapping wrap_at_width(float w) {
    TextWrapping t;
    t.max_width = w;
    return t;
  }
  // One row cut with an ellipsis.
  static TextWrapping truncate_at_width(float w) {
    TextWrapping t;
    t.max_width = w;
    t.max_rows = 1;
    t.break_anywhere = true;
    return t;
  }
  // Rows at spaces only; a word that does not fit ends in an ellipsis.
  static TextWrapping wrap_words_at_width(float w) {
    TextWrapping t;
    t.max_width = w;
    t.elide_long_words = true;
    return t;
  }
  static TextWrapping no_max_width() { return {}; }
  friend bool operator==(const TextWrapping&, const TextWrapping&) = default;
};

// Text in sections of their own format, with wrapping rules.
struct LayoutJob {
  std::string text;
  std::vector<LayoutSection> sections;
  TextWrapping wrap;
  float first_row_min_height = 0.0f;
  bool break_on_newline = true;
  Align halign = Align::Min;
  bool justify = false;
  // Round sizes up to whole points (what widgets allocate).
  bool round_output_to_gui = true;

  static LayoutJob simple(std::string text, FontId font, Color32 color, float wrap_width);
  static LayoutJob simple_singleline(std::string text, FontId font, Color32 color);
  void append(std::string_view text, float leading_space, TextFormat format);
  friend bool operator==(const LayoutJob&, const LayoutJob&) = default;
};

// One laid-out character.
struct Glyph {
  char32_t chr = 0;
  // Left edge at the baseline's row top, in galley coordinates.
  Pos2 pos;
  float advance = 0.0f;
  // Row height of this glyph's font (points).
  float line_height = 0.0f;
  float font_ascent = 0.0f;
  // The glyph's quad relative to pos, and its texture coordinates.
  Rect quad;
  Rect uv;
  bool visible = false;
  std::uint32_t section_index = 0;
  // Byte offset of the character in the job's text.
  std::uint32_t byte_index = 0;
  constexpr float max_x() const { return pos.x + advance; }
};

struct Row {
  std::vector<Glyph> glyphs;
  // In galley coordinates.
  Rect rect;
  bool ends_with_newline = false;
  std::size_t char_count() const { return glyphs.size(); }
};

// What painting a visible glyph reads, packed: about half a glyph's size, so
// that a frame painting its texts touches less memory.
struct GlyphQuad {
  Pos2 pos;
  Rect quad;
  Rect uv;
  std::uint32_t section_index = 0;
};

// Laid-out text, ready to paint.
struct Galley {
  std::shared_ptr<const LayoutJob> job;
  std::vector<Row> rows;
  // The visible glyphs of every row in order, row k's from quad_rows[k] to
  // quad_rows[k + 1]; and whether any section has a background, an underline
  // or a strike-through. Made by the layout (a galley is not changed after
  // it); a galley without them is painted from its rows.
  std::vector<GlyphQuad> quads;
  std::vector<std::uint32_t> quad_rows;
  bool decorated = false;
  // The bounds of the text in galley coordinates.
  Rect rect;
  // Whether text was cut by max_rows.
  bool elided = false;
  // The font texture generation the glyph coordinates belong to.
  std::uint64_t atlas_generation = 0;
  std::size_t char_count() const;
  Vec2 size() const { return rect.size(); }
  std::string text() const { return job ? job->text : std::string(); }
};

}  // namespace ostrel::ui
