#pragma once

// Headless frames for page and shell tests: a context with the program's
// fonts, frames run with synthetic input, and clicks and typing at a control
// found by its accessible description (its label, optionally its kind).
//
//   FrameHarness h;
//   auto body = [&](ui::Context& ctx) { ... draw ... };
//   h.frame(body);
//   ASSERT_TRUE(h.click("Bağlan", body));
//
// A click takes four frames: the pointer moves onto the control, presses,
// releases, and one more frame in which the toolkit reports the click. Each
// frame advances the input clock by 1/60 s (advance() adds more). What the
// window system would report of the main window is set in root_info.
//
// A page is drawn inside the main window's real containers with as_page (the
// column, the rail, the page area's scroll area and margins), a card of the
// column with as_column; as_panel draws a body alone in a central panel (for
// widgets and bodies that are not pages).
//
// The layout check (ostrel/ui/layout_check.hpp) runs in every frame the
// harness draws, and in every window's pass that open_windows() renders;
// a frame with any report fails the test (each report once). A test that
// draws a frame laid out badly on purpose (a test of the check itself, the
// state table, which judges its rows by itself) turns that off with
// strict_layout(false); OSTREL_LAYOUT_CHECK=0 in the environment keeps the
// reports without failing, to look at a view's reports while mending it.
// The reports are kept either way (layout_reports()).

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../src/shell/workspace.hpp"
#include "../toolkit/tests/headless.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"

namespace ostrel::client_ui::test {

// Whether a harness fails on the layout check's reports unless a test says
// otherwise: always, unless OSTREL_LAYOUT_CHECK=0 is in the environment.
inline bool layout_check_strict_by_default() {
  const char* env = std::getenv("OSTREL_LAYOUT_CHECK");
  return env == nullptr || std::string_view(env) != "0";
}

class FrameHarness {
 public:
  using Body = std::function<void(ui::Context&)>;
  using PanelBody = std::function<void(ui::Ui&)>;

  explicit FrameHarness(ui::Vec2 size = {1248, 736}) : ctx_(ui::Context::create()), size_(size) {
    install_fonts(*ctx_);
    ctx_->set_layout_check(true);
    strict_ = layout_check_strict_by_default();
  }

  ui::Context& ctx() { return *ctx_; }
  std::shared_ptr<ui::Context> shared() { return ctx_; }
  void advance(double seconds) { time_ += seconds; }
  double time() const { return time_; }
  ui::Vec2 size() const { return size_; }
  void set_size(ui::Vec2 size) { size_ = size; }

  // What the window system reports of the main window in the next frames
  // (focus, minimised, monitor size, scale); close_requests counts for one
  // frame.
  ui::ViewportInfo root_info;
  std::optional<ui::Theme> system_theme;

  // --- the layout check
  // Fails the test on any report of a frame from now on (or, off, only
  // keeps the reports).
  void strict_layout(bool on) { strict_ = on; }
  bool layout_strict() const { return strict_; }
  // Every report of the last frame: the main window's pass and the passes of
  // the windows it showed, each with its window ("main" or the window's
  // title).
  const std::vector<std::string>& layout_reports() const { return reports_; }
  // The same reports with their window, as the check gave them.
  const std::vector<std::pair<std::string, ui::LayoutReport>>& layout_report_items() const {
    return report_items_;
  }
  // Every report since the harness started (or was cleared), once each.
  const std::set<std::string>& layout_reports_seen() const { return seen_; }
  void clear_layout_reports() {
    seen_.clear();
    failed_.clear();
  }
  // What the frame's views declared they are meant to look like.
  const std::set<std::string>& layout_allowances() const { return allowances_; }

