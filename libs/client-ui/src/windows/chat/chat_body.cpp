/*
 * Draws the chat of one session: a header, the message log and the composer. draw_chat_body runs
 * once per frame; it copies the shared chat, loads the composer's state from the context, draws
 * the three panels and stores the state again. The composer is drawn before the log, so a scroll
 * to the end requested there is used in the same frame, while one requested by the pill over the
 * log waits for the next. Log state is kept per session and per place, whereas the composer's
 * state is kept per session alone.
 */
#include "ostrel/client_ui/windows/chat/chat_body.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/session-extras/state.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::chat {

namespace {

using i18n::tr;

// The other side's avatar beside its messages, and the gap to the bubble.
constexpr float kChatAvatar = 28.0f;
constexpr float kChatAvatarGap = 12.0f;

struct ChatCopy {
  std::deque<se::ChatEntry> entries;
  bool offered = false;
};

// Copies the entries inside the read callback, so that the drawing works on a fixed list and needs
// no access to the shared state. What the composer adds to that state during this frame reaches
// the log with the next copy.
ChatCopy copy_chat(const se::ExtrasShared& extras) {
  return extras.read([](const se::ExtrasState& s) {
    return ChatCopy{s.chat.entries, s.chat_enabled != 0};
  });
}

// Id of the text field itself, used to ask for and to set the focus. It differs from
// chat_composer_id, under which the composer's state is stored.
ui::Id composer_field_id(SessionKey session) {
  return ui::Id::new_(std::string_view("ostrel-chat-composer-field"))
      .with(static_cast<std::uint64_t>(session.side))
      .with(session.number);
}

// The avatar of the peer's initials and the title block: the name, then a
// dot and the chat's state.
void header(ui::Ui& ui, const std::string& title, bool offered) {
  const Palette& p = current_palette();
  ui.horizontal([&](ui::Ui& row) {
    row.spacing_mut().item_spacing.x = 10.0f;
    auto [rect, r] = row.allocate_exact_size({38.0f, 38.0f}, ui::Sense::hover());
    letter_avatar(row.painter(), rect, name_initials(title), p.accent);
    row.vertical([&](ui::Ui& col) {
      // With no gap, the two 19-point lines add up to the avatar's 38 points.
      col.spacing_mut().item_spacing.y = 0.0f;
      const float width = col.available_width();
      col.allocate_ui_with_layout(
          {width, 19.0f}, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& name) {
            name.add(
                ui::Label(ui::RichText(title).with_font(inter_semibold(15.0f)).with_color(p.text))
                    .truncate());
          });
      col.allocate_ui_with_layout(
          {width, 19.0f}, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& state) {
            state.spacing_mut().item_spacing.x = 6.0f;
            auto [dot, d] = state.allocate_exact_size({8.0f, 8.0f}, ui::Sense::hover());
            state.painter().circle_filled(dot.center(), 3.5f, offered ? p.success : p.text_muted);
            state.add(ui::Label(ui::RichText(std::string(offered ? tr("Bağlı · oturum içi sohbet")
                                                                 : tr("Sohbet bağlantısı yok")))
                                    .with_size(12.0f)
                                    .with_color(p.text_muted))
                          .truncate());
          });
    });
  });
}

