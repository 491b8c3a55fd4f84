// The layout check: the record of a pass and its judgement.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "context_internal.hpp"
#include "layout_record.hpp"
#include "ostrel/ui/painter.hpp"
#include "ostrel/ui/response.hpp"
#include "ostrel/ui/text.hpp"

namespace ostrel::ui {

namespace {

// Rounding slack: half-points of text metrics and strokes are not faults.
constexpr float kSlack = 1.0f;
// At most this many reports a pass (a broken view repeats itself).
constexpr std::size_t kMaxReports = 200;

std::string_view type_name(WidgetType t) {
  switch (t) {
    case WidgetType::Label:
      return "label";
    case WidgetType::Link:
      return "link";
    case WidgetType::TextEdit:
      return "text field";
    case WidgetType::Button:
      return "button";
    case WidgetType::Checkbox:
      return "check box";
    case WidgetType::RadioButton:
      return "radio button";
    case WidgetType::SelectableLabel:
      return "selectable";
    case WidgetType::ComboBox:
      return "combo box";
    case WidgetType::Slider:
      return "slider";
    case WidgetType::DragValue:
      return "drag value";
    case WidgetType::ColorButton:
      return "colour button";
    case WidgetType::ImageButton:
      return "image button";
    case WidgetType::CollapsingHeader:
      return "collapsing header";
    case WidgetType::ProgressIndicator:
      return "progress";
    case WidgetType::Window:
      return "window";
    case WidgetType::Other:
      return "control";
  }
  return "control";
}

std::string rect_text(Rect r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "[%.1f,%.1f %.1f,%.1f]", r.min.x, r.min.y, r.max.x, r.max.y);
  return buf;
}

LayoutRecord* record_of(Context& ctx) {
  if (!layout_check_on(ctx)) {
    return nullptr;
  }
  auto& v = ctx.vp();
  return v.in_pass ? &v.layout : nullptr;
}

Id window_of(Context& ctx) {
  return ctx.viewport_id();
}

bool positive(Rect r) {
  return r.width() > kSlack && r.height() > kSlack;
}
bool overlaps(Rect a, Rect b) {
  return positive(a.intersect(b));
}
bool inside(Rect inner, Rect outer) {
  return inner.min.x >= outer.min.x - kSlack && inner.min.y >= outer.min.y - kSlack &&
         inner.max.x <= outer.max.x + kSlack && inner.max.y <= outer.max.y + kSlack;
}

using Item = LayoutRecord::Item;
using Kind = LayoutRecord::Kind;

struct Judge {
  LayoutRecord& rec;
  Rect screen;
  std::vector<LayoutReport> out;
  std::map<Id, int> z;  // stacking of the layers, back to front

  // The window an item must lie in: the viewport's (a window drawn
  // embedded in it is judged against the same rectangle, since its size
  // commands are dropped).
  Rect window_rect(const Item&) const { return screen; }
  Rect visible(const Item& it) const {
    return it.rect.intersect(it.clip).intersect(window_rect(it));
  }
  void report(LayoutFault f, const std::string& item, Rect r, std::string other = {},
              Rect other_rect = Rect::nothing()) {
    if (out.size() >= kMaxReports) {
      return;
    }
    LayoutReport rep{f, item, r, std::move(other), other_rect};
    if (std::find(out.begin(), out.end(), rep) == out.end()) {
      out.push_back(std::move(rep));
    }
  }

