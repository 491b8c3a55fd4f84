#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ostrel/ui/text.hpp"
#include "ostrel/ui/text_editing.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::ui {

// Text given to a widget: plain (styled by the widget), rich (one format,
// overridden pieces), a prepared job or a laid-out galley.
struct RichText {
  std::string text;
  std::optional<float> size;
  std::optional<FontFamily> family;
  std::optional<TextStyle> text_style;
  std::optional<Color32> color;
  std::optional<Color32> background;
  float extra_letter_spacing = 0.0f;
  std::optional<float> line_height;
  bool strong = false;
  bool underline = false;
  bool strikethrough = false;

  RichText() = default;
  RichText(std::string t) : text(std::move(t)) {}  // NOLINT
  RichText(std::string_view t) : text(t) {}        // NOLINT
  RichText(const char* t) : text(t) {}             // NOLINT
  RichText& with_size(float s) {
    size = s;
    return *this;
  }
  RichText& with_family(FontFamily f) {
    family = std::move(f);
    return *this;
  }
  RichText& with_font(FontId f) {
    size = f.size;
    family = std::move(f.family);
    return *this;
  }
  RichText& with_color(Color32 c) {
    color = c;
    return *this;
  }
  RichText& with_style(TextStyle s) {
    text_style = std::move(s);
    return *this;
  }
  RichText& with_letter_spacing(float s) {
    extra_letter_spacing = s;
    return *this;
  }
  RichText& with_line_height(float h) {
    line_height = h;
    return *this;
  }
  RichText& with_underline() {
    underline = true;
    return *this;
  }
  // The font this text uses in a region (its own overrides, else the style's).
  FontId font_id(const Style& style, const TextStyle& fallback) const;
  // A one-section job.
  LayoutJob into_layout_job(const Style& style, const TextStyle& fallback, Color32 default_color,
                            Align valign) const;
  // The format of its one section (what the job above holds).
  TextFormat format(const Style& style, const TextStyle& fallback, Color32 default_color,
                    Align valign) const;
};

struct WidgetText {
  std::variant<RichText, LayoutJob, std::shared_ptr<Galley>> value;
  WidgetText() : value(RichText{}) {}
  WidgetText(RichText t) : value(std::move(t)) {}                 // NOLINT
  WidgetText(std::string t) : value(RichText(std::move(t))) {}    // NOLINT
  WidgetText(std::string_view t) : value(RichText(t)) {}          // NOLINT
  WidgetText(const char* t) : value(RichText(t)) {}               // NOLINT
  WidgetText(LayoutJob j) : value(std::move(j)) {}                // NOLINT
  WidgetText(std::shared_ptr<Galley> g) : value(std::move(g)) {}  // NOLINT
  std::string text() const;
  bool is_empty() const { return text().empty(); }
  // Lays the text out for a region with a wrap width.
  std::shared_ptr<Galley> into_galley(Ui& ui, std::optional<TextWrapMode> wrap,
                                      float available_width, const TextStyle& fallback) const;
};

// Where an image comes from.
struct ImageSource {
  // An address, a texture, or an address held elsewhere for as long as the
  // program runs (a constant or an interned string: nothing is copied).
  std::variant<std::string, std::pair<TextureId, Vec2>, std::string_view> value;
  static ImageSource uri(std::string u) { return {std::move(u)}; }
  static ImageSource lasting_uri(std::string_view u) { return {u}; }
  static ImageSource texture(TextureId id, Vec2 size) { return {std::make_pair(id, size)}; }
};

class Label {
 public:
  explicit Label(WidgetText text) : text_(std::move(text)) {}
  Label& wrap_mode(TextWrapMode m) {
    wrap_ = m;
    return *this;
  }
  Label& truncate() { return wrap_mode(TextWrapMode::Truncate); }
  Label& extend() { return wrap_mode(TextWrapMode::Extend); }
  Label& sense(Sense s) {
    sense_ = s;
    return *this;
  }
  Label& halign(Align a) {
    halign_ = a;
    return *this;
  }
  // Shows the whole text on hover when it was cut (true by default).
  Label& show_tooltip_when_elided(bool on) {
    tooltip_when_elided_ = on;
    return *this;
  }
  Response ui(Ui& ui);
  // Lays the label out and takes its space, without painting.
  std::tuple<Pos2, std::shared_ptr<Galley>, Response> layout_in_ui(Ui& ui);

 private:
  WidgetText text_;
  std::optional<TextWrapMode> wrap_;
  std::optional<Sense> sense_;
  std::optional<Align> halign_;
  bool tooltip_when_elided_ = true;
};

