/*
 * Draws the three lists of the transfer window: the queue, the finished table and the peer's
 * folder. Nothing here carries out a transfer; clicks append commands to the caller's actions or
 * set its open_folder flag, and the lists change only when the caller passes new rows or a new
 * view. Texts, names and column positions come from the transfer rules, so measuring and drawing
 * have to use the same fonts and the same plan. The one thing kept between frames by this code is
 * the queue's card heights, which let cards out of sight be skipped.
 */
#include "transfer_sections.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/progress.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/client_ui/windows/transfer/transfer_rules.hpp"
#include "ostrel/i18n/format.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/session-extras/print_names.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::transfer {

namespace {

using file_transfer::Direction;
using file_transfer::TransfersView;
using i18n::tr;

// Builds a label that is cut to the width it gets instead of wrapping, which keeps rows at a
// steady height. The file name callers add the full text as hover text for that reason.
ui::Label one_line(std::string text, ui::FontId font, ui::Color32 colour) {
  return std::move(
      ui::Label(ui::RichText(std::move(text)).with_font(std::move(font)).with_color(colour))
          .truncate());
}

// Groups phases by tone, and the status text, progress bar and finished badge take the same one.
// Phases not listed, Cancelled among them, fall to the muted colour.
ui::Color32 state_colour(TransferPhase phase) {
  const Palette& p = current_palette();
  switch (phase) {
    case TransferPhase::Completed:
      return p.success;
    case TransferPhase::Transferring:
    case TransferPhase::Verifying:
      return p.accent;
    case TransferPhase::Failed:
      return p.danger;
    case TransferPhase::Pausing:
    case TransferPhase::Paused:
    case TransferPhase::WaitingForConnection:
      return p.pending;
    default:
      return p.text_muted;
  }
}

// Measures with the font and size that caption() draws with. finished_card sizes its columns from
// this result, so a change to the font in only one of the two would make headings spill over or
// leave gaps.
float caption_width(ui::Ui& ui, std::string_view text) {
  return ui.painter()
      .layout_no_wrap(std::string(text), inter_semibold(11.5f), current_palette().text_muted)
      ->size()
      .x;
}

// Paints straight onto the painter at the left edge of the cell, centred in height. It takes no
// layout space and does not clip, so the cell has to be wide enough already.
void caption(ui::Ui& ui, ui::Rect cell, std::string_view text) {
  ui.painter().text({cell.min.x, cell.center().y}, ui::Align2::left_center(), text,
                    inter_semibold(11.5f), current_palette().text_muted);
}

// "1,2 MB / 4 MB · 300 KB/sn · 12 sn kaldı"
std::string time_left_line(const TransferRowView& row) {
  std::string out =
      i18n::format_size_current(row.done) + " / " + i18n::format_size_current(row.size);
  // Speed appears only while bytes are moving, and the time left only along with a speed. A paused
  // or verifying row thus shows just its two sizes, even if an old rate or eta is still set in it.
  if (row.phase == TransferPhase::Transferring && row.rate > 0) {
    out += " · " + i18n::format_speed(static_cast<std::uint64_t>(row.rate));
    if (row.eta && *row.eta > 0) {
      out += " · " + i18n::interpolate_placeholders(i18n::tr("{time} kaldı"),
                                                    {{"time", i18n::format_duration(*row.eta)}});
    }
  }
  return out;
}

// Lays out one card's content from top to bottom: tile, name and state with the buttons, then the
// bar, the size line and, if there is one, the status text. That last optional line is why
// QueueCardHeights tells two kinds of card apart. The caller supplies the frame and the id scope.
void queue_row(ui::Ui& ui, const TransferRowView& row, bool connected, TransferActions& actions,
               bool& open_folder) {
  const Palette& p = current_palette();
  const ui::Color32 colour = state_colour(row.phase);
  ui.spacing_mut().item_spacing.y = 6.0f;
  ui.horizontal([&](ui::Ui& head) {
    head.spacing_mut().item_spacing.x = 10.0f;
    draw_file_tile(head, transfer_shown_name(row), false, 42.0f);
    // Holds back 120 points for the buttons laid out after it from the right, but leaves the name
    // at least 80 in a narrow window.
    const float column = std::max(head.available_width() - 120.0f, 80.0f);
    head.allocate_ui_with_layout(
        {column, 42.0f}, ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& text) {
          text.spacing_mut().item_spacing.y = 3.0f;
          text.add(one_line(transfer_shown_name(row), inter_medium(13.5f), p.text))
              .on_hover_text(transfer_shown_name(row));
          text.add(one_line(transfer_state_text(static_cast<std::uint8_t>(row.phase)),
                            inter_medium(12.0f), colour));
        });
    head.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& cell) {
      // Right to left: the first button drawn stands at the right edge.
      draw_transfer_row_actions(cell, row, connected, actions, open_folder);
    });
  });
  // A completed row is full whatever its byte counts say, which covers empty files. Any other row
  // of size 0 stays at 0 and so avoids a division by zero, and a done count above size is capped
  // at 1.
  float fraction = 0.0f;
  if (row.phase == TransferPhase::Completed) {
    fraction = 1.0f;
  } else if (row.size > 0) {
    // Divides as double and narrows afterwards, since float cannot hold large byte counts exactly.
    fraction = static_cast<float>(
        std::min(1.0, static_cast<double>(row.done) / static_cast<double>(row.size)));
  }
  // Still, as the status card's bar: no frames of its own while it runs.
  progress_bar(ui, ui::Id::new_(std::string_view("xfer_bar")).with(row.key), fraction, colour,
               ProgressStyle::Still, 8.0f);
  ui.spacing_mut().item_spacing.y = 0.0f;
  ui.add(
      ui::Label(ui::RichText(time_left_line(row)).with_size(11.5f).with_color(p.text_secondary)));
  if (!row.status.empty()) {
    ui.add(
        ui::Label(ui::RichText(i18n::tr_composite(row.status))
                      .with_size(11.5f)
                      .with_color(row.phase == TransferPhase::Failed ? p.danger : p.text_muted)));
  }
}