  // One frame with these events; the output is kept as last().
  const ui::FullOutput& frame(const Body& body, std::vector<ui::Event> events = {}) {
    ui::RawInput in;
    in.viewport_id = ui::root_viewport_id();
    in.screen_rect = ui::Rect::from_min_size({0, 0}, size_);
    time_ += 1.0 / 60.0;
    in.time = time_;
    in.focused = true;
    in.events = std::move(events);
    in.viewports[ui::root_viewport_id()] = root_info;
    in.system_theme = system_theme;
    root_info.close_requests = 0;
    reports_.clear();
    report_items_.clear();
    ++frames_;
    last_ = ctx_->run(std::move(in), [&](ui::Context& c) {
      if (dark_) {
        set_theme_dark(c, *dark_);
      }
      body(c);
    });
    take_reports("main", last_);
    return last_;
  }
  // One frame of a body drawn into a central panel.
  const ui::FullOutput& panel_frame(const PanelBody& body, std::vector<ui::Event> events = {}) {
    return frame(as_panel(body), std::move(events));
  }
  static Body as_panel(PanelBody body) {
    return [body = std::move(body)](ui::Context& c) {
      ui::CentralPanel().frame(ui::Frame::none()).show(c, body);
    };
  }
  // A page drawn as the main window draws its page: inside the window's
  // filled client area, the column and the rail beside it, in the page
  // area's scroll area and margins (the chat page: the margins alone).
  Body as_page(PanelBody body, bool chat_page = false) {
    return [this, body = std::move(body), chat_page](ui::Context& c) {
      workspace_state_.page = chat_page ? WorkspacePage::Chat : WorkspacePage::Connect;
      ui::CentralPanel()
          .frame(ui::Frame::none().with_fill(current_palette().background))
          .show(c, [&](ui::Ui& ui) {
            AppActions ignored;
            draw_in_workspace(ui, workspace_view_, workspace_state_, ignored, body);
          });
    };
  }
  // A card drawn at the end of the main window's column (where the host's
  // request cards and session banner are), the page area beside it empty.
  Body as_column(PanelBody body) {
    return [this, body = std::move(body)](ui::Context& c) {
      workspace_state_.page = WorkspacePage::Connect;
      ui::CentralPanel()
          .frame(ui::Frame::none().with_fill(current_palette().background))
          .show(c, [&](ui::Ui& ui) {
            AppActions ignored;
            draw_in_workspace(ui, workspace_view_, workspace_state_, ignored, {}, body);
          });
    };
  }
  // The palette the bodies draw with (as the shell sets it each frame);
  // none leaves it to the body.
  void set_dark(std::optional<bool> dark) { dark_ = dark; }
  // The column's and the rail's values for as_page and as_column.
  WorkspaceView& workspace_view() { return workspace_view_; }

  // --- the windows a frame shows
  // Renders every window a frame declares (an immediate viewport) in a pass
  // of its own, at the size it asks for (its inner size, or its minimum
  // with `at_minimum`), as the window glue's runner does; its output is
  // kept (window_output) and its layout checked.
  void open_windows(bool at_minimum = false, ui::Vec2 fallback = {640, 480}) {
    windows_at_minimum_ = at_minimum;
    ctx_->set_immediate_viewport_renderer(
        [this, fallback](ui::Context& c, ui::ImmediateViewport& iv) {
          WindowPass& w = windows_[iv.id];
          if (!w.size) {
            const auto& b = iv.builder;
            w.size = windows_at_minimum_ && b.min_inner_size ? *b.min_inner_size
                                                             : b.inner_size.value_or(fallback);
          }
          w.title = iv.builder.title.value_or("window");
          for (const auto& cmd : c.take_pending_commands(iv.id)) {
            apply_command(w, cmd);
          }
          ui::RawInput in;
          in.viewport_id = iv.id;
          in.screen_rect = ui::Rect::from_min_size({0, 0}, *w.size);
          in.time = time_;
          in.focused = true;
          in.events = std::move(w.events);
          w.events.clear();
          ui::ViewportInfo info = root_info;
          info.focused = true;
          info.close_requests = 0;
          in.viewports[iv.id] = info;
          w.output = c.run(std::move(in), [&](ui::Context& cc) {
            if (dark_) {
              set_theme_dark(cc, *dark_);
            }
            iv.viewport_ui(cc, ui::ViewportClass::Immediate);
          });
          w.frame = frames_;
          for (const auto& cmd : w.output.commands) {
            apply_command(w, cmd);
          }
          take_reports(w.title, w.output);
        });
  }
  // The windows rendered in the last frame, by title.
  std::vector<std::string> window_titles() const {
    std::vector<std::string> out;
    for (const auto& [id, w] : windows_) {
      if (w.frame == frames_) {
        out.push_back(w.title);
      }
    }
    return out;
  }
  // The last output of the window with this title (rendered in the last
  // frame); none when no such window showed.
  const ui::FullOutput* window_output(std::string_view title) const {
    for (const auto& [id, w] : windows_) {
      if (w.frame == frames_ && w.title == title) {
        return &w.output;
      }
    }
    return nullptr;
  }
  // Events for the window with this title in the next frame.
  bool send_to_window(std::string_view title, std::vector<ui::Event> events) {
    for (auto& [id, w] : windows_) {
      if (w.title == title) {
        for (auto& e : events) {
          w.events.push_back(std::move(e));
        }
        return true;
      }
    }
    return false;
  }
  // The control with this label in the window with this title.
  std::optional<ui::AccessNode> find_in_window(std::string_view title, std::string_view label,
                                               std::optional<ui::WidgetType> type = {}) const {
    const ui::FullOutput* out = window_output(title);
    if (out == nullptr) {
      return std::nullopt;
    }
    for (const auto& n : out->platform_output.accessibility) {
      if (n.info.label == label && (!type || n.info.type == *type)) {
        return n;
      }
    }
    return std::nullopt;
  }
  // Clicks a control of a window (four frames of the main window's body).
  bool click_in_window(std::string_view title, std::string_view label, const Body& body,
                       std::optional<ui::WidgetType> type = {}) {
    auto node = find_in_window(title, label, type);
    if (!node) {
      return false;
    }
    const ui::Pos2 at = node->rect.center();
    send_to_window(title, {ui::test::Headless::move(at)});
    frame(body);
    send_to_window(title, {ui::test::Headless::press(at)});
    frame(body);
    send_to_window(title, {ui::test::Headless::release(at)});
    frame(body);
    frame(body);
    return true;
  }

