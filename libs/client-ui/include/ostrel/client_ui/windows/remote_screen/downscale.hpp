#pragma once

// The area-averaging downscale of the remote picture: used when the picture
// is shown at less than half its size, so that thin lines and text survive
// the reduction that the GPU's linear filter would alias.

#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::client_ui::remote_screen {

// One source index and the share of it that a destination index covers.
struct AreaWeight {
  std::uint64_t source = 0;
  float weight = 0.0f;
  friend bool operator==(const AreaWeight&, const AreaWeight&) = default;
};

// The weights of every destination index along one axis: each covers its
// source span exactly and adds up to 1 (up to rounding). Needs
// 0 < destination <= source.
std::vector<std::vector<AreaWeight>> area_weights(std::uint64_t source, std::uint64_t destination);

// A new RGBA picture of destination width x height x 4 bytes, each channel
// the area average of the source pixels it covers (no premultiplication, no
// gamma; so a BGRA picture comes out BGRA), rounded: within 1 of the exact
// average, a constant picture staying constant. The caller guarantees
// 0 < destination <= source on both axes and that rgba holds exactly source
// width x height x 4 bytes.
std::vector<std::uint8_t> downscale_rgba_area(std::span<const std::uint8_t> rgba,
                                              std::uint64_t source_width,
                                              std::uint64_t source_height,
                                              std::uint64_t destination_width,
                                              std::uint64_t destination_height);

}  // namespace ostrel::client_ui::remote_screen
