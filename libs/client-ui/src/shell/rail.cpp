#include "ostrel/client_ui/theme/palette.hpp"
#include "workspace.hpp"

namespace ostrel::client_ui {

void build_nav_rail(ui::Ui& ui, const WorkspaceView& view, WorkspaceState& state) {
  const NavRailModel model =
      build_nav_rail_model(state.page, view.signed_in, view.account_initials,
                           missing_permission_count(view.permissions), view.chats, view.transfers);
  // The rail's edge towards the page.
  const ui::Rect r = ui.max_rect();
  ui.painter().line_segment({r.min.x, r.min.y}, {r.min.x, r.max.y},
                            {1.0f, current_palette().border});
  const std::uint8_t clicked = nav_rail_body(ui, model);
  const RailOutcome out = apply_rail_result(state.page, clicked, state.chat_selection.has_value());
  if (out.take_notice) {
    state.chat_take_notice = state.chat_selection;
  }
  state.page = out.page;
}

}  // namespace ostrel::client_ui