// The log before its first message: the chat icon in two circles, "Henüz
// mesaj yok" and what the chat is for.
void empty_log(ui::Ui& ui, float log_height, const std::string& title) {
  const Palette& p = current_palette();
  ui.vertical_centered([&](ui::Ui& col) {
    col.spacing_mut().item_spacing.y = 0.0f;
    // Half the log height less 110 points puts the block near the middle, and a low log keeps at
    // least 16: a height of 500 gives 140, a height of 200 gives 16. The result is rounded to 1/32
    // of a point, for example 56.665 to 56.65625.
    col.add_space(std::round(std::max(log_height / 2.0f - 110.0f, 16.0f) * 32.0f) / 32.0f);
    auto [cell, r] = col.allocate_exact_size({84.0f, 84.0f}, ui::Sense::hover());
    col.painter().circle_filled(cell.center(), 42.0f, at_alpha(p.accent, 18));
    col.painter().circle_filled(cell.center(), 30.0f, at_alpha(p.accent, 30));
    paint_icon(col, icons::chat, ui::Rect::from_center_size(cell.center(), {30.0f, 30.0f}),
               p.accent);
    col.add_space(12.0f);
    col.add(ui::Label(ui::RichText(title_case_label(tr("Henüz mesaj yok")))
                          .with_font(inter_semibold(16.0f))
                          .with_color(p.text)));
    col.add_space(2.0f);
    // At most 300 wide under the title, each line centred as they are.
    ui::LayoutJob job;
    // The name is put in after the translation, so the lookup works on the fixed text with its
    // {peer} placeholder.
    job.append(i18n::interpolate_placeholders(tr("{peer} ile buradan yazışabilirsiniz. Mesajlar "
                                                 "yalnız bu oturum boyunca saklanır."),
                                              {{"peer", title}}),
               0.0f, ui::TextFormat::simple(inter(12.5f), p.text_muted));
    // A column narrower than 300 wraps at its own width, and the lower bound of 1 keeps the limit
    // positive when no room is left.
    job.wrap.max_width = std::max(std::min(300.0f, col.available_width()), 1.0f);
    job.halign = ui::Align::Center;
    col.add(ui::Label(std::move(job)));
  });
}

void day_separator(ui::Ui& ui, const std::string& label) {
  const Palette& p = current_palette();
  ui.add_space(8.0f);
  auto [rect, r] = ui.allocate_exact_size({ui.available_width(), 22.0f}, ui::Sense::hover());
  // The text is painted and not added as a widget, so its label has to be reported here.
  r.widget_info([&] {
    ui::WidgetInfo info;
    info.type = ui::WidgetType::Label;
    info.label = label;
    return info;
  });
  const auto galley = ui.painter().layout_no_wrap(label, inter_medium(11.5f), p.text_muted);
  const ui::Vec2 size = galley->size() + ui::Vec2{20.0f, 8.0f};
  const ui::Rect pill = ui::Rect::from_center_size(rect.center(), size);
  const float y = rect.center().y;
  // Both lines stop 8 points short of the pill. In a row from 0 to 400 with a text 60 wide, the
  // pill spans 160 to 240 and the lines run from 0 to 152 and from 248 to 400.
  ui.painter().hline(rect.min.x, pill.min.x - 8.0f, y, {1.0f, p.border});
  ui.painter().hline(pill.max.x + 8.0f, rect.max.x, y, {1.0f, p.border});
  ui.painter().rect(pill, ui::CornerRadius(11.0f), p.surface, {1.0f, p.border});
  ui.painter().galley(pill.center() - galley->size() / 2.0f, *galley, p.text_muted);
}

void notice_line(ui::Ui& ui, const ChatSystemLine& line) {
  const Palette& p = current_palette();
  ui.add_space(6.0f);
  // Keeps 90 points free for the rest of the pill: 46 for padding, icon and gaps, which leaves 44
  // for the time. In a very narrow log the text still gets 60.
  const float wrap = std::max(ui.available_width() - 90.0f, 60.0f);
  const auto text =
      ui.painter().layout(i18n::tr_composite(line.text), inter(12.0f), p.text_secondary, wrap);
  const auto time = ui.painter().layout_no_wrap(line.time, inter(10.5f), p.text_muted);
  const float height = std::max(text->size().y, 14.0f) + 10.0f;
  // The text, then 18 for the icon (12) and its gap (6), 6 before the time, the time, and 11 of
  // padding on either side. The offsets below rely on the same numbers: the text starts at 11 + 18
  // = 29. Change them together.
  const float width = text->size().x + 18.0f + 6.0f + time->size().x + 22.0f;
  auto [row, r] = ui.allocate_exact_size({ui.available_width(), height}, ui::Sense::hover());
  r.widget_info([&] {
    ui::WidgetInfo info;
    info.type = ui::WidgetType::Label;
    info.label = i18n::tr_composite(line.text);
    return info;
  });
  const ui::Rect pill = ui::Rect::from_center_size(row.center(), {width, height});
  ui.painter().rect_filled(pill, ui::CornerRadius(11.0f), at_alpha(p.warning, 16));
  const float cy = pill.center().y;
  paint_icon(ui, icons::alert, ui::Rect::from_min_size({pill.min.x + 11.0f, cy - 6.0f}, {12, 12}),
             p.warning);
  ui.painter().galley({pill.min.x + 29.0f, cy - text->size().y / 2.0f}, *text, p.text_secondary);
  ui.painter().galley({pill.min.x + 29.0f + text->size().x + 6.0f, cy - time->size().y / 2.0f},
                      *time, p.text_muted);
}