// The heights of the queue's cards as last laid out, by row and by kind
// (with or without a status line) at one width.
class QueueCardHeights {
 public:
  // Answers with the row's own height if it was measured at this width and with the same kind of
  // content. Failing that, it estimates with the last height seen for that kind, so a card never
  // drawn can still be skipped. Nothing is returned for a new width or a kind not measured yet,
  // and the caller must then lay the card out.
  std::optional<float> height(const std::string& key, float width, bool with_status) const {
    if (width != width_) {
      return std::nullopt;
    }
    if (const auto it = by_key_.find(key); it != by_key_.end() && it->second.first == with_status) {
      return it->second.second;
    }
    const float kind = with_status ? with_status_ : plain_;
    return kind > 0.0f ? std::optional<float>(kind) : std::nullopt;
  }
  // Heights hold for a single width, because text may break differently at another. The first
  // measurement at a new width therefore drops all the old ones, the estimates for both kinds
  // included.
  void measured(const std::string& key, float width, bool with_status, float height) {
    if (width != width_) {
      by_key_.clear();
      plain_ = 0.0f;
      with_status_ = 0.0f;
      width_ = width;
    }
    by_key_[key] = {with_status, height};
    (with_status ? with_status_ : plain_) = height;
  }
  // Forgets rows no longer queued (once they are many).
  void keep_only(const std::vector<const TransferRowView*>& rows) {
    // The slack makes pruning rare: with 10 rows queued, nothing is dropped until the map holds
    // more than 84 entries. Rebuilding then leaves at most one entry for each queued row, so the
    // map cannot grow without end as transfers come and go.
    if (by_key_.size() <= 2 * rows.size() + 64) {
      return;
    }
    std::unordered_map<std::string, std::pair<bool, float>> kept;
    for (const TransferRowView* row : rows) {
      if (const auto it = by_key_.find(row->key); it != by_key_.end()) {
        kept.insert(*it);
      }
    }
    by_key_ = std::move(kept);
  }