class Button {
 public:
  explicit Button(WidgetText text) : text_(std::move(text)) {}
  Button(ImageSource image, WidgetText text) : image_(std::move(image)), text_(std::move(text)) {}
  Button& fill(Color32 c) {
    fill_ = c;
    return *this;
  }
  Button& stroke(Stroke s) {
    stroke_ = s;
    return *this;
  }
  Button& min_size(Vec2 s) {
    min_size_ = s;
    return *this;
  }
  Button& corner_radius(CornerRadius r) {
    corner_radius_ = r;
    return *this;
  }
  Button& frame(bool on) {
    frame_ = on;
    return *this;
  }
  // Draws the frame only while hovered, pressed, focused or selected.
  Button& frame_when_inactive(bool on) {
    frame_when_inactive_ = on;
    return *this;
  }
  Button& selected(bool on) {
    selected_ = on;
    return *this;
  }
  Button& small() {
    small_ = true;
    return *this;
  }
  Button& image_size(Vec2 s) {
    image_size_ = s;
    return *this;
  }
  Button& image_tint(Color32 c) {
    image_tint_ = c;
    return *this;
  }
  Button& sense(Sense s) {
    sense_ = s;
    return *this;
  }
  Button& wrap_mode(TextWrapMode m) {
    wrap_ = m;
    return *this;
  }
  // The label the accessible description carries instead of the text.
  Button& accessible_label(std::string l) {
    accessible_label_ = std::move(l);
    return *this;
  }
  Response ui(Ui& ui);

 private:
  std::optional<ImageSource> image_;
  WidgetText text_;
  std::optional<Color32> fill_;
  std::optional<Stroke> stroke_;
  Vec2 min_size_;
  std::optional<CornerRadius> corner_radius_;
  std::optional<bool> frame_;
  bool frame_when_inactive_ = true;
  bool selected_ = false;
  bool small_ = false;
  std::optional<Vec2> image_size_;
  std::optional<Color32> image_tint_;
  Sense sense_ = Sense::click_only();
  std::optional<TextWrapMode> wrap_;
  std::optional<std::string> accessible_label_;
};

class Checkbox {
 public:
  Checkbox(bool& value, WidgetText text) : value_(value), text_(std::move(text)) {}
  Response ui(Ui& ui);

 private:
  bool& value_;
  WidgetText text_;
};

class RadioButton {
 public:
  RadioButton(bool checked, WidgetText text) : checked_(checked), text_(std::move(text)) {}
  Response ui(Ui& ui);

 private:
  bool checked_;
  WidgetText text_;
};

class SelectableLabel {
 public:
  SelectableLabel(bool selected, WidgetText text) : selected_(selected), text_(std::move(text)) {}
  Response ui(Ui& ui);

 private:
  bool selected_;
  WidgetText text_;
};

class Hyperlink {
 public:
  Hyperlink(WidgetText text, std::string url) : text_(std::move(text)), url_(std::move(url)) {}
  Response ui(Ui& ui);

 private:
  WidgetText text_;
  std::string url_;
};

// Clickable text styled as a link; acting on it is the caller's.
class Link {
 public:
  explicit Link(WidgetText text) : text_(std::move(text)) {}
  Response ui(Ui& ui);

 private:
  WidgetText text_;
};

class Slider {
 public:
  Slider(double& value, double min, double max) : value_(value), min_(min), max_(max) {}
  Slider& text(std::string t) {
    text_ = std::move(t);
    return *this;
  }
  Slider& show_value(bool on) {
    show_value_ = on;
    return *this;
  }
  Slider& width(float w) {
    width_ = w;
    return *this;
  }
  Response ui(Ui& ui);

 private:
  double& value_;
  double min_;
  double max_;
  std::string text_;
  bool show_value_ = true;
  std::optional<float> width_;
};

class Separator {
 public:
  Separator& spacing(float s) {
    spacing_ = s;
    return *this;
  }
  Separator& horizontal() {
    vertical_ = false;
    return *this;
  }
  Separator& vertical() {
    vertical_ = true;
    return *this;
  }
  Response ui(Ui& ui);

 private:
  float spacing_ = 6.0f;
  std::optional<bool> vertical_;
};

class Image {
 public:
  explicit Image(ImageSource source) : source_(std::move(source)) {}
  Image& fit_to_exact_size(Vec2 s) {
    size_ = s;
    return *this;
  }
  Image& tint(Color32 c) {
    tint_ = c;
    return *this;
  }
  Image& uv(Rect r) {
    uv_ = r;
    return *this;
  }
  Image& texture_options(TextureOptions o) {
    options_ = o;
    return *this;
  }
  Image& sense(Sense s) {
    sense_ = s;
    return *this;
  }
  Image& corner_radius(CornerRadius r) {
    radius_ = r;
    return *this;
  }
  Response ui(Ui& ui);
  // Paints the image into a rectangle (loading it on first use).
  void paint_at(Ui& ui, Rect r) const;
  // The size hint a loader gets for a target size.
  static SizeHint hint_for(Vec2 size, float pixels_per_point);

