#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/ui/style.hpp"
#include "ostrel/ui/text.hpp"

struct ImFontAtlas;
struct ImFont;

namespace ostrel::ui {

// One font file's bytes and how it is drawn.
struct FontData {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  int face_index = 0;
  // Drawn at this fraction of the requested size.
  float scale = 1.0f;
  // Moved down by this fraction of the row height.
  float y_offset_factor = 0.0f;
  // Above 0: every glyph is drawn this fraction of the requested size tall,
  // its outline scaled to it (for a symbol font whose glyphs differ in
  // size), as long as it stays at most `fit_width` of the size wide.
  float fit_height = 0.0f;
  float fit_width = 1.4f;
  static FontData from_bytes(std::vector<std::uint8_t> b) {
    FontData d;
    d.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(b));
    return d;
  }
};

// The fonts a context knows and the families built from them: a family is an
// ordered list of font keys; a glyph comes from the first font that has it.
struct FontDefinitions {
  std::map<std::string, FontData> font_data;
  std::map<FontFamily, std::vector<std::string>> families;
  // The built-in set: the drawing core's own small font ("ProggyClean") for
  // both families.
  static FontDefinitions builtin();
};

// Metrics and glyphs of one font family at one size and scale, as layout and
// the drawing core see it.
class FontFace;

// The shared glyph atlas: glyphs are rasterised on first use into a fixed
// texture, so coordinates handed out stay valid until the atlas is started
// again (a new generation): when the definitions change, when it is full, or
// when it is over half full with faces of a scale no window uses any more.
// The context starts it again only between frames.
class Fonts {
 public:
  Fonts();
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  void set_definitions(FontDefinitions defs);
  const FontDefinitions& definitions() const;

  // The face for a font at a pixels-per-point; made on first use.
  FontFace& face(const FontId& id, float pixels_per_point);
  // Lays out a job (glyphs rasterised as needed). A job laid out in this or
  // the previous frame comes back from the cache (galleys are not changed
  // after layout).
  std::shared_ptr<Galley> layout(std::shared_ptr<const LayoutJob> job, float pixels_per_point);
  // The same, the job kept only when it is laid out anew (a hit costs no
  // copy of it).
  std::shared_ptr<Galley> layout_job(LayoutJob job, float pixels_per_point);
  // A job of one section over the whole text in one format (what labels,
  // buttons and the painter's texts lay out): the cache is asked before a
  // job is made, so a text laid out in the last frame costs no copy.
  std::shared_ptr<Galley> layout_section(std::string_view text, const TextFormat& format,
                                         const TextWrapping& wrap, float pixels_per_point);
  // Row height of a font (points).
  float row_height(const FontId& id, float pixels_per_point);
  // Width of one glyph (points).
  float glyph_width(const FontId& id, char32_t c, float pixels_per_point);

  // The drawing core's atlas, shared by every context.
  ImFontAtlas* atlas();
  // Bumped whenever glyph coordinates become invalid.
  std::uint64_t generation() const;
  // Pixels changed since the last take: the atlas's alpha bytes and the dirty
  // row range [y0, y1); none when nothing changed.
  struct Dirty {
    int width = 0;
    int height = 0;
    int y0 = 0;
    int y1 = 0;
    const std::uint8_t* alpha = nullptr;
  };
  std::optional<Dirty> take_dirty();
  // Whether a glyph found no room since the atlas was last started.
  bool atlas_full() const;
  // Starts the atlas again (every face is made anew on use) when it is full,
  // or when it is over half full and holds a face of a pixels-per-point not
  // in the list; whether it did.
  // Only between frames: faces and glyph coordinates handed out are gone.
  bool rebuild_if_needed(const std::vector<float>& pixels_per_point_in_use);
  // Faces made since the atlas was started.
  std::size_t face_count() const;
  // Ends a frame of every window: galleys not used in it or the frame before
  // leave the cache.
  void end_frame();
  std::size_t cached_galleys() const;
  // Whether the definitions have a glyph for a character in a family.
  bool has_glyph(const FontFamily& family, char32_t c);

  // Makes sure every character of a text is in the face (for the drawing
  // core's own text fields).
  void prepare_text(FontFace& face, std::string_view utf8);
  ImFont* imfont(FontFace& face);

 private:
  std::shared_ptr<Galley> lay_out(std::shared_ptr<const LayoutJob> job, float pixels_per_point);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::ui