void message_menu(ui::Ui& menu, const std::string& text) {
  for (const ChatMenuEntry& entry : chat_message_menu_entries(text)) {
    if (menu.button(entry.label).clicked()) {
      // What is copied comes from the entry's own field, which need not equal the label shown.
      menu.ctx().copy_text(entry.copies);
      menu.close_menu();
    }
  }
}

// One message: own ones at the right on the accent; the other side's at the
// left on their fill with a 1-point border, after the column of the peer's
// avatar (drawn beside the last bubble of a group, level with its bottom).
void message(ui::Ui& ui, const ChatMessageItem& item, ui::Color32 peer_fill,
             const std::string& initials) {
  const Palette& p = current_palette();
  if (item.first_of_group) {
    ui.add_space(8.0f);
  }
  const float width = ui.available_width();
  // A bubble takes up to 78 percent of the row, at most 520 and at least 120 points: a width of
  // 500 gives 390, 800 gives 520, and 100 gives 120, which is wider than the row.
  const float max_bubble = std::max(std::min(width * 0.78f, 520.0f), 120.0f);
  const ui::Color32 fill = item.mine ? p.accent_fill : peer_fill;
  const ui::Color32 text_colour = item.mine ? p.on_accent : p.text;
  const ui::Color32 link_colour = item.mine ? p.on_accent : p.link;
  ui::CornerRadius corners(16.0f);
  // The last bubble of a group gets a tighter lower corner on its sender's side.
  if (item.last_of_group) {
    (item.mine ? corners.se : corners.sw) = 5.0f;
  }
  const ui::Layout layout = item.mine ? ui::Layout::right_to_left(ui::Align::Min)
                                      : ui::Layout::left_to_right(ui::Align::Min);
  ui.allocate_ui_with_layout({width, 0.0f}, layout, [&](ui::Ui& line) {
    std::optional<ui::Rect> avatar_column;
    if (!item.mine) {
      // The avatar's column and the 12 points to the bubble (where the
      // time under the group starts).
      line.spacing_mut().item_spacing.x = kChatAvatarGap;
      // The column is reserved for each message of the peer, so that all bubbles of a group line
      // up. It is only 1 point high because the bubble's height is not known yet; the avatar is
      // painted after the bubble.
      avatar_column = line.allocate_exact_size({kChatAvatar, 1.0f}, ui::Sense::hover()).first;
    }
    const auto shown =
        ui::Frame::none()
            .with_fill(fill)
            .with_stroke(item.mine ? ui::Stroke{} : ui::Stroke{1.0f, p.border})
            .with_corner_radius(corners)
            .with_shadow({{0.0f, 1.0f}, 4.0f, 0.0f, item.mine ? p.shadow : p.shadow_soft})
            .with_inner_margin(ui::Margin{13.0f, 13.0f, 8.0f, 8.0f})
            .show(line, [&](ui::Ui& bubble) {
              bubble.set_max_width(max_bubble);
              // The 26 points are the frame's left and right margins of 13 each, so a bubble limit
              // of 390 wraps the text at 364.
              bubble.add(ui::Label(
                  chat_message_job(item.text, max_bubble - 26.0f, text_colour, link_colour)));
            });
    if (avatar_column && item.last_of_group) {
      const ui::Rect bubble = shown.response.rect;
      letter_avatar(line.painter(),
                    ui::Rect::from_min_size({avatar_column->min.x, bubble.max.y - kChatAvatar},
                                            {kChatAvatar, kChatAvatar}),
                    initials, p.accent);
    }
    // The whole rectangle, margins included, is made clickable, so the menu also opens beside the
    // text. The item's index keeps the id apart from those of other messages.
    const ui::Response bubble = shown.response.union_with(line.interact(
        shown.response.rect, line.make_persistent_id(item.index), ui::Sense::click_only()));
    bubble.context_menu([&](ui::Ui& menu) { message_menu(menu, item.text); });
  });
  // Only the end of a group shows a time, so earlier messages of the group have none of their own.
  // For the peer it starts 28 + 12 = 40 points in, at the bubble's left edge.
  if (item.last_of_group) {
    auto [rect, r] = ui.allocate_exact_size({width, 14.0f}, ui::Sense::hover());
    if (item.mine) {
      ui.painter().text({rect.max.x - 4.0f, rect.center().y}, ui::Align2::right_center(), item.time,
                        inter(10.5f), p.text_muted);
    } else {
      ui.painter().text({rect.min.x + kChatAvatar + kChatAvatarGap, rect.center().y},
                        ui::Align2::left_center(), item.time, inter(10.5f), p.text_muted);
    }
  }
}

