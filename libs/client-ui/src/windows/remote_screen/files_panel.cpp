/*
 * Draws a session's floating file panel below the window's bar, or hands file work over to the
 * session's transfer pane by setting flags in the shared state. The choice is made anew on each
 * call from the transfer view and the share input. Widgets only record what was clicked while the
 * panel is drawn; the requests are passed on to the action and command queues afterwards.
 */
#include "files_panel.hpp"

#include <algorithm>

#include "ostrel/client_ui/session_key.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/windows/transfer/transfer_panel.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/ui.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::remote_screen {

using i18n::tr;

// Returns the rectangle the panel took, or nothing when it is closed, handed over or closed by a
// click during this call. Both `transfers` and `share` may be null; with neither, the panel
// explains that file permission is missing.
std::optional<ui::Rect> remote_files_panel(RemoteScreenState& state, ui::Context& ctx, ui::Rect bar,
                                           std::uint64_t session,
                                           const file_transfer::TransfersView* transfers,
                                           const SharePaneInput* share, AppActions& actions,
                                           ViewerCommands& commands) {
  if (!state.files_panel_open) {
    return std::nullopt;
  }
  // The version 1 channel has no transfer engine.
  if (share != nullptr) {
    // Share input wins over a transfer view: clearing the pointer skips the handover below and
    // leads to the share pane.
    transfers = nullptr;
  }
  // 2. A transfer under way belongs to the session's transfer pane.
  if (transfers != nullptr && (transfers->connected || !transfers->rows.empty())) {
    // Closing here keeps the floating panel from being drawn again beside the pane on the next
    // call.
    state.files_panel_open = false;
    state.files_requested = true;
    ctx.request_repaint();
    return std::nullopt;
  }
  // 3. The floating panel under the bar's right end.
  const Palette& palette = current_palette();
  // Leaves 12 units free on both sides of the bar, up to 340 wide: a 300 wide bar gives 276, a
  // 1000 wide one 340. The floor of 1 keeps the width positive on a tiny bar.
  const float width = std::max(std::min(bar.width() - 24.0f, 340.0f), 1.0f);
  // Filled in by the drawing callbacks below, which capture by reference, and read once show has
  // returned.
  bool open_folder = false;
  transfer::TransferActions transfer_actions;
  const auto shown =
      ui::Area(ui::Id::new_("remote_files").with(session))
          .order(ui::Order::Foreground)
          .fixed_pos({bar.max.x - 12.0f - width, bar.max.y + 8.0f})
          .default_width(width)
          .show(ctx, [&](ui::Ui& ui) {
            ui::Frame::none()
                .with_fill(palette.surface)
                .with_stroke(ui::Stroke{1.0f, palette.border})
                .with_corner_radius(12.0f)
                .with_inner_margin(ui::Margin::same(14.0f))
                .with_shadow({{0.0f, 4.0f}, 16.0f, 0.0f, palette.shadow_soft})
                .show(ui, [&](ui::Ui& inner) {
                  // The width less the frame's 14 unit margin on either side, so 340 leaves 312.
                  inner.set_width(width - 28.0f);
                  // The header: the title and the close button.
                  inner.horizontal([&](ui::Ui& row) {
                    row.add(ui::Image(icons::transfer.source())
                                .fit_to_exact_size({18.0f, 18.0f})
                                .tint(palette.text_muted));
                    row.add(ui::Label(ui::RichText(tr("Dosya aktarımı"))
                                          .with_font(inter_semibold(14.0f))
                                          .with_color(palette.text)));
                    row.with_layout(
                        ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
                          if (neutral_icon_button(right, icons::x, tr("Kapat"), 24.0f).clicked()) {
                            state.files_panel_open = false;
                          }
                        });
                  });
                  inner.add_space(2.0f);
                  if (transfers != nullptr) {
                    // Reached only while the engine is not connected and has no rows, since
                    // otherwise the handover above has already returned.
                    const transfer::TransferPanelInput input{*transfers, session, true};
                    open_folder =
                        transfer::draw_transfer_panel(inner, input, transfer_actions, false);
                  } else if (share != nullptr) {
                    share_folder_pane(inner, *share, state.share_fetch_name, commands);
                  } else {
                    inner.add(ui::Label(ui::RichText(tr("Bu oturumda dosya izni yok. Karşı taraf "
                                                        "bağlantıyı onaylarken dosya iznini de "
                                                        "vermeli."))
                                            .with_font(inter(13.0f))
                                            .with_color(palette.text_secondary))
                                  .wrap_mode(ui::TextWrapMode::Wrap));
                  }
                });
          });
  // 4. What the panel asked for goes to the session.
  transfer::forward_transfer_actions(SessionKey{1, session}, std::move(transfer_actions), actions,
                                     commands);
  if (open_folder) {
    actions.emplace_back(action::OpenShareFolder{});
  }
  // The close button may have cleared the flag while drawing. This check comes after the
  // forwarding, so requests from the same frame are still delivered.
  if (!state.files_panel_open) {
    return std::nullopt;
  }
  return shown.response.rect;
}

}  // namespace ostrel::client_ui::remote_screen
