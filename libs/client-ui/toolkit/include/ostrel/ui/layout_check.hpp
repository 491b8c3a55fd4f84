#pragma once

// The layout check: while it is on (`Context::set_layout_check`), every pass
// records each control and each text it draws with its rectangle, its clip
// and its paint order, and the panels (frame fills) and layers around them;
// at the end of the pass it reports what in the frame a person could not see
// or use. Off (the program's default) it records nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/id.hpp"

namespace ostrel::ui {

// What a report says is wrong.
enum class LayoutFault : std::uint8_t {
  // A control or a text with no width or no height.
  ZeroSize,
  // A control or a text that lies (partly) outside its window.
  OutsideWindow,
  // A control or a text cut by its clip where no scrolling brings the rest
  // into view, or a text cut short by its layout without an ellipsis.
  Cut,
  // A control overlapped by another control, or covered by a panel or a
  // layer painted after it.
  Covered,
  // A text over another text, or running over a control it is not part of.
  Overlap,
  // A control or a text that crosses the edge of the panel it lies on.
  OutOfPanel,
  // A text cut with an ellipsis whose whole text is in no tooltip and no
  // accessible name over it.
  EllipsisWithoutWhole,
  // A scroll area whose content is wider than itself while it does not
  // scroll sideways (or taller while it does not scroll down).
  TooWide,
};

std::string_view layout_fault_name(LayoutFault fault);

// One finding of a pass.
struct LayoutReport {
  LayoutFault fault = LayoutFault::Cut;
  // The item: a control's label (with its kind), a text, a scroll area.
  std::string item;
  Rect rect;
  // The other party of an overlap or a cover, and the clip or panel edge
  // that cut the item, when there is one.
  std::string other;
  Rect other_rect;
  // "fault: item [rect] / other [rect]".
  std::string describe() const;
  friend bool operator==(const LayoutReport&, const LayoutReport&) = default;
};

// What a view may declare about a region of itself (the region and its
// children), where that is how the view is meant to look. Each declaration
// names its reason; the reasons of a pass are listed beside its reports.
enum class LayoutAllowance : std::uint8_t {
  // The region's content is meant to be cut at the region's edges (a
  // picture larger than its frame, shown in part).
  Clipped = 1,
  // The region's content (or its layer) is meant to lie over the content
  // below it: a count badge at its button's corner, a drop target over the
  // picture while files hover.
  Overlay = 2,
};

// Edges of a clip rectangle that a scroll area moves: content beyond them
// comes into view when the area scrolls.
namespace clip_edge {
inline constexpr std::uint8_t kLeft = 1;
inline constexpr std::uint8_t kRight = 2;
inline constexpr std::uint8_t kTop = 4;
inline constexpr std::uint8_t kBottom = 8;
inline constexpr std::uint8_t kHorizontal = kLeft | kRight;
inline constexpr std::uint8_t kVertical = kTop | kBottom;
}  // namespace clip_edge

}  // namespace ostrel::ui
