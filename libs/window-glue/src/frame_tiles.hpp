#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ostrel/window_glue/native_window.hpp"

struct ImDrawData;

namespace ostrel::window_glue {

// What a frame draws, as one digest per tile of 32 × 32 pixels of its
// window: every triangle the frame draws is folded, in drawing order, into
// the digest of each tile its box (clipped to its command's clip rectangle,
// a few pixels wider for rounding) touches, together with its command's
// texture and clip rectangle and the texture's content version. A tile's
// pixels follow from what went into its digest and the frame's state (the
// framebuffer size, the display's origin, size and scale, and what the
// caller folds into `state`: the clear colour, the atlas's white point), so
// two frames of the same state draw the same pixels wherever their tiles'
// digests are equal.
class FrameTiles {
 public:
  static constexpr int kTile = 32;
  // Pixels a triangle's box is widened by on each side.
  static constexpr int kMargin = 2;
  // A texture's content version (0: none); the font atlas is texture 1.
  using TextureVersion = std::function<std::uint64_t(std::uint64_t texture)>;

  // One digest of everything a frame draws (the lists' bytes in four
  // independent lanes, its commands, their textures' versions, the state):
  // a frame of the same digest as the one shown needs no tiles.
  static std::uint64_t digest(ImDrawData* data, PixelSize framebuffer, std::uint64_t state,
                              const TextureVersion& version);
  // The tiles of a frame of that digest.
  void build(ImDrawData* data, PixelSize framebuffer, std::uint64_t state,
             const TextureVersion& version, std::uint64_t frame_digest = 0);
  std::uint64_t frame_digest() const { return digest_; }
  // Forgets the frame (the next one is compared with nothing).
  void clear() { built_ = false; }
  bool built() const { return built_; }
  PixelSize framebuffer() const { return fb_; }
  // The box of what each command draws (in the order of the lists and their
  // commands, empty for a command that draws nothing).
  const std::vector<PixelBox>& command_boxes() const { return boxes_; }

  // Where two frames' pictures may differ.
  struct Change {
    bool whole = false;           // everything (other state, size or no frame before)
    std::vector<PixelBox> boxes;  // else these disjoint boxes (none: the same picture)
    bool none() const { return !whole && boxes.empty(); }
  };
  // At most `max_boxes` boxes; more become the box around them all.
  static Change compare(const FrameTiles& before, const FrameTiles& now, std::size_t max_boxes = 8);

 private:
  bool built_ = false;
  PixelSize fb_;
  std::uint64_t state_ = 0;
  std::uint64_t digest_ = 0;
  int cols_ = 0;
  int rows_ = 0;
  std::vector<std::uint64_t> tiles_;
  std::vector<PixelBox> boxes_;
  // A list's vertices in pixels and their keys (kept for their storage).
  std::vector<float> xs_;
  std::vector<float> ys_;
  std::vector<std::uint64_t> keys_;
};

}  // namespace ostrel::window_glue