 private:
  // No real width is negative, so the first lookup misses and the first measurement sets the
  // width.
  float width_ = -1.0f;
  // Zero means that no card of this kind has been measured at the current width.
  float plain_ = 0.0f;
  float with_status_ = 0.0f;
  std::unordered_map<std::string, std::pair<bool, float>> by_key_;
};

// Fills the full width so that the two lines are centred in the whole panel, not just in the width
// of the text.
void empty_state(ui::Ui& ui, std::string_view title, std::string_view detail) {
  const Palette& p = current_palette();
  ui.vertical_centered([&](ui::Ui& inner) {
    inner.set_min_width(inner.available_width());
    inner.spacing_mut().item_spacing.y = 3.0f;
    inner.add_space(18.0f);
    inner.add(ui::Label(ui::RichText(std::string(title))
                            .with_font(inter_medium(13.0f))
                            .with_color(p.text_secondary)));
    inner.add(
        ui::Label(ui::RichText(std::string(detail)).with_size(12.0f).with_color(p.text_muted)));
    inner.add_space(18.0f);
  });
}

// Draws table rows at the offsets finished_card worked out for its header. Each row takes exactly
// 48 points whether or not it is visible, so skipping the content of hidden rows leaves the scroll
// length unchanged. A click on the folder button sets open_folder; the flag is never cleared here,
// as that is up to the caller.
void finished_rows(ui::Ui& ui, const std::vector<const TransferRowView*>& rows,
                   const FinishedColumnPlan& plan, bool& open_folder) {
  const Palette& p = current_palette();
  bool first = true;
  for (const TransferRowView* row : rows) {
    const auto row_space =
        ui.allocate_exact_size({ui.available_width(), 48.0f}, ui::Sense::hover());
    const ui::Rect rect = row_space.first;
    const ui::Response& resp = row_space.second;
    if (!first) {
      ui.painter().hline(rect.min.x + 14.0f, rect.max.x - 14.0f, rect.min.y, {1.0f, p.border});
    }
    // Set before the visibility test can skip the row. Otherwise, in a scrolled list, the first
    // visible row would be taken for the top one and lose its dividing line.
    first = false;
    // A row outside the visible part of its scroll area keeps its place but
    // lays out nothing: a table of a thousand finished rows costs each frame
    // only the rows one sees.
    if (!ui.is_rect_visible(rect)) {
      continue;
    }
    // Painted before the cells so that the highlight lies beneath their text and icons.
    if (resp.hovered()) {
      ui.painter().rect_filled(rect.expand2({-4.0f, -2.0f}), ui::CornerRadius(8.0f),
                               at_alpha(p.text, 8));
    }
    // Plan positions count from the left edge of the row. A right end that falls short of the left
    // one gives a cell of zero width instead of an inverted rectangle.
    const auto cell = [&](float x0, float x1) {
      return ui::Rect{{rect.min.x + x0, rect.min.y}, {rect.min.x + std::max(x1, x0), rect.max.y}};
    };
    const std::string& name = transfer_shown_name(*row);
    ui.allocate_ui_at_rect(cell(plan.name_x0, plan.name_x1),
                           ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& c) {
                             c.spacing_mut().item_spacing.x = 10.0f;
                             draw_file_tile(c, name, false, 30.0f);
                             c.add(one_line(name, inter_medium(13.0f), p.text)).on_hover_text(name);
                           });
    if (plan.show_direction) {
      const bool incoming = row->direction == Direction::Incoming;
      ui.allocate_ui_at_rect(
          cell(plan.direction_x0, plan.direction_x1), ui::Layout::left_to_right(ui::Align::Center),
          [&](ui::Ui& c) {
            c.spacing_mut().item_spacing.x = 6.0f;
            auto [icon, r] = c.allocate_exact_size({14.0f, 14.0f}, ui::Sense::hover());
            paint_icon(c, incoming ? icons::download : icons::upload, icon, p.text_muted);
            c.add(ui::Label(ui::RichText(std::string(tr(incoming ? "Gelen" : "Giden")))
                                .with_size(12.5f)
                                .with_color(p.text_secondary)));
          });
    }
    if (plan.show_size) {
      ui.allocate_ui_at_rect(cell(plan.size_x0, plan.size_x1),
                             ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& c) {
                               c.add(ui::Label(ui::RichText(i18n::format_size_current(row->size))
                                                   .with_size(12.0f)
                                                   .with_color(p.text_secondary)));
                             });
    }
    ui.allocate_ui_at_rect(cell(plan.state_x0, plan.state_x1),
                           ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& c) {
                             // Every phase other than Completed gets the cross, which suits a list
                             // of finished rows, where the only other phase is Cancelled.
                             const bool done = row->phase == TransferPhase::Completed;
                             pill_badge(c, done ? icons::check : icons::x,
                                        transfer_state_text(static_cast<std::uint8_t>(row->phase)),
                                        state_colour(row->phase));
                           });
    // Only a received file that arrived whole lies in the folder this button opens. For other rows
    // the cell stays blank, yet the plan still reserves its width so the state column lines up.
    if (row->phase == TransferPhase::Completed && row->direction == Direction::Incoming) {
      ui.allocate_ui_at_rect(
          cell(plan.action_x0, plan.action_x1), ui::Layout::left_to_right(ui::Align::Center),
          [&](ui::Ui& c) {
            if (theme_button_with_tooltip(
                    c, icons::folder, tr("Klasörde göster"),
                    tr("Alınan dosyaların kaydedildiği “ostrel Paylaşım” klasörünü açar"), true,
                    32.0f, ButtonTone::Neutral)
                    .clicked()) {
              open_folder = true;
            }
          });
    }
  }
}

