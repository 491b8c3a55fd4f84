#pragma once

// The desktop program's frames over the recording fake with a window layer
// of the test's own: every window beside the main window runs its pass at
// once (as the window glue does) with the report the test set for it
// (mapped, not minimised, nothing of ours above it, unless told otherwise),
// and the main window's report is the harness's root_info. The builders the
// windows were declared with and their passes' outputs are kept.

#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../src/shell/client_app.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::test {

class PromptShell {
 public:
  PromptShell() {
    i18n::set_ui_language(i18n::Language::Turkish);
    auto owned = std::make_unique<FakeBackend>();
    backend = owned.get();
    backend->app.language = 0;
    backend->app.server_time = 1000;
    backend->app.connection_code = "482915736";
    backend->app.app_version = "1.4.2";
    app = std::make_unique<ClientApp>(std::move(owned), ClientAppSetup{});
    body = [this](ui::Context& ctx) { app->frame(ctx); };
    h.ctx().set_layout_check(true);
    h.ctx().set_immediate_viewport_renderer(
        [this](ui::Context& c, ui::ImmediateViewport& iv) { run_window(c, iv); });
    // The main window as a person sees it, on the first of two monitors.
    h.root_info.mapped = true;
    h.root_info.focused = true;
    h.root_info.minimized = false;
    h.root_info.inner_rect = ui::Rect::from_min_size({40, 30}, {1248, 736});
    h.root_info.outer_rect = ui::Rect::from_min_size({40, 0}, {1248, 766});
    h.root_info.monitor_rect = ui::Rect::from_min_size({0, 0}, {1920, 1080});
    h.root_info.monitor_usable_rect = ui::Rect::from_min_size({0, 0}, {1920, 1040});
    h.root_info.monitor_scale = 1.0f;
    h.root_info.windows_above.emplace();
    frames(2);
    backend->clear_calls();
  }
  PromptShell(const PromptShell&) = delete;
  PromptShell& operator=(const PromptShell&) = delete;

  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      shown.clear();
      h.frame(body);
      for (const auto& c : h.last().commands) {
        root_commands.push_back(c);
      }
    }
  }
  // The commands of the main window's frames, of one kind.
  template <class Command>
  std::size_t root_commands_of() const {
    return static_cast<std::size_t>(std::count_if(
        root_commands.begin(), root_commands.end(),
        [](const ui::ViewportCommand& c) { return std::holds_alternative<Command>(c); }));
  }
  // The report of a window beside the main window, as the test set it or
  // as a window layer gives it of a mapped window with nothing above it.
  ui::ViewportInfo& report(ui::ViewportId id) { return reports[id]; }

  bool is_shown(ui::ViewportId id) const {
    return std::find(shown.begin(), shown.end(), id) != shown.end();
  }
  // The labels of a window's last pass.
  std::vector<std::string> labels(ui::ViewportId id) const {
    std::vector<std::string> out;
    if (const auto it = outputs.find(id); it != outputs.end()) {
      for (const auto& n : it->second.platform_output.accessibility) {
        out.push_back(n.info.label);
      }
    }
    return out;
  }
  bool has_label(ui::ViewportId id, std::string_view label) const {
    const auto all = labels(id);
    return std::find(all.begin(), all.end(), label) != all.end();
  }
  std::optional<ui::AccessNode> find(ui::ViewportId id, std::string_view label) const {
    if (const auto it = outputs.find(id); it != outputs.end()) {
      for (const auto& n : it->second.platform_output.accessibility) {
        if (n.info.label == label) {
          return n;
        }
      }
    }
    return std::nullopt;
  }
  // The images a window's last pass painted, by their addresses.
  std::set<std::string> painted_images(ui::ViewportId id) {
    std::set<std::string> out;
    const auto it = outputs.find(id);
    if (it == outputs.end() || it->second.draw_data == nullptr) {
      return out;
    }
    const ImDrawData* data = it->second.draw_data;
    for (int l = 0; l < data->CmdListsCount; ++l) {
      for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) {
        const auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
        if (v <= 1) {
          continue;  // the font atlas
        }
        if (const auto meta = h.ctx().tex_manager()->meta(ui::TextureId{v - 1})) {
          out.insert(meta->name);
        }
      }
    }
    return out;
  }
  // What the main window told the backend last of the recording notice
  // (false before it said anything).
  bool notice_told() const {
    bool told = false;
    for (const auto& a : backend->actions) {
      if (const auto* d = std::get_if<action::SetRecordingNoticeDrawn>(&a)) {
        told = d->drawn;
      }
    }
    return told;
  }

  // Clicks a control of a window beside the main window (four frames).
  bool click(ui::ViewportId id, std::string_view label) {
    const auto node = find(id, label);
    if (!node) {
      return false;
    }
    const ui::Pos2 at = node->rect.center();
    for (const ui::Event& e : {ui::test::Headless::move(at), ui::test::Headless::press(at),
                               ui::test::Headless::release(at)}) {
      events[id] = {e};
      frames(1);
    }
    frames(1);
    return true;
  }
  // The colours (straight bytes of the drawing core) a window's last pass
  // painted.
  std::set<std::uint32_t> painted_colours(ui::ViewportId id) const {
    std::set<std::uint32_t> out;
    const auto it = outputs.find(id);
    if (it == outputs.end() || it->second.draw_data == nullptr) {
      return out;
    }
    const ImDrawData* data = it->second.draw_data;
    for (int l = 0; l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
        out.insert(v.col);
      }
    }
    return out;
  }

  FrameHarness h;
  FakeBackend* backend = nullptr;
  std::unique_ptr<ClientApp> app;
  FrameHarness::Body body;
  std::map<ui::ViewportId, ui::ViewportInfo> reports;
  std::map<ui::ViewportId, ui::ViewportBuilder> builders;
  std::map<ui::ViewportId, ui::FullOutput> outputs;
  std::vector<ui::ViewportId> shown;
  std::vector<ui::ViewportCommand> root_commands;
  // What the layout check reported of the windows' passes (each once, from
  // a window's second pass on).
  std::set<std::string> window_reports;
  // Events for a window's next pass.
  std::map<ui::ViewportId, std::vector<ui::Event>> events;

 private:
  void run_window(ui::Context& c, ui::ImmediateViewport& iv) {
    shown.push_back(iv.id);
    builders[iv.id] = iv.builder;
    const ui::Vec2 size = iv.builder.inner_size.value_or(ui::Vec2{400, 300});
    if (!reports.contains(iv.id)) {
      ui::ViewportInfo info;
      info.mapped = true;
      info.minimized = false;
      info.focused = false;
      const ui::Pos2 at = iv.builder.position.value_or(ui::Pos2{0, 0});
      info.inner_rect = ui::Rect::from_min_size(at + ui::Vec2{0, 30}, size);
      info.outer_rect = ui::Rect::from_min_size(at, size + ui::Vec2{0, 30});
      info.windows_above.emplace();
      reports[iv.id] = info;
    }
    ui::RawInput in;
    in.viewport_id = iv.id;
    in.screen_rect = ui::Rect::from_min_size({0, 0}, size);
    in.time = h.time();
    in.focused = false;
    in.events = std::exchange(events[iv.id], {});
    in.viewports[iv.id] = reports[iv.id];
    outputs[iv.id] = c.run(
        std::move(in), [&](ui::Context& cc) { iv.viewport_ui(cc, ui::ViewportClass::Immediate); });
    // A window's first pass is at the height it opens with; from its
    // second on it has its content's height (the prompts measure it in
    // their first pass), so the first pass is not judged.
    if (++passes[iv.id] > 1) {
      for (const auto& r : outputs[iv.id].layout_reports) {
        window_reports.insert(iv.builder.title.value_or("window") + ": " + r.describe());
      }
    }
  }
  std::map<ui::ViewportId, int> passes;
};

}  // namespace ostrel::client_ui::test
