#pragma once

// What the layout check records of one pass of a viewport, and the calls
// the toolkit's drawing code makes to record it (each does nothing while the
// check is off).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/ui/context.hpp"
#include "ostrel/ui/layout_check.hpp"

namespace ostrel::ui {

class Painter;
class Response;
struct Galley;
struct WidgetInfo;

enum class LayerKind : std::uint8_t { Background, Area, Popup, Modal, Tooltip };

struct LayoutRecord {
  enum class Kind : std::uint8_t { Control, Text, Panel };
  struct Item {
    Kind kind = Kind::Control;
    // Controls: reacts to the pointer (a label does not); describes a label.
    bool interactive = false;
    bool is_label = false;
    bool empty_label = false;
    // Panels: a fill that hides what lies under it.
    bool opaque = false;
    std::uint8_t edges = 0;
    std::uint8_t allow = 0;
    std::uint32_t order = 0;
    // Texts: the rows of one laid-out text share it (and its report).
    std::uint32_t group = 0;
    Id layer;
    Id window;
    Rect rect;
    Rect clip;
    std::string label;
  };
  struct Text {
    std::string whole;
    bool ellipsis = false;
    bool silent_cut = false;
    Id window;
    Rect rect;
    Rect clip;
  };
  struct Layer {
    LayerKind kind = LayerKind::Background;
    Rect extent = Rect::nothing();
    std::uint8_t allow = 0;
  };
  struct HoverText {
    Id window;
    Rect rect;
    std::string text;
  };
  std::vector<Item> items;
  std::vector<Text> texts;
  std::map<Id, Layer> layers;
  std::vector<HoverText> hover_texts;
  std::vector<LayoutReport> found;
  std::vector<std::string> allowances;
  std::uint32_t next_order = 0;

  void clear();
};

bool layout_check_on(const Context& ctx);
// The next paint-order number (0 while the check is off).
std::uint32_t layout_next_order(Context& ctx);
void layout_note_control(Context& ctx, const Response& resp, const WidgetInfo& info);
void layout_note_text(Context& ctx, const Painter& painter, Pos2 pos, const Galley& galley);
void layout_note_panel(Context& ctx, const Painter& painter, Rect rect, Color32 fill,
                       const Stroke& stroke, std::uint32_t order);
void layout_note_layer(Context& ctx, LayerId layer, LayerKind kind, Rect extent,
                       std::uint8_t allow = 0);
void layout_note_hover_text(Context& ctx, const Response& resp, std::string_view text);
void layout_note_scroll_content(Context& ctx, const Painter& painter, Rect inner, Vec2 room,
                                Vec2 content, bool scrolls_x, bool scrolls_y);
void layout_note_allowance(Context& ctx, std::string_view reason);
// What the pass recorded, judged; clears the record.
std::vector<LayoutReport> layout_evaluate(Context& ctx, LayoutRecord& record);

}  // namespace ostrel::ui
