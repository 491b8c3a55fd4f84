#include "ostrel/client_ui/windows/transfer/transfer_panel.hpp"

#include <algorithm>
#include <string>

#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/progress.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/client_ui/windows/transfer/transfer_rules.hpp"
#include "ostrel/i18n/format.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"
#include "transfer_sections.hpp"

namespace ostrel::client_ui::transfer {

namespace {

using file_transfer::Direction;
using file_transfer::TransfersView;
using i18n::tr;

struct CardLook {
  Icon icon = icons::check;
  ui::Color32 colour;
  std::string title;
};

CardLook card_look(std::uint8_t rank, const TransferRowView* lead, const TransferTotals& totals) {
  const Palette& p = current_palette();
  switch (rank) {
    case 0:
      return {lead && lead->direction == Direction::Incoming ? icons::download : icons::upload,
              p.accent,
              i18n::tr_plural("{n} dosya aktarılıyor", totals.active, {{"n", totals.active}})};
    case 1:
      return {icons::shield, p.accent, std::string(tr("Doğrulanıyor"))};
    case 2:
      return {icons::clock,
              lead && lead->phase == TransferPhase::WaitingForConnection ? p.pending : p.text_muted,
              lead ? transfer_state_text(static_cast<std::uint8_t>(lead->phase)) : std::string()};
    case 3:
      return {icons::alert, p.danger,
              i18n::tr_plural("{n} aktarım tamamlanamadı", totals.failed, {{"n", totals.failed}})};
    case 4:
      return {icons::pause, p.pending, std::string(tr("Aktarımlar duraklatıldı"))};
    default:
      return {icons::check, p.success, std::string(tr("Tüm aktarımlar tamamlandı"))};
  }
}

std::string card_detail(std::uint8_t rank, const TransferRowView* lead, bool received_in_batch) {
  if (rank == 5) {
    return std::string(received_in_batch
                           ? tr("Alınan dosyalar “ostrel Paylaşım” klasörüne kaydedildi.")
                           : tr("Dosyalar karşı bilgisayara gönderildi."));
  }
  if (lead == nullptr) {
    return {};
  }
  std::string out = transfer_shown_name(*lead);
  if (lead->phase == TransferPhase::Transferring) {
    out += " · ";
    out += tr(lead->direction == Direction::Incoming ? "Alınıyor" : "Gönderiliyor");
  } else if (!lead->status.empty()) {
    out += " · ";
    out += i18n::tr_composite(lead->status);
  }
  return out;
}

struct Figure {
  std::string_view label;
  std::string main;
  std::string rest;  // from " / " on, muted
};

std::vector<Figure> hero_figures(const TransferTotals& t, bool finished) {
  std::vector<Figure> out;
  out.push_back({tr("Dosyalar"), std::to_string(t.finished), " / " + std::to_string(t.files)});
  out.push_back({tr("Aktarılan"), i18n::format_size_current(t.transferred),
                 " / " + i18n::format_size_current(t.total)});
  if (!finished) {
    out.push_back({tr("Hız"),
                   t.speed > 0 ? i18n::format_speed(static_cast<std::uint64_t>(t.speed)) : "—",
                   {}});
    out.push_back({tr("Kalan süre"),
                   t.time_left && *t.time_left > 0 ? i18n::format_duration(*t.time_left) : "—",
                   {}});
  }
  return out;
}

void figure_tiles(ui::Ui& ui, const std::vector<Figure>& figures, bool large) {
  const Palette& p = current_palette();
  const float available = ui.available_width();
  const std::size_t columns =
      std::max<std::size_t>(1, std::min<std::size_t>(available >= 640.0f ? 4 : 2, figures.size()));
  const float width =
      (available - 8.0f * static_cast<float>(columns - 1)) / static_cast<float>(columns);
  const float height = large ? 54.0f : 48.0f;
  for (std::size_t i = 0; i < figures.size(); i += columns) {
    ui.horizontal([&](ui::Ui& line) {
      line.spacing_mut().item_spacing.x = 8.0f;
      for (std::size_t j = i; j < std::min(i + columns, figures.size()); ++j) {
        const Figure& f = figures[j];
        auto [rect, r] = line.allocate_exact_size({width, height}, ui::Sense::hover());
        r.widget_info([&] {
          ui::WidgetInfo info;
          info.type = ui::WidgetType::Label;
          info.label = std::string(f.label) + ": " + f.main + f.rest;
          return info;
        });
        line.painter().rect_filled(rect, ui::CornerRadius(10.0f), p.neutral_fill);
        const auto label = line.painter().layout(std::string(f.label), inter_medium(11.5f),
                                                 p.text_muted, std::max(width - 24.0f, 1.0f));
        ui::LayoutJob job;
        job.append(f.main, 0.0f,
                   ui::TextFormat::simple(inter_semibold(large ? 15.0f : 13.5f), p.text));
        if (!f.rest.empty()) {
          job.append(f.rest, 0.0f,
                     ui::TextFormat::simple(inter(large ? 12.5f : 11.5f), p.text_muted));
        }
        const auto value =
            line.ctx().fonts().layout_job(std::move(job), line.ctx().pixels_per_point());
        const float block = label->size().y + 3.0f + value->size().y;
        const float top = rect.center().y - block / 2.0f;
        line.painter().galley({rect.min.x + 12.0f, top}, *label, p.text_muted);
        line.painter().galley({rect.min.x + 12.0f, top + label->size().y + 3.0f}, *value, p.text);
      }
    });
  }
}

void status_card(ui::Ui& ui, const TransferPanelInput& input, bool roomy,
                 TransferActions& actions) {
  const auto& rows = input.snapshot.rows;
  const Palette& p = current_palette();
  struct Batch {
    TransferTotals totals;
    bool received = false;
  };
  const Batch batch = with_xfer_batch<TransferBatchState>(
      ui.ctx(), input.batch_key, [&](TransferBatchState& state) {
        refresh_transfer_batch(state, rows);
        Batch b{transfer_batch_totals(rows, state), false};
        for (const auto& row : rows) {
          b.received =
              b.received || (row.direction == Direction::Incoming &&
                             row.phase == TransferPhase::Completed && in_current_batch(row, state));
        }
        return b;
      });
  const std::uint8_t rank = lowest_status_rank(rows);
  const TransferRowView* lead = lead_transfer_row(rows);
  const CardLook look = card_look(rank, lead, batch.totals);
  const std::string detail = card_detail(rank, lead, batch.received);
  const bool done = rank == 5;
  const float fraction = done ? 1.0f : transfer_progress_fraction(batch.totals);
  // The bar neither shines nor sweeps nor eases: each would draw the window
  // continuously while a transfer runs; it moves with the progress, which
  // the hub shows a few times a second.
  const ProgressStyle style = ProgressStyle::Still;
  const ui::Margin margin = roomy ? ui::Margin::symmetric(20, 18) : ui::Margin::symmetric(14, 12);
  ui::Frame::none()
      .with_fill(p.surface)
      .with_stroke({1.0f, at_alpha(look.colour, 70)})
      .with_corner_radius(ui::CornerRadius(16.0f))
      .with_inner_margin(margin)
      .with_shadow({{0.0f, 4.0f}, 18.0f, 0.0f, p.shadow_soft})
      .show(ui, [&](ui::Ui& card) {
        card.set_min_width(card.available_width());
        card.spacing_mut().item_spacing.y = roomy ? 14.0f : 10.0f;
        card.horizontal([&](ui::Ui& row) {
          row.spacing_mut().item_spacing.x = 14.0f;
          tinted_icon_tile(row, look.icon, look.colour);
          const float middle = std::max(row.available_width() - 36.0f - 14.0f - 200.0f, 60.0f);
          row.allocate_ui_with_layout(
              {middle, 36.0f}, ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& text) {
                text.spacing_mut().item_spacing.y = 3.0f;
                text.add(ui::Label(ui::RichText(title_case_label(look.title))
                                       .with_font(inter_semibold(roomy ? 17.0f : 15.0f))
                                       .with_color(p.text))
                             .truncate());
                if (!detail.empty()) {
                  text.add(ui::Label(ui::RichText(detail).with_size(12.5f).with_color(p.text_muted))
                               .truncate())
                      .on_hover_text(detail);
                }
              });
          row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
            draw_transfer_bulk_actions(right, input.snapshot, actions);
            right.add_space(6.0f);
            right.add(ui::Label(ui::RichText(transfer_percent_text(fraction, done))
                                    .with_font(inter_semibold(roomy ? 24.0f : 20.0f))
                                    .with_color(look.colour)));
          });
        });
        progress_bar(card, ui::Id::new_(std::string_view("xfer_hero_bar")).with(input.batch_key),
                     fraction, look.colour, style, roomy ? 12.0f : 10.0f);
        figure_tiles(card, hero_figures(batch.totals, done), roomy);
      });
}