// The pill over the log's lower edge while the log is away from its end:
// "{n} yeni mesaj" on the accent once messages came, else "En alta git"; a
// click scrolls to the end.
void new_messages_pill(ui::Ui& ui, ui::Rect log, const ChatNewPill& pill,
                       ChatComposerState& composer) {
  const Palette& p = current_palette();
  const std::string text = chat_new_pill_text(pill);
  const ui::Color32 fg = pill.highlighted ? p.on_accent : p.text_secondary;
  const auto galley = ui.painter().layout_no_wrap(text, inter_semibold(12.0f), fg);
  // The 44 points are 30 before the text, where the arrow sits, and 14 after it. The arrow is 14
  // wide around x = 18, so it covers 11 to 25 and leaves 5 points to the text.
  const ui::Vec2 size{galley->size().x + 44.0f, 30.0f};
  // Centred over the log and 12 points above its lower edge: a log that ends at y = 600 puts the
  // pill between 558 and 588.
  const ui::Rect rect =
      ui::Rect::from_min_size({log.center().x - size.x / 2.0f, log.max.y - 12.0f - size.y}, size);
  const ui::Response resp = ui.interact(
      rect, ui.make_persistent_id(std::string_view("chat_new_pill")), ui::Sense::click_only());
  resp.widget_info([&] {
    ui::WidgetInfo info;
    info.type = ui::WidgetType::Button;
    info.label = text;
    return info;
  });
  const ui::Painter& painter = ui.painter();
  const ui::CornerRadius corners(15.0f);
  painter.rect_shadow(rect, corners,
                      {{0.0f, 8.0f},
                       28.0f,
                       0.0f,
                       ui::Color32::from_rgba_premultiplied(0, 0, 0, p.dark ? 130 : 38)});
  if (pill.highlighted) {
    painter.rect_filled(rect, corners, p.accent_fill);
  } else {
    painter.rect(rect, corners, p.surface, {1.0f, p.border});
  }
  paint_icon(ui, icons::arrow_down,
             ui::Rect::from_center_size({rect.min.x + 18.0f, rect.center().y}, {14.0f, 14.0f}), fg);
  painter.galley({rect.min.x + 30.0f, rect.center().y - galley->size().y / 2.0f}, *galley, fg);
  if (resp.hovered()) {
    resp.on_hover_cursor(ui::CursorIcon::PointingHand);
  }
  if (resp.clicked()) {
    // The log of this frame is already drawn, so the flag is picked up by chat_log in the next
    // one. The repaint request makes sure that frame comes without further input.
    composer.scroll_to_end = true;
    ui.ctx().request_repaint();
  }
}

// The log's place: the chat page's and the chat window's keep their own
// scroll position and pill.
ui::Id chat_log_id(const ChatBodyInput& input) {
  return ui::Id::new_(std::string_view("ostrel-chat-log"))
      .with(static_cast<std::uint64_t>(input.session.side))
      .with(input.session.number)
      .with(static_cast<std::uint64_t>(input.in_card ? 1 : 0));
}

