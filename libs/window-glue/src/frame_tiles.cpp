/*
 * Reduces a frame's ImGui draw data to hashes, so that two frames can be compared without reading
 * pixels. digest() hashes the raw lists into one number for the frame; build() hashes triangles
 * into the tiles their boxes touch and records what each command covers; compare() turns the tiles
 * that differ between two built frames into boxes. Both hashes take in the caller's state. build()
 * keeps its part in state_, and compare() looks at tiles only when that and the size agree.
 */
#include "frame_tiles.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel::window_glue {

namespace {

constexpr std::uint64_t kK1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kK2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kK3 = 0x165667B19E3779F9ull;

std::uint64_t rotl(std::uint64_t v, int r) {
  return (v << r) | (v >> (64 - r));
}

// Each step can be undone (a shifted copy folded in, a multiply by an odd number), so different
// inputs give different results.
std::uint64_t fmix(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDull;
  k ^= k >> 33;
  k *= 0xC4CEB9FE1A85EC53ull;
  k ^= k >> 33;
  return k;
}

// Each field through its own bijection: a change of any one field of a
// vertex always changes its key.
std::uint64_t vertex_key(const ImDrawVert& v) {
  // The three fields read here fill all 20 bytes (8 + 8 + 4); an ImGui set up with another vertex
  // layout stops the build instead of being hashed in part.
  static_assert(sizeof(ImDrawVert) == 20);
  std::uint64_t pos;
  std::uint64_t uv;
  std::memcpy(&pos, &v.pos, 8);
  std::memcpy(&uv, &v.uv, 8);
  return (pos * kK1) ^ (rotl(uv, 21) * kK2) ^ (static_cast<std::uint64_t>(v.col) * kK3);
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  return fmix(h ^ (v * kK1));
}

std::uint64_t mix_float(std::uint64_t h, float f) {
  std::uint32_t bits;
  // The bits are hashed, not the value: 0.0 and -0.0 count as different, and a NaN matches a NaN
  // of the same bits.
  std::memcpy(&bits, &f, 4);
  return mix(h, bits);
}

// A float pixel coordinate to a whole pixel within [lo, hi] (NaN to lo).
int clamp_floor(float v, int lo, int hi) {
  // Written as a negation so that NaN takes this branch. Both limits are tested before the cast,
  // because converting a float outside int's range is undefined.
  if (!(v > static_cast<float>(lo))) {
    return lo;
  }
  if (v >= static_cast<float>(hi)) {
    return hi;
  }
  return static_cast<int>(std::floor(v));
}
int clamp_ceil(float v, int lo, int hi) {
  if (!(v < static_cast<float>(hi))) {
    return hi;
  }
  if (v <= static_cast<float>(lo)) {
    return lo;
  }
  return static_cast<int>(std::ceil(v));
}

}  // namespace

namespace {

// Bytes in four independent lanes of 8 bytes each (a chain of multiplies
// per lane, so the four run side by side).
std::uint64_t lanes(std::uint64_t seed, const void* data, std::size_t n) {
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t h[4] = {seed, seed ^ kK1, seed ^ kK2, seed ^ kK3};
  std::size_t i = 0;
  // With n = 45, one round takes 32 bytes, the next loop puts 8 bytes into lane 0, and the last 5
  // bytes go into lane 1. With n = 0 nothing is read, so an empty buffer's pointer may be null.
  for (; i + 32 <= n; i += 32) {
    for (int k = 0; k < 4; ++k) {
      std::uint64_t w;
      std::memcpy(&w, p + i + 8 * k, 8);
      h[k] = (h[k] ^ w) * kPrime;
      h[k] ^= h[k] >> 29;
    }
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h[0] = (h[0] ^ w) * kPrime;
    h[0] ^= h[0] >> 29;
  }
  for (; i < n; ++i) {
    h[1] = (h[1] ^ p[i]) * kPrime;
  }
  return fmix(h[0] ^ rotl(h[1], 16) ^ rotl(h[2], 32) ^ rotl(h[3], 48) ^ n);
}

}  // namespace

