#include <algorithm>
#include <cmath>
#include <string>

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/progress.hpp"
#include "ostrel/client_ui/windows/transfer/file_kind.hpp"
#include "ostrel/client_ui/windows/transfer/transfer_panel.hpp"
#include "ostrel/client_ui/windows/transfer/transfer_rules.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/painter.hpp"

namespace ostrel::client_ui::transfer {

namespace {

using file_transfer::Direction;
using file_transfer::TransfersView;
namespace cmd = file_transfer::command;
using i18n::tr;

void push(TransferActions& actions, file_transfer::TransferCommand command) {
  actions.emplace_back(std::move(command));
}

bool can_pause(TransferPhase phase) {
  return phase == TransferPhase::Waiting || phase == TransferPhase::Transferring ||
         phase == TransferPhase::WaitingForConnection;
}

bool can_resume(TransferPhase phase) {
  return phase == TransferPhase::Paused || phase == TransferPhase::Failed;
}

}  // namespace

void draw_transfer_row_actions(ui::Ui& ui, const TransferRowView& row, bool connected,
                               TransferActions& actions, bool& open_folder) {
  const Palette& p = current_palette();
  if (!transfer_row_finished(row)) {
    if (round_icon_button(ui, icons::x, tr("İptal — aktarımı durdurur ve yarım dosyayı siler"),
                          p.danger, 32.0f)
            .clicked()) {
      push(actions, cmd::Cancel{row.key});
    }
    if (can_pause(row.phase)) {
      if (round_icon_button(ui, icons::pause, tr("Duraklat"), p.pending, 32.0f).clicked()) {
        push(actions, cmd::Pause{row.key});
      }
    } else if (can_resume(row.phase)) {
      ui.add_enabled_ui(connected, [&](ui::Ui& cell) {
        const ui::Response r =
            round_icon_button(cell, icons::play, tr("Devam et"), p.accent, 32.0f);
        r.on_disabled_hover_text(tr("Devam et"));
        if (r.clicked() && connected) {
          push(actions, cmd::Resume{row.key});
        }
      });
    }
    return;
  }
  if (row.phase == TransferPhase::Completed && row.direction == Direction::Incoming) {
    if (round_icon_button(ui, icons::folder, tr("Klasörde göster"), p.accent, 32.0f).clicked()) {
      open_folder = true;
    }
  }
}

void draw_transfer_bulk_actions(ui::Ui& ui, const TransfersView& view, TransferActions& actions) {
  const Palette& p = current_palette();
  const auto any = [&](auto pred) { return std::any_of(view.rows.begin(), view.rows.end(), pred); };
  if (any([](const TransferRowView& r) { return !transfer_row_finished(r); })) {
    if (round_icon_button(ui, icons::x, tr("Tümünü iptal et"), p.danger, 32.0f).clicked()) {
      push(actions, cmd::CancelAll{});
    }
  }
  if (view.connected && any([](const TransferRowView& r) { return can_resume(r.phase); })) {
    if (round_icon_button(ui, icons::play, tr("Tümünü sürdür"), p.accent, 32.0f).clicked()) {
      push(actions, cmd::ResumeAll{});
    }
  }
  if (any([](const TransferRowView& r) { return can_pause(r.phase); })) {
    if (round_icon_button(ui, icons::pause, tr("Tümünü duraklat"), p.pending, 32.0f).clicked()) {
      push(actions, cmd::PauseAll{});
    }
  }
}

void draw_transfer_drop_overlay(ui::Ui& ui, ui::Rect rect, bool connected, bool accepts_files) {
  const std::size_t hovering = ui.ctx().input().raw.hovered_files.size();
  if (hovering == 0 || rect.width() < 40.0f) {
    return;
  }
  const Palette& p = current_palette();
  const bool can_send = connected && accepts_files;
  const ui::Color32 c = can_send ? p.accent : p.danger;
  ui::Area(ui::Id::new_(std::string_view("xfer_drop_overlay")))
      .order(ui::Order::Foreground)
      .fixed_pos(rect.min)
      .show(ui.ctx(), [&](ui::Ui& layer) {
        const ui::Painter& painter = layer.painter();
        painter.rect_filled(rect, ui::CornerRadius(16.0f), at_alpha(p.surface, 230));
        painter.rect_filled(rect, ui::CornerRadius(16.0f), at_alpha(c, 22));
        dashed_rounded_rect(painter, rect.shrink(2.0f), 16.0f, {2.0f, c});
        const ui::Pos2 centre{rect.center().x, rect.center().y - 30.0f};
        painter.circle_filled(centre, 30.0f, at_alpha(c, 40));
        painter.text(centre, ui::Align2::center_center(), can_send ? "↓" : "×",
                     inter_semibold(30.0f), c);
        painter.text({rect.center().x, rect.center().y + 18.0f}, ui::Align2::center_center(),
                     tr(can_send ? "Bırakın" : "Gönderilemiyor"), inter_semibold(20.0f), p.text);
        std::string detail;
        if (!can_send) {
          detail = tr("Karşı taraf şu an dosya kabul etmiyor");
        } else if (hovering == 1) {
          detail = tr("Dosya karşı bilgisayara gönderilecek");
        } else {
          detail = i18n::tr_plural("{n} dosya karşı bilgisayara gönderilecek", hovering,
                                   {{"n", hovering}});
        }
        painter.text({rect.center().x, rect.center().y + 44.0f}, ui::Align2::center_center(),
                     detail, inter(12.5f), p.text_secondary);
      });
  ui.ctx().request_repaint();
}

void draw_file_tile(ui::Ui& ui, std::string_view name, bool folder, float side) {
  const Palette& p = current_palette();
  const FileKind kind = file_kind_of(name, folder);
  const TileColour accent{p.accent.r, p.accent.g, p.accent.b};
  const TileColour t = file_tile_colour(kind, accent, p.dark);
  const ui::Color32 colour = ui::Color32::from_rgb(t.r, t.g, t.b);
  auto [rect, resp] = ui.allocate_exact_size({side, side}, ui::Sense::hover());
  if (!ui.is_rect_visible(rect)) {
    return;
  }
  const float radius = std::min(255.0f, std::trunc(side * 0.26f));
  ui.painter().rect_filled(rect, ui::CornerRadius(radius), at_alpha(colour, 30));
  const std::string label = file_extension_label(name);
  if (kind == FileKind::Folder || label.empty()) {
    const float s = side * 0.5f;
    paint_icon(ui, kind == FileKind::Folder ? icons::folder : icons::file,
               ui::Rect::from_center_size(rect.center(), {s, s}), colour);
    return;
  }
  const float size = side * (label.size() > 3 ? 0.24f : 0.28f);
  ui.painter().text(rect.center(), ui::Align2::center_center(), label, inter_bold(size), colour);
}

}  // namespace ostrel::client_ui::transfer
