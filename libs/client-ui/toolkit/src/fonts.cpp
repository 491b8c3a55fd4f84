/*
 * Lays out text jobs as rows of positioned glyphs, drawing characters with FreeType into a Dear
 * ImGui atlas the first time they are needed. A layout request first looks for a cached galley; on
 * a miss lay_out gathers glyphs from the faces, breaks them into rows, places them and packs the
 * visible ones for painting. Faces, glyphs and cached galleys share one atlas and are dropped
 * together when it is restarted, which raises the generation that tells old galleys from current
 * ones. Once per frame the caller is expected to age the cache with end_frame, and to fetch
 * changed texture rows with take_dirty after glyphs were added.
 */
#include "ostrel/ui/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>

#include "text_internal.hpp"

namespace ostrel::ui {

namespace {

constexpr int kAtlasWidth = 2048;
constexpr int kReservedWidth = 2040;
constexpr int kReservedHeight = 1900;
// Both markers are negative, so a test for >= 0 means a real glyph index. kUnknown is a character
// not tried yet; kMissing is one that was tried and gave no glyph.
constexpr std::int32_t kUnknown = -1;
constexpr std::int32_t kMissing = -2;
constexpr char32_t kReplacement = 0xFFFD;

// Galleys laid out in the last frames, by a hash of the job and the scale.
struct CachedGalley {
  // The scale is kept beside the galley because comparing jobs alone would not tell two scales
  // apart.
  std::shared_ptr<Galley> galley;
  float pixels_per_point = 1.0f;
  std::uint64_t last_used = 0;
};

// Depends on order: the same values mixed in another order give another hash, so begin and end,
// for example, are not interchangeable.
void mix(std::uint64_t& h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
}
// The bit pattern, not the value: 0.0 and -0.0 hash differently, which costs at most a cache miss.
std::uint64_t bits(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return u;
}
// Covers only part of a job: line height, vertical alignment, underline and newline handling,
// among others, are left out. Jobs that differ only there get the same key, so whoever finds an
// entry must still compare the whole job before using it.
std::uint64_t hash_job_parts(std::string_view text, std::span<const LayoutSection> sections,
                             const TextWrapping& wrap, Align halign, float ppp) {
  // The same value as the hash of a std::string of the text.
  std::uint64_t h = std::hash<std::string_view>{}(text);
  mix(h, bits(ppp));
  for (const LayoutSection& s : sections) {
    mix(h, s.begin);
    mix(h, s.end);
    mix(h, bits(s.leading_space));
    const TextFormat& f = s.format;
    mix(h, bits(f.font_id.size));
    mix(h, static_cast<std::uint64_t>(f.font_id.family.kind));
    mix(h, std::hash<std::string>{}(f.font_id.family.name));
    mix(h, f.color.packed());
    mix(h, bits(f.extra_letter_spacing));
  }
  mix(h, bits(wrap.max_width));
  mix(h, wrap.max_rows);
  mix(h, static_cast<std::uint64_t>(halign));
  return h;
}

std::uint64_t hash_job(const LayoutJob& j, float ppp) {
  return hash_job_parts(j.text, j.sections, j.wrap, j.halign, ppp);
}

// Whether a job is the one-section job of the text, format and wrapping.
bool is_section_job(const LayoutJob& j, std::string_view text, const LayoutSection& section,
                    const TextWrapping& wrap) {
  // A default job supplies the values of the fields that layout_section leaves alone, so this
  // check keeps in step with the defaults.
  const LayoutJob plain;
  return j.text == text && j.sections.size() == 1 && j.sections.front() == section &&
         j.wrap == wrap && j.first_row_min_height == plain.first_row_min_height &&
         j.break_on_newline == plain.break_on_newline && j.halign == plain.halign &&
         j.justify == plain.justify && j.round_output_to_gui == plain.round_output_to_gui;
}

// Sizes and scales are keyed in hundredths, so float noise does not create extra faces: 13.0 and
// 13.004 both become 1300, and a scale of 1.25 becomes 125.
struct FaceKey {
  FontFamily family;
  int size_centi;
  int ppp_centi;
  friend auto operator<=>(const FaceKey&, const FaceKey&) = default;
};

}  // namespace

FontDefinitions FontDefinitions::builtin() {
  FontDefinitions d;
  // The drawing core's own font (ProggyClean): its bytes come out of a
  // scratch atlas, decompressed once.
  static const std::shared_ptr<const std::vector<std::uint8_t>> proggy = [] {
    // The scratch atlas frees its font data when it goes out of scope, so the bytes are copied out
    // before that. Copies of FontData then share them through the pointer.
    ImFontAtlas scratch;
    scratch.AddFontDefault();
    const ImFontConfig& cfg = scratch.ConfigData[0];
    const auto* p = static_cast<const std::uint8_t*>(cfg.FontData);
    return std::make_shared<const std::vector<std::uint8_t>>(p, p + cfg.FontDataSize);
  }();
  FontData data;
  data.bytes = proggy;
  d.font_data["ProggyClean"] = data;
  d.families[FontFamily::proportional()] = {"ProggyClean"};
  d.families[FontFamily::monospace()] = {"ProggyClean"};
  return d;
}

// The helpers in here take no lock themselves; the public methods that call them hold the mutex.
struct Fonts::Impl {
  std::recursive_mutex mutex;
  FT_Library ft = nullptr;
  FontDefinitions defs;
  // A font that could not be opened stays here as null, so it is not tried again until the
  // definitions change.
  std::map<std::string, FT_Face> ft_faces;
  std::map<FaceKey, std::unique_ptr<FontFace>> faces;
  ImFontAtlas atlas;
  std::uint8_t* pixels = nullptr;
  int tex_w = 0;
  int tex_h = 0;
  // The region glyphs are packed into.
  int region_x = 0, region_y = 0, region_w = 0, region_h = 0;
  // Packing state relative to the region: the next free x, the top of the current shelf and the
  // height of its tallest bitmap so far.
  int shelf_x = 0, shelf_y = 0, shelf_h = 0;
  int dirty_y0 = 0, dirty_y1 = 0;
  bool dirty = true;
  // A glyph found no room since the atlas was last started.
  bool full = false;
  // Raised by each atlas restart. A galley made under another generation has texture coordinates
  // that may now show other glyphs.
  std::uint64_t generation = 1;
  std::map<std::pair<FontFamily, char32_t>, bool> has_cache;
  std::unordered_map<std::uint64_t, CachedGalley> galleys;
  // The galley cached for a job of that hash, or none.
  std::shared_ptr<Galley> cached(const LayoutJob& job, float ppp, std::uint64_t key);
  std::uint64_t frame = 1;

