// The session tools windows: one native window per viewer session whose
// tools were asked for (request_tools_window), with the terminal and the
// port-forwarding tabs. The per-session UI state lives here for as long as
// the session is listed.

#include <map>
#include <string>
#include <vector>

#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "session_windows.hpp"

namespace ostrel::client_ui {

struct ToolsWindowsState {
  std::map<std::uint64_t, tools::SessionToolsUi> sessions;
};

namespace {

const ViewerSessionInfo* find_session(const ViewerView& viewer, std::uint64_t session) {
  for (const auto& s : viewer.sessions) {
    if (s.session == session) {
      return &s;
    }
  }
  return nullptr;
}

ui::ViewportId tools_viewport_id(std::uint64_t session) {
  return ui::Id::new_("ostrel-session-tools").with(session);
}

std::string tools_window_title(const ViewerSessionInfo& info) {
  std::string title(i18n::tr("Oturum araçları"));
  if (!info.peer_name.empty()) {
    title += " · ";
    title += info.peer_name;
  }
  return title;
}

}  // namespace

void show_tools_windows(ui::Context& ctx, WindowsFrame& frame) {
  if (!frame.window.tools_windows) {
    frame.window.tools_windows = std::make_shared<ToolsWindowsState>();
  }
  auto& sessions = frame.window.tools_windows->sessions;
  for (const auto& [session, tab] : tools::take_tools_window_requests(ctx)) {
    const ViewerSessionInfo* info = find_session(frame.viewer, session);
    if (info == nullptr || info->phase == ViewerPhase::Ended) {
      continue;
    }
    auto& ui_state = sessions[session];
    const bool shown =
        tab == tools::ToolsTab::Terminal ? ui_state.terminal_shown : ui_state.forwards_shown;
    if (shown) {
      tools::hide_tools_window(ui_state);
    } else {
      tools::show_tools_tab(ui_state, tab);
    }
  }
  std::vector<std::pair<std::uint64_t, tools::ToolsTab>> published;
  for (auto it = sessions.begin(); it != sessions.end();) {
    const ViewerSessionInfo* info = find_session(frame.viewer, it->first);
    if (info == nullptr || info->phase == ViewerPhase::Ended) {
      it = sessions.erase(it);
      continue;
    }
    const std::uint64_t session = it->first;
    tools::SessionToolsUi& ui_state = it->second;
    ++it;
    // The shells the host can start follow its system, as its answer named
    // it.
    const std::optional<PowerPrintView> power = frame.backend.power_print(session);
    ui_state.remote_is_mac = power && power->mac_host;
    ui_state.remote_is_linux = power && power->linux_host;
    if (!ui_state.window_shown()) {
      continue;
    }
    const auto extras = frame.backend.session_extras(session);
    if (!extras) {
      continue;
    }
    const ui::ViewportId id = tools_viewport_id(session);
    ui::ViewportBuilder builder;
    builder.with_title(tools_window_title(*info))
        .with_app_id("ostrel-client")
        .with_inner_size({760.0f, 500.0f})
        .with_min_inner_size({420.0f, 300.0f});
    bool close = false;
    ctx.show_viewport_immediate(id, builder, [&](ui::Context& c, ui::ViewportClass) {
      const auto info_now = c.viewport_info(id);
      if (info_now && info_now->close_requests > 0) {
        close = true;
      }
      ui::CentralPanel()
          .frame(ui::Frame::none().with_fill(current_palette().background))
          .show(c, [&](ui::Ui& ui) {
            if (tools::session_tools_window_body(ui, ui_state, *extras)) {
              close = true;
            }
          });
    });
    if (close) {
      tools::hide_tools_window(ui_state);
      continue;
    }
    if (ui_state.window_shown()) {
      published.emplace_back(
          session, ui_state.terminal_shown ? tools::ToolsTab::Terminal : tools::ToolsTab::Forwards);
    }
  }
  tools::publish_shown_tools_tabs(ctx, std::move(published));
}

}  // namespace ostrel::client_ui
