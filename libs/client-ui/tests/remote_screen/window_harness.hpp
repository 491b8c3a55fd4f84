#pragma once

// Headless frames of the remote-screen windows: the drawing step's calls
// for the remote-screen windows and the session's chat and transfer windows
// beside the main window against the recording fake, with
// a renderer that runs each remote-screen window's pass at once (as the
// window glue does) with the events and window facts the test queued for
// it.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../../src/shell/client_app.hpp"
#include "../../src/shell/session_windows.hpp"
#include "../fake_backend.hpp"
#include "../frame_harness.hpp"
#include "ostrel/ui/context.hpp"

namespace ostrel::client_ui::test {

class RemoteWindowHarness {
 public:
  explicit RemoteWindowHarness(ui::Vec2 window_size = {1024, 700}) : window_size_(window_size) {
    harness.ctx().set_immediate_viewport_renderer(
        [this](ui::Context& c, ui::ImmediateViewport& iv) { run_window(c, iv); });
    window_info.focused = true;
  }

  FrameHarness harness;
  FakeBackend backend;
  MainWindowState window;
  // What the window system reports of the remote-screen windows.
  ui::ViewportInfo window_info;
  bool window_focused = true;
  ui::Modifiers modifiers;
  // Files the window glue reports over the window (kept) and dropped on it
  // (in the next frame only).
  std::vector<ui::HoveredFile> hovered;
  std::vector<ui::DroppedFile> dropped;
  // The windows shown in the last frame, and their last pass's output.
  std::vector<ui::ViewportId> shown;
  std::map<ui::ViewportId, ui::FullOutput> outputs;
  // Every window command each window's passes gave, in order.
  std::map<ui::ViewportId, std::vector<ui::ViewportCommand>> sent;
  // The layout check's reports of the windows' passes (the harness's
  // context runs the check), since the last clear; with strict_layout each
  // report fails the test once.
  std::vector<std::string> layout_reports;
  bool strict_layout = true;
  // The commands and actions the drawing step would route.
  ViewerCommands commands;
  AppActions actions;

  void connect(std::uint64_t session, bool view_only = false) {
    ViewerSessionInfo s;
    s.session = session;
    s.peer_name = "Ayşe";
    s.peer_code = "123456789";
    s.phase = ViewerPhase::Connected;
    s.view_only = view_only;
    backend.viewer.sessions.push_back(s);
  }
  void end(std::uint64_t session) {
    std::erase_if(backend.viewer.sessions,
                  [&](const ViewerSessionInfo& s) { return s.session == session; });
  }
  // A picture of one colour.
  void picture(std::uint64_t session, std::uint32_t w, std::uint32_t h, std::uint64_t seq,
               std::array<std::uint8_t, 4> rgba = {40, 80, 160, 255}) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < pixels->size(); i += 4) {
      std::copy(rgba.begin(), rgba.end(), pixels->begin() + static_cast<std::ptrdiff_t>(i));
    }
    backend.pictures[session] = RemotePicture{pixels, seq, w, h};
  }

  // One frame of the main window; `events` go to the remote-screen windows.
  void frame(std::vector<ui::Event> events = {}) {
    pending_ = std::move(events);
    shown.clear();
    const AppView app = backend.app;
    const ViewerView viewer = backend.viewer;
    AppActions frame_actions;
    ViewerCommands frame_commands;
    harness.frame([&](ui::Context& ctx) {
      WindowsFrame f{app, viewer, backend, window, frame_actions, frame_commands, harness.time()};
      // As the drawing step does: the remote screens, then the chat and
      // transfer windows, which carry out the session-window requests.
      show_remote_screen_windows(ctx, f);
      show_chat_transfer_windows(ctx, f);
    });
    for (auto& c : frame_commands) {
      commands.push_back(std::move(c));
    }
    for (auto& a : frame_actions) {
      actions.push_back(std::move(a));
    }
    window_info.close_requests = 0;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      frame();
    }
  }

  // The control of a window's last pass with this label.
  std::optional<ui::AccessNode> find(ui::ViewportId id, std::string_view label) const {
    const auto it = outputs.find(id);
    if (it == outputs.end()) {
      return std::nullopt;
    }
    for (const auto& n : it->second.platform_output.accessibility) {
      if (n.info.label == label) {
        return n;
      }
    }
    return std::nullopt;
  }
  // A click at a point of the remote-screen windows (four frames).
  void click_at(ui::Pos2 at) {
    frame({ui::test::Headless::move(at)});
    frame({ui::test::Headless::press(at)});
    frame({ui::test::Headless::release(at)});
    frame();
  }
  bool click(ui::ViewportId id, std::string_view label) {
    const auto node = find(id, label);
    if (!node) {
      return false;
    }
    click_at(node->rect.center());
    return true;
  }
  ui::Vec2 window_size() const { return window_size_; }

 private:
  void run_window(ui::Context& c, ui::ImmediateViewport& iv) {
    shown.push_back(iv.id);
    ui::RawInput in;
    in.viewport_id = iv.id;
    in.screen_rect = ui::Rect::from_min_size({0, 0}, window_size_);
    in.time = harness.time();
    in.focused = window_focused;
    in.modifiers = modifiers;
    in.events = std::exchange(pending_, {});
    in.hovered_files = hovered;
    in.dropped_files = std::exchange(dropped, {});
    in.viewports[iv.id] = window_info;
    outputs[iv.id] = c.run(
        std::move(in), [&](ui::Context& cc) { iv.viewport_ui(cc, ui::ViewportClass::Immediate); });
    const auto& given = outputs[iv.id].commands;
    sent[iv.id].insert(sent[iv.id].end(), given.begin(), given.end());
    for (const auto& r : outputs[iv.id].layout_reports) {
      layout_reports.push_back(r.describe());
      if (strict_layout && reported_.insert(r.describe()).second) {
        ADD_FAILURE() << "layout check: " << r.describe();
      }
    }
  }

  ui::Vec2 window_size_;
  std::vector<ui::Event> pending_;
  std::set<std::string> reported_;
};

}  // namespace ostrel::client_ui::test