void drop_zone(ui::Ui& ui, const TransfersView& view, bool empty, TransferActions& actions) {
  const Palette& p = current_palette();
  const bool accepts = peer_accepts_files(view);
  const bool can_send = view.connected && accepts;
  std::string_view title;
  std::string_view detail;
  if (accepts && view.connected) {
    title = tr("Dosyaları buraya sürükleyip bırakın");
    detail = tr("ya da göz atmak için tıklayın · yarım kalan aktarımlar kaldığı yerden sürer");
  } else if (accepts) {
    title = tr("Bağlantı bekleniyor");
    detail = tr("Bağlantı gelince dosyaları buraya bırakabilirsiniz.");
  } else {
    title = tr("Karşı taraf dosya almaya izin vermiyor");
    detail = tr("Dosya izni kapalı; karşı taraf açınca kullanabilirsiniz.");
  }
  const ui::Color32 colour = can_send ? p.accent : p.text_muted;
  const float width = ui.available_width();
  const float text_width = std::max(width - (empty ? 48.0f : 86.0f), 1.0f);
  const auto title_galley = ui.painter().layout_no_wrap(
      std::string(title), inter_semibold(empty ? 14.5f : 13.5f), p.text);
  const auto detail_galley =
      ui.painter().layout(std::string(detail), inter(12.0f), p.text_muted, text_width);
  const float th = title_galley->size().y;
  const float dh = detail_galley->size().y;
  const float height = empty ? std::max(88.0f + th + 5.0f + dh + 24.0f, 156.0f)
                             : std::max(28.0f + th + 2.0f + dh, 68.0f);
  auto [rect, resp] = ui.allocate_exact_size(
      {width, height}, can_send ? ui::Sense::click_only() : ui::Sense::hover());
  resp.widget_info([&] {
    ui::WidgetInfo info;
    info.type = ui::WidgetType::Button;
    info.enabled = can_send;
    info.label = std::string(tr("Gönderilecek dosyaları seçin"));
    return info;
  });
  const float h = ui.ctx().animate_bool(resp.id, resp.hovered() && can_send);
  const auto alpha = [](float v) { return static_cast<std::uint8_t>(std::min(255.0f, v)); };
  const ui::Painter& painter = ui.painter();
  painter.rect_filled(rect, ui::CornerRadius(14.0f), at_alpha(colour, alpha(12.0f * h + 8.0f)));
  dashed_rounded_rect(painter, rect, 14.0f, {1.3f, at_alpha(colour, alpha(90.0f * h + 110.0f))});
  if (resp.has_focus()) {
    painter.rect_stroke(rect.expand(2.0f), ui::CornerRadius(16.0f), {2.0f, p.link});
  }
  const float radius = empty ? 26.0f : 18.0f;
  const ui::Pos2 centre = empty ? ui::Pos2{rect.center().x, rect.min.y + 50.0f - 2.0f * h}
                                : ui::Pos2{rect.min.x + 36.0f, rect.center().y};
  painter.circle_filled(centre, radius, at_alpha(colour, alpha(20.0f * h + 26.0f)));
  const float icon = empty ? 22.0f : 17.0f;
  paint_icon(ui, icons::upload, ui::Rect::from_center_size(centre, {icon, icon}), colour);
  if (empty) {
    const float tx = rect.center().x - title_galley->size().x / 2.0f;
    painter.galley({tx, rect.min.y + 88.0f}, *title_galley, p.text);
    const ui::Pos2 dpos{rect.center().x - detail_galley->size().x / 2.0f,
                        rect.min.y + 88.0f + th + 5.0f};
    painter.galley(dpos, *detail_galley, p.text_muted);
  } else {
    const float top = rect.center().y - (th + 2.0f + dh) / 2.0f;
    painter.galley({rect.min.x + 68.0f, top}, *title_galley, p.text);
    painter.galley({rect.min.x + 68.0f, top + th + 2.0f}, *detail_galley, p.text_muted);
  }
  if (can_send) {
    if (resp.hovered()) {
      resp.on_hover_cursor(ui::CursorIcon::PointingHand);
    }
    resp.on_hover_text(tr("Gönderilecek dosyaları seçin"));
    if (resp.clicked()) {
      actions.emplace_back(ChooseFiles{});
    }
  }
}

}  // namespace