// Draws the log and then settles the pill. The order matters: the follow decision needs the state
// of the previous frame, the pill needs the offsets the scroll area reports after layout, and the
// state is stored once both helpers have had it.
void chat_log(ui::Ui& ui, const ChatBodyInput& input, const ChatCopy& chat,
              ChatComposerState& composer) {
  const Palette& p = current_palette();
  const ui::Id log_id = chat_log_id(input);
  ChatLogState state =
      ui.ctx().data_get<ChatLogState>(log_id.with("state")).value_or(ChatLogState{});
  // The exchange clears the request as it reads it, so one request scrolls once and does not hold
  // the log at its end afterwards.
  const bool scroll_to_end =
      chat_log_follows(state, std::exchange(composer.scroll_to_end, false), chat.entries.size());
  // The opposite of the fill that draw_chat_body puts behind the log, so the peer's bubbles stand
  // out in the card as well as in the window.
  const ui::Color32 peer_fill = input.in_card ? p.background : p.surface;
  const std::vector<ChatItem> items = build_chat_items(chat.entries, input.now, input.utc_offset);
  const std::string initials = name_initials(peer_side_title(input.peer_name));
  // Measured outside the scroll area, where it is the visible height; empty_log places its block
  // by it.
  const float log_height = ui.available_height();
  const ui::ScrollAreaOutput shown =
      ui::ScrollArea::vertical()
          .id_salt(log_id)
          .stick_to_bottom(true)
          .auto_shrink(false, false)
          .show(ui, [&](ui::Ui& log) {
            ui::Frame::none()
                .with_inner_margin(ui::Margin{16.0f, 16.0f, 10.0f, 14.0f})
                .show(log, [&](ui::Ui& rows) {
                  rows.set_min_width(rows.available_width());
                  rows.spacing_mut().item_spacing.y = 3.0f;
                  if (items.empty()) {
                    empty_log(rows, log_height, peer_side_title(input.peer_name));
                  }
                  for (const ChatItem& item : items) {
                    if (const auto* day = std::get_if<ChatDayLabel>(&item)) {
                      day_separator(rows, day->label);
                    } else if (const auto* notice = std::get_if<ChatSystemLine>(&item)) {
                      notice_line(rows, *notice);
                    } else {
                      message(rows, std::get<ChatMessageItem>(item), peer_fill, initials);
                    }
                  }
                });
            // After the frame's bottom margin: the end of the log is the end of
            // the area (so the area sticks to it from then on).
            if (scroll_to_end) {
              log.scroll_to_cursor(ui::Align::Max);
            }
          });
  // Where the log stands decides the pill (a scroll to the end asked for
  // this frame counts as at the end).
  const bool at_end = scroll_to_end || chat_log_at_end(shown.state.offset.y, shown.content_size.y,
                                                       shown.inner_rect.height());
  const ChatNewPill pill = update_chat_new_pill(state, at_end, chat.entries.size());
  // Stored even when no pill is shown, because the next frame compares against it.
  ui.ctx().data_insert(log_id.with("state"), state);
  if (pill.shown) {
    new_messages_pill(ui, shown.inner_rect, pill, composer);
  }
}

// The send button: a round accent button, the send icon on it; grey while
// it cannot send.
bool send_button(ui::Ui& ui, float height, bool enabled) {
  const Palette& p = current_palette();
  // While disabled it senses hovering only, so the tooltip still has a response to hang on.
  auto [rect, resp] = ui.allocate_exact_size(
      {32.0f, std::max(height, 32.0f)}, enabled ? ui::Sense::click_only() : ui::Sense::hover());
  resp.widget_info([&] {
    ui::WidgetInfo info;
    info.type = ui::WidgetType::Button;
    info.enabled = enabled;
    info.label = std::string(tr("Gönder"));
    return info;
  });
  // The order sets the priority: disabled first, then pressed, then hovered, since a held button
  // is usually hovered as well.
  const ui::Color32 fill = !enabled         ? p.neutral_fill
                           : resp.held()    ? p.accent_fill_pressed
                           : resp.hovered() ? p.accent_fill_hover
                                            : p.accent_fill;
  ui.painter().circle_filled(rect.center(), 16.0f, fill);
  if (resp.has_focus()) {
    ui.painter().circle_stroke(rect.center(), 18.0f, {2.0f, p.link});
  }
  paint_icon(ui, icons::send, ui::Rect::from_center_size(rect.center(), {18.0f, 18.0f}),
             enabled ? p.on_accent : p.text_muted);
  if (enabled && resp.hovered()) {
    resp.on_hover_cursor(ui::CursorIcon::PointingHand);
  }
  resp.on_hover_text_any(tr("Gönder (Enter)"));
  return enabled && resp.clicked();
}