// Covers vertices and indices that no command uses as well, so two frames may differ here and
// still have equal tiles. Each result seeds the next call, so the order of lists and commands
// counts.
std::uint64_t FrameTiles::digest(ImDrawData* data, PixelSize fb, std::uint64_t state,
                                 const TextureVersion& version) {
  std::uint64_t h =
      mix(mix(state, static_cast<std::uint32_t>(fb.width)), static_cast<std::uint32_t>(fb.height));
  if (data == nullptr) {
    return mix(h, 1);
  }
  h = lanes(h, &data->DisplayPos, sizeof data->DisplayPos);
  h = lanes(h, &data->DisplaySize, sizeof data->DisplaySize);
  h = lanes(h, &data->FramebufferScale, sizeof data->FramebufferScale);
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* l = data->CmdLists[n];
    h = lanes(h, l->VtxBuffer.Data,
              static_cast<std::size_t>(l->VtxBuffer.Size) * sizeof(ImDrawVert));
    h = lanes(h, l->IdxBuffer.Data,
              static_cast<std::size_t>(l->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& c : l->CmdBuffer) {
      const auto tex = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(c.TextureId));
      // Pairs of numbers share a word: the vertex offset above the index offset, and the element
      // count above one bit for a callback. Without a version function the version is 0.
      const std::uint64_t fields[5] = {
          tex, version ? version(tex) : 0,
          static_cast<std::uint64_t>(c.VtxOffset) << 32 | c.IdxOffset,
          static_cast<std::uint64_t>(c.ElemCount) << 1 | (c.UserCallback != nullptr ? 1 : 0), 0};
      h = lanes(h, fields, sizeof fields);
      h = lanes(h, &c.ClipRect, sizeof c.ClipRect);
    }
  }
  return h;
}

