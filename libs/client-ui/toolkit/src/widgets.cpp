/*
 * Draws the toolkit's basic widgets in immediate mode and turns rich text into laid-out galleys
 * for them. A widget's ui() first works out a size, often from a galley made by
 * WidgetText::into_galley, then allocates it from the Ui, which returns a rectangle and a
 * Response, and then paints into that rectangle. Text has to be laid out before the allocation
 * because its size decides the rectangle, while colours wait for the Response. Checkbox and Slider
 * apply input to their value before painting, so a change shows in the same frame. Controls also
 * describe themselves to accessibility through widget_info closures.
 */
#include "ostrel/ui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "context_internal.hpp"
#include "text_internal.hpp"

namespace ostrel::ui {

using detail::im;

namespace {

// The tests run in order of priority. A focused widget under the pointer gets the active look, not
// the hovered one, and clicked() keeps the active look in the frame where the button has already
// gone up. The result refers into the style, so it must not outlive it.
const WidgetVisuals& state_visuals(const Style& s, const Response& r) {
  const Widgets& w = s.visuals.widgets;
  if (!r.sense.interactive()) {
    return w.noninteractive;
  }
  if (r.is_pointer_button_down_on() || r.has_focus() || r.clicked()) {
    return w.active;
  }
  if (r.hovered() || r.highlighted()) {
    return w.hovered;
  }
  return w.inactive;
}

// Returns a copy because selection overwrites the fills and the foreground stroke. Expansion,
// corner radius and background stroke still come from the interaction state, so a selected widget
// keeps reacting to hover and press.
WidgetVisuals selectable_visuals(const Style& s, const Response& r, bool selected) {
  WidgetVisuals v = state_visuals(s, r);
  if (selected) {
    v.weak_bg_fill = s.visuals.selection.bg_fill;
    v.bg_fill = s.visuals.selection.bg_fill;
    v.fg_stroke = s.visuals.selection.stroke;
  }
  return v;
}

// Fills only what the widgets have in common. Callers with a state add selected or value to the
// returned info themselves.
WidgetInfo labeled(WidgetType t, bool enabled, std::string label) {
  WidgetInfo i;
  i.type = t;
  i.enabled = enabled;
  i.label = std::move(label);
  return i;
}

std::string utf8_text(const WidgetText& t) {
  return t.text();
}

}  // namespace

// --- text ------------------------------------------------------------------------

FontId RichText::font_id(const Style& style, const TextStyle& fallback) const {
  // The base font is the first one present of the style's override font, this text's own style,
  // the style's override text style and the caller's fallback.
  FontId f = style.override_font_id
                 ? *style.override_font_id
                 : style.font_of(text_style                  ? *text_style
                                 : style.override_text_style ? *style.override_text_style
                                                             : fallback);
  // Size and family are applied last, so they win even over the style's override font. With an
  // override of proportional 14 and a size of 20 here, the result is proportional 20.
  if (size) {
    f.size = *size;
  }
  if (family) {
    f.family = *family;
  }
  return f;
}

// Produces a job with a single section over the whole text. Its range is counted in bytes, so a
// three-byte text gives the range 0 to 3.
LayoutJob RichText::into_layout_job(const Style& style, const TextStyle& fallback,
                                    Color32 default_color, Align valign) const {
  LayoutJob job;
  job.text = text;
  job.sections.push_back(
      LayoutSection{0.0f, 0, text.size(), format(style, fallback, default_color, valign)});
  return job;
}

TextFormat RichText::format(const Style& style, const TextStyle& fallback, Color32 default_color,
                            Align valign) const {
  TextFormat fmt;
  fmt.font_id = font_id(style, fallback);
  fmt.color = color ? *color : default_color;
  // An explicit colour beats strong. Without one, strong replaces the default colour, even a
  // transparent default that would otherwise be filled in when the galley is painted.
  if (strong && !color) {
    fmt.color = style.visuals.widgets.active.fg_stroke.color;
  }
  fmt.background = background.value_or(Color32::transparent());
  fmt.extra_letter_spacing = extra_letter_spacing;
  fmt.line_height = line_height;
  fmt.valign = valign;
  if (underline) {
    // A fully transparent text colour stands for a colour supplied at paint time. The line needs a
    // visible colour of its own, so it takes the style's text colour in that case.
    fmt.underline = {1.0f, fmt.color.a != 0 ? fmt.color : style.visuals.text_color()};
  }
  if (strikethrough) {
    fmt.strikethrough = {1.0f, fmt.color.a != 0 ? fmt.color : style.visuals.text_color()};
  }
  return fmt;
}

// Gives the plain characters whichever alternative is held. A null galley yields an empty string
// instead of being dereferenced.
std::string WidgetText::text() const {
  if (const auto* r = std::get_if<RichText>(&value)) {
    return r->text;
  }
  if (const auto* j = std::get_if<LayoutJob>(&value)) {
    return j->text;
  }
  const auto& g = std::get<std::shared_ptr<Galley>>(value);
  return g ? g->text() : std::string();
}

std::shared_ptr<Galley> WidgetText::into_galley(Ui& ui, std::optional<TextWrapMode> wrap,
                                                float available_width,
                                                const TextStyle& fallback) const {
  // The caller's wrap mode comes first and the Ui's own mode is used only when none was given.
  const TextWrapMode mode = wrap.value_or(ui.wrap_mode());
  // Translates the mode into the job's wrapping. With 120 units available, Wrap, Truncate and
  // WrapWords all limit the row to 120, while Extend ignores the width.
  auto apply_wrap = [&](LayoutJob& job) {
    switch (mode) {
      case TextWrapMode::Extend:
        job.wrap = TextWrapping::no_max_width();
        break;
      case TextWrapMode::Wrap:
        job.wrap.max_width = available_width;
        break;
      case TextWrapMode::Truncate:
        job.wrap = TextWrapping::truncate_at_width(available_width);
        break;
      case TextWrapMode::WrapWords:
        job.wrap = TextWrapping::wrap_words_at_width(available_width);
        break;
    }
  };
  const float ppp = ui.ctx().pixels_per_point();
  if (const auto* r = std::get_if<RichText>(&value)) {
    // A plain text's job is one section: the cache is asked first.
    LayoutJob shape;
    apply_wrap(shape);
    // The default colour is transparent because layout runs before the widget has a Response. The
    // real text colour is handed to the painter later, so one galley can serve the normal, hovered
    // and pressed looks.
    return ui.ctx().fonts().layout_section(
        r->text,
        r->format(ui.style(), fallback, Color32::transparent(),
                  ui.layout().is_horizontal() ? ui.layout().vertical_align() : Align::Min),
        shape.wrap, ppp);
  }
  if (const auto* j = std::get_if<LayoutJob>(&value)) {
    LayoutJob job = *j;
    // A finite width means that whoever built the job already chose its wrapping, so it is kept.
    // Only a job without a limit takes the mode and width of this call.
    if (!std::isfinite(job.wrap.max_width)) {
      apply_wrap(job);
    }
    return ui.ctx().fonts().layout_job(std::move(job), ppp);
  }
  // A galley laid out beforehand is returned as it is; wrap mode, width and fallback style have no
  // effect on it.
  return std::get<std::shared_ptr<Galley>>(value);
}

// --- label ------------------------------------------------------------------

std::tuple<Pos2, std::shared_ptr<Galley>, Response> Label::layout_in_ui(Ui& ui) {
  // Works out where the text goes without painting it, so a caller can reserve the room and draw
  // the galley itself.
  const float avail = ui.available_width();
  auto galley = text_.into_galley(ui, wrap_, avail, TextStyle::body());
  const Vec2 size = galley->size();
  // A label senses only hovering unless told otherwise, which is enough for its tooltip.
  const Sense sense = sense_.value_or(Sense::hover());
  auto [rect, resp] = ui.allocate_exact_size(size, sense);
  Pos2 pos = rect.min;
  // Alignment is worked out within the rectangle of the Response and changes only x. Align::Min
  // needs no step, as the text already starts at the left edge.
  if (halign_ && *halign_ != Align::Min) {
    const Rect full = resp.rect;
    pos.x = align_in_range(*halign_, full.min.x, full.max.x, size.x);
  }
  // The painter offsets the galley's contents from the position it gets, so the galley's own
  // origin is taken off here. With a left edge at 10 and a galley starting at -4, the position is
  // 14 and the text is drawn from 10.
  pos = pos - galley->rect.min;
  return {pos, galley, resp};
}

Response Label::ui(Ui& ui) {
  auto [pos, galley, resp] = layout_in_ui(ui);
  const Color32 color = ui.visuals().text_color();
  ui.painter().galley(pos, *galley, color);
  // The tooltip carries the text only when some of it was cut off in the layout, so a label that
  // fits does not repeat itself.
  if (galley->elided && tooltip_when_elided_) {
    resp.on_hover_text_any(galley->text());
  }
  // An ordinary name for the closure below to capture, since a structured binding can be captured
  // by a lambda only from C++20 on.
  const Galley& laid = *galley;
  resp.widget_info([&] { return labeled(WidgetType::Label, ui.is_enabled(), laid.text()); });
  return resp;
}

// --- button -----------------------------------------------------------------

namespace {

// An empty id means there is nothing to draw yet; callers must check it before using the texture.
struct LoadedImage {
  std::optional<TextureId> id;
  Vec2 size;
};

// A source is either a texture with a known size, returned at once, or a URI that the context
// loads. The target goes along as a size hint and also serves as the size when the loader reports
// none. A texture still loading and one that failed both come back without an id.
LoadedImage load_image(Ui& ui, const ImageSource& src, Vec2 target, TextureOptions options) {
  if (const auto* t = std::get_if<std::pair<TextureId, Vec2>>(&src.value)) {
    return {t->first, t->second};
  }
  const std::string_view uri = std::holds_alternative<std::string>(src.value)
                                   ? std::string_view(std::get<std::string>(src.value))
                                   : std::get<std::string_view>(src.value);
  auto r =
      ui.ctx().try_load_texture(uri, options, Image::hint_for(target, ui.ctx().pixels_per_point()));
  if (const auto* p = std::get_if<TexturePoll>(&r); p && p->ready) {
    return {p->id, p->size.value_or(target)};
  }
  return {};
}

}  // namespace

// Builds the size from the inside out: image, gap and text side by side, then padding, then the
// minimum sizes. With a 16 wide image, a gap of 4, a 60 wide text and a padding of 8 on each side,
// the width is 16 + 4 + 60 + 16 = 96.
Response Button::ui(Ui& ui) {
  const Style& st = ui.style();
  Vec2 padding = st.spacing.button_padding;
  // A small button gives up its vertical padding here and the minimum interaction height below, so
  // it fits into a line of text.
  if (small_) {
    padding.y = 0.0f;
  }
  const float font_h =
      ui.ctx().fonts().row_height(st.font_of(TextStyle::button()), ui.ctx().pixels_per_point());
  Vec2 img_size;
  if (image_) {
    // An image without a set size becomes a square as high as a row of the button font, which
    // keeps it in step with the text beside it.
    img_size = image_size_.value_or(Vec2::splat(font_h));
  }
  const bool has_text = !text_.is_empty();
  const float gap = image_ && has_text ? st.spacing.icon_spacing : 0.0f;
  // The room left for the text. With 200 available, a padding of 8, a 16 wide image and a gap of
  // 4, it is 200 - 16 - 16 - 4 = 164.
  float wrap_w = ui.available_width() - 2.0f * padding.x - img_size.x - gap;
  std::shared_ptr<Galley> galley;
  if (has_text) {
    // The fallback is Extend and not the Ui's wrap mode, so a button's text stays unwrapped unless
    // the button itself asks for something else.
    galley =
        text_.into_galley(ui, wrap_.value_or(TextWrapMode::Extend), wrap_w, TextStyle::button());
  }
  Vec2 content{img_size.x + gap + (galley ? galley->size().x : 0.0f),
               std::max(img_size.y, galley ? galley->size().y : 0.0f)};
  Vec2 desired = content + padding * 2.0f;
  if (!small_) {
    desired.y = std::max(desired.y, st.spacing.interact_size.y);
  }
  // Applied after the small-button rule, so an explicit minimum size holds for small buttons too.
  desired = desired.max(min_size_);
  auto [rect, resp] = ui.allocate_at_least(desired, sense_);
  resp.widget_info([&] {
    // An accessible label replaces the visible text in the description. That matters most for
    // image buttons, which have no text to report.
    WidgetInfo i =
        labeled(image_ && !has_text ? WidgetType::ImageButton : WidgetType::Button, ui.is_enabled(),
                accessible_label_ ? *accessible_label_ : utf8_text(text_));
    if (selected_) {
      i.selected = true;
    }
    return i;
  });
  if (resp.hovered() && ui.is_enabled()) {
    // The pointer stays the default arrow over buttons.
  }
  if (ui.is_rect_visible(rect)) {
    const WidgetVisuals v = selectable_visuals(st, resp, selected_);
    const bool frame = frame_.value_or(true);
    // With frame_when_inactive_ off, the button looks like bare content until it is selected,
    // hovered, held or focused. With frame_ set to false, no frame is drawn in any state.
    const bool show_frame = frame && (frame_when_inactive_ || selected_ || resp.hovered() ||
                                      resp.held() || resp.has_focus());
    // Expansion enlarges only what is painted. The allocated rectangle stays the same, so
    // neighbours do not move when the button is hovered.
    const Rect fr = rect.expand(v.expansion);
    if (show_frame) {
      const CornerRadius cr = corner_radius_.value_or(v.corner_radius);
      ui.painter().rect_filled(fr, cr, fill_.value_or(v.weak_bg_fill));
      ui.painter().rect_stroke(fr, cr, stroke_.value_or(v.bg_stroke));
    }
    const Rect inner =
        rect.shrink(0).intersect(Rect::from_min_max(rect.min + padding, rect.max - padding)
                                     .union_with(Rect::from_center_size(rect.center(), content)));
    // The allocation may be larger than asked for, so the content is centred in it. In a rectangle
    // from 0 to 100, a content 60 wide starts at 20.
    const Pos2 start{rect.center().x - content.x * 0.5f, rect.center().y};
    (void)inner;
    float x = start.x;
    if (image_) {
      const Rect ir = Rect::from_min_size({x, rect.center().y - img_size.y * 0.5f}, img_size);
      Image img(*image_);
      img.fit_to_exact_size(img_size).tint(image_tint_.value_or(Color32::white()));
      img.paint_at(ui, ir);
      x += img_size.x + gap;
    }
    if (galley) {
      const Pos2 tp{x, rect.center().y - galley->size().y * 0.5f};
      ui.painter().galley(tp - galley->rect.min, *galley, v.text_color());
    }
  }
  return resp;
}

// --- check box, radio, selectable -------------------------------------------------

Response Checkbox::ui(Ui& ui) {
  const Style& st = ui.style();
  const float icon = st.spacing.icon_width;
  const float gap = st.spacing.icon_spacing;
  std::shared_ptr<Galley> galley;
  if (!text_.is_empty()) {
    galley =
        text_.into_galley(ui, std::nullopt, ui.available_width() - icon - gap, TextStyle::button());
  }
  Vec2 desired{icon + (galley ? gap + galley->size().x : 0.0f),
               std::max(icon, galley ? galley->size().y : 0.0f)};
  desired = desired.max({0.0f, st.spacing.interact_size.y});
  // Box and text share one allocation, so a click on the text toggles the box as well.
  auto [rect, resp] = ui.allocate_exact_size(desired, Sense::click_only());
  // The toggle comes before the description and the painting, so both already show the new state
  // in the frame of the click.
  if (resp.clicked()) {
    value_ = !value_;
    resp.mark_changed();
  }
  const std::string label = utf8_text(text_);
  const bool v_now = value_;
  resp.widget_info([&] {
    WidgetInfo i = labeled(WidgetType::Checkbox, ui.is_enabled(), label);
    i.selected = v_now;
    return i;
  });
  if (ui.is_rect_visible(rect)) {
    const WidgetVisuals& v = state_visuals(st, resp);
    const Rect box = Rect::from_min_size({rect.min.x, rect.center().y - icon * 0.5f}, {icon, icon});
    ui.painter().rect(box.expand(v.expansion), v.corner_radius, v.bg_fill, v.bg_stroke);
    if (value_) {
      const Rect s = box.shrink(3.0f);
      // The tick runs from the left middle over the bottom centre to the top right. In a box from
      // 0 to 14, shrunk to 3 to 11, its points are (3, 7), (7, 11) and (11, 3).
      ui.painter().line({{s.min.x, s.center().y}, {s.center().x, s.max.y}, {s.max.x, s.min.y}},
                        v.fg_stroke);
    }
    if (galley) {
      ui.painter().galley({box.max.x + gap, rect.center().y - galley->size().y * 0.5f}, *galley,
                          v.text_color());
    }
  }
  return resp;
}

// Shows checked_ but does not change it. The caller watches for clicked() and updates its own
// choice, because one button does not know the others of its group.
Response RadioButton::ui(Ui& ui) {
  const Style& st = ui.style();
  const float icon = st.spacing.icon_width;
  const float gap = st.spacing.icon_spacing;
  std::shared_ptr<Galley> galley;
  if (!text_.is_empty()) {
    galley =
        text_.into_galley(ui, std::nullopt, ui.available_width() - icon - gap, TextStyle::button());
  }
  Vec2 desired{icon + (galley ? gap + galley->size().x : 0.0f),
               std::max(icon, galley ? galley->size().y : 0.0f)};
  desired = desired.max({0.0f, st.spacing.interact_size.y});
  auto [rect, resp] = ui.allocate_exact_size(desired, Sense::click_only());
  const std::string label = utf8_text(text_);
  resp.widget_info([&] {
    WidgetInfo i = labeled(WidgetType::RadioButton, ui.is_enabled(), label);
    i.selected = checked_;
    return i;
  });
  if (ui.is_rect_visible(rect)) {
    const WidgetVisuals& v = state_visuals(st, resp);
    const Pos2 c{rect.min.x + icon * 0.5f, rect.center().y};
    ui.painter().circle_filled(c, icon * 0.5f + v.expansion, v.bg_fill);
    ui.painter().circle_stroke(c, icon * 0.5f + v.expansion, v.bg_stroke);
    if (checked_) {
      // The dot has half the radius of the ring: an icon 14 wide gives a ring of 7, before
      // expansion, and a dot of 3.5.
      ui.painter().circle_filled(c, icon * 0.25f, v.fg_stroke.color);
    }
    if (galley) {
      ui.painter().galley({rect.min.x + icon + gap, rect.center().y - galley->size().y * 0.5f},
                          *galley, v.text_color());
    }
  }
  return resp;
}

// Like the radio button, it reports the click and leaves selected_ to the caller.
Response SelectableLabel::ui(Ui& ui) {
  const Style& st = ui.style();
  const Vec2 padding = st.spacing.button_padding;
  auto galley = text_.into_galley(ui, std::nullopt, ui.available_width() - 2 * padding.x,
                                  TextStyle::button());
  Vec2 desired = galley->size() + padding * 2.0f;
  desired.y = std::max(desired.y, st.spacing.interact_size.y);
  auto [rect, resp] = ui.allocate_at_least(desired, Sense::click_only());
  const std::string label = galley->text();
  resp.widget_info([&] {
    WidgetInfo i = labeled(WidgetType::SelectableLabel, ui.is_enabled(), label);
    i.selected = selected_;
    return i;
  });
  if (ui.is_rect_visible(rect)) {
    const WidgetVisuals v = selectable_visuals(st, resp, selected_);
    // At rest an unselected label has no background, so a list of them reads as plain text.
    if (selected_ || resp.hovered() || resp.held() || resp.has_focus()) {
      const Rect fr = rect.expand(v.expansion);
      ui.painter().rect(fr, v.corner_radius, v.weak_bg_fill, v.bg_stroke);
    }
    const Pos2 tp{rect.min.x + padding.x, rect.center().y - galley->size().y * 0.5f};
    ui.painter().galley(tp, *galley, v.text_color());
  }
  return resp;
}

// --- links -------------------------------------------------------------------

Response Link::ui(Ui& ui) {
  auto galley = text_.into_galley(ui, std::nullopt, ui.available_width(), TextStyle::body());
  auto [rect, resp] = ui.allocate_exact_size(galley->size(), Sense::click_only());
  const std::string label = galley->text();
  resp.widget_info([&] { return labeled(WidgetType::Link, ui.is_enabled(), label); });
  if (resp.hovered()) {
    ui.ctx().set_cursor_icon(CursorIcon::PointingHand);
  }
  if (ui.is_rect_visible(rect)) {
    const Color32 c = ui.visuals().hyperlink_color;
    ui.painter().galley(rect.min - galley->rect.min, *galley, c);
    if (resp.hovered() || resp.has_focus()) {
      // The line lies half a unit above the bottom edge so that its full width stays inside the
      // rectangle: with the edge at 20, it covers 19 to 20.
      ui.painter().hline(rect.min.x, rect.max.x, rect.max.y - 0.5f, Stroke{1.0f, c});
    }
  }
  return resp;
}

// Adds the opening of the address to a Link. The click only queues a command in the frame's
// output, and its second value tells whether the middle button was used.
Response Hyperlink::ui(Ui& ui) {
  Response r = Link(text_).ui(ui);
  if (r.clicked() || r.middle_clicked()) {
    ui.ctx().output_mut().commands.emplace_back(std::in_place_type<command::OpenUrl>,
                                                command::OpenUrl{url_, r.middle_clicked()});
  }
  r.on_hover_text(url_);
  return r;
}

// --- slider ------------------------------------------------------------------

Response Slider::ui(Ui& ui) {
  const Style& st = ui.style();
  const float width = width_.value_or(st.spacing.slider_width);
  const float h = st.spacing.interact_size.y;
  auto [rect, resp] = ui.allocate_exact_size({width, h}, Sense::click_and_drag());
  // The bounds may be given in either order; everything below works with the smaller one as lo.
  const double lo = std::min(min_, max_);
  const double hi = std::max(min_, max_);
  // The rail is shortened by the handle's radius at both ends, so the handle stays inside at
  // either limit before expansion. A height of 20 gives a radius of 8.
  const float handle_r = h / 2.5f;
  const float x0 = rect.min.x + handle_r;
  const float x1 = rect.max.x - handle_r;
  // Without a pointer position there is nothing to follow, and x1 > x0 keeps the division below
  // from dividing by zero in a slider narrower than its handle.
  if ((resp.dragged() || resp.clicked() || resp.held()) && ui.ctx().input().hover_pos && x1 > x0) {
    const float px = std::clamp(ui.ctx().input().hover_pos->x, x0, x1);
    // Maps the pointer linearly onto the range. With a rail from 8 to 108, a pointer at 58 and a
    // range of 0 to 10, the value becomes 5. The clamp above makes a pointer beyond the rail give
    // the limit itself.
    const double nv = lo + (hi - lo) * static_cast<double>((px - x0) / (x1 - x0));
    if (nv != value_) {
      value_ = nv;
      resp.mark_changed();
    }
  }
  if (resp.has_focus()) {
    // One press of an arrow key moves the value by a hundredth of the range, so a range of 0 to 50
    // steps by 0.5.
    const double step = (hi - lo) / 100.0;
    if (ui.ctx().input().key_pressed(Key::ArrowRight)) {
      value_ = std::min(hi, value_ + step);
      resp.mark_changed();
    }
    if (ui.ctx().input().key_pressed(Key::ArrowLeft)) {
      value_ = std::max(lo, value_ - step);
      resp.mark_changed();
    }
  }
  // A value that arrived outside the range is brought into it here even without any input, so the
  // position computed below lies between 0 and 1.
  value_ = std::clamp(value_, lo, hi);
  const double shown = value_;
  const std::string label = text_;
  resp.widget_info([&] {
    WidgetInfo i = labeled(WidgetType::Slider, ui.is_enabled(), label);
    i.value = shown;
    return i;
  });
  if (ui.is_rect_visible(rect)) {
    const WidgetVisuals& v = state_visuals(st, resp);
    // When both bounds are equal there is no range to divide by, and the handle rests at the left
    // end.
    const float t = hi > lo ? static_cast<float>((value_ - lo) / (hi - lo)) : 0.0f;
    const Rect rail = Rect::from_min_max({x0, rect.center().y - 2}, {x1, rect.center().y + 2});
    ui.painter().rect_filled(rail, CornerRadius(2), st.visuals.widgets.inactive.bg_fill);
    ui.painter().rect_filled(Rect::from_min_max(rail.min, {x0 + (x1 - x0) * t, rail.max.y}),
                             CornerRadius(2), st.visuals.selection.bg_fill);
    ui.painter().circle_filled({x0 + (x1 - x0) * t, rect.center().y}, handle_r + v.expansion,
                               v.bg_fill);
    ui.painter().circle_stroke({x0 + (x1 - x0) * t, rect.center().y}, handle_r + v.expansion,
                               v.fg_stroke);
  }
  return resp;
}

// --- separator, image, progress, spinner ---------------------------------------------

Response Separator::ui(Ui& ui) {
  // Unless set, the line runs across the direction of the layout: vertical between items in a row,
  // horizontal between items in a column.
  const bool vert = vertical_.value_or(ui.layout().is_horizontal());
  const Vec2 avail = ui.available_size_before_wrap();
  // spacing_ is the thickness of the reserved strip, not of the line, which is drawn along the
  // middle of the strip.
  const Vec2 size = vert ? Vec2{spacing_, avail.y} : Vec2{avail.x, spacing_};
  auto [rect, resp] = ui.allocate_at_least(size, Sense::hover());
  const Stroke s = ui.visuals().widgets.noninteractive.bg_stroke;
  if (vert) {
    ui.painter().vline(rect.center().x, rect.min.y, rect.max.y, s);
  } else {
    ui.painter().hline(rect.min.x, rect.max.x, rect.center().y, s);
  }
  return resp;
}

// Turns a size in layout units into whole physical pixels for the loader. At a scale of 1.25, 16
// units become 20 pixels; at 1.5, 15 units make 22.5 and round to 23.
SizeHint Image::hint_for(Vec2 size, float ppp) {
  SizeHint h;
  h.kind = SizeHint::Kind::Size;
  h.a = std::round(size.x * ppp);
  h.b = std::round(size.y * ppp);
  return h;
}

void Image::paint_at(Ui& ui, Rect r) const {
  const LoadedImage img = load_image(ui, source_, r.size(), options_);
  if (!img.id) {
    // Loading or failed: a faint placeholder.
    return;
  }
  // Rounded images go straight to the ImGui draw list, which takes one radius here, so the largest
  // corner decides for all four. On this path the clip rectangle and the painter's opacity have to
  // be applied by hand.
  if (radius_.max_value() > 0.0f) {
    ImDrawList* l = ui.painter().draw_list();
    if (l != nullptr) {
      // The false makes this rectangle replace the current clip instead of being intersected with
      // it. The pop below must stay paired with this push, or later drawing would keep this clip.
      l->PushClipRect(im(ui.clip_rect().min), im(ui.clip_rect().max), false);
      l->AddImageRounded(detail::to_imgui(*img.id), im(r.min), im(r.max), im(uv_.min), im(uv_.max),
                         detail::straight(tint_.gamma_multiply(ui.painter().opacity())),
                         radius_.max_value());
      l->PopClipRect();
    }
    return;
  }
  ui.painter().image(*img.id, r, uv_, tint_);
}

Response Image::ui(Ui& ui) {
  Vec2 size;
  if (size_) {
    size = *size_;
  } else {
    // With no size set, the texture decides. The zero target gives the loader no useful size, and
    // until the texture is ready the layout uses the empty result, so the image may change size
    // once it has loaded.
    const LoadedImage img = load_image(ui, source_, {0, 0}, options_);
    size = img.size;
  }
  auto [rect, resp] = ui.allocate_exact_size(size, sense_);
  if (ui.is_rect_visible(rect)) {
    paint_at(ui, rect);
  }
  return resp;
}

Response ProgressBar::ui(Ui& ui) {
  const float w = width_.value_or(ui.available_size_before_wrap().x);
  const float h = height_.value_or(ui.spacing().interact_size.y);
  auto [rect, resp] = ui.allocate_exact_size({w, h}, Sense::hover());
  // Progress outside 0 to 1 is clamped before it is described or drawn: 1.3 counts as 1, so the
  // bar never fills past its end.
  const float p = std::clamp(progress_, 0.0f, 1.0f);
  resp.widget_info([&] {
    WidgetInfo i = labeled(WidgetType::ProgressIndicator, ui.is_enabled(), text_);
    i.value = p;
    return i;
  });
  if (ui.is_rect_visible(rect)) {
    const Visuals& v = ui.visuals();
    const CornerRadius cr(h * 0.5f);
    ui.painter().rect_filled(rect, cr, v.extreme_bg_color);
    // The filled part starts at the left edge, so a bar 200 wide at 0.25 is filled for 50.
    ui.painter().rect_filled(Rect::from_min_size(rect.min, {rect.width() * p, h}), cr,
                             fill_.value_or(v.selection.bg_fill));
    if (animate_) {
      ui.ctx().request_repaint();
    }
    if (!text_.empty()) {
      ui.painter().text(rect.center(), Align2::center_center(), text_,
                        ui.style().font_of(TextStyle::body()), v.text_color());
    }
  }
  return resp;
}

Response Spinner::ui(Ui& ui) {
  const float s = size_.value_or(ui.spacing().interact_size.y);
  auto [rect, resp] = ui.allocate_exact_size({s, s}, Sense::hover());
  if (ui.is_rect_visible(rect)) {
    // The next frame is requested only while the spinner is visible, so one scrolled out of view
    // does not keep the application drawing.
    ui.ctx().request_repaint();
    const double t = ui.ctx().input().time;
    // One unit less than half the size leaves room for the stroke of 2: at size 20 the radius is 9
    // and the line covers 8 to 10.
    const float r = s * 0.5f - 1.0f;
    const float start = static_cast<float>(t * 5.0);
    std::vector<Pos2> pts;
    // Seventeen points, 0.25 radians apart, form an open arc of 4 radians, about 229 degrees. The
    // start moves by 5 radians a second, so a full turn takes about 1.26 seconds.
    for (int i = 0; i <= 16; ++i) {
      const float a = start + static_cast<float>(i) / 16.0f * 4.0f;
      pts.push_back(rect.center() + Vec2{std::cos(a) * r, std::sin(a) * r});
    }
    ui.painter().line(pts, Stroke{2.0f, color_.value_or(ui.visuals().text_color())});
  }
  return resp;
}

}  // namespace ostrel::ui