// Measures the captions and badges, turns them into a column plan, and draws the header and the
// rows from that one plan. The header is drawn even when there are no rows. Each return below
// leaves only the drawing lambda, so the frame is still closed in the normal way.
void finished_card(ui::Ui& ui, const std::vector<const TransferRowView*>& rows, bool& open_folder,
                   std::uint64_t batch_key, bool roomy) {
  const Palette& p = current_palette();
  ui::Frame::none()
      .with_fill(p.surface)
      .with_stroke({1.0f, p.border})
      .with_corner_radius(ui::CornerRadius(14.0f))
      .with_shadow({{0.0f, 2.0f}, 10.0f, 0.0f, p.shadow_soft})
      .show(ui, [&](ui::Ui& card) {
        card.set_min_width(card.available_width());
        card.spacing_mut().item_spacing.y = 0.0f;
        const float available = card.available_width();
        const std::string done_text = transfer_state_text(6);
        const std::string cancelled_text = transfer_state_text(8);
        // The widest of the caption and both possible badges, found without looking at the rows.
        // The column therefore does not shift when the first cancelled transfer joins a list of
        // completed ones. Codes 6 and 8 are the completed and cancelled texts.
        const float state =
            std::max({caption_width(card, tr("Durum")), pill_badge_width(card, true, done_text),
                      pill_badge_width(card, true, cancelled_text)});
        const float size = caption_width(card, tr("Boyut"));
        const float direction = caption_width(card, tr("Yön"));
        const FinishedColumnPlan plan = finished_column_plan(available, state, size, direction);
        const ui::Rect head =
            card.allocate_exact_size({available, 36.0f}, ui::Sense::hover()).first;
        // Shrunk by the 1-point border, with a corner radius 1 smaller than the card's 14, so the
        // tint follows the inside of the outline.
        card.painter().rect_filled(head.shrink(1.0f), ui::CornerRadius(13.0f, 13.0f, 0.0f, 0.0f),
                                   at_alpha(p.text, p.dark ? 8 : 6));
        card.painter().hline(head.min.x, head.max.x, head.max.y - 0.5f, {1.0f, p.border});
        const auto col = [&](float x0, float x1) {
          return ui::Rect{{head.min.x + x0, head.min.y}, {head.min.x + x1, head.max.y}};
        };
        caption(card, col(plan.name_x0, plan.name_x1), tr("Dosya adı"));
        if (plan.show_direction) {
          caption(card, col(plan.direction_x0, plan.direction_x1), tr("Yön"));
        }
        if (plan.show_size) {
          caption(card, col(plan.size_x0, plan.size_x1), tr("Boyut"));
        }
        caption(card, col(plan.state_x0, plan.state_x1), tr("Durum"));
        if (rows.empty()) {
          empty_state(card, tr("Henüz tamamlanan aktarım yok"),
                      tr("Biten aktarımlar burada listelenir."));
          return;
        }
        // A roomy card grows to its full length and leaves scrolling to whatever holds it. The
        // other form scrolls on its own within 216 points, which is four and a half rows of 48.
        if (roomy) {
          finished_rows(card, rows, plan, open_folder);
          return;
        }
        // The salt ties the scroll area's identity to batch_key, so a list under another key does
        // not share its scroll position.
        ui::ScrollArea::vertical()
            .id_salt(ui::Id::new_(std::string_view("xfer_finished")).with(batch_key))
            .max_height(216.0f)
            .show(card, [&](ui::Ui& inner) { finished_rows(inner, rows, plan, open_folder); });
      });
}