  Impl() {
    FT_Init_FreeType(&ft);
    atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
    atlas.TexDesiredWidth = kAtlasWidth;
    ImFontConfig cfg;
    cfg.SizePixels = 13.0f;
    atlas.AddFontDefault(&cfg);
    // One big custom rectangle is reserved before Build so that the atlas packer leaves it empty;
    // later glyphs are packed into it by pack() without building the atlas again.
    const int rect = atlas.AddCustomRectRegular(kReservedWidth, kReservedHeight);
    atlas.Build();
    int bpp = 0;
    // The pixels still belong to the atlas. Glyphs are written straight through this pointer, so
    // the atlas must not be rebuilt or its texture data cleared while Impl lives.
    atlas.GetTexDataAsAlpha8(&pixels, &tex_w, &tex_h, &bpp);
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(rect);
    region_x = r->X;
    region_y = r->Y;
    region_w = r->Width;
    region_h = r->Height;
    clear_region();
    // The white pixel and lines stay where the atlas put them.
    atlas.SetTexID(detail::to_imgui(TextureId::font_atlas()));
    // The dirty flag starts out true, so the first take_dirty hands over the whole texture,
    // including what the atlas drew itself.
    dirty_y0 = 0;
    dirty_y1 = tex_h;
    defs = FontDefinitions::builtin();
  }

  // The fonts made in face() were never added to the atlas's own list, so the atlas would not free
  // them. FreeType faces are closed before the library they belong to.
  ~Impl() {
    for (auto& [key, face] : faces) {
      if (face->font != nullptr) {
        IM_DELETE(face->font);
      }
    }
    for (auto& [name, f] : ft_faces) {
      FT_Done_Face(f);
    }
    FT_Done_FreeType(ft);
  }

  FT_Face ft_face(const std::string& key) {
    const auto it = ft_faces.find(key);
    if (it != ft_faces.end()) {
      return it->second;
    }
    FT_Face f = nullptr;
    const auto d = defs.font_data.find(key);
    if (d != defs.font_data.end() && d->second.bytes && !d->second.bytes->empty()) {
      // FreeType reads from these bytes for as long as the face is open and does not copy them, so
      // the definitions must outlive the face.
      if (FT_New_Memory_Face(ft, d->second.bytes->data(),
                             static_cast<FT_Long>(d->second.bytes->size()), d->second.face_index,
                             &f) != 0) {
        f = nullptr;
      }
    }
    ft_faces[key] = f;
    return f;
  }

  const std::vector<std::string>& chain(const FontFamily& family) {
    static const std::vector<std::string> empty;
    auto it = defs.families.find(family);
    if (it == defs.families.end()) {
      // An unknown family uses the proportional chain; if that is missing too, the result is an
      // empty list and the face gets estimated metrics and no glyphs.
      it = defs.families.find(FontFamily::proportional());
    }
    return it == defs.families.end() ? empty : it->second;
  }

  void clear_region() {
    // Cleared row by row because the region is narrower than the texture; what lies beside it,
    // such as the white pixel, must survive.
    for (int y = region_y; y < region_y + region_h; ++y) {
      std::memset(pixels + static_cast<std::size_t>(y) * tex_w + region_x, 0,
                  static_cast<std::size_t>(region_w));
    }
  }

  // Every FontFace reference and ImFont pointer handed out before this call dangles afterwards.
  // Galleys that callers still hold stay alive, but their texture coordinates are out of date,
  // which the new generation shows.
  void reset_atlas() {
    clear_region();
    shelf_x = shelf_y = shelf_h = 0;
    mark_dirty(region_y, region_y + region_h);
    for (auto& [key, face] : faces) {
      if (face->font != nullptr) {
        IM_DELETE(face->font);
      }
    }
    faces.clear();
    has_cache.clear();
    galleys.clear();
    full = false;
    ++generation;
  }

  // Keeps one row range that spans all changes since the last take_dirty: rows 10 to 20 and then
  // 40 to 50 give 10 to 50. The end row is exclusive.
  void mark_dirty(int y0, int y1) {
    if (!dirty) {
      dirty = true;
      dirty_y0 = y0;
      dirty_y1 = y1;
    } else {
      dirty_y0 = std::min(dirty_y0, y0);
      dirty_y1 = std::max(dirty_y1, y1);
    }
  }

  // A place for a w x h bitmap (1 pixel padding); false when full.
  bool pack(int w, int h, int& x, int& y) {
    // The padding goes to the right and below, so that filtering at a glyph's edge does not pick
    // up its neighbour.
    const int pw = w + 1;
    const int ph = h + 1;
    if (pw > region_w || ph > region_h) {
      return false;
    }
    // Starts a new shelf below the tallest bitmap of this one. With a region 2040 wide and shelf_x
    // at 2030, a bitmap 12 wide needs 13 and moves to the next shelf.
    if (shelf_x + pw > region_w) {
      shelf_y += shelf_h;
      shelf_x = 0;
      shelf_h = 0;
    }
    if (shelf_y + ph > region_h) {
      return false;
    }
    x = region_x + shelf_x;
    y = region_y + shelf_y;
    shelf_x += pw;
    // The shelf may still grow here, since nothing has been placed below it yet.
    shelf_h = std::max(shelf_h, ph);
    return true;
  }