bool peer_accepts_files(const TransfersView& view) {
  return view.peer_receive;
}

bool peer_browsable(const TransfersView& view) {
  return view.peer_send;
}

std::string remote_location_label(std::string_view path) {
  std::string out = "ostrel Paylaşım";
  if (path.empty()) {
    return out;
  }
  out += " / ";
  for (const char c : path) {
    if (c == '/') {
      out += " / ";
    } else {
      out += c;
    }
  }
  return out;
}

bool draw_transfer_panel(ui::Ui& ui, const TransferPanelInput& input, TransferActions& actions,
                         bool roomy) {
  const Palette& p = current_palette();
  const TransfersView& view = input.snapshot;
  bool open_folder = false;
  // 1. Spacing.
  ui.spacing_mut().item_spacing.y = roomy ? 14.0f : 10.0f;
  // 2. Files dropped on this window in this frame.
  {
    const auto& dropped = ui.ctx().input().raw.dropped_files;
    if (!dropped.empty() && view.connected && peer_accepts_files(view)) {
      file_transfer::command::SendPaths send;
      for (const auto& f : dropped) {
        send.paths.emplace_back(f.path);
      }
      actions.emplace_back(file_transfer::TransferCommand(std::move(send)));
    }
  }
  // 3. The status card.
  if (!view.rows.empty() && lowest_status_rank(view.rows) != 6) {
    status_card(ui, input, roomy, actions);
  }
  // 4. The peer is away.
  if (!view.connected) {
    tinted_frame(ui, p.accent, [&](ui::Ui& inner) {
      inner.add(ui::Label(
          ui::RichText(std::string(tr("Karşı tarafla bağlantı bekleniyor. Yarım kalan "
                                      "aktarımlar bağlantı gelince kaldığı yerden sürer.")))
              .with_color(p.text)));
    });
  }
  // 5. Queue and finished list, newest first.
  std::vector<const TransferRowView*> queue;
  std::vector<const TransferRowView*> finished;
  for (auto it = view.rows.rbegin(); it != view.rows.rend(); ++it) {
    (transfer_row_finished(*it) ? finished : queue).push_back(&*it);
  }
  // 6. The queue.
  if (!queue.empty()) {
    ui::ScrollArea area = ui::ScrollArea::vertical();
    area.auto_shrink(false, true);
    area.id_salt(ui::Id::new_(std::string_view("xfer_queue")).with(input.batch_key));
    if (!roomy) {
      area.max_height(330.0f);
    }
    area.show(
        ui, [&](ui::Ui& inner) { draw_transfer_queue(inner, queue, view, actions, open_folder); });
  }
  // 7.-8. The drop zone.
  drop_zone(ui, view, queue.empty() && finished.empty(), actions);
  // 9. The finished section.
  draw_finished_section(ui, finished, actions, open_folder, input.batch_key, roomy);
  // 10. The peer's share folder.
  if (input.show_remote_folder) {
    ui::Frame::none()
        .with_fill(p.surface)
        .with_stroke({1.0f, p.border})
        .with_corner_radius(ui::CornerRadius(14.0f))
        .with_inner_margin(ui::Margin::symmetric(10.0f, 0.0f))
        .with_shadow({{0.0f, 2.0f}, 10.0f, 0.0f, p.shadow_soft})
        .show(ui, [&](ui::Ui& card) {
          card.set_min_width(card.available_width());
          draw_remote_folder_list(card, remote_location_label(view.listing_path),
                                  roomy ? 264.0f : 168.0f, view.connected && peer_browsable(view),
                                  view, actions);
        });
  }
  return open_folder;
}

