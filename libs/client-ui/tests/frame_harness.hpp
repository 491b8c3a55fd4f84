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

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../toolkit/tests/headless.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"

namespace ostrel::client_ui::test {

class FrameHarness {
 public:
  using Body = std::function<void(ui::Context&)>;
  using PanelBody = std::function<void(ui::Ui&)>;

  explicit FrameHarness(ui::Vec2 size = {1248, 736}) : ctx_(ui::Context::create()), size_(size) {
    install_fonts(*ctx_);
  }

  ui::Context& ctx() { return *ctx_; }
  std::shared_ptr<ui::Context> shared() { return ctx_; }
  void advance(double seconds) { time_ += seconds; }
  double time() const { return time_; }

  // What the window system reports of the main window in the next frames
  // (focus, minimised, monitor size); close_requests counts for one frame.
  ui::ViewportInfo root_info;
  std::optional<ui::Theme> system_theme;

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
    last_ = ctx_->run(std::move(in), body);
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
  std::shared_ptr<ui::Context> ctx_;
  ui::Vec2 size_;
  double time_ = 0.0;
  ui::FullOutput last_;
};

}  // namespace ostrel::client_ui::test
