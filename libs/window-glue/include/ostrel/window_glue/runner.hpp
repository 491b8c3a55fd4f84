#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/window_glue/clipboard.hpp"
#include "ostrel/window_glue/native_window.hpp"

namespace ostrel::window_glue {

struct RunnerOptions {
  // The application id every window carries (its X11 class).
  std::string app_id = "ostrel-client";
  ui::ViewportBuilder root;
  // Premultiplied clear colour of every window.
  ui::Color32 clear_color = ui::Color32::from_rgba_premultiplied(8, 8, 8, 180);
  // The system clipboard; none uses the platform's clipboard layer (the
  // window system's where that cannot open).
  std::shared_ptr<SystemClipboard> clipboard;
};

// The event loop, native windows and OpenGL painting of a toolkit context:
// the root window and every immediate viewport the frame declares. It sleeps
// until input, a repaint request (from any thread) or the earliest timed
// repaint; an idle window costs nothing. A frame that comes only for the
// refresh rhythm (ui::Context::request_refresh_after), with no event,
// input, wake or other due repaint since the last drawn frame, skips
// drawing (ui::Context::run_without_drawing): the app's update runs and the
// windows keep their last frame. A frame is drawn at least once a second.
class Runner {
 public:
  static tl::expected<std::unique_ptr<Runner>, std::string> create(
      RunnerOptions options, std::shared_ptr<ui::Context> ctx);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  using AppUi = std::function<void(ui::Context&)>;
  // Runs until the root window closes.
  void run(const AppUi& app);
  // One turn: waits at most max_wait seconds for events or a due repaint,
  // handles them and draws a frame when one is needed. False once the root
  // window has closed.
  bool step(const AppUi& app, double max_wait);
  // Draws a frame now.
  void frame(const AppUi& app);
  bool closed() const;

  // --- for tests and tools ------------------------------------------------
  // Frames drawn (whatever they painted).
  std::uint64_t frame_count() const;
  // Frames of the refresh rhythm that skipped drawing.
  std::uint64_t undrawn_frames() const;
  // Frames whose picture equalled the one shown, so nothing was painted.
  std::uint64_t unchanged_frames() const;
  // Frames painted and presented on a viewport's window (0 for none).
  std::uint64_t presented_frames(ui::ViewportId id) const;
  // What the last of them covered: the whole window, or these boxes of its
  // pixels (the rest kept the frame before).
  struct Presented {
    bool whole = true;
    std::vector<PixelBox> boxes;
  };
  Presented last_presented(ui::ViewportId id) const;
  std::vector<ui::ViewportId> window_ids() const;
  // The X11 window of a viewport (0 when it has none).
  unsigned long x11_window(ui::ViewportId id) const;
  // The accessible descriptions of a viewport's last frame.
  std::vector<ui::AccessNode> accessibility(ui::ViewportId id) const;
  // Draws a frame and reads the viewport's pixels before they are shown.
  std::optional<ui::ColorImage> screenshot(ui::ViewportId id, const AppUi& app);
  bool save_screenshot_png(ui::ViewportId id, const AppUi& app, const std::string& path);
  // Every input handed to a frame of any viewport, as it was handed over.
  void set_input_observer(std::function<void(ui::ViewportId, const ui::RawInput&)> f);
  // Every frame output, after it was applied.
  void set_output_observer(std::function<void(ui::ViewportId, const ui::PlatformOutput&)> f);
  // Pixels per point of a viewport's window.
  float pixels_per_point(ui::ViewportId id) const;

 private:
  Runner() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::window_glue