  // Zero size; the edges of the window and of the clip that no scrolling
  // moves.
  void judge_bounds(const Item& it) {
    if (it.kind == Kind::Panel) {
      return;
    }
    // A rectangle that is not a number (laid out in an unbounded room) is no
    // place at all; every comparison below would pass it.
    if (!std::isfinite(it.rect.min.x) || !std::isfinite(it.rect.min.y) ||
        !std::isfinite(it.rect.max.x) || !std::isfinite(it.rect.max.y)) {
      report(LayoutFault::ZeroSize, it.label, it.rect, "no finite rectangle");
      return;
    }
    if (it.rect.width() < 0.5f || it.rect.height() < 0.5f) {
      // A label with no text shows nothing: there is nothing to miss.
      if (!(it.is_label && it.empty_label)) {
        report(LayoutFault::ZeroSize, it.label, it.rect);
      }
      return;
    }
    // A label's edges are its text's (judged as a text).
    if ((it.allow & static_cast<std::uint8_t>(LayoutAllowance::Clipped)) != 0 ||
        (it.kind == Kind::Control && it.is_label)) {
      return;
    }
    const Rect win = window_rect(it);
    struct Side {
      std::uint8_t bit;
      float item, clip, window;
      bool max;
    };
    const Side sides[] = {
        {clip_edge::kLeft, it.rect.min.x, it.clip.min.x, win.min.x, false},
        {clip_edge::kRight, it.rect.max.x, it.clip.max.x, win.max.x, true},
        {clip_edge::kTop, it.rect.min.y, it.clip.min.y, win.min.y, false},
        {clip_edge::kBottom, it.rect.max.y, it.clip.max.y, win.max.y, true},
    };
    for (const Side& s : sides) {
      // How far the item reaches past the clip and past the window.
      const float past_clip = s.max ? s.item - s.clip : s.clip - s.item;
      const float past_window = s.max ? s.item - s.window : s.window - s.item;
      // The window edge is the one that binds where the clip reaches past it.
      const float clip_inside = s.max ? s.window - s.clip : s.clip - s.window;
      if (past_window > kSlack && clip_inside < -0.5f) {
        report(LayoutFault::OutsideWindow, it.label, it.rect, "window", win);
        return;
      }
      if (past_clip > kSlack) {
        if ((it.edges & s.bit) != 0) {
          continue;  // scrolled out of view: scrolling brings it back
        }
        if (std::fabs(clip_inside) <= 0.5f) {
          report(LayoutFault::OutsideWindow, it.label, it.rect, "window", win);
        } else {
          report(LayoutFault::Cut, it.label, it.rect, "clip", it.clip);
        }
        return;
      }
    }
  }

  void judge_texts() {
    for (const auto& t : rec.texts) {
      if (t.silent_cut) {
        report(LayoutFault::Cut, "text \"" + t.whole + "\"", t.rect, "its own width");
        continue;
      }
      if (!t.ellipsis) {
        continue;
      }
      const Rect seen = t.rect.intersect(t.clip);
      bool whole = false;
      for (const auto& it : rec.items) {
        if (it.kind != Kind::Control || it.window != t.window ||
            !(overlaps(it.rect, seen) || inside(seen, it.rect))) {
          continue;
        }
        // The label holds the kind and the name: the name is inside quotes.
        if (it.label.find(t.whole) != std::string::npos) {
          whole = true;
          break;
        }
      }
      for (const auto& h : rec.hover_texts) {
        if (whole) {
          break;
        }
        whole = h.window == t.window && (overlaps(h.rect, seen) || inside(seen, h.rect)) &&
                h.text.find(t.whole) != std::string::npos;
      }
      if (!whole) {
        report(LayoutFault::EllipsisWithoutWhole, "text \"" + t.whole + "\"", t.rect);
      }
    }
  }

  // Two items of one layer of one window.
  void judge_pair(const Item& a, Rect va, const Item& b, Rect vb) {
    // a was painted before b.
    if (!overlaps(va, vb)) {
      return;
    }
    constexpr auto kOverlay = static_cast<std::uint8_t>(LayoutAllowance::Overlay);
    if (((a.allow | b.allow) & kOverlay) != 0) {
      return;  // meant to lie over what is beneath it
    }
    const bool a_control = a.kind == Kind::Control && a.interactive;
    const bool b_control = b.kind == Kind::Control && b.interactive;
    if (a_control && b_control) {
      // A control drawn later takes the pointer over what it covers: only a
      // control inside an earlier one (a button on a card) is sound.
      if (!inside(vb, va)) {
        report(LayoutFault::Covered, a.label, a.rect, b.label, b.rect);
      }
      return;
    }
    const auto text_vs_control = [&](const Item& text, Rect vt, const Item& control, Rect vc) {
      if (!inside(vt, vc)) {
        report(LayoutFault::Overlap, text.label, text.rect, control.label, control.rect);
      }
    };
    if (a.kind == Kind::Text && b_control) {
      text_vs_control(a, va, b, vb);
      return;
    }
    if (b.kind == Kind::Text && a_control) {
      text_vs_control(b, vb, a, va);
      return;
    }
    if (a.kind == Kind::Text && b.kind == Kind::Text) {
      if (a.group == b.group) {
        return;
      }
      const bool same = a.label == b.label && std::fabs(a.rect.min.x - b.rect.min.x) < 0.5f &&
                        std::fabs(a.rect.min.y - b.rect.min.y) < 0.5f;
      if (!same) {
        report(LayoutFault::Overlap, a.label, a.rect, b.label, b.rect);
      }
      return;
    }
    const auto under_panel = [&](const Item& panel, Rect vp, const Item& x, Rect vx,
                                 bool panel_later) {
      if (x.kind == Kind::Panel || (x.kind == Kind::Control && !x.interactive)) {
        return;
      }
      if (panel_later) {
        if (panel.opaque) {
          report(LayoutFault::Covered, x.label, x.rect, panel.label, panel.rect);
        }
      } else if (!inside(vx, vp)) {
        report(LayoutFault::OutOfPanel, x.label, x.rect, panel.label, panel.rect);
      }
    };
    if (a.kind == Kind::Panel) {
      under_panel(a, va, b, vb, false);
    } else if (b.kind == Kind::Panel) {
      under_panel(b, vb, a, va, true);
    }
  }