void FrameTiles::build(ImDrawData* data, PixelSize fb, std::uint64_t state,
                       const TextureVersion& version, std::uint64_t frame) {
  // Set before the early returns below: a frame without draw data or without area is still one
  // that compare() can use.
  built_ = true;
  fb_ = fb;
  digest_ = frame;
  boxes_.clear();
  const int width = std::max(0, fb.width);
  const int height = std::max(0, fb.height);
  // Rounded up, so a partial tile at the edge counts: a width of 100 gives (100 + 31) / 32 = 4
  // columns, the last one 4 pixels wide.
  cols_ = (width + kTile - 1) / kTile;
  rows_ = (height + kTile - 1) / kTile;
  tiles_.assign(static_cast<std::size_t>(cols_) * rows_, 0);
  std::uint64_t s =
      mix(mix(state, static_cast<std::uint32_t>(width)), static_cast<std::uint32_t>(height));
  if (data == nullptr) {
    state_ = mix(s, 1);
    return;
  }
  s = mix_float(mix_float(s, data->DisplayPos.x), data->DisplayPos.y);
  s = mix_float(mix_float(s, data->DisplaySize.x), data->DisplaySize.y);
  s = mix_float(mix_float(s, data->FramebufferScale.x), data->FramebufferScale.y);
  state_ = s;
  if (cols_ == 0 || rows_ == 0) {
    return;
  }
  const ImVec2 origin = data->DisplayPos;
  const ImVec2 scale = data->FramebufferScale;
  // The tile whose digest is held in `digest` while triangles go into it.
  constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t held = kNone;
  std::uint64_t digest = 0;
  // Must run before tiles_ is changed directly, and once at the end; otherwise the held digest is
  // lost or overwrites a newer one.
  const auto put_back = [&] {
    if (held != kNone) {
      tiles_[held] = digest;
      held = kNone;
    }
  };
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    const auto vertices = static_cast<std::size_t>(list->VtxBuffer.Size);
    const auto indices = static_cast<std::size_t>(list->IdxBuffer.Size);
    // Each vertex once: its place in pixels and its key.
    xs_.resize(vertices);
    ys_.resize(vertices);
    keys_.resize(vertices);
    float* xs = xs_.data();
    float* ys = ys_.data();
    std::uint64_t* keys = keys_.data();
    bool nan = false;
    for (std::size_t v = 0; v < vertices; ++v) {
      const ImDrawVert& d = list->VtxBuffer.Data[v];
      xs[v] = (d.pos.x - origin.x) * scale.x;
      ys[v] = (d.pos.y - origin.y) * scale.y;
      // Only NaN is unequal to itself. One such vertex turns off the quad and plain triangle paths
      // for the whole list, as min and max give no reliable box with NaN.
      nan = nan || xs[v] != xs[v] || ys[v] != ys[v];
      keys[v] = vertex_key(d);
    }
    const auto triangle = [keys](std::uint64_t key, std::size_t a, std::size_t b, std::size_t c) {
      return fmix(key ^ keys[a] ^ rotl(keys[b], 17) ^ rotl(keys[c], 41));
    };
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      // Added before any continue, so that skipped commands keep an empty entry and the indices
      // stay in step with the commands.
      PixelBox& cmd_box = boxes_.emplace_back();
      if (cmd.UserCallback != nullptr || cmd.ElemCount == 0) {
        continue;  // not drawn
      }
      const float cx0 = (cmd.ClipRect.x - origin.x) * scale.x;
      const float cy0 = (cmd.ClipRect.y - origin.y) * scale.y;
      const float cx1 = (cmd.ClipRect.z - origin.x) * scale.x;
      const float cy1 = (cmd.ClipRect.w - origin.y) * scale.y;
      if (!(cx1 > cx0) || !(cy1 > cy0)) {
        continue;  // not drawn
      }
      // Rounded outwards: a clip from 10.4 to 20.2 becomes 10 to 21, the end excluded.
      const PixelBox clip{clamp_floor(cx0, 0, width), clamp_floor(cy0, 0, height),
                          clamp_ceil(cx1, 0, width), clamp_ceil(cy1, 0, height)};
      if (clip.empty()) {
        continue;
      }
      const auto tex = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
      std::uint64_t key = mix(mix(0x5EEDull, tex), version ? version(tex) : 0);
      key = mix_float(mix_float(key, cmd.ClipRect.x), cmd.ClipRect.y);
      key = mix_float(mix_float(key, cmd.ClipRect.z), cmd.ClipRect.w);
      const std::size_t first = cmd.IdxOffset;
      const std::size_t count = cmd.ElemCount - cmd.ElemCount % 3;
      // The order of the tests matters: indices - first cannot wrap once first is known to be no
      // larger.
      if (first > indices || count > indices - first) {
        // The renderer reads past the lists: anything may show.
        cmd_box = clip;
        // The loop below changes every tile in place, so a digest still held would later undo the
        // change to its tile.
        put_back();
        const std::uint64_t t = mix(key, 0xBAD);
        for (std::uint64_t& h : tiles_) {
          h = (h + t) * kK1;
        }
        continue;
      }
      const ImDrawIdx* idx = list->IdxBuffer.Data + first;
      // How an image is drawn follows from all its vertices (its tint and
      // whether it lies one texel a pixel): a change of any of them is a
      // change of all its triangles. Text and shapes draw each triangle on
      // its own.
      if (tex != 1) {
        std::uint64_t whole = 0;
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t v = cmd.VtxOffset + idx[i];
          whole = mix(whole, v < vertices ? keys[v] : 0xBAD);
        }
        key = mix(key, whole);
      }
      const float fx0 = static_cast<float>(clip.x0);
      const float fy0 = static_cast<float>(clip.y0);
      const float fx1 = static_cast<float>(clip.x1);
      const float fy1 = static_cast<float>(clip.y1);
      const std::size_t base = cmd.VtxOffset;
      // A box that meets the clip box, on whole pixels within it (which
      // starts at 0 or more: truncation is the floor).
      const auto inside_clip = [&](float x0, float y0, float x1, float y1) {
        const float rx1 = std::min(x1, fx1);
        const float ry1 = std::min(y1, fy1);
        PixelBox r{static_cast<int>(std::max(x0, fx0)), static_cast<int>(std::max(y0, fy0)),
                   static_cast<int>(rx1), static_cast<int>(ry1)};
        // Adds 1 where truncation lost a fraction: 41.3 becomes 42 and 41.0 stays 41, so the box
        // ends after the last pixel touched.
        r.x1 += static_cast<float>(r.x1) < rx1 ? 1 : 0;
        r.y1 += static_cast<float>(r.y1) < ry1 ? 1 : 0;
        return r;
      };
      for (std::size_t i = 0; i < count; i += 3) {
        const std::size_t a = base + idx[i];
        const std::size_t b = base + idx[i + 1];
        const std::size_t c = base + idx[i + 2];
        PixelBox box = clip;
        std::uint64_t t;
        // A quad of four vertices in a row, as text and rectangles come,
        // goes in as one piece: the box around its two triangles.
        const bool quad = !nan && i + 6 <= count && b == a + 1 && c == a + 2 &&
                          idx[i + 3] == idx[i] && idx[i + 4] == idx[i + 2] &&
                          base + idx[i + 5] == a + 3 && a + 3 < vertices;
        // The index pattern is a, a+1, a+2, a, a+2, a+3, for example 4, 5, 6, 4, 6, 7.
        if (quad) {
          const float x0 = std::min({xs[a], xs[a + 1], xs[a + 2], xs[a + 3]}) - kMargin;
          const float x1 = std::max({xs[a], xs[a + 1], xs[a + 2], xs[a + 3]}) + kMargin;
          const float y0 = std::min({ys[a], ys[a + 1], ys[a + 2], ys[a + 3]}) - kMargin;
          const float y1 = std::max({ys[a], ys[a + 1], ys[a + 2], ys[a + 3]}) + kMargin;
          // Together with the loop's own step this passes the second triangle; it stands before
          // the continue so that a quad outside the clip is passed whole too.
          i += 3;
          if (!(x1 > fx0 && x0 < fx1 && y1 > fy0 && y0 < fy1)) {
            continue;  // outside its clip rectangle
          }
          box = inside_clip(x0, y0, x1, y1);
          t = fmix(key ^ kK3 ^ keys[a] ^ rotl(keys[a + 1], 17) ^ rotl(keys[a + 2], 41) ^
                   rotl(keys[a + 3], 53));
        } else if (std::max({a, b, c}) >= vertices) {
          t = mix(key, 0xBAD);
        } else if (nan) {
          t = triangle(key, a, b, c);
          const float sum = xs[a] + xs[b] + xs[c] + ys[a] + ys[b] + ys[c];
          if (sum == sum) {  // else the whole clip rectangle
            box = {clamp_floor(std::min({xs[a], xs[b], xs[c]}) - kMargin, clip.x0, clip.x1),
                   clamp_floor(std::min({ys[a], ys[b], ys[c]}) - kMargin, clip.y0, clip.y1),
                   clamp_ceil(std::max({xs[a], xs[b], xs[c]}) + kMargin, clip.x0, clip.x1),
                   clamp_ceil(std::max({ys[a], ys[b], ys[c]}) + kMargin, clip.y0, clip.y1)};
          }
          // Clamping moves a triangle that lies outside the clip onto its edge, where both ends
          // meet: such a box is empty.
          if (box.empty()) {
            continue;
          }
        } else {
          const float x0 = std::min({xs[a], xs[b], xs[c]}) - kMargin;
          const float x1 = std::max({xs[a], xs[b], xs[c]}) + kMargin;
          const float y0 = std::min({ys[a], ys[b], ys[c]}) - kMargin;
          const float y1 = std::max({ys[a], ys[b], ys[c]}) + kMargin;
          if (!(x1 > fx0 && x0 < fx1 && y1 > fy0 && y0 < fy1)) {
            continue;  // outside its clip rectangle
          }
          box = inside_clip(x0, y0, x1, y1);
          t = triangle(key, a, b, c);
        }
        if (cmd_box.empty()) {
          cmd_box = box;
        } else {
          cmd_box = {std::min(cmd_box.x0, box.x0), std::min(cmd_box.y0, box.y0),
                     std::max(cmd_box.x1, box.x1), std::max(cmd_box.y1, box.y1)};
        }
        // x1 and y1 are excluded, hence the - 1: a box from 30 to 64 touches tiles 30 / 32 = 0 to
        // 63 / 32 = 1, not tile 2.
        const int tx0 = box.x0 / kTile;
        const int tx1 = (box.x1 - 1) / kTile;
        const int ty0 = box.y0 / kTile;
        const int ty1 = (box.y1 - 1) / kTile;
        if (tx0 == tx1 && ty0 == ty1) {
          // Most triangles (glyphs, small shapes) lie in one tile, mostly the
          // one of the triangle before: its digest stays in a register.
          const std::size_t tile = static_cast<std::size_t>(ty0) * cols_ + tx0;
          if (tile != held) {
            put_back();
            held = tile;
            digest = tiles_[tile];
          }
          // Adding before multiplying makes the order count, as overlapping triangles drawn in
          // another order can give other pixels.
          digest = (digest + t) * kK1;
          continue;
        }
        put_back();
        for (int ty = ty0; ty <= ty1; ++ty) {
          std::uint64_t* row = tiles_.data() + static_cast<std::size_t>(ty) * cols_;
          for (int tx = tx0; tx <= tx1; ++tx) {
            row[tx] = (row[tx] + t) * kK1;
          }
        }
      }
    }
  }
  put_back();
}