  const ui::FullOutput& last() const { return last_; }

  // The control of the last frame with this label (and kind).
  std::optional<ui::AccessNode> find(std::string_view label,
                                     std::optional<ui::WidgetType> type = std::nullopt) const {
    for (const auto& n : last_.platform_output.accessibility) {
      if (n.info.label == label && (!type || n.info.type == *type)) {
        return n;
      }
    }
    return std::nullopt;
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& n : last_.platform_output.accessibility) {
      out.push_back(n.info.label);
    }
    return out;
  }

  // Clicks the control with this label (found in the last frame, or in a
  // fresh frame when the last one did not have it); false when it is not
  // there.
  bool click(std::string_view label, const Body& body,
             std::optional<ui::WidgetType> type = std::nullopt) {
    auto node = find(label, type);
    if (!node) {
      frame(body);
      node = find(label, type);
    }
    if (!node) {
      return false;
    }
    click_at(node->rect.center(), body);
    return true;
  }
  void click_at(ui::Pos2 at, const Body& body) {
    frame(body, {ui::test::Headless::move(at)});
    frame(body, {ui::test::Headless::press(at)});
    frame(body, {ui::test::Headless::release(at)});
    frame(body);
  }
  // Clicks a text field by its label and types the text into it.
  bool type_into(std::string_view label, const std::string& text, const Body& body) {
    if (!click(label, body)) {
      return false;
    }
    frame(body, {ui::event::Text{text}});
    frame(body);
    return true;
  }
  // Sends a key press and release.
  void key(ui::Key k, const Body& body, ui::Modifiers m = {}) {
    frame(body, {ui::test::Headless::key(k, true, m)});
    frame(body, {ui::test::Headless::key(k, false, m)});
    frame(body);
  }

  // The viewport commands of the last frame that hold one kind.
  template <class Command>
  std::vector<Command> commands_of() const {
    std::vector<Command> out;
    for (const auto& c : last_.commands) {
      if (const auto* v = std::get_if<Command>(&c)) {
        out.push_back(*v);
      }
    }
    return out;
  }

 private:
  struct WindowPass {
    std::optional<ui::Vec2> size;
    std::string title;
    std::vector<ui::Event> events;
    ui::FullOutput output;
    std::uint64_t frame = 0;
  };
  static void apply_command(WindowPass& w, const ui::ViewportCommand& cmd) {
    if (const auto* s = std::get_if<ui::vc::InnerSize>(&cmd)) {
      w.size = s->size;
    }
  }
  void take_reports(const std::string& window, const ui::FullOutput& out) {
    for (const auto& a : out.layout_allowances) {
      allowances_.insert(a);
    }
    for (const auto& r : out.layout_reports) {
      const std::string line = window + ": " + r.describe();
      reports_.push_back(line);
      report_items_.emplace_back(window, r);
      seen_.insert(line);
      if (strict_ && failed_.insert(line).second) {
        ADD_FAILURE() << "layout check, frame " << frames_ << ": " << line;
      }
    }
  }

  std::shared_ptr<ui::Context> ctx_;
  ui::Vec2 size_;
  double time_ = 0.0;
  std::uint64_t frames_ = 0;
  ui::FullOutput last_;
  bool strict_ = false;
  std::optional<bool> dark_;
  std::vector<std::string> reports_;
  std::vector<std::pair<std::string, ui::LayoutReport>> report_items_;
  std::set<std::string> seen_;
  std::set<std::string> failed_;
  std::set<std::string> allowances_;
  std::map<ui::ViewportId, WindowPass> windows_;
  bool windows_at_minimum_ = false;
  WorkspaceView workspace_view_;
  WorkspaceState workspace_state_;
};

}  // namespace ostrel::client_ui::test