  void judge_layers() {
    // The extent of each layer that lies over others: its recorded extent
    // and every panel painted on it.
    std::map<Id, Rect> extent;
    for (const auto& [id, l] : rec.layers) {
      extent[id] = l.extent;
    }
    for (const auto& it : rec.items) {
      if (it.kind == Kind::Panel) {
        auto& e = extent[it.layer];
        e = e.is_positive() ? e.union_with(visible(it)) : visible(it);
      }
    }
    for (const auto& it : rec.items) {
      if (it.kind == Kind::Panel) {
        continue;
      }
      const auto zi = z.find(it.layer);
      if (zi == z.end()) {
        continue;
      }
      const Rect vi = visible(it);
      if (!positive(vi)) {
        continue;
      }
      const auto own = rec.layers.find(it.layer);
      const LayerKind own_kind = own != rec.layers.end() ? own->second.kind : LayerKind::Background;
      for (const auto& [id, l] : rec.layers) {
        const auto zl = z.find(id);
        if (id == it.layer || zl == z.end() || zl->second <= zi->second) {
          continue;
        }
        const auto e = extent.find(id);
        if (e == extent.end() || !overlaps(e->second, vi)) {
          continue;
        }
        bool covers = false;
        switch (l.kind) {
          case LayerKind::Background:
          case LayerKind::Popup:
          case LayerKind::Modal:
            break;  // opened by the person, closed by a click elsewhere
          case LayerKind::Tooltip:
            // A tooltip over the menu or window the person works in.
            covers = it.interactive && own_kind != LayerKind::Background;
            break;
          case LayerKind::Area:
            covers = (l.allow & static_cast<std::uint8_t>(LayoutAllowance::Overlay)) == 0 &&
                     (it.kind == Kind::Text || it.kind == Kind::Control);
            break;
        }
        if (covers) {
          report(LayoutFault::Covered, it.label, it.rect,
                 l.kind == LayerKind::Tooltip ? "a tooltip" : "a layer above it", e->second);
        }
      }
    }
  }

  // A scroll area's report names what in it is widest (or tallest), where
  // its content's room ends (its other rectangle).
  void name_widest(LayoutReport& rep) const {
    const Rect room = rep.other_rect;
    const bool wide = rep.other.find(" wide ") != std::string::npos;
    const Item* widest = nullptr;
    for (const auto& it : rec.items) {
      const bool inside_area =
          wide ? it.rect.min.x >= rep.rect.min.x - kSlack && it.rect.min.x < rep.rect.max.x
               : it.rect.min.y >= rep.rect.min.y - kSlack && it.rect.min.y < rep.rect.max.y;
      const float reach = wide ? it.rect.max.x - room.max.x : it.rect.max.y - room.max.y;
      if (!inside_area || reach <= kSlack) {
        continue;
      }
      // A control or a text names it better than the panel around it.
      const auto rank = [wide](const Item& x) {
        return std::make_pair(x.kind != Kind::Panel, wide ? x.rect.max.x : x.rect.max.y);
      };
      if (widest == nullptr || rank(it) > rank(*widest)) {
        widest = &it;
      }
    }
    if (widest != nullptr) {
      rep.other += "; past its room: " + widest->label + " " + rect_text(widest->rect);
    }
    rep.other_rect = Rect::nothing();
  }