  // Returns the face for a size and scale, creating it on first use. The reference stays valid as
  // more faces are added, because each face is its own heap object, but not past reset_atlas.
  FontFace& face(const FontId& id, float ppp) {
    const FaceKey key{id.family, static_cast<int>(std::lround(id.size * 100.0f)),
                      static_cast<int>(std::lround(ppp * 100.0f))};
    const auto it = faces.find(key);
    if (it != faces.end()) {
      return *it->second;
    }
    auto f = std::make_unique<FontFace>();
    f->id = id;
    f->pixels_per_point = ppp;
    const float px = std::max(1.0f, id.size * ppp);
    // Estimates for when the family's first font cannot be opened: a size of 14 at scale 2 gives
    // 28 pixels, 22.4 above the baseline and 5.6 below.
    float ascent_px = px * 0.8f;
    float descent_px = -px * 0.2f;
    float height_px = px;
    const auto& keys = chain(id.family);
    if (!keys.empty()) {
      if (FT_Face ff = ft_face(keys.front()); ff != nullptr) {
        const float scale = defs.font_data[keys.front()].scale;
        // FreeType takes sizes in 1/64 units, and at 72 dpi one point is one pixel: 13 pixels at
        // font scale 1 are passed as 832.
        FT_Set_Char_Size(ff, 0, static_cast<FT_F26Dot6>(std::lround(px * scale * 64.0f)), 72, 72);
        ascent_px = static_cast<float>(ff->size->metrics.ascender) / 64.0f;
        descent_px = static_cast<float>(ff->size->metrics.descender) / 64.0f;
        height_px = static_cast<float>(ff->size->metrics.height) / 64.0f;
      }
    }
    // Some fonts state a line height smaller than ascent plus descent; the row is made tall enough
    // for both.
    height_px = std::max(height_px, ascent_px - descent_px);
    f->row_height = height_px / ppp;
    f->ascent = ascent_px / ppp;
    // Spare height is split evenly above and below. With ascent 12, descent -3 and height 17, the
    // spare 2 puts the baseline 13 pixels below the row's top.
    f->baseline = ((height_px - (ascent_px - descent_px)) * 0.5f + ascent_px) / ppp;
    f->font = IM_NEW(ImFont)();
    f->config.SizePixels = height_px;
    std::snprintf(f->config.Name, sizeof f->config.Name, "%s %.1f",
                  id.family.kind == FontFamily::Kind::Name        ? id.family.name.c_str()
                  : id.family.kind == FontFamily::Kind::Monospace ? "monospace"
                                                                  : "proportional",
                  static_cast<double>(id.size));
    f->font->FontSize = height_px;
    // Points into the FontFace itself. This works because the face is on the heap and keeps its
    // address when the owning pointer moves into the map.
    f->font->ConfigData = &f->config;
    f->font->ConfigDataCount = 1;
    f->font->ContainerAtlas = &atlas;
    f->font->Ascent = ascent_px;
    f->font->Descent = descent_px;
    // The drawing core's font is measured in physical pixels; this scale brings its output back to
    // points.
    f->font->Scale = 1.0f / ppp;
    f->index.assign(0x250, kUnknown);
    FontFace& ref = *f;
    faces[key] = std::move(f);
    // The glyphs every field needs, then the replacement.
    for (char32_t c : {U' ', U'?', U'.', U'\u2026'}) {
      glyph(ref, c);
    }
    // A replacement can itself be missing, and then this index stays negative; users check for >=
    // 0 before reading it.
    if (const auto i = glyph_index(ref, kReplacement); i >= 0) {
      ref.replacement = i;
    } else {
      ref.replacement = glyph_index(ref, U'?');
    }
    rebuild_lookup(ref);
    return ref;
  }

  // Finds the index entry of a character. Below 0x10000 it is a flat array that at least doubles
  // when it grows: from 0x250 entries, 0x3B1 grows it to 0x4A0. Higher characters go into a map.
  // The reference may dangle after a later call that grows the array.
  std::int32_t& slot(FontFace& f, char32_t c) {
    if (c < 0x10000) {
      if (c >= f.index.size()) {
        f.index.resize(
            std::min<std::size_t>(0x10000, std::max<std::size_t>(c + 1, f.index.size() * 2)),
            kUnknown);
      }
      return f.index[c];
    }
    auto [it, inserted] = f.far_index.try_emplace(c, kUnknown);
    return it->second;
  }

  std::int32_t glyph_index(FontFace& f, char32_t c) {
    std::int32_t& s = slot(f, c);
    if (s != kUnknown) {
      return s;
    }
    // Failures are stored as well, so a missing character costs one search of the fonts. One that
    // failed because the atlas was full is tried again after reset_atlas has dropped the face.
    s = rasterise(f, c);
    return slot(f, c);
  }

  const GlyphInfo* glyph(FontFace& f, char32_t c) {
    const std::int32_t i = glyph_index(f, c);
    return i >= 0 ? &f.glyphs[static_cast<std::size_t>(i)] : nullptr;
  }

