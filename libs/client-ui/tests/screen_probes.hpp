#pragma once

// Colour probes of a window's screenshot for the GUI's screen tests: a
// pixel at a point, the nearest colour within a rectangle, checks that say
// what was found where, and where a control is by its accessible description.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/output.hpp"
#include "ostrel/window_glue/runner.hpp"

namespace ostrel::client_ui::screens {

// A screenshot and its pixels per point.
struct Shot {
  ui::ColorImage image;
  float ppp = 1.0f;
  ui::Color32 at(ui::Pos2 points) const {
    const int x = std::clamp(static_cast<int>(points.x * ppp), 0, image.width - 1);
    const int y = std::clamp(static_cast<int>(points.y * ppp), 0, image.height - 1);
    const std::uint8_t* px = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return {px[0], px[1], px[2], px[3]};
  }
  // The smallest channel distance to the colour within a rectangle.
  int nearest(ui::Rect points, ui::Color32 c) const {
    const int x0 = std::max(0, static_cast<int>(points.min.x * ppp));
    const int y0 = std::max(0, static_cast<int>(points.min.y * ppp));
    const int x1 = std::min(image.width, static_cast<int>(std::ceil(points.max.x * ppp)));
    const int y1 = std::min(image.height, static_cast<int>(std::ceil(points.max.y * ppp)));
    int best = 256;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* px = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
        best = std::min(best, distance({px[0], px[1], px[2], 255}, c));
      }
    }
    return best;
  }
  static int distance(ui::Color32 a, ui::Color32 b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
  }
};

inline std::string hex(ui::Color32 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
  return buf;
}

// The pixel at a point is the colour, within the tolerance.
inline void probe_fill(const Shot& s, const char* what, ui::Pos2 at, ui::Color32 want,
                       int tol = 3) {
  const ui::Color32 got = s.at(at);
  EXPECT_LE(Shot::distance(got, want), tol)
      << what << " at " << at.x << "," << at.y << ": " << hex(got) << " where " << hex(want)
      << " was expected";
}

// Some pixel of the rectangle is the colour, within the tolerance.
inline void probe_near(const Shot& s, const char* what, ui::Rect r, ui::Color32 want, int tol) {
  EXPECT_LE(s.nearest(r, want), tol) << what << ": no pixel near " << hex(want);
}

// Where the window's control of that label and type was drawn, if it was.
inline std::optional<ui::Rect> control(const window_glue::Runner& runner, ui::ViewportId id,
                                       std::string_view label,
                                       ui::WidgetType type = ui::WidgetType::Button) {
  for (const auto& n : runner.accessibility(id)) {
    if (n.info.label == label && n.info.type == type) {
      return n.rect;
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::client_ui::screens
