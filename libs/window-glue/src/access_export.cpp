/*
 * Turns the widgets of each window's last frame into one JSON document and hands it to a writer,
 * at a limited rate. The export exists only when the environment names a target path. The due time
 * comes from a change flag and the time of the last write, so a caller asks for it first, then
 * builds the document from its window list and submits it with the same clock's time.
 */
#include "access_export.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ostrel/base/json_write.hpp"

namespace ostrel::window_glue {

namespace json = base::json;

namespace {

// JSON has no NaN or infinity, so either becomes 0 here.
double finite(float v) {
  return std::isfinite(v) ? static_cast<double>(v) : 0.0;
}

// To a tenth of a pixel: the document is read by tests that click there.
double pixels(float points, float ppp) {
  // The check comes after the product, so a multiplication that overflows float also gives 0. For
  // example, 10.26 points at 1.5 pixels per point are 15.39, written as 15.4.
  return std::round(finite(points * ppp) * 10.0) / 10.0;
}

}  // namespace

// These names are part of the document's format, so readers depend on their spelling. A value
// outside the listed cases also ends as "other".
std::string_view access_kind_name(ui::WidgetType type) {
  switch (type) {
    case ui::WidgetType::Label:
      return "label";
    case ui::WidgetType::Link:
      return "link";
    case ui::WidgetType::TextEdit:
      return "text_edit";
    case ui::WidgetType::Button:
      return "button";
    case ui::WidgetType::Checkbox:
      return "checkbox";
    case ui::WidgetType::RadioButton:
      return "radio_button";
    case ui::WidgetType::SelectableLabel:
      return "selectable_label";
    case ui::WidgetType::ComboBox:
      return "combo_box";
    case ui::WidgetType::Slider:
      return "slider";
    case ui::WidgetType::DragValue:
      return "drag_value";
    case ui::WidgetType::ColorButton:
      return "color_button";
    case ui::WidgetType::ImageButton:
      return "image_button";
    case ui::WidgetType::CollapsingHeader:
      return "collapsing_header";
    case ui::WidgetType::ProgressIndicator:
      return "progress_indicator";
    case ui::WidgetType::Window:
      return "window";
    case ui::WidgetType::Other:
      break;
  }
  return "other";
}

std::string access_document(const std::vector<AccessWindow>& windows, long pid) {
  json::Writer w;
  w.begin_object();
  w.member("pid", static_cast<std::int64_t>(pid));
  w.key("windows").begin_array();
  for (const AccessWindow& win : windows) {
    const float ppp = win.pixels_per_point;
    w.begin_object();
    w.member("title", win.title);
    w.member("x11_window", static_cast<std::uint64_t>(win.x11_window));
    w.member("focused", win.focused);
    w.member("pixels_per_point", finite(ppp));
    w.member("width", win.width);
    w.member("height", win.height);
    w.key("nodes").begin_array();
    // Without a node list the window still gets an empty "nodes" array.
    if (win.nodes != nullptr) {
      for (const ui::AccessNode& n : *win.nodes) {
        w.begin_object();
        w.member("kind", access_kind_name(n.info.type));
        w.member("label", n.info.label);
        w.member("enabled", n.info.enabled);
        if (n.info.selected) {
          w.member("selected", *n.info.selected);
        }
        // A value that is not finite is left out rather than written as 0, which would look like a
        // real reading.
        if (n.info.value && std::isfinite(*n.info.value)) {
          w.member("value", *n.info.value);
        }
        // Only what the control itself describes: a password field leaves
        // its text out, and the text it had before is never written.
        if (n.info.current_text_value) {
          w.member("text", *n.info.current_text_value);
        }
        // Two corners, min x, min y, max x, max y, not a position and a size.
        w.key("rect").begin_array();
        w.value(pixels(n.rect.min.x, ppp)).value(pixels(n.rect.min.y, ppp));
        w.value(pixels(n.rect.max.x, ppp)).value(pixels(n.rect.max.y, ppp));
        w.end_array();
        w.end_object();
      }
    }
    w.end_array();
    // Unlike "nodes", the key is missing when there is no list, so an empty array means a list
    // with no entries.
    if (win.layout != nullptr) {
      w.key("layout").begin_array();
      for (const std::string& r : *win.layout) {
        w.value(r);
      }
      w.end_array();
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  auto text = std::move(w).finish();
  // A label that is not UTF-8 cannot be written; the document says so
  // rather than being left out.
  return text ? std::move(*text) : std::string(R"({"error":"not written"})");
}

// The callback copies path_, since the parameter has already been moved from; path_ must therefore
// be initialised before writer_.
AccessExport::AccessExport(std::filesystem::path path)
    : path_(std::move(path)), writer_([file = path_](const std::string& document) {
        return replace_access_file(file, document);
      }) {}

AccessExport::AccessExport(std::filesystem::path path, AccessWriter::Sink sink)
    : path_(std::move(path)), writer_(std::move(sink)) {}

// Null when the variable is unset or empty, so callers must check before use.
std::unique_ptr<AccessExport> AccessExport::from_environment() {
  const char* path = std::getenv("OSTREL_UI_ACCESS_FILE");
  if (path == nullptr || *path == '\0') {
    return nullptr;
  }
  return std::make_unique<AccessExport>(path);
}

bool AccessExport::layout_check_asked() {
  const char* v = std::getenv("OSTREL_LAYOUT_CHECK");
  return v != nullptr && std::string_view(v) == "1";
}

// None means nothing has changed; zero means write now. Otherwise it is the rest of the interval,
// always above zero: with an interval of 200 ms, a write 50 ms ago would leave 150 ms.
std::optional<AccessExport::Clock::duration> AccessExport::due_in(Clock::time_point now) const {
  if (!changed_) {
    return std::nullopt;
  }
  if (!last_write_ || now - *last_write_ >= kMinInterval) {
    return Clock::duration::zero();
  }
  return *last_write_ + kMinInterval - now;
}

void AccessExport::write(const std::string& document, Clock::time_point now) {
  // Stamped on submission, whatever becomes of the document, so the interval also spaces out
  // attempts that fail.
  last_write_ = now;
  writer_.submit(document);
}

}  // namespace ostrel::window_glue
