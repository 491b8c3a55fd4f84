#pragma once

// The accessible descriptions of every open window, written to a file for
// tests that drive the running program from outside (OSTREL_UI_ACCESS_FILE).
// A test facility: the program writes nothing unless the variable is set.
//
// The document (one JSON object, replaced whole by a rename):
//   {"pid": 123, "windows": [{"title": "...", "x11_window": 4194312,
//     "focused": true, "pixels_per_point": 1.0, "width": 1248, "height": 736,
//     "nodes": [{"kind": "button", "label": "Bağlan", "enabled": true,
//                "selected": false, "value": 0.5, "text": "...",
//                "rect": [x0, y0, x1, y1]}],
//     "layout": ["cut: button \"...\" [x0,y0 x1,y1] / clip [...]"]}]}
// Rectangles are in the window's pixels (the scale applied). "selected",
// "value" and "text" are present only when the control reports them; a
// password field never reports its text, so none is written for it.
// "layout" is present when OSTREL_LAYOUT_CHECK=1 is set beside the export:
// the layout check then runs in every frame and these are the reports of
// the window's last drawn frame (rectangles in points).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access_writer.hpp"
#include "ostrel/ui/output.hpp"

namespace ostrel::window_glue {

struct AccessWindow {
  std::string title;
  unsigned long x11_window = 0;
  bool focused = false;
  float pixels_per_point = 1.0f;
  int width = 0;
  int height = 0;
  const std::vector<ui::AccessNode>* nodes = nullptr;
  const std::vector<std::string>* layout = nullptr;
};

// The document of these windows (in this order).
std::string access_document(const std::vector<AccessWindow>& windows, long pid);
// The export's name for a kind of control ("button", "text_edit", ...).
std::string_view access_kind_name(ui::WidgetType type);

class AccessExport {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMinInterval{100};

  // The export the environment asks for, or none.
  static std::unique_ptr<AccessExport> from_environment();
  // OSTREL_LAYOUT_CHECK=1: the layout check's reports go with the export.
  static bool layout_check_asked();
  // The file is replaced on the writer's thread (the frame builds the
  // document and hands it over); a sink given takes the file's place.
  explicit AccessExport(std::filesystem::path path);
  AccessExport(std::filesystem::path path, AccessWriter::Sink sink);

  // A frame ran or a window went: the next flush builds the document again.
  void mark_changed() { changed_ = true; }
  // How long until a change may be written (none: nothing waits).
  std::optional<Clock::duration> due_in(Clock::time_point now) const;
  // Writes the document when something changed and the last write is at
  // least kMinInterval old; an unchanged document is not written again.
  // The builder is called only when a write may happen; the write itself
  // happens on the writer's thread and is not waited for.
  template <class Build>
  void flush(Clock::time_point now, const Build& build) {
    if (!changed_ || (last_write_ && now - *last_write_ < kMinInterval)) {
      return;
    }
    changed_ = false;
    write(build(), now);
  }
  // Writes this document now and waits until it is written (the
  // program's last, with no windows).
  void write_now(const std::string& document) {
    write(document, Clock::now());
    writer_.wait_written();
  }

  // Until every document handed to the writer so far is written.
  void wait_written() { writer_.wait_written(); }

  const std::filesystem::path& path() const { return path_; }

 private:
  void write(const std::string& document, Clock::time_point now);

  std::filesystem::path path_;
  bool changed_ = false;
  std::optional<Clock::time_point> last_write_;
  AccessWriter writer_;
};

}  // namespace ostrel::window_glue