bool draw_transfer_window_body(ui::Context& ctx, const TransferPanelInput& input,
                               std::string_view peer, TransferActions& actions) {
  const Palette& p = current_palette();
  const TransfersView& view = input.snapshot;
  bool open_folder = false;
  ui::TopBottomPanel::top("xfer_window_head")
      .frame(ui::Frame::none().with_fill(p.surface).with_inner_margin(
          ui::Margin::symmetric(20.0f, 14.0f)))
      .show_separator_line(true)
      .show(ctx, [&](ui::Ui& head) {
        head.horizontal([&](ui::Ui& row) {
          row.spacing_mut().item_spacing.x = 12.0f;
          tinted_icon_tile(row, icons::folder, p.accent);
          // "Gelen dosyalar" takes its width first; the title block the rest.
          const float text_width = std::max(row.available_width() - 32.0f - 12.0f, 14.0f);
          row.allocate_ui_with_layout(
              {text_width, 36.0f}, ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& col) {
                col.spacing_mut().item_spacing.y = 1.0f;
                col.add(ui::Label(ui::RichText(title_case_label(tr("Dosya aktarımı")))
                                      .with_font(inter_semibold(16.0f))
                                      .with_color(p.text))
                            .truncate());
                col.horizontal([&](ui::Ui& state) {
                  state.spacing_mut().item_spacing.x = 6.0f;
                  auto [dot, d] = state.allocate_exact_size({8.0f, 8.0f}, ui::Sense::hover());
                  state.painter().circle_filled(dot.center(), 3.5f,
                                                view.connected ? p.success : p.pending);
                  state.add(
                      ui::Label(ui::RichText(std::string(peer) + " · " +
                                             std::string(tr(
                                                 view.connected ? "bağlı" : "bağlantı bekleniyor")))
                                    .with_size(12.0f)
                                    .with_color(p.text_muted))
                          .truncate());
                });
              });
          row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
            const std::string label = title_case_label(tr("Gelen dosyalar"));
            const std::string hover =
                label + "\n" +
                std::string(tr("Alınan dosyaların kaydedildiği “ostrel Paylaşım” "
                               "klasörünü açar"));
            if (theme_button_with_tooltip(right, icons::folder, label, hover, true, 32.0f,
                                          ButtonTone::Primary)
                    .clicked()) {
              open_folder = true;
            }
          });
        });
      });
  ui::CentralPanel().frame(ui::Frame::none().with_fill(p.background)).show(ctx, [&](ui::Ui& ui) {
    const ui::Rect whole = ui.max_rect();
    ui::ScrollArea::vertical()
        .id_salt(ui::Id::new_(std::string_view("xfer_window")).with(input.batch_key))
        .auto_shrink(false, false)
        .show(ui, [&](ui::Ui& scroll) {
          ui::Frame::none()
              .with_inner_margin(ui::Margin::same(20.0f))
              .show(scroll, [&](ui::Ui& inner) {
                inner.set_min_width(inner.available_width());
                open_folder = draw_transfer_panel(inner, input, actions, true) || open_folder;
              });
        });
    draw_transfer_drop_overlay(ui, whole.shrink(8.0f), view.connected, peer_accepts_files(view));
  });
  return open_folder;
}

