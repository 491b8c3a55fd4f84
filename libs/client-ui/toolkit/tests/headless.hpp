/*
 * Drives a context frame by frame with synthetic input and a simulated clock. Each frame builds a
 * fresh RawInput from the stored size, time and modifiers plus the caller's events, and returns
 * the output of the context's run. Context and clock persist between calls, so a press and its
 * release can span frames.
 */
#pragma once

// Frames of a context without any window: input in, output out.
#include <vector>

#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"

namespace ostrel::ui::test {

class Headless {
 public:
  explicit Headless(Vec2 size = {800, 600}) : ctx_(Context::create()), size_(size) {}
  Context& ctx() { return *ctx_; }
  std::shared_ptr<Context> shared() { return ctx_; }

  // Runs one frame with these events.
  FullOutput frame(const std::function<void(Context&)>& ui, std::vector<Event> events = {}) {
    RawInput in;
    in.viewport_id = root_viewport_id();
    in.screen_rect = Rect::from_min_size({0, 0}, size_);
    // Stepped before it is read: the first frame runs at 1/60 s, or about 0.517 s after
    // advance(0.5).
    time_ += 1.0 / 60.0;
    in.time = time_;
    in.focused = true;
    in.modifiers = modifiers;
    in.events = std::move(events);
    return ctx_->run(std::move(in), ui);
  }
  // A frame run in a central panel.
  FullOutput panel_frame(const std::function<void(Ui&)>& body, std::vector<Event> events = {}) {
    return frame([&](Context& c) { CentralPanel().frame(Frame::none()).show(c, body); },
                 std::move(events));
  }
  // Runs no frame itself; the context sees the jump at the next one.
  void advance(double seconds) { time_ += seconds; }
  double time() const { return time_; }

  static Event move(Pos2 p) { return event::PointerMoved{p}; }
  static Event press(Pos2 p, PointerButton b = PointerButton::Primary) {
    return event::PointerButtonEvent{p, b, true, {}};
  }
  static Event release(Pos2 p, PointerButton b = PointerButton::Primary) {
    return event::PointerButtonEvent{p, b, false, {}};
  }
  static Event key(Key k, bool pressed, Modifiers m = {}) {
    return event::KeyEvent{k, k, pressed, false, m};
  }
  // Sent with every frame until changed; the m passed to key() goes only into that event.
  Modifiers modifiers;

 private:
  std::shared_ptr<Context> ctx_;
  Vec2 size_;
  double time_ = 0.0;
};

}  // namespace ostrel::ui::test