 private:
  ImageSource source_;
  std::optional<Vec2> size_;
  Color32 tint_ = Color32::white();
  Rect uv_ = Rect::from_min_max({0, 0}, {1, 1});
  TextureOptions options_;
  Sense sense_ = Sense::hover();
  CornerRadius radius_;
};

class ProgressBar {
 public:
  explicit ProgressBar(float progress) : progress_(progress) {}
  ProgressBar& desired_width(float w) {
    width_ = w;
    return *this;
  }
  ProgressBar& desired_height(float h) {
    height_ = h;
    return *this;
  }
  ProgressBar& fill(Color32 c) {
    fill_ = c;
    return *this;
  }
  ProgressBar& animate(bool on) {
    animate_ = on;
    return *this;
  }
  ProgressBar& text(std::string t) {
    text_ = std::move(t);
    return *this;
  }
  Response ui(Ui& ui);

 private:
  float progress_;
  std::optional<float> width_;
  std::optional<float> height_;
  std::optional<Color32> fill_;
  bool animate_ = false;
  std::string text_;
};

class Spinner {
 public:
  Spinner& size(float s) {
    size_ = s;
    return *this;
  }
  Spinner& color(Color32 c) {
    color_ = c;
    return *this;
  }
  Response ui(Ui& ui);

 private:
  std::optional<float> size_;
  std::optional<Color32> color_;
};

// A one- or multi-line text field backed by the caller's string.
class TextEdit {
 public:
  static TextEdit singleline(std::string& text) { return TextEdit(text, false); }
  static TextEdit multiline(std::string& text) { return TextEdit(text, true); }
  TextEdit& hint_text(std::string t) {
    hint_ = std::move(t);
    return *this;
  }
  TextEdit& font(FontId f) {
    font_ = std::move(f);
    return *this;
  }
  TextEdit& font_style(TextStyle s) {
    text_style_ = std::move(s);
    return *this;
  }
  TextEdit& text_color(Color32 c) {
    text_color_ = c;
    return *this;
  }
  TextEdit& desired_width(float w) {
    desired_width_ = w;
    return *this;
  }
  TextEdit& desired_rows(int rows) {
    desired_rows_ = rows;
    return *this;
  }
  TextEdit& id(Id id) {
    id_ = id;
    return *this;
  }
  TextEdit& id_salt(std::string_view s) {
    id_salt_ = std::string(s);
    return *this;
  }
  TextEdit& char_limit(std::size_t n) {
    char_limit_ = n;
    return *this;
  }
  TextEdit& password(bool on) {
    password_ = on;
    return *this;
  }
  TextEdit& frame(bool on) {
    frame_ = on;
    return *this;
  }
  TextEdit& margin(Margin m) {
    margin_ = m;
    return *this;
  }
  TextEdit& interactive(bool on) {
    interactive_ = on;
    return *this;
  }
  TextEdit& min_size(Vec2 s) {
    min_size_ = s;
    return *this;
  }
  Response ui(Ui& ui);

 private:
  TextEdit(std::string& text, bool multiline) : text_(text), multiline_(multiline) {}
  std::string& text_;
  bool multiline_;
  std::string hint_;
  std::optional<FontId> font_;
  std::optional<TextStyle> text_style_;
  std::optional<Color32> text_color_;
  std::optional<float> desired_width_;
  int desired_rows_ = 4;
  std::optional<Id> id_;
  std::optional<std::string> id_salt_;
  std::size_t char_limit_ = static_cast<std::size_t>(-1);
  bool password_ = false;
  bool frame_ = true;
  Margin margin_ = Margin::symmetric(4.0f, 2.0f);
  bool interactive_ = true;
  Vec2 min_size_;
};

// The id a text field gets, for focus requests from outside it.
Id text_edit_id(const Ui& ui, std::optional<Id> explicit_id, std::optional<std::string_view> salt);

// The cursor and anchor the text field with this id remembers (none before
// its first frame), and a way to place them: a field whose caller rewrites
// the text (a code regrouped as it is typed) keeps its cursor where the
// caller wants it. Byte offsets, clamped into the text at the next frame.
std::optional<TextSelection> text_field_selection(const Context& ctx, Id field_id);
void set_text_field_selection(Context& ctx, Id field_id, TextSelection sel);

// Overwrites with zero bytes and forgets what the text field with this id
// remembers (its undo and redo texts, its composition, any state of the
// drawing core), and drops its focus. The caller wipes its own string.
void wipe_text_field(Context& ctx, Id field_id);

}  // namespace ostrel::ui