  // Rasterises a character from the first font of the family that has it.
  std::int32_t rasterise(FontFace& f, char32_t c) {
    const float px = std::max(1.0f, f.id.size * f.pixels_per_point);
    const float ppp = f.pixels_per_point;
    for (const auto& key : chain(f.id.family)) {
      FT_Face ff = ft_face(key);
      if (ff == nullptr) {
        continue;
      }
      // Index 0 is the font's "no such character" glyph, so the search goes on to the next font of
      // the chain.
      const FT_UInt gi = FT_Get_Char_Index(ff, c);
      if (gi == 0) {
        continue;
      }
      const FontData& data = defs.font_data[key];
      // The size is set for every glyph because one FreeType face serves all sizes and scales, and
      // another may have been used last.
      FT_Set_Char_Size(ff, 0, static_cast<FT_F26Dot6>(std::lround(px * data.scale * 64.0f)), 72,
                       72);
      if (FT_Load_Glyph(ff, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) {
        continue;
      }
      if (data.fit_height > 0.0f && ff->glyph->bitmap.rows > 0 && ff->glyph->bitmap.width > 0) {
        // Drawn again at the size that makes it as tall as asked (and no
        // wider than allowed).
        const float h = static_cast<float>(ff->glyph->bitmap.rows);
        const float w = static_cast<float>(ff->glyph->bitmap.width);
        // The tighter of the two limits wins. At 20 pixels with fit_height 0.8 and fit_width 1.0,
        // a bitmap 8 wide and 10 high may grow by 16/10 or 20/8, so it grows by 1.6. Changes
        // within 5 percent are not worth drawing again.
        const float grow = std::min(data.fit_height * px / h, data.fit_width * px / w);
        if (std::fabs(grow - 1.0f) > 0.05f) {
          FT_Set_Char_Size(
              ff, 0, static_cast<FT_F26Dot6>(std::lround(px * data.scale * grow * 64.0f)), 72, 72);
          if (FT_Load_Glyph(ff, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) {
            continue;
          }
        }
      }
      const FT_GlyphSlot g = ff->glyph;
      const int w = static_cast<int>(g->bitmap.width);
      const int h = static_cast<int>(g->bitmap.rows);
      GlyphInfo info;
      // Advances come in 1/64 pixels and are kept in points: 640 at scale 2 is 10 pixels, or 5
      // points.
      info.advance = static_cast<float>(g->advance.x) / 64.0f / ppp;
      // A space has no bitmap; it still becomes a glyph with an advance, but takes no atlas room
      // and stays invisible.
      if (w > 0 && h > 0 && g->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        int x = 0, y = 0;
        if (!pack(w, h, x, y)) {
          full = true;  // the next pass starts the atlas again
          return kMissing;
        }
        for (int row = 0; row < h; ++row) {
          std::memcpy(pixels + static_cast<std::size_t>(y + row) * tex_w + x,
                      g->bitmap.buffer + static_cast<std::ptrdiff_t>(row) * g->bitmap.pitch,
                      static_cast<std::size_t>(w));
        }
        mark_dirty(y, y + h);
        const float baseline_px = f.baseline * ppp + data.y_offset_factor * f.row_height * ppp;
        const float x0 = static_cast<float>(g->bitmap_left);
        // FreeType measures bitmap_top upwards from the baseline while y grows downwards here: a
        // baseline at 13 and a top of 10 put the bitmap's first row at 3.
        const float y0 = baseline_px - static_cast<float>(g->bitmap_top);
        info.quad = Rect::from_min_size({x0 / ppp, y0 / ppp},
                                        {static_cast<float>(w) / ppp, static_cast<float>(h) / ppp});
        info.uv = Rect::from_min_max(
            {static_cast<float>(x) / tex_w, static_cast<float>(y) / tex_h},
            {static_cast<float>(x + w) / tex_w, static_cast<float>(y + h) / tex_h});
        info.visible = true;
      }
      // glyphs and glyph_chars are parallel, so they must be appended to together for one index to
      // serve both.
      const auto idx = static_cast<std::int32_t>(f.glyphs.size());
      f.glyphs.push_back(info);
      f.glyph_chars.push_back(c);
      if (c < 0x10000) {
        // The drawing core sees the glyph too (its fields hold 16-bit characters).
        if (!f.font->Glyphs.empty() && f.font->Glyphs.back().Codepoint == '\t') {
          f.font->Glyphs.pop_back();
        }
        f.font->AddGlyph(nullptr, static_cast<ImWchar>(c), info.quad.min.x * ppp,
                         info.quad.min.y * ppp, info.quad.max.x * ppp, info.quad.max.y * ppp,
                         info.uv.min.x, info.uv.min.y, info.uv.max.x, info.uv.max.y,
                         info.advance * ppp);
        f.lookup_dirty = true;
      }
      return idx;
    }
    return kMissing;
  }

  void rebuild_lookup(FontFace& f) {
    // Rebuilding walks all glyphs of the font, so callers add a whole batch first and call this
    // once, before the drawing core uses the font.
    if (f.lookup_dirty && !f.font->Glyphs.empty()) {
      f.font->BuildLookupTable();
      f.lookup_dirty = false;
    }
  }
};

Fonts::Fonts() : impl_(std::make_unique<Impl>()) {}
Fonts::~Fonts() = default;

void Fonts::set_definitions(FontDefinitions defs) {
  std::lock_guard lock(impl_->mutex);
  // The order matters: reset_atlas drops what was drawn from the old fonts, then the FreeType
  // faces are closed, and only then are the definitions holding their bytes replaced.
  impl_->reset_atlas();
  for (auto& [name, f] : impl_->ft_faces) {
    FT_Done_Face(f);
  }
  impl_->ft_faces.clear();
  impl_->defs = std::move(defs);
}

const FontDefinitions& Fonts::definitions() const {
  return impl_->defs;
}

FontFace& Fonts::face(const FontId& id, float ppp) {
  std::lock_guard lock(impl_->mutex);
  return impl_->face(id, ppp);
}

ImFontAtlas* Fonts::atlas() {
  return &impl_->atlas;
}

std::uint64_t Fonts::generation() const {
  return impl_->generation;
}

bool Fonts::atlas_full() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->full;
}

// Returns whether the atlas was restarted. Call it only when no FontFace reference or ImFont
// pointer is in use, since a restart frees them.
bool Fonts::rebuild_if_needed(const std::vector<float>& pixels_per_point_in_use) {
  std::lock_guard lock(impl_->mutex);
  bool stale = impl_->full;
  // Faces of a scale no window has are dropped once they take room that
  // may be wanted (over half of the atlas), so text laid out at some other
  // scale now and then does not start the atlas again every frame.
  const bool half_full = impl_->shelf_y > impl_->region_h / 2;
  for (const auto& [key, face] : impl_->faces) {
    if (stale || !half_full) {
      break;
    }
    const int ppp = key.ppp_centi;
    // Scales are compared in the same hundredths as the face key: a face at 150 is stale when the
    // windows use 1.0 and 2.0. With no scale in use, any face counts as stale.
    if (std::none_of(pixels_per_point_in_use.begin(), pixels_per_point_in_use.end(),
                     [&](float p) { return static_cast<int>(std::lround(p * 100.0f)) == ppp; })) {
      stale = true;
      break;
    }
  }
  if (!stale) {
    return false;
  }
  impl_->reset_atlas();
  return true;
}

std::size_t Fonts::face_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->faces.size();
}

// Hands over the changed rows once: the flag is cleared here, so the caller has to upload them
// before they are lost. The pixel pointer is the start of the whole texture, not of the first
// changed row.
std::optional<Fonts::Dirty> Fonts::take_dirty() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->dirty) {
    return std::nullopt;
  }
  impl_->dirty = false;
  return Dirty{impl_->tex_w, impl_->tex_h, std::max(0, impl_->dirty_y0),
               std::min(impl_->tex_h, impl_->dirty_y1), impl_->pixels};
}

