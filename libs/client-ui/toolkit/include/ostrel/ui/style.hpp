#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ostrel/ui/geometry.hpp"

namespace ostrel::ui {

// A family of fonts: the proportional one, the monospace one, or one named
// by the program ("inter-semibold", ...).
struct FontFamily {
  enum class Kind : std::uint8_t { Proportional, Monospace, Name };
  Kind kind = Kind::Proportional;
  std::string name;
  static FontFamily proportional() { return {}; }
  static FontFamily monospace() { return {Kind::Monospace, {}}; }
  static FontFamily named(std::string n) { return {Kind::Name, std::move(n)}; }
  friend bool operator==(const FontFamily&, const FontFamily&) = default;
  friend auto operator<=>(const FontFamily&, const FontFamily&) = default;
};

struct FontId {
  float size = 14.0f;
  FontFamily family;
  static FontId proportional(float s) { return {s, FontFamily::proportional()}; }
  static FontId monospace(float s) { return {s, FontFamily::monospace()}; }
  static FontId named(float s, std::string family) {
    return {s, FontFamily::named(std::move(family))};
  }
  friend bool operator==(const FontId&, const FontId&) = default;
};

// The text styles widgets pick their font from.
struct TextStyle {
  enum class Kind : std::uint8_t { Small, Body, Monospace, Button, Heading, Name };
  Kind kind = Kind::Body;
  std::string name;
  static TextStyle small() { return {Kind::Small, {}}; }
  static TextStyle body() { return {Kind::Body, {}}; }
  static TextStyle monospace() { return {Kind::Monospace, {}}; }
  static TextStyle button() { return {Kind::Button, {}}; }
  static TextStyle heading() { return {Kind::Heading, {}}; }
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
  friend auto operator<=>(const TextStyle&, const TextStyle&) = default;
};

// The font of each text style. Regions copy their style when they change
// it, many times a frame, so copies share one map until one of them changes
// it (the change detaches that copy).
class TextStyleMap {
 public:
  using Map = std::map<TextStyle, FontId>;
  using const_iterator = Map::const_iterator;

  TextStyleMap() : map_(std::make_shared<Map>()) {}
  const_iterator begin() const { return map_->begin(); }
  const_iterator end() const { return map_->end(); }
  const_iterator find(const TextStyle& s) const { return map_->find(s); }
  const FontId& at(const TextStyle& s) const { return map_->at(s); }
  std::size_t size() const { return map_->size(); }
  bool empty() const { return map_->empty(); }
  FontId& operator[](const TextStyle& s) { return own()[s]; }
  void clear() { own().clear(); }
  friend bool operator==(const TextStyleMap& a, const TextStyleMap& b) {
    return a.map_ == b.map_ || *a.map_ == *b.map_;
  }

 private:
  Map& own() {
    if (map_.use_count() != 1) {
      map_ = std::make_shared<Map>(*map_);
    }
    return *map_;
  }
  std::shared_ptr<Map> map_;
};

// How one state of an interactive widget looks.
struct WidgetVisuals {
  Color32 bg_fill;
  // The lighter fill buttons use.
  Color32 weak_bg_fill;
  Stroke bg_stroke;
  CornerRadius corner_radius;
  // Text and icon lines.
  Stroke fg_stroke;
  // Growth of the frame in this state.
  float expansion = 0.0f;
  Color32 text_color() const { return fg_stroke.color; }
  friend bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

struct Widgets {
  WidgetVisuals noninteractive;
  WidgetVisuals inactive;
  WidgetVisuals hovered;
  WidgetVisuals active;
  WidgetVisuals open;
  friend bool operator==(const Widgets&, const Widgets&) = default;
};

struct Selection {
  Color32 bg_fill;
  Stroke stroke;
  friend bool operator==(const Selection&, const Selection&) = default;
};

struct Visuals {
  bool dark_mode = false;
  std::optional<Color32> override_text_color;
  Widgets widgets;
  Selection selection;
  Color32 hyperlink_color;
  Color32 faint_bg_color;
  Color32 extreme_bg_color;
  Color32 code_bg_color;
  Color32 warn_fg_color;
  Color32 error_fg_color;
  CornerRadius window_corner_radius;
  Shadow window_shadow;
  Color32 window_fill;
  Stroke window_stroke;
  CornerRadius menu_corner_radius;
  Shadow popup_shadow;
  Color32 panel_fill;
  Stroke text_cursor;
  // Fading of disabled widgets (multiplies their colours).
  float disabled_alpha = 0.5f;
  // The dimming behind a modal dialog.
  Color32 modal_backdrop;

  static Visuals light();
  static Visuals dark();
  Color32 text_color() const {
    return override_text_color ? *override_text_color : widgets.noninteractive.text_color();
  }
  Color32 weak_text_color() const;
  friend bool operator==(const Visuals&, const Visuals&) = default;
};

struct Spacing {
  Vec2 item_spacing{8.0f, 3.0f};
  Margin window_margin = Margin::same(6.0f);
  Vec2 button_padding{4.0f, 1.0f};
  Margin menu_margin = Margin::same(6.0f);
  float indent = 18.0f;
  // Minimum size of interactive widgets.
  Vec2 interact_size{40.0f, 18.0f};
  float slider_width = 100.0f;
  float combo_width = 100.0f;
  float text_edit_width = 280.0f;
  float icon_width = 14.0f;
  float icon_width_inner = 8.0f;
  float icon_spacing = 4.0f;
  float tooltip_width = 500.0f;
  float menu_width = 400.0f;
  float combo_height = 200.0f;
  float scroll_bar_width = 8.0f;
  float scroll_bar_inner_margin = 4.0f;
  float scroll_bar_outer_margin = 0.0f;
  friend bool operator==(const Spacing&, const Spacing&) = default;
};

struct Interaction {
  bool selectable_labels = true;
  // Seconds the pointer must rest before a tooltip shows.
  float tooltip_delay = 0.5f;
  friend bool operator==(const Interaction&, const Interaction&) = default;
};

// Extend: one row as wide as it is; Wrap: rows at spaces, a word wider than
// a row broken inside; Truncate: one row cut with an ellipsis; WrapWords:
// rows at spaces only, a word that does not fit ends the text in an ellipsis.
enum class TextWrapMode : std::uint8_t { Extend, Wrap, Truncate, WrapWords };

struct Style {
  TextStyleMap text_styles;
  // Overrides the text style of widgets that have none of their own.
  std::optional<TextStyle> override_text_style;
  std::optional<FontId> override_font_id;
  std::optional<TextWrapMode> wrap_mode;
  Spacing spacing;
  Interaction interaction;
  Visuals visuals;
  // Seconds a bool animation takes.
  float animation_time = 1.0f / 12.0f;

  Style();
  FontId font_of(const TextStyle& s) const;
  friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace ostrel::ui