// The top folder is the empty string, and paths carry no leading slash: "" and "a" give "a", while
// "a" and "b" give "a/b". Entries at the top thus have a path equal to their name, which the print
// button below makes use of.
std::string join_path(std::string_view dir, std::string_view name) {
  if (dir.empty()) {
    return std::string(name);
  }
  return std::string(dir) + "/" + std::string(name);
}

// Undoes join_path by one level: "a/b" gives "a", and "a" gives the empty string, which stands for
// the top folder.
std::string parent_path(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

}  // namespace

// Draws a heading with the row count and then one card for each row, in the order given. A card is
// either laid out and measured or, if its height is known and it is out of sight, replaced by an
// empty space of that height.
void draw_transfer_queue(ui::Ui& ui, const std::vector<const TransferRowView*>& rows,
                         const TransfersView& view, TransferActions& actions, bool& open_folder) {
  const Palette& p = current_palette();
  ui.spacing_mut().item_spacing.y = 8.0f;
  ui.add(ui::Label(
      ui::RichText(i18n::tr_plural("Sırada {n} aktarım", rows.size(), {{"n", rows.size()}}))
          .with_font(inter_semibold(14.0f))
          .with_color(p.text)));
  // Kept in the ui context under this ui's id, because a local object would be lost at the end of
  // the frame. The shared pointer makes the copy returned here refer to the same object as the
  // stored one, so measurements made below are there on the next frame.
  const std::shared_ptr<QueueCardHeights> heights =
      ui.ctx().data_mut<std::shared_ptr<QueueCardHeights>>(
          ui.id().with(std::string_view("xfer_queue_heights")),
          [](std::shared_ptr<QueueCardHeights>& kept) {
            if (!kept) {
              kept = std::make_shared<QueueCardHeights>();
            }
            return kept;
          });
  for (const TransferRowView* row : rows) {
    const bool failed = row->phase == TransferPhase::Failed;
    // Ids follow the row key and not its position, so a card's widgets keep their identity when
    // rows above it leave the queue.
    ui.push_id(row->key, [&](ui::Ui& scoped) {
      // A card out of sight whose height is known takes its place without
      // being laid out: a queue of a thousand waiting files costs each frame
      // only the cards one sees.
      const float width = scoped.available_width();
      const bool with_status = !row->status.empty();
      // The height may be an estimate borrowed from another card of the same kind. Once the card
      // comes into view it is laid out and its true height replaces the estimate.
      if (const auto known = heights->height(row->key, width, with_status)) {
        const ui::Rect place = ui::Rect::from_min_size(scoped.cursor().min, {width, *known});
        // With its shadow.
        if (!scoped.is_rect_visible(place.expand(12.0f))) {
          scoped.allocate_exact_size({width, *known}, ui::Sense::hover());
          // Leaves the lambda for this row only; the loop goes on with the next card.
          return;
        }
      }
      ui::Frame::none()
          .with_fill(p.surface)
          .with_stroke({1.0f, failed ? at_alpha(p.danger, 90) : p.border})
          .with_corner_radius(ui::CornerRadius(14.0f))
          .with_inner_margin(ui::Margin{14.0f, 14.0f, 12.0f, 12.0f})
          .with_shadow({{0.0f, 2.0f}, 10.0f, 0.0f, p.shadow_soft})
          .show(scoped, [&](ui::Ui& card) {
            card.set_min_width(card.available_width());
            queue_row(card, *row, view.connected, actions, open_folder);
          });
      // The scoped ui holds nothing but this card, so its bounds are the card's height. Adding
      // another widget to the scope would be counted in as well, here and in the space reserved
      // for hidden cards.
      heights->measured(row->key, width, with_status, scoped.min_rect().height());
    });
  }
  heights->keep_only(rows);
}