bool Fonts::has_glyph(const FontFamily& family, char32_t c) {
  std::lock_guard lock(impl_->mutex);
  const auto key = std::make_pair(family, c);
  const auto it = impl_->has_cache.find(key);
  if (it != impl_->has_cache.end()) {
    return it->second;
  }
  bool found = false;
  // Only asks the fonts' character tables, so nothing is drawn and no atlas room is used. A
  // replacement glyph does not count as having the character.
  for (const auto& k : impl_->chain(family)) {
    if (FT_Face ff = impl_->ft_face(k); ff != nullptr && FT_Get_Char_Index(ff, c) != 0) {
      found = true;
      break;
    }
  }
  impl_->has_cache[key] = found;
  return found;
}

float Fonts::row_height(const FontId& id, float ppp) {
  return face(id, ppp).row_height;
}

float Fonts::glyph_width(const FontId& id, char32_t c, float ppp) {
  std::lock_guard lock(impl_->mutex);
  FontFace& f = impl_->face(id, ppp);
  const GlyphInfo* g = impl_->glyph(f, c);
  // A character without a glyph is as wide as the replacement that lay_out would show in its
  // place.
  if (g == nullptr && f.replacement >= 0) {
    g = &f.glyphs[static_cast<std::size_t>(f.replacement)];
  }
  impl_->rebuild_lookup(f);
  return g ? g->advance : 0.0f;
}

