#pragma once

#include <cstdint>

#include "ostrel/ui/painter.hpp"
#include "ostrel/ui/ui.hpp"

// The painted indicators: the animated progress bar, its gradient
// primitives and the dashed rounded outline of drop zones.
namespace ostrel::client_ui {

// Still: plain, showing the fraction at once and asking for no frames (for
// views that must not redraw continuously while the fraction creeps).
enum class ProgressStyle : std::uint8_t { Plain = 0, Sheen = 1, Indeterminate = 2, Still = 3 };

// Each stored byte moved towards white by t: c (1 - t) + 255 t + 0.5, truncated.
ui::Color32 lightened(ui::Color32 c, float t);

// A bar of max(available width, 40) x height; the fill eases to the fraction
// over 0.45 seconds (Still: at once). Asks for frames only while something
// moves.
ui::Response progress_bar(ui::Ui& ui, ui::Id animation_id, float fraction, ui::Color32 color,
                          ProgressStyle style, float height);
// A bar with round ends running from the left colour to the right one.
void gradient_pill(const ui::Painter& painter, ui::Rect rect, ui::Color32 left, ui::Color32 right);
// A rectangle whose colour runs linearly from its left edge to its right edge.
void gradient_quad(const ui::Painter& painter, ui::Rect rect, ui::Color32 left, ui::Color32 right);
// The closed outline of a rounded rectangle (9 points per quarter circle).
std::vector<ui::Pos2> rounded_rect_outline(ui::Rect rect, float corner_radius);
// That outline in dashes of 7 with gaps of 5, starting with a dash.
void dashed_rounded_rect(const ui::Painter& painter, ui::Rect rect, float corner_radius,
                         ui::Stroke stroke);

}  // namespace ostrel::client_ui