  void run() {
    for (auto rep : rec.found) {
      if (rep.fault == LayoutFault::TooWide) {
        name_widest(rep);
      }
      report(rep.fault, rep.item, rep.rect, rep.other, rep.other_rect);
    }
    for (const auto& it : rec.items) {
      judge_bounds(it);
    }
    judge_texts();
    // Pairs within one layer of one window, in paint order, pruned by a
    // sweep over their left edges.
    struct Entry {
      const Item* item;
      Rect vis;
    };
    std::map<std::pair<Id, Id>, std::vector<Entry>> groups;
    for (const auto& it : rec.items) {
      const Rect v = visible(it);
      if (positive(v)) {
        groups[{it.window, it.layer}].push_back({&it, v});
      }
    }
    for (auto& [key, list] : groups) {
      std::sort(list.begin(), list.end(),
                [](const Entry& a, const Entry& b) { return a.vis.min.x < b.vis.min.x; });
      for (std::size_t i = 0; i < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size(); ++j) {
          if (list[j].vis.min.x >= list[i].vis.max.x - kSlack) {
            break;
          }
          const Entry* first = &list[i];
          const Entry* second = &list[j];
          if (second->item->order < first->item->order) {
            std::swap(first, second);
          }
          judge_pair(*first->item, first->vis, *second->item, second->vis);
        }
      }
    }
    judge_layers();
  }
};

}  // namespace

void LayoutRecord::clear() {
  items.clear();
  texts.clear();
  layers.clear();
  hover_texts.clear();
  found.clear();
  allowances.clear();
  next_order = 0;
}

std::string_view layout_fault_name(LayoutFault fault) {
  switch (fault) {
    case LayoutFault::ZeroSize:
      return "zero size";
    case LayoutFault::OutsideWindow:
      return "outside its window";
    case LayoutFault::Cut:
      return "cut";
    case LayoutFault::Covered:
      return "covered";
    case LayoutFault::Overlap:
      return "overlap";
    case LayoutFault::OutOfPanel:
      return "out of its panel";
    case LayoutFault::EllipsisWithoutWhole:
      return "ellipsis without the whole text";
    case LayoutFault::TooWide:
      return "content wider than its scroll area";
  }
  return "fault";
}

std::string LayoutReport::describe() const {
  std::string s(layout_fault_name(fault));
  s += ": ";
  s += item;
  s += ' ';
  s += rect_text(rect);
  if (!other.empty()) {
    s += " / ";
    s += other;
    if (other_rect.is_positive()) {
      s += ' ';
      s += rect_text(other_rect);
    }
  }
  return s;
}

bool layout_check_on(const Context& ctx) {
  return ctx.layout_check();
}

std::uint32_t layout_next_order(Context& ctx) {
  LayoutRecord* rec = record_of(ctx);
  return rec ? ++rec->next_order : 0;
}

void layout_note_control(Context& ctx, const Response& resp, const WidgetInfo& info) {
  LayoutRecord* rec = record_of(ctx);
  if (rec == nullptr || !resp.clip_visible) {
    return;
  }
  Item it;
  it.kind = Kind::Control;
  it.interactive = resp.sense.interactive();
  it.is_label = info.type == WidgetType::Label;
  it.empty_label = info.label.empty();
  it.edges = resp.clip_edges;
  it.allow = resp.layout_allow;
  // A control stacks where it took the pointer (its interact), which may be
  // before or after it describes itself.
  it.order = resp.layout_order != 0 ? resp.layout_order : ++rec->next_order;
  it.layer = resp.layer;
  it.window = window_of(ctx);
  it.rect = resp.rect;
  it.clip = resp.clip_rect;
  it.label = std::string(type_name(info.type)) + " \"" + info.label + "\"";
  if (info.current_text_value && !info.current_text_value->empty()) {
    it.label += " \"" + *info.current_text_value + "\"";
  }
  rec->items.push_back(std::move(it));
}

void layout_note_text(Context& ctx, const Painter& painter, Pos2 pos, const Galley& galley) {
  LayoutRecord* rec = record_of(ctx);
  if (rec == nullptr || !painter.is_visible() || galley.rows.empty()) {
    return;
  }
  const std::string whole = galley.text();
  bool any = false;
  const std::uint32_t group = static_cast<std::uint32_t>(rec->texts.size());
  for (const Row& row : galley.rows) {
    // The row's ink: what its visible glyphs cover (a row's box holds the
    // line spacing too, which neighbouring rows may share).
    Rect ink = Rect::nothing();
    for (const Glyph& g : row.glyphs) {
      if (!g.visible || !g.quad.is_positive()) {
        continue;
      }
      const Rect q = g.quad.translate(g.pos);
      ink = ink.is_positive() ? ink.union_with(q) : q;
    }
    if (!ink.is_positive()) {
      continue;
    }
    const Rect r = ink.translate(pos);
    Item it;
    it.kind = Kind::Text;
    it.edges = painter.scroll_edges();
    it.allow = painter.layout_allowances();
    it.order = ++rec->next_order;
    it.group = group;
    it.layer = painter.layer_id();
    it.window = window_of(ctx);
    it.rect = r;
    it.clip = painter.clip_rect();
    it.label = "text \"" + whole + "\"";
    rec->items.push_back(std::move(it));
    any = true;
  }
  if (!any) {
    return;
  }
  LayoutRecord::Text t;
  t.whole = whole;
  t.ellipsis = galley.elided && galley.job && galley.job->wrap.overflow_character.has_value();
  t.silent_cut = galley.elided && galley.job && !galley.job->wrap.overflow_character.has_value();
  t.window = window_of(ctx);
  t.rect = galley.rect.translate(pos);
  t.clip = painter.clip_rect();
  rec->texts.push_back(std::move(t));
}