// Handles one frame of the composer: keys, field, button, sending, then the line below. Sending
// comes after the field, so it sees the text with this frame's typing, and before the line below,
// so a refusal is shown at once.
void composer(ui::Ui& ui, const ChatBodyInput& input, bool offered, ChatComposerState& state) {
  const Palette& p = current_palette();
  const ui::Id field = composer_field_id(input.session);
  // Enter sends while the field has the focus (Shift+Enter stays a line
  // break for the field).
  const bool focused = ui.ctx().memory_has_focus(field);
  // Asked before the TextEdit is added, which would otherwise see the key first, and only with the
  // focus, so that Enter elsewhere is left alone.
  const bool enter = focused && take_plain_enter(ui.ctx());
  // Only decides whether the button is enabled; Enter is handed to chat_composer_send regardless.
  // It is computed before the field is drawn, so typing affects the button one frame later.
  const bool blank = state.text.find_first_not_of(" \t\r\n") == std::string::npos;
  bool send_clicked = false;
  ui.horizontal_top([&](ui::Ui& row) {
    row.spacing_mut().item_spacing.x = 10.0f;
    // Leaves 32 points for the send button and 10 for the gap, with a minimum of 120: a row of 400
    // gives the field 358.
    const float field_width = std::max(row.available_width() - 32.0f - 10.0f, 120.0f);
    const auto framed =
        ui::Frame::none()
            .with_fill(p.input_fill)
            .with_stroke(focused ? ui::Stroke{1.5f, p.accent} : ui::Stroke{1.0f, p.border})
            .with_corner_radius(ui::CornerRadius(14.0f))
            .with_inner_margin(ui::Margin::symmetric(14.0f, 7.0f))
            .show(row, [&](ui::Ui& frame) {
              // The frame's two side margins of 14 are taken off, so the outer width comes to
              // field_width.
              frame.set_width(field_width - 28.0f);
              // The field grows with its lines up to 112 points, then scrolls
              // (a row's own height would cut it to one line).
              frame.allocate_ui_with_layout(
                  {frame.available_width(), 112.0f}, ui::Layout::top_down(ui::Align::Min),
                  [&](ui::Ui& area) {
                    ui::ScrollArea::vertical()
                        .id_salt(ui::Id::new_(std::string_view("chat_composer_scroll"))
                                     .with(static_cast<std::uint64_t>(input.session.side))
                                     .with(input.session.number))
                        .max_height(112.0f)
                        .show(area, [&](ui::Ui& scroll) {
                          // While the chat is not available the field is disabled and shows
                          // another hint, but a draft already typed stays in state.text.
                          scroll.add_enabled_ui(offered, [&](ui::Ui& cell) {
                            cell.add(ui::TextEdit::multiline(state.text)
                                         .id(field)
                                         .frame(false)
                                         .font(inter(13.5f))
                                         .hint_text(std::string(
                                             offered ? tr("Mesaj yazın…")
                                                     : tr("Sohbet şu an kullanılamıyor")))
                                         .desired_width(scroll.available_width())
                                         .desired_rows(2)
                                         .margin(ui::Margin::same(0.0f)));
                          });
                        });
                  });
            });
    // Comes after the field because it needs the height the field has just taken.
    send_clicked = send_button(row, framed.response.rect.height(), offered && !blank);
  });
  const ChatComposerInput in{enter, focused, false, send_clicked, offered};
  (void)chat_composer_send(state, in, *input.extras);
  // A one-time request, cleared before it is carried out, so the field does not pull the focus
  // back in every frame. It is looked at after the send step, so one raised there takes effect in
  // this frame.
  if (state.focus_composer) {
    state.focus_composer = false;
    ui.ctx().request_focus(field);
  }
  // The line under the field: the hint or the refusal, the counter at the end.
  ui.horizontal([&](ui::Ui& line) {
    if (state.error) {
      auto [icon, r] = line.allocate_exact_size({12.0f, 12.0f}, ui::Sense::hover());
      paint_icon(line, icons::alert, icon, p.warning);
      line.add(ui::Label(
          ui::RichText(i18n::tr_composite(*state.error)).with_size(11.5f).with_color(p.warning)));
    } else {
      line.add(ui::Label(ui::RichText(std::string(tr("Enter gönderir · Shift+Enter yeni satır")))
                             .with_size(11.0f)
                             .with_color(p.text_muted)));
    }
    // The size is counted in bytes, so a letter such as "ş" counts as two. Without a value no
    // counter is drawn. A text of exactly the limit is still muted, and one byte more turns the
    // counter red.
    if (const auto counter = chat_length_counter(state.text.size(), kChatTextLimit)) {
      line.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
        right.add(ui::Label(ui::RichText(*counter).with_size(11.0f).with_color(
            state.text.size() > kChatTextLimit ? p.danger : p.text_muted)));
      });
    }
  });
}

}  // namespace