void draw_transfer_strip(ui::Ui& ui, const TransfersView& view, std::uint64_t batch_key) {
  const auto& rows = view.rows;
  if (rows.empty() || lowest_status_rank(rows) == 6) {
    return;
  }
  const Palette& p = current_palette();
  const TransferTotals totals =
      with_xfer_batch<TransferBatchState>(ui.ctx(), batch_key, [&](TransferBatchState& state) {
        refresh_transfer_batch(state, rows);
        return transfer_batch_totals(rows, state);
      });
  const std::uint8_t rank = lowest_status_rank(rows);
  const bool done = rank == 5;
  const float fraction = done ? 1.0f : transfer_progress_fraction(totals);
  const ui::Color32 colour = done        ? p.success
                             : rank == 4 ? p.pending
                             : rank == 3 ? p.danger
                                         : p.accent;
  const std::string counts =
      i18n::tr_plural("{done} / {n} dosya · {size}", totals.files,
                      {{"done", totals.finished},
                       {"n", totals.files},
                       {"size", i18n::format_size_current(totals.transferred) + " / " +
                                    i18n::format_size_current(totals.total)}});
  ui.vertical([&](ui::Ui& strip) {
    strip.set_min_width(strip.available_width());
    strip.spacing_mut().item_spacing.y = 6.0f;
    strip.horizontal([&](ui::Ui& line) {
      const std::string percent = transfer_percent_text(fraction, done);
      const float percent_width =
          line.painter().layout_no_wrap(percent, inter_semibold(13.0f), colour)->size().x;
      // The percentage keeps its width; the counts take the rest.
      line.allocate_ui_with_layout(
          {std::max(line.available_width() - percent_width - line.spacing().item_spacing.x, 1.0f),
           18.0f},
          ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& left) {
            left.add(ui::Label(ui::RichText(counts).with_size(11.5f).with_color(p.text_muted))
                         .truncate());
          });
      line.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
        right.add(
            ui::Label(ui::RichText(percent).with_font(inter_semibold(13.0f)).with_color(colour)));
      });
    });
    progress_bar(strip, ui::Id::new_(std::string_view("xfer_bar_page")).with(batch_key), fraction,
                 colour, ProgressStyle::Still, 6.0f);
  });
}

