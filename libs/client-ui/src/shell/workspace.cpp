#include "workspace.hpp"

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/bodies/session_card.hpp"
#include "ostrel/client_ui/pages/host/permission_banner.hpp"
#include "ostrel/client_ui/pages/supporter/invitations_page.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/ui/containers.hpp"
#include "page_table.hpp"
#include "prompt_windows.hpp"
#include "shell_frame.hpp"

namespace ostrel::client_ui {

namespace {

using i18n::tr;

// A page whose own issue has not landed: its rail entry as a card.
void placeholder_page(ui::Ui& ui, WorkspacePage page, bool signed_in) {
  full_width_card(ui, [&](ui::Ui& card) {
    if (page == WorkspacePage::Chat || page == WorkspacePage::Transfer) {
      const bool chat = page == WorkspacePage::Chat;
      theme_section(card, chat ? icons::chat : icons::transfer, tr("Etkin oturum yok"),
                    tr(chat ? "Bir bağlantı başlayınca sohbet burada açılır."
                            : "Bir bağlantı başlayınca dosya aktarımı burada açılır."));
      return;
    }
    if (const auto e = page_rail_entry(page, signed_in)) {
      theme_section(card, e->icon, tr(e->label), tr(e->description));
    }
  });
}

void draw_workspace_page(ui::Ui& ui, const WorkspaceView& view, WorkspaceState& state,
                         AppActions& actions, WorkspaceFrame* frame) {
  ui.set_min_width(ui.available_width());
  ui.spacing_mut().item_spacing.y = 12.0f;
  // Above the settings and connect pages while something a connection
  // needs is missing here; its button opens the permissions page.
  if ((state.page == WorkspacePage::Settings || state.page == WorkspacePage::Connect) &&
      missing_permission_count(view.permissions) > 0 && host::permission_banner(ui)) {
    state.page = WorkspacePage::Permissions;
  }
  if (state.page == WorkspacePage::Settings) {
    draw_settings_page(
        ui, view.settings, state.settings, actions,
        [&](ui::Ui& u, SettingsTab tab) {
          return frame != nullptr && draw_host_settings_tab(u, tab, *frame);
        },
        [&](ui::Ui& u) {
          if (frame == nullptr) {
            return;
          }
          InviteForm& form = frame->window.settings_invite;
          supporter::check_invite_code(
              u, frame->app,
              {form.code, form.flag, settings_invite_code_field_id(), form.submission},
              frame->actions);
        });
    return;
  }
  if (frame != nullptr && draw_page_of(state.page, ui, *frame, state)) {
    return;
  }
  placeholder_page(ui, state.page, view.signed_in);
}

}  // namespace

namespace {

// The workspace's regions: the column with `column_more` after its cards,
// the rail, and the page area holding `page` (in the page scroll area and
// the body's margins, or for the chat page in the margins alone).
void draw_regions(ui::Ui& ui, const WorkspaceView& view, WorkspaceState& state, AppActions& actions,
                  const std::function<void(ui::Ui&)>& column_more,
                  const std::function<void()>& between, const std::function<void(ui::Ui&)>& page) {
  const Palette& p = current_palette();
  const ui::Rect whole = ui.available_rect_before_wrap();
  const auto column =
      ui::SidePanel::left("my_device")
          .exact_width(300.0f)
          .show_separator_line(true)
          .frame(ui::Frame::none().with_inner_margin(ui::Margin::same(16.0f)).with_fill(p.surface))
          .show_inside(ui, [&](ui::Ui& col) {
            draw_my_device_column(col, view, state, actions, column_more);
          });
  if (between) {
    between();
  }
  const auto rail = ui::SidePanel::right("nav_rail")
                        .exact_width(76.0f)
                        .show_separator_line(false)
                        .frame(ui::Frame::none().with_fill(p.surface))
                        .show_inside(ui, [&](ui::Ui& r) { build_nav_rail(r, view, state); });
  // The page area is what the two columns leave.
  const ui::Rect area = ui::Rect::from_min_max({column.response.rect.max.x, whole.min.y},
                                               {rail.response.rect.min.x, whole.max.y});
  ui.allocate_ui_at_rect(area, ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& page_ui) {
    page_ui.set_clip_rect(area.intersect(page_ui.clip_rect()));
    const ui::Frame body = ui::Frame::none().with_inner_margin(ui::Margin::same(22.0f));
    if (state.page == WorkspacePage::Chat) {
      body.show(page_ui, page);
      return;
    }
    ui::ScrollArea::vertical()
        .id_salt("workspace")
        .auto_shrink(false, false)
        .show(page_ui, [&](ui::Ui& s) { body.show(s, page); });
  });
}

}  // namespace

void draw_workspace(ui::Ui& ui, const WorkspaceView& view, WorkspaceState& state,
                    AppActions& actions, WorkspaceFrame* frame) {
  draw_regions(
      ui, view, state, actions,
      [&](ui::Ui& more) {
        if (frame != nullptr) {
          draw_host_column_cards(more, *frame);
          sidebar_session_cards(more, frame->viewer.sessions, frame->commands);
          // The hosted session's forward requests, open terminal and
          // forwards into this computer's network.
          if (const auto extras = frame->backend.host_extras()) {
            tools::host_tools_card(more, *extras);
          }
        }
      },
      [&] {
        keep_selection_valid(state.chat_selection, view.chats);
        keep_selection_valid(state.transfer_selection, view.transfers);
        state.page = transfer_page_fallback(state.page, view.transfers);
      },
      [&](ui::Ui& u) { draw_workspace_page(u, view, state, actions, frame); });
}

void draw_in_workspace(ui::Ui& ui, const WorkspaceView& view, WorkspaceState& state,
                       AppActions& actions, const std::function<void(ui::Ui&)>& page,
                       const std::function<void(ui::Ui&)>& column_more) {
  draw_regions(ui, view, state, actions, column_more, {}, [&](ui::Ui& u) {
    if (page) {
      u.set_min_width(u.available_width());
      u.spacing_mut().item_spacing.y = 12.0f;
      page(u);
    }
  });
}

}  // namespace ostrel::client_ui
