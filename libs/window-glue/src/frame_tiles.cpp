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
  std::memcpy(&bits, &f, 4);
  return mix(h, bits);
}

// A float pixel coordinate to a whole pixel within [lo, hi] (NaN to lo).
int clamp_floor(float v, int lo, int hi) {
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

void FrameTiles::build(ImDrawData* data, PixelSize fb, std::uint64_t state,
                       const TextureVersion& version) {
  built_ = true;
  fb_ = fb;
  boxes_.clear();
  const int width = std::max(0, fb.width);
  const int height = std::max(0, fb.height);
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
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    const auto vertices = static_cast<std::size_t>(list->VtxBuffer.Size);
    const auto indices = static_cast<std::size_t>(list->IdxBuffer.Size);
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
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
      if (first > indices || count > indices - first) {
        // The renderer reads past the lists: anything may show.
        cmd_box = clip;
        const std::uint64_t t = mix(key, 0xBAD);
        for (std::uint64_t& h : tiles_) {
          h = (h + t) * kK1;
        }
        continue;
      }
      const ImDrawIdx* idx = list->IdxBuffer.Data + first;
      const ImDrawVert* vtx = list->VtxBuffer.Data;
      // How an image is drawn follows from all its vertices (its tint and
      // whether it lies one texel a pixel): a change of any of them is a
      // change of all its triangles. Text and shapes draw each triangle on
      // its own.
      if (tex != 1) {
        std::uint64_t whole = 0;
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t v = cmd.VtxOffset + idx[i];
          whole = mix(whole, v < vertices ? vertex_key(vtx[v]) : 0xBAD);
        }
        key = mix(key, whole);
      }
      for (std::size_t i = 0; i < count; i += 3) {
        const std::size_t a = cmd.VtxOffset + idx[i];
        const std::size_t b = cmd.VtxOffset + idx[i + 1];
        const std::size_t c = cmd.VtxOffset + idx[i + 2];
        PixelBox box = clip;
        std::uint64_t t;
        if (a < vertices && b < vertices && c < vertices) {
          const ImVec2 pa = vtx[a].pos;
          const ImVec2 pb = vtx[b].pos;
          const ImVec2 pc = vtx[c].pos;
          const float x0 = (std::min({pa.x, pb.x, pc.x}) - origin.x) * scale.x - kMargin;
          const float x1 = (std::max({pa.x, pb.x, pc.x}) - origin.x) * scale.x + kMargin;
          const float y0 = (std::min({pa.y, pb.y, pc.y}) - origin.y) * scale.y - kMargin;
          const float y1 = (std::max({pa.y, pb.y, pc.y}) - origin.y) * scale.y + kMargin;
          // A NaN coordinate keeps the whole clip rectangle (min and max
          // would drop it).
          const float sum = pa.x + pb.x + pc.x + pa.y + pb.y + pc.y;
          if (sum == sum) {
            box = {clamp_floor(x0, clip.x0, clip.x1), clamp_floor(y0, clip.y0, clip.y1),
                   clamp_ceil(x1, clip.x0, clip.x1), clamp_ceil(y1, clip.y0, clip.y1)};
          }
          if (box.empty()) {
            continue;  // outside its clip rectangle
          }
          t = fmix(key ^ vertex_key(vtx[a]) ^ rotl(vertex_key(vtx[b]), 17) ^
                   rotl(vertex_key(vtx[c]), 41));
        } else {
          t = mix(key, 0xBAD);
        }
        if (cmd_box.empty()) {
          cmd_box = box;
        } else {
          cmd_box = {std::min(cmd_box.x0, box.x0), std::min(cmd_box.y0, box.y0),
                     std::max(cmd_box.x1, box.x1), std::max(cmd_box.y1, box.y1)};
        }
        const int tx0 = box.x0 / kTile;
        const int tx1 = (box.x1 - 1) / kTile;
        const int ty0 = box.y0 / kTile;
        const int ty1 = (box.y1 - 1) / kTile;
        for (int ty = ty0; ty <= ty1; ++ty) {
          std::uint64_t* row = tiles_.data() + static_cast<std::size_t>(ty) * cols_;
          for (int tx = tx0; tx <= tx1; ++tx) {
            row[tx] = (row[tx] + t) * kK1;
          }
        }
      }
    }
  }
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
      const PixelBox run{tx * kTile, ty * kTile, std::min(end * kTile, now.fb_.width),
                         std::min((ty + 1) * kTile, now.fb_.height)};
      const auto grown = std::find_if(open.begin(), open.end(), [&](std::size_t i) {
        return out[i].x0 == run.x0 && out[i].x1 == run.x1;
      });
      if (grown != open.end()) {
        out[*grown].y1 = run.y1;
        next.push_back(*grown);
      } else {
        next.push_back(out.size());
        out.push_back(run);
      }
      tx = end;
    }
    open.swap(next);
  }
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