void layout_note_panel(Context& ctx, const Painter& painter, Rect rect, Color32 fill,
                       const Stroke& stroke, std::uint32_t order) {
  LayoutRecord* rec = record_of(ctx);
  if (rec == nullptr || !painter.is_visible() || (fill.a == 0 && stroke.is_empty()) ||
      !rect.is_positive()) {
    return;
  }
  Item it;
  it.kind = Kind::Panel;
  it.opaque = fill.a >= 128;
  it.edges = painter.scroll_edges();
  it.allow = painter.layout_allowances();
  it.order = order != 0 ? order : ++rec->next_order;
  it.layer = painter.layer_id();
  it.window = window_of(ctx);
  it.rect = rect;
  it.clip = painter.clip_rect();
  it.label = "panel";
  rec->items.push_back(std::move(it));
}

void layout_note_layer(Context& ctx, LayerId layer, LayerKind kind, Rect extent,
                       std::uint8_t allow) {
  LayoutRecord* rec = record_of(ctx);
  if (rec == nullptr) {
    return;
  }
  auto& l = rec->layers[layer.id];
  l.kind = kind;
  l.extent = l.extent.is_positive() ? l.extent.union_with(extent) : extent;
  l.allow |= allow;
}

void layout_note_hover_text(Context& ctx, const Response& resp, std::string_view text) {
  LayoutRecord* rec = record_of(ctx);
  if (rec == nullptr) {
    return;
  }
  rec->hover_texts.push_back({window_of(ctx), resp.rect, std::string(text)});
}

void layout_note_scroll_content(Context& ctx, const Painter& painter, Rect inner, Vec2 room,
                                Vec2 content, bool scrolls_x, bool scrolls_y) {
  LayoutRecord* rec = record_of(ctx);
  if (rec == nullptr ||
      (painter.layout_allowances() & static_cast<std::uint8_t>(LayoutAllowance::Clipped)) != 0) {
    return;
  }
  // The content's room: from the area's corner, as wide and tall as the
  // content may be laid out without scrolling.
  const Rect room_rect = Rect::from_min_size(inner.min, room);
  if (!scrolls_x && content.x > room.x + kSlack) {
    rec->found.push_back({LayoutFault::TooWide, "scroll area", inner,
                          "content " + std::to_string(static_cast<int>(std::ceil(content.x))) +
                              " wide in " + std::to_string(static_cast<int>(room.x)),
                          room_rect});
  }
  if (!scrolls_y && content.y > room.y + kSlack) {
    rec->found.push_back({LayoutFault::TooWide, "scroll area", inner,
                          "content " + std::to_string(static_cast<int>(std::ceil(content.y))) +
                              " tall in " + std::to_string(static_cast<int>(room.y)),
                          room_rect});
  }
}

void layout_note_allowance(Context& ctx, std::string_view reason) {
  LayoutRecord* rec = record_of(ctx);
  if (rec != nullptr &&
      std::find(rec->allowances.begin(), rec->allowances.end(), reason) == rec->allowances.end()) {
    rec->allowances.emplace_back(reason);
  }
}

std::vector<LayoutReport> layout_evaluate(Context& ctx, LayoutRecord& record) {
  Judge j{record, ctx.vp().input.screen_rect, {}, {}};
  // The stacking of the drawing core's windows this pass, back to front.
  if (ImGuiContext* g = ctx.vp().imgui) {
    const auto& layers = ctx.vp().layers;
    for (int i = 0; i < g->Windows.Size; ++i) {
      const ImGuiWindow* w = g->Windows[i];
      if (!w->Active) {
        continue;
      }
      const auto it = layers.find(w->ID);
      if (it != layers.end()) {
        j.z[it->second.id] = i;
      }
    }
  }
  j.run();
  return std::move(j.out);
}

}  // namespace ostrel::ui