namespace {

// Decodes one UTF-8 character at text[i]; invalid bytes give U+FFFD and
// advance by one.
char32_t next_char(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut off by the end of the text is not read past it; its bytes become replacements
  // one at a time.
  if (i + static_cast<std::size_t>(len) > text.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects values written with more bytes than needed, surrogates and values past the Unicode
  // range. C0 80 decodes to 0, which two bytes may not encode, so it gives one replacement for C0
  // and another for 80.
  const bool overlong =
      (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

struct Item {
  char32_t c;
  std::uint32_t section;
  std::uint32_t byte;
  const GlyphInfo* g;
  FontFace* face;
  float advance;  // including letter spacing and leading space
  // The section's leading space, carried by its first character alone and added on top of the
  // advance wherever widths are summed.
  float lead;
};

}  // namespace

void Fonts::prepare_text(FontFace& face, std::string_view utf8) {
  std::lock_guard lock(impl_->mutex);
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t c = next_char(utf8, i);
    // Control characters are left out, as are those above 16 bits, which the drawing core's fields
    // cannot hold.
    if (c >= 0x20 && c < 0x10000) {
      impl_->glyph(face, c);
    }
  }
  impl_->rebuild_lookup(face);
}

ImFont* Fonts::imfont(FontFace& face) {
  std::lock_guard lock(impl_->mutex);
  impl_->rebuild_lookup(face);
  return face.font;
}

std::shared_ptr<Galley> Fonts::Impl::cached(const LayoutJob& job, float ppp, std::uint64_t key) {
  // The same job laid out in this or the last frame is served again.
  if (const auto it = galleys.find(key); it != galleys.end()) {
    CachedGalley& c = it->second;
    // The hash only finds a candidate. Scale, atlas generation and the complete job must match
    // too, or a colliding or outdated galley would be shown. A hit renews the entry's life.
    if (c.pixels_per_point == ppp && c.galley->atlas_generation == generation &&
        *c.galley->job == job) {
      c.last_used = frame;
      return c.galley;
    }
  }
  return nullptr;
}

std::shared_ptr<Galley> Fonts::layout_job(LayoutJob job, float ppp) {
  {
    std::lock_guard lock(impl_->mutex);
    // The lock is released before layout() takes it again. That method repeats the lookup, so a
    // galley added in between is still found.
    if (auto hit = impl_->cached(job, ppp, hash_job(job, ppp))) {
      return hit;
    }
  }
  return layout(std::make_shared<const LayoutJob>(std::move(job)), ppp);
}

std::shared_ptr<Galley> Fonts::layout_section(std::string_view text, const TextFormat& format,
                                              const TextWrapping& wrap, float ppp) {
  const LayoutSection section{0.0f, 0, text.size(), format};
  {
    std::lock_guard lock(impl_->mutex);
    // Looks the galley up without copying the text into a job. The key must equal the one layout()
    // computes for the job built below, or entries stored there would not be found here.
    const std::uint64_t key = hash_job_parts(text, {&section, 1}, wrap, Align::Min, ppp);
    if (const auto it = impl_->galleys.find(key); it != impl_->galleys.end()) {
      CachedGalley& c = it->second;
      if (c.pixels_per_point == ppp && c.galley->atlas_generation == impl_->generation &&
          is_section_job(*c.galley->job, text, section, wrap)) {
        c.last_used = impl_->frame;
        return c.galley;
      }
    }
  }
  LayoutJob job;
  job.text = text;
  job.sections.push_back(section);
  job.wrap = wrap;
  return layout(std::make_shared<const LayoutJob>(std::move(job)), ppp);
}

std::shared_ptr<Galley> Fonts::layout(std::shared_ptr<const LayoutJob> job_ptr, float ppp) {
  std::lock_guard lock(impl_->mutex);
  const std::uint64_t key = hash_job(*job_ptr, ppp);
  if (auto hit = impl_->cached(*job_ptr, ppp, key)) {
    return hit;
  }
  auto galley = lay_out(std::move(job_ptr), ppp);
  // Replaces any entry with the same key, such as an outdated galley or a different job with the
  // same hash.
  impl_->galleys[key] = CachedGalley{galley, ppp, impl_->frame};
  return galley;
}

void Fonts::end_frame() {
  std::lock_guard lock(impl_->mutex);
  // Keeps what was used in this frame or the one before: in frame 5 an entry last used in 4 stays
  // and one from 3 goes. Callers that still hold an erased galley keep it alive.
  std::erase_if(impl_->galleys,
                [&](const auto& e) { return e.second.last_used + 1 < impl_->frame; });
  ++impl_->frame;
}

std::size_t Fonts::cached_galleys() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->galleys.size();
}

namespace {

// The packed list of visible glyphs the painter reads.
void index_for_painting(Galley& g) {
  std::size_t visible = 0;
  for (const Row& row : g.rows) {
    for (const Glyph& gl : row.glyphs) {
      visible += gl.visible ? 1 : 0;
    }
  }
  g.quads.reserve(visible);
  // One entry more than there are rows, so row r's quads run from entry r up to entry r + 1. Rows
  // with 3, 0 and 2 visible glyphs give 0, 3, 3, 5.
  g.quad_rows.reserve(g.rows.size() + 1);
  for (const Row& row : g.rows) {
    g.quad_rows.push_back(static_cast<std::uint32_t>(g.quads.size()));
    for (const Glyph& gl : row.glyphs) {
      if (gl.visible) {
        g.quads.push_back(GlyphQuad{gl.pos, gl.quad, gl.uv, gl.section_index});
      }
    }
  }
  g.quad_rows.push_back(static_cast<std::uint32_t>(g.quads.size()));
  // Lets a reader of the galley see at once whether any section has a background, underline or
  // strikethrough.
  g.decorated = false;
  if (g.job) {
    for (const LayoutSection& sec : g.job->sections) {
      const TextFormat& f = sec.format;
      g.decorated = g.decorated || f.background.a != 0 || !f.underline.is_empty() ||
                    !f.strikethrough.is_empty();
    }
  }
}

}  // namespace

// Does the layout itself, in three steps: characters to items, items to row ranges, ranges to
// placed glyphs. It takes no lock and leaves caching to layout(), which calls it with the mutex
// held.
std::shared_ptr<Galley> Fonts::lay_out(std::shared_ptr<const LayoutJob> job_ptr, float ppp) {
  const LayoutJob& job = *job_ptr;
  auto galley = std::make_shared<Galley>();
  galley->job = job_ptr;
  galley->atlas_generation = impl_->generation;

  // Gather the characters with their glyphs, section by section.
  std::vector<Item> items;
  // A character takes at least one byte, so the byte count is an upper bound for the items.
  items.reserve(job.text.size());
  std::vector<FontFace*> section_faces(job.sections.size(), nullptr);
  for (std::size_t s = 0; s < job.sections.size(); ++s) {
    const LayoutSection& sec = job.sections[s];
    FontFace& f = impl_->face(sec.format.font_id, ppp);
    section_faces[s] = &f;
    const std::size_t end = std::min(sec.end, job.text.size());
    std::size_t i = std::min(sec.begin, end);
    bool first = true;
    while (i < end) {
      const auto byte = static_cast<std::uint32_t>(i);
      // The view ends with the section, so a character split across the boundary becomes
      // replacements instead of borrowing bytes from the next section.
      const char32_t c = next_char(std::string_view(job.text).substr(0, end), i);
      Item it{c,    static_cast<std::uint32_t>(s),   byte, nullptr, &f,
              0.0f, first ? sec.leading_space : 0.0f};
      first = false;
      // A newline is kept as an item without glyph or advance; the row breaking below needs it,
      // and placing skips it.
      if (c == U'\n') {
        items.push_back(it);
        continue;
      }
      if (c == U'\t') {
        const GlyphInfo* sp = impl_->glyph(f, U' ');
        it.g = sp;
        it.advance = (sp ? sp->advance * 4.0f : 0.0f) + sec.format.extra_letter_spacing;
        items.push_back(it);
        continue;
      }
      // Other control characters are shown as the replacement, and the item then carries the
      // replacement's character too.
      const GlyphInfo* g = c < 0x20 ? nullptr : impl_->glyph(f, c);
      if (g == nullptr) {
        g = f.replacement >= 0 ? &f.glyphs[static_cast<std::size_t>(f.replacement)] : nullptr;
        it.c = f.replacement >= 0 ? f.glyph_chars[static_cast<std::size_t>(f.replacement)] : c;
      }
      it.g = g;
      it.advance = (g ? g->advance : 0.0f) + sec.format.extra_letter_spacing;
      items.push_back(it);
    }
  }
  for (FontFace* f : section_faces) {
    if (f != nullptr) {
      impl_->rebuild_lookup(*f);
    }
  }

  const float max_width = job.wrap.max_width;
  const bool wraps = std::isfinite(max_width);
  const std::size_t max_rows = job.wrap.max_rows;

  // Break into rows: [begin, end) item ranges and whether a newline ended them.
  struct RowRange {
    std::size_t begin, end;
    bool newline;
  };
  std::vector<RowRange> ranges;
  std::size_t row_begin = 0;
  float x = 0.0f;
  std::size_t last_space = static_cast<std::size_t>(-1);
  bool elided = false;
  std::size_t i = 0;
  while (i < items.size()) {
    const Item& it = items[i];
    // Without break_on_newline the newline stays inside its row at no advance and is dropped when
    // glyphs are placed.
    if (it.c == U'\n' && job.break_on_newline) {
      ranges.push_back({row_begin, i, true});
      row_begin = i + 1;
      x = 0.0f;
      last_space = static_cast<std::size_t>(-1);
      ++i;
      // With one row allowed, "a\nb" stops after "a" and counts as elided because text is left
      // over.
      if (ranges.size() >= max_rows) {
        elided = row_begin < items.size();
        break;
      }
      continue;
    }
    const float w = it.lead + it.advance;
    // A row's first item is accepted however narrow the width, so each row takes at least one. The
    // small tolerance absorbs float rounding in the sum. Spaces do not cause a break; they hang
    // past the edge.
    if (wraps && i > row_begin && x + w > max_width + 0.01f && it.c != U' ') {
      if (ranges.size() + 1 >= max_rows && !job.wrap.overflow_character) {
        // Cut silently: the row ends where the text stops fitting.
        elided = true;
        ranges.push_back({row_begin, i, false});
        break;
      }
      std::size_t cut = i;
      const bool at_space = !job.wrap.break_anywhere &&
                            last_space != static_cast<std::size_t>(-1) && last_space >= row_begin;
      if (at_space) {
        // The break comes after the space, which stays on the upper row. With characters 1 wide
        // and a width of 4, "ab cd" overflows at "d" and is cut before "c". Without a usable space
        // the cut is right at the overflowing character.
        cut = last_space + 1;
      } else if (job.wrap.elide_long_words && job.wrap.overflow_character) {
        // The word does not fit its row: the text ends here in the overflow
        // character.
        elided = true;
        ranges.push_back({row_begin, items.size(), false});
        break;
      }
      // The last allowed row takes all remaining items; the placing step trims it until the
      // overflow character fits.
      if (ranges.size() + 1 >= max_rows) {
        elided = true;
        ranges.push_back({row_begin, items.size(), false});
        break;
      }
      ranges.push_back({row_begin, cut, false});
      row_begin = cut;
      x = 0.0f;
      last_space = static_cast<std::size_t>(-1);
      // Characters after the cut move to the new row, so their width is summed again. The current
      // item is not consumed and is tested once more against the new row.
      for (std::size_t k = row_begin; k < i; ++k) {
        x += items[k].lead + items[k].advance;
      }
      continue;
    }
    if (it.c == U' ') {
      last_space = i;
    }
    x += w;
    ++i;
  }
  // Adds the unfinished last row. Empty text still gets one row, and text ending in a newline gets
  // an empty row after it: "a\n" makes two. If no row is left for that, the text counts as elided.
  if (!elided && (row_begin < items.size() || ranges.empty() ||
                  (ranges.back().newline && row_begin == items.size()))) {
    if (ranges.size() < max_rows) {
      ranges.push_back({row_begin, items.size(), false});
    } else {
      elided = true;
    }
  }
  // With no rows allowed there is still one, so the galley keeps a height and a place for the
  // overflow character.
  if (elided && ranges.empty()) {
    ranges.push_back({0, 0, false});
  }
  if (elided && !ranges.empty() && ranges.back().newline) {
    // The newline is part of what was cut off, so char_count must not count it.
    ranges.back().newline = false;
  }
  galley->elided = elided;

  // Lay out each row.
  float y = 0.0f;
  Rect bounds = Rect::from_min_size({0, 0}, {0, 0});
  const LayoutSection* default_section = job.sections.empty() ? nullptr : &job.sections.front();
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    RowRange rr = ranges[r];
    Row row;
    row.ends_with_newline = rr.newline;
    // An elided last row: drop characters until the overflow character fits.
    std::optional<Item> overflow;
    if (elided && r + 1 == ranges.size() && job.wrap.overflow_character) {
      // The overflow character takes the format of the row's last item, or of the nearest item
      // when the row is empty.
      const std::size_t s = rr.end > rr.begin ? items[rr.end - 1].section
                            : !items.empty()  ? items[std::min(rr.begin, items.size() - 1)].section
                                              : 0;
      FontFace* f = s < section_faces.size() ? section_faces[s] : nullptr;
      if (f != nullptr) {
        const GlyphInfo* g = impl_->glyph(*f, *job.wrap.overflow_character);
        char32_t oc = *job.wrap.overflow_character;
        if (g == nullptr) {
          g = impl_->glyph(*f, U'.');
          oc = U'.';
        }
        impl_->rebuild_lookup(*f);
        const float ow = g ? g->advance : 0.0f;
        Item o{oc,
               static_cast<std::uint32_t>(s),
               static_cast<std::uint32_t>(job.text.size()),
               g,
               f,
               ow + job.sections[s].format.extra_letter_spacing,
               0.0f};
        // Rows end where the text fits with the overflow character.
        float used = 0.0f;
        std::size_t end = rr.begin;
        // Keeps the longest run that fits together with the overflow character. At width 50, with
        // characters and ellipsis 10 wide each, four characters stay. Without wrapping the whole
        // row is kept.
        for (std::size_t k = rr.begin; k < rr.end; ++k) {
          const float w = items[k].lead + items[k].advance;
          if (wraps && used + w + o.advance > max_width + 0.01f) {
            break;
          }
          used += w;
          end = k + 1;
        }
        // No trailing spaces before the ellipsis.
        while (end > rr.begin && items[end - 1].c == U' ') {
          --end;
        }
        rr.end = end;
        overflow = o;
      }
    }
    float px = 0.0f;
    float row_h = 0.0f;
    float row_ascent_max = 0.0f;
    auto line_height_of = [&](const Item& it) {
      const auto& fmt = job.sections[it.section].format;
      return fmt.line_height ? *fmt.line_height : it.face->row_height;
    };
    std::vector<const Item*> row_items;
    for (std::size_t k = rr.begin; k < rr.end; ++k) {
      if (items[k].c == U'\n') {
        continue;
      }
      row_items.push_back(&items[k]);
    }
    if (overflow) {
      row_items.push_back(&*overflow);
    }
    for (const Item* it : row_items) {
      // The tallest line height in the row sets the height of the row.
      row_h = std::max(row_h, line_height_of(*it));
      row_ascent_max = std::max(row_ascent_max, it->face->ascent);
    }
    if (row_items.empty()) {
      // An empty row keeps the height of its section's font.
      const std::size_t s = rr.begin < items.size() ? items[rr.begin].section
                            : items.empty()         ? 0
                                                    : items.back().section;
      if (s < section_faces.size() && section_faces[s] != nullptr) {
        const auto& fmt = job.sections[s].format;
        row_h = fmt.line_height ? *fmt.line_height : section_faces[s]->row_height;
      } else if (default_section != nullptr && !section_faces.empty() && section_faces[0]) {
        row_h = section_faces[0]->row_height;
      }
    }
    if (r == 0) {
      row_h = std::max(row_h, job.first_row_min_height);
    }
    row.glyphs.reserve(row_items.size());
    for (const Item* it : row_items) {
      px += it->lead;
      Glyph g;
      g.chr = it->c;
      g.advance = it->advance;
      const float lh = line_height_of(*it);
      const auto& fmt = job.sections[it->section].format;
      float gy = y;
      const float face_h = it->face->row_height;
      // The font's own row sits within the section's line height.
      float inner = (lh - face_h) * 0.5f;
      // Places the font's row within the line height, and that within the row. For a row 20 high,
      // a line height of 16 and a font row of 14, the glyph starts 1 below the top for Min, 3 for
      // Center and 5 for Max.
      switch (fmt.valign) {
        case Align::Min:
          gy = y + inner;
          break;
        case Align::Center:
          gy = y + (row_h - lh) * 0.5f + inner;
          break;
        case Align::Max:
          gy = y + (row_h - lh) + inner;
          break;
      }
      g.pos = {px, gy};
      g.line_height = lh;
      g.font_ascent = it->face->ascent;
      if (it->g != nullptr) {
        g.quad = it->g->quad;
        g.uv = it->g->uv;
        g.visible = it->g->visible;
      }
      g.section_index = it->section;
      g.byte_index = it->byte;
      row.glyphs.push_back(g);
      px += it->advance;
    }
    // Spaces that end a row of wrapped text hang past its edge: they do not
    // widen it.
    float width = px;
    if (wraps) {
      for (auto g = row.glyphs.rbegin(); g != row.glyphs.rend() && g->chr == U' '; ++g) {
        width -= g->advance;
      }
    }
    row.rect = Rect::from_min_size({0.0f, y}, {std::max(width, 0.0f), row_h});
    y += row_h;
    galley->rows.push_back(std::move(row));
  }
  // Horizontal alignment and bounds.
  float widest = 0.0f;
  for (const Row& row : galley->rows) {
    widest = std::max(widest, row.rect.width());
  }
  // Rows are aligned in the wrapping width if there is one, otherwise against the widest row. In a
  // width of 100, a row 60 wide moves by 20 when centred and by 40 for Max.
  const float frame_w = wraps && job.halign != Align::Min ? max_width : widest;
  if (wraps && job.halign != Align::Min) {
    // Aligned in the whole wrapping width: that is the galley's width.
    bounds = bounds.union_with(Rect::from_min_size({0.0f, 0.0f}, {frame_w, 0.0f}));
  }
  for (Row& row : galley->rows) {
    float shift = 0.0f;
    if (job.halign == Align::Center) {
      shift = (frame_w - row.rect.width()) * 0.5f;
    } else if (job.halign == Align::Max) {
      shift = frame_w - row.rect.width();
    }
    if (shift != 0.0f) {
      row.rect = row.rect.translate({shift, 0.0f});
      // Glyph positions are relative to the galley, not to their row, so they have to move along
      // with the row's rectangle.
      for (Glyph& g : row.glyphs) {
        g.pos.x += shift;
      }
    }
    bounds = bounds.union_with(row.rect);
  }
  if (job.round_output_to_gui) {
    // Rounds the size up to whole units, with a little slack so that float noise does not add one:
    // 80.0004 stays 80, while 80.2 becomes 81.
    bounds.max.x = bounds.min.x + std::ceil(bounds.width() - 0.001f);
    bounds.max.y = bounds.min.y + std::ceil(bounds.height() - 0.001f);
  }
  galley->rect = bounds;
  index_for_painting(*galley);
  return galley;
}