void forward_transfer_actions(SessionKey session, TransferActions actions, AppActions& app_actions,
                              ViewerCommands& commands) {
  for (auto& a : actions) {
    if (std::holds_alternative<ChooseFiles>(a)) {
      if (session.side == 1) {
        commands.emplace_back(viewer::ChooseFilesToSend{session.number});
      } else {
        app_actions.emplace_back(action::SendFiles{});
      }
      continue;
    }
    if (auto* print = std::get_if<PrintRemoteFile>(&a)) {
      // Only the supporter's side prints the peer's files.
      if (session.side == 1) {
        commands.emplace_back(viewer::PrintFile{session.number, std::move(print->name)});
      }
      continue;
    }
    auto& command = std::get<file_transfer::TransferCommand>(a);
    if (session.side == 1) {
      commands.emplace_back(viewer::SessionTransfer{session.number, std::move(command)});
    } else if (auto* send = std::get_if<file_transfer::command::SendPaths>(&command)) {
      std::vector<std::string> paths;
      for (const auto& path : send->paths) {
        paths.push_back(path.string());
      }
      app_actions.emplace_back(action::SendFiles{std::move(paths)});
    } else {
      app_actions.emplace_back(action::HostTransfer{std::move(command)});
    }
  }
}

}  // namespace ostrel::client_ui::transfer