// Key of the ChatComposerState in the context's data. It does not include the place, unlike
// chat_log_id, so the chat page and the chat window of a session share one draft.
ui::Id chat_composer_id(SessionKey session) {
  return ui::Id::new_(std::string_view("ostrel-chat-composer"))
      .with(static_cast<std::uint64_t>(session.side))
      .with(session.number);
}

// Cuts the text into plain and link runs and appends them in order, so that the runs together give
// the text unchanged. It relies on find_chat_links returning ranges in ascending order, without
// overlap and with an exclusive end. For 11 bytes with a link from 4 to 7 the runs are 0 to 4, 4
// to 7 and 7 to 11.
ui::LayoutJob chat_message_job(std::string_view text, float max_width, ui::Color32 text_colour,
                               ui::Color32 link_colour) {
  ui::LayoutJob job;
  job.wrap.max_width = std::max(max_width, 1.0f);
  ui::TextFormat plain = ui::TextFormat::simple(inter(13.5f), text_colour);
  plain.line_height = 19.0f;
  ui::TextFormat link = ui::TextFormat::simple(inter(13.5f), link_colour);
  // The same line height as the plain format, so rows with and without links are evenly spaced.
  link.line_height = 19.0f;
  link.underline = {1.0f, link_colour};
  std::size_t at = 0;
  for (const ChatLink& l : find_chat_links(text)) {
    // Skipped when a link starts the text or directly follows another, which avoids empty runs.
    if (l.start > at) {
      job.append(text.substr(at, l.start - at), 0.0f, plain);
    }
    job.append(text.substr(l.start, l.end - l.start), 0.0f, link);
    at = l.end;
  }
  // A text that ends with a link needs no last run. An empty text still gets one empty run, so the
  // job always has a section with a font and a line height.
  if (at < text.size() || text.empty()) {
    job.append(text.substr(at), 0.0f, plain);
  }
  return job;
}

// input.extras is dereferenced without a check here and in the composer, so it must point to an
// object that lives for the whole call.
void draw_chat_body(ui::Ui& ui, const ChatBodyInput& input) {
  const Palette& p = current_palette();
  const ChatCopy chat = copy_chat(*input.extras);
  const std::string title = peer_side_title(input.peer_name);
  const ui::Id state_id = chat_composer_id(input.session);
  // A working copy that the composer and the log change by reference. Nothing is kept until
  // data_insert at the end, so a return added in between would lose typed text and scroll
  // requests.
  ChatComposerState state =
      ui.ctx().data_get<ChatComposerState>(state_id).value_or(ChatComposerState{});
  // Gives each session's panels their own ids. The colon keeps pairs apart that would otherwise
  // run together: side 1 with number 23 gives "1:23", side 12 with number 3 gives "12:3".
  const std::string panel_salt =
      std::to_string(input.session.side) + ":" + std::to_string(input.session.number);
  ui::TopBottomPanel::top("chat_header" + panel_salt)
      .frame(ui::Frame::none().with_fill(p.surface).with_inner_margin(
          ui::Margin::symmetric(16.0f, 12.0f)))
      .show_separator_line(true)
      .show_inside(ui, [&](ui::Ui& head) { header(head, title, chat.offered); });
  ui::TopBottomPanel::bottom("chat_composer" + panel_salt)
      .frame(ui::Frame::none().with_fill(p.surface).with_inner_margin(
          ui::Margin::symmetric(16.0f, 12.0f)))
      .show_separator_line(true)
      .show_inside(ui, [&](ui::Ui& bottom) { composer(bottom, input, chat.offered, state); });
  // Added after the other two panels, because it takes the space they leave.
  ui::CentralPanel()
      .frame(ui::Frame::none().with_fill(input.in_card ? p.surface : p.background))
      .show_inside(ui, [&](ui::Ui& centre) { chat_log(centre, input, chat, state); });
  ui.ctx().data_insert(state_id, std::move(state));
}

}  // namespace ostrel::client_ui::chat