std::size_t Galley::char_count() const {
  std::size_t n = 0;
  for (const Row& r : rows) {
    // A newline that ended a row has no glyph, so it is added here; an overflow character has one
    // and is counted.
    n += r.glyphs.size() + (r.ends_with_newline ? 1 : 0);
  }
  return n;
}

LayoutJob LayoutJob::simple(std::string text, FontId font, Color32 color, float wrap_width) {
  LayoutJob j;
  // The length is taken before the text is moved away; the single section has to span all of it.
  const std::size_t n = text.size();
  j.text = std::move(text);
  j.sections.push_back(LayoutSection{0.0f, 0, n, TextFormat::simple(std::move(font), color)});
  j.wrap.max_width = wrap_width;
  return j;
}

LayoutJob LayoutJob::simple_singleline(std::string text, FontId font, Color32 color) {
  LayoutJob j = simple(std::move(text), std::move(font), color, kInfinity);
  // Newlines then no longer start a row; lay_out leaves them out of the glyphs.
  j.break_on_newline = false;
  return j;
}

void LayoutJob::append(std::string_view t, float leading_space, TextFormat format) {
  // Taken before the text grows, so the new section begins where the old text ended. Appending
  // empty text adds an empty section, whose leading space has no effect because no character
  // carries it.
  const std::size_t begin = text.size();
  text.append(t);
  sections.push_back(LayoutSection{leading_space, begin, text.size(), std::move(format)});
}

}  // namespace ostrel::ui