// Puts the title with its count and the clear button above the finished table. The count is of the
// rows passed in, cancelled ones included.
void draw_finished_section(ui::Ui& ui, const std::vector<const TransferRowView*>& rows,
                           TransferActions& actions, bool& open_folder, std::uint64_t batch_key,
                           bool roomy) {
  const Palette& p = current_palette();
  ui.vertical([&](ui::Ui& section) {
    section.set_min_width(section.available_width());
    section.horizontal([&](ui::Ui& head) {
      head.add(ui::Label(ui::RichText(i18n::interpolate_placeholders(tr("Tamamlananlar ({done})"),
                                                                     {{"done", rows.size()}}))
                             .with_font(inter_semibold(14.0f))
                             .with_color(p.text)));
      head.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
        // The button is left out for an empty list, not greyed out. A click only queues
        // ClearFinished, so the rows stay on screen until the caller supplies a shorter list.
        if (!rows.empty() && theme_button(right, icons::trash, tr("Listeyi temizle"),
                                          ButtonTone::Neutral, true, kSmallButton, 28.0f)
                                 .clicked()) {
          actions.emplace_back(
              file_transfer::TransferCommand(file_transfer::command::ClearFinished{}));
        }
      });
    });
    finished_card(section, rows, open_folder, batch_key, roomy);
  });
}

