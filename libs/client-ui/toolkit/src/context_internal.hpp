#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "layout_record.hpp"
#include "ostrel/ui/context.hpp"

namespace ostrel::ui {

// Everything the context keeps for one viewport between and during passes.
struct Context::ViewportState {
  ViewportId id;
  ViewportId parent;
  ViewportClass viewport_class = ViewportClass::Root;
  ViewportBuilder builder;
  ImGuiContext* imgui = nullptr;
  InputState input;
  PlatformOutput output;
  std::vector<ViewportCommand> commands;
  // Events left for the next pass (a button or key changed twice).
  std::vector<Event> deferred;
  bool in_pass = false;
  // What a frame that skipped drawing put out waits for the drawn frame
  // that follows it.
  bool carry_output = false;
  bool discard = false;
  std::vector<std::string> discard_reasons;
  bool used = false;
  double last_time = 0.0;
  bool has_time = false;
  Rect available_rect;
  ImGuiWindow* background = nullptr;
  // Keyboard focus.
  std::optional<Id> focused;
  std::optional<Id> focused_at_pass_start;
  std::optional<Id> focused_prev_pass;
  std::vector<Id> focusables;
  std::vector<Id> focusables_prev;
  // How many accessible controls the last pass listed: the next pass's list
  // starts with that room instead of growing to it again.
  std::size_t access_nodes_last = 0;
  bool focus_taken_by_click = false;
  // Immediate viewports declared during this pass.
  std::map<ViewportId, ViewportOutput> declared;
  // Layers by the drawing core's window id.
  std::map<ImGuiID, LayerId> layers;
  std::vector<std::unique_ptr<ImDrawListSplitter>> free_splitters;
  std::vector<std::unique_ptr<ImDrawListSplitter>> used_splitters;
  // Tooltip bookkeeping: which widget's tooltip shows, and since when the
  // pointer rests.
  double pointer_still_since = 0.0;
  std::optional<Id> tooltip_owner;
  int tooltip_count = 0;
  // The widget the pointer was last found over in this pass and in the one
  // before (the drawing core's id and where it lay).
  struct HoverMark {
    ImGuiID id = 0;
    Rect rect;
  };
  HoverMark hover_now;
  HoverMark hover_prev;
  // Whether a scroll area took this pass's wheel.
  bool scroll_taken = false;
  std::optional<Id> active_text_edit;
  // Viewports drawn embedded in this one's pass, innermost last.
  std::vector<ViewportId> embedded;
  std::shared_ptr<const Style> applied_style;
  // What the layout check recorded of this pass.
  LayoutRecord layout;
};

// The drawing core's window of a layer (for areas and popups).
LayerId layer_of_window(Context& ctx, ImGuiWindow* w);
void register_layer(Context& ctx, ImGuiWindow* w, LayerId layer);
// Applies the toolkit style to the drawing core's style.
void apply_imgui_style(const Style& style, ImGuiStyle& s);

}  // namespace ostrel::ui