FrameTiles::Change FrameTiles::compare(const FrameTiles& before, const FrameTiles& now,
                                       std::size_t max_boxes) {
  Change change;
  if (!before.built_ || !now.built_ || before.fb_ != now.fb_ || before.state_ != now.state_ ||
      before.tiles_.size() != now.tiles_.size()) {
    change.whole = true;
    return change;
  }
  // Runs of changed tiles along each row; a run under one of the same
  // columns in the row above grows that box.
  std::vector<PixelBox>& out = change.boxes;
  // Indices rather than pointers, as out may move its boxes when it grows.
  std::vector<std::size_t> open;  // boxes that ended on the row above
  std::vector<std::size_t> next;
  for (int ty = 0; ty < now.rows_; ++ty) {
    next.clear();
    const std::uint64_t* a = before.tiles_.data() + static_cast<std::size_t>(ty) * now.cols_;
    const std::uint64_t* b = now.tiles_.data() + static_cast<std::size_t>(ty) * now.cols_;
    for (int tx = 0; tx < now.cols_;) {
      if (a[tx] == b[tx]) {
        ++tx;
        continue;
      }
      int end = tx + 1;
      while (end < now.cols_ && a[end] != b[end]) {
        ++end;
      }
      // Cut at the frame's edge: in a frame 100 wide, column 3 runs from 96 to 100, not to 128.
      const PixelBox run{tx * kTile, ty * kTile, std::min(end * kTile, now.fb_.width),
                         std::min((ty + 1) * kTile, now.fb_.height)};
      const auto grown = std::find_if(open.begin(), open.end(), [&](std::size_t i) {
        return out[i].x0 == run.x0 && out[i].x1 == run.x1;
      });
      // Changed columns 2 and 3 in rows 0 and 1 make one box, 64 to 128 across and 0 to 64 down.
      // Had row 1 changed in columns 2 to 4 instead, it would start a box of its own.
      if (grown != open.end()) {
        out[*grown].y1 = run.y1;
        next.push_back(*grown);
      } else {
        next.push_back(out.size());
        out.push_back(run);
      }
      tx = end;
    }
    // Boxes not grown on this row drop out, so a later row cannot join one across a gap.
    open.swap(next);
  }
  // The one box also takes in unchanged tiles between the changed ones. An empty list never gets
  // here, so front() has a box to return.
  if (out.size() > max_boxes) {
    PixelBox all = out.front();
    for (const PixelBox& b : out) {
      all = {std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1),
             std::max(all.y1, b.y1)};
    }
    out.assign(1, all);
  }
  return change;
}

}  // namespace ostrel::window_glue