// Shows the peer's folder as last listed in view, with location as the text under the title.
// Opening a folder, going up and refreshing all queue a List command and leave the present entries
// in place until view changes. The browsable flag only enables the buttons, whereas peer_browsable
// decides whether entries are shown at all; the header is drawn in either case.
void draw_remote_folder_list(ui::Ui& ui, const std::string& location, float height, bool browsable,
                             const TransfersView& view, TransferActions& actions) {
  const Palette& p = current_palette();
  ui.spacing_mut().item_spacing.y = 0.0f;
  const auto list = [&](std::string path) {
    actions.emplace_back(
        file_transfer::TransferCommand(file_transfer::command::List{std::move(path), {}}));
  };
  // The header strip, 60 points high with a line along its bottom: the
  // peer's tile, "Karşı bilgisayar" over the folder, and at the right end
  // "Yenile" and (below the top) "Üst klasör".
  const ui::Rect strip =
      ui.allocate_exact_size({ui.available_width(), 60.0f}, ui::Sense::hover()).first;
  ui.painter().hline(strip.min.x, strip.max.x, strip.max.y - 0.5f, {1.0f, p.border});
  ui.allocate_ui_at_rect(
      strip.expand2({-4.0f, 0.0f}), ui::Layout::left_to_right(ui::Align::Center),
      [&](ui::Ui& head) {
        head.spacing_mut().item_spacing.x = 10.0f;
        tinted_icon_tile(head, icons::monitor, p.accent);
        // The buttons take their width first; the title block the rest.
        const float buttons = view.listing_path.empty() ? 32.0f : 32.0f * 2.0f + 6.0f;
        // The further 10 is the gap between the title block and the buttons.
        const float text_width = std::max(head.available_width() - buttons - 10.0f, 14.0f);
        head.allocate_ui_with_layout({text_width, 36.0f}, ui::Layout::top_down(ui::Align::Min),
                                     [&](ui::Ui& col) {
                                       col.spacing_mut().item_spacing.y = 1.0f;
                                       col.add(one_line(title_case_label(tr("Karşı bilgisayar")),
                                                        inter_semibold(14.0f), p.text));
                                       col.add(one_line(location, inter(11.5f), p.text_muted));
                                     });
        head.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
          right.spacing_mut().item_spacing.x = 6.0f;
          right.add_enabled_ui(browsable, [&](ui::Ui& b) {
            const ui::Response refresh = theme_button_with_tooltip(
                b, icons::refresh, tr("Yenile"), tr("Karşı klasörün listesini yeniden alır"), true,
                32.0f, ButtonTone::Neutral);
            // The click is tested against browsable again, here and at the other buttons, so a
            // command is queued only while browsing is allowed. The test comes after the button
            // call because a false value ahead of it would skip drawing the button.
            if (refresh.clicked() && browsable) {
              list(view.listing_path);
            }
            if (!view.listing_path.empty() &&
                theme_button_with_tooltip(b, icons::arrow_out, tr("Üst klasör"), location, true,
                                          32.0f, ButtonTone::Neutral)
                    .clicked() &&
                browsable) {
              list(parent_path(view.listing_path));
            }
          });
        });
      });
  ui.add_space(8.0f);
  if (!peer_browsable(view)) {
    empty_state(ui, tr("Erişim yok"), tr("Karşı taraf dosya göndermeye izin vermiyor."));
    return;
  }
  // An error does not end the drawing: entries from an earlier listing still follow below the
  // message, and with no entries the empty text appears under it.
  if (view.listing_error) {
    tinted_frame(ui, p.warning, [&](ui::Ui& inner) {
      inner.horizontal([&](ui::Ui& row) {
        auto [icon, r] = row.allocate_exact_size({14.0f, 14.0f}, ui::Sense::hover());
        paint_icon(row, icons::alert, icon, p.warning);
        row.add(ui::Label(ui::RichText(i18n::tr_composite(*view.listing_error))
                              .with_size(12.5f)
                              .with_color(p.text)));
      });
    });
  }
  if (view.listing_entries.empty()) {
    empty_state(ui, tr("Liste boş"), tr("Karşı klasör boş ya da henüz listelenmedi."));
    return;
  }
  ui::ScrollArea::vertical()
      .id_salt(ui::Id::new_(std::string_view("xfer_remote")))
      .max_height(std::max(height, 48.0f))
      .show(ui, [&](ui::Ui& rows) {
        rows.set_min_width(rows.available_width());
        rows.spacing_mut().item_spacing.y = 0.0f;
        bool first = true;
        for (const auto& entry : view.listing_entries) {
          rows.push_id(entry.name, [&](ui::Ui& scoped) {
            auto [rect, resp] =
                scoped.allocate_exact_size({scoped.available_width(), 48.0f}, ui::Sense::hover());
            if (!first) {
              scoped.painter().hline(rect.min.x + 14.0f, rect.max.x - 14.0f, rect.min.y,
                                     {1.0f, p.border});
            }
            if (resp.hovered()) {
              scoped.painter().rect_filled(rect.expand2({-4.0f, -2.0f}), ui::CornerRadius(8.0f),
                                           at_alpha(p.text, 8));
            }
            scoped.allocate_ui_at_rect(
                rect.shrink(0.0f), ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& line) {
                  line.spacing_mut().item_spacing.x = 10.0f;
                  line.add_space(4.0f);
                  draw_file_tile(line, entry.name, entry.directory, 30.0f);
                  // Reserves the right-hand part before the name is laid out: 50 for a folder's
                  // single button, 140 for a file's size and download button, and 182 at the top,
                  // where a printer button may be added. All files there give up the 182,
                  // printable or not, so their names end at the same place.
                  const float name_width =
                      std::max(line.available_width() - (entry.directory             ? 50.0f
                                                         : view.listing_path.empty() ? 182.0f
                                                                                     : 140.0f),
                               14.0f);
                  line.allocate_ui_with_layout(
                      {name_width, 30.0f}, ui::Layout::left_to_right(ui::Align::Center),
                      [&](ui::Ui& cell) {
                        cell.add(one_line(entry.name, inter_medium(13.0f), p.text))
                            .on_hover_text(entry.name);
                      });
                  line.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& r) {
                    const std::string path = join_path(view.listing_path, entry.name);
                    r.add_enabled_ui(browsable, [&](ui::Ui& b) {
                      if (entry.directory) {
                        if (theme_button_with_tooltip(b, icons::chevron, tr("Klasörü aç"),
                                                      tr("Klasörü aç"), true, 32.0f,
                                                      ButtonTone::Neutral)
                                .clicked() &&
                            browsable) {
                          list(path);
                        }
                      } else {
                        if (theme_button_with_tooltip(
                                b, icons::download, tr("Bu bilgisayara al"),
                                tr("Dosya “ostrel Paylaşım” klasörünüze kaydedilir"), true, 32.0f,
                                ButtonTone::Neutral)
                                .clicked() &&
                            browsable) {
                          actions.emplace_back(
                              file_transfer::TransferCommand(file_transfer::command::Get{path}));
                        }
                        // A file of the folder itself that this computer's
                        // printer takes can be printed here (the print
                        // step takes a share-folder name).
                        if (view.listing_path.empty() &&
                            session_extras::is_printable_file_name(entry.name) &&
                            theme_button_with_tooltip(
                                b, icons::printer, tr("Yazdır"),
                                tr("Dosyayı alıp bu bilgisayarın yazıcısında yazdırır (PDF, "
                                   "resim, metin)."),
                                true, 32.0f, ButtonTone::Neutral)
                                .clicked() &&
                            browsable) {
                          actions.emplace_back(PrintRemoteFile{entry.name});
                        }
                        b.add(ui::Label(ui::RichText(i18n::format_size_current(entry.size))
                                            .with_size(12.0f)
                                            .with_color(p.text_secondary)));
                      }
                    });
                  });
                });
          });
          // Cleared after the entry is drawn, since the lambda above reads it to leave out the
          // line over the first row.
          first = false;
        }
      });
  // Stands outside the scroll area, so the note stays in view however far the list is scrolled. It
  // is reached only with entries to show, as an empty listing has returned above.
  if (view.listing_has_more) {
    ui::Frame::none()
        .with_inner_margin(ui::Margin{14.0f, 14.0f, 10.0f, 10.0f})
        .show(ui, [&](ui::Ui& f) {
          f.add(ui::Label(
              ui::RichText(std::string(tr("Daha fazla dosya var; ilk sayfa gösteriliyor.")))
                  .with_size(12.0f)
                  .with_color(p.text_muted)));
        });
  }
}

}  // namespace ostrel::client_ui::transfer
