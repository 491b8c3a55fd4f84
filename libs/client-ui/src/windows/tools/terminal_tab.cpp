// The terminal tab: the header with the terminal's name, its state and the
// tool buttons, the start form while no shell runs, and the screen painted
// from the emulator's cells, which takes the supporter's keys while it has
// the focus.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/base/utf8.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/client_ui/windows/tools/terminal_rules.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/text.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::tools {

namespace se = session_extras;

namespace {

constexpr ui::Color32 kGrey = ui::Color32::from_rgb(0x8B, 0x95, 0xA5);
constexpr ui::Color32 kHeaderFill = ui::Color32::from_rgb(0x1A, 0x20, 0x29);
constexpr float kScreenFont = 13.0f;

ui::RichText text_in(std::string_view text, ui::FontId font, ui::Color32 colour) {
  return ui::RichText(std::string(text)).with_font(std::move(font)).with_color(colour);
}

// The header row: icon, "Terminal · {name}", the state pill and, from the
// right, the window's tool buttons.
bool terminal_tab_header(ui::Ui& ui, const SessionToolsUi& tools, const std::string& title,
                         const se::TerminalStatus& state, se::ExtrasShared& extras, bool active) {
  bool close = false;
  const bool dark = current_palette().dark;
  ui.spacing_mut().item_spacing.x = 8.0f;
  icon_image(ui, icons::terminal, 16.0f, kGrey);
  ui.add(ui::Label(text_in(terminal_tab_title(title, tools.shell_choice), inter_semibold(13.0f),
                           kTerminalForeground))
             .truncate());
  const StatePill pill = terminal_state_pill(state.kind, dark);
  pill_badge(ui, std::nullopt, pill.text, pill.colour);
  ui.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& rtl) {
    rtl.spacing_mut().item_spacing.x = 4.0f;
    if (round_icon_button(rtl, icons::x, i18n::tr("Pencereyi kapat"), kGrey, 26.0f).clicked()) {
      close = true;
    }
    if (round_icon_button(rtl, icons::copy, i18n::tr("Ekrandaki metni kopyala"), kGrey, 26.0f)
            .clicked()) {
      rtl.ctx().copy_text(
          extras.read([](const se::ExtrasState& s) { return visible_screen_text(s.screen); }));
    }
    if (active) {
      const ui::Color32 red =
          dark ? ui::Color32::from_rgb(0xFF, 0x70, 0x81) : ui::Color32::from_rgb(0xB5, 0x30, 0x41);
      if (round_icon_button(rtl, icons::stop, i18n::tr("Kabuğu sonlandır"), red, 26.0f).clicked()) {
        extras.push_terminal_close_command();
      }
    }
  });
  return close;
}

void terminal_start_form(ui::Ui& ui, SessionToolsUi& tools, se::ExtrasShared& extras,
                         const se::TerminalStatus& state) {
  ui.spacing_mut().item_spacing.x = 8.0f;
  ui.add(ui::Label(text_in(i18n::tr("Kabuk"), inter(12.5f), kGrey)));
  if (tools.remote_is_mac || tools.remote_is_linux) {
    tools.shell_choice = 0;
    ui.add(ui::Label(text_in(i18n::tr_composite(se::shell_choice_label(0)), inter(12.5f),
                             kTerminalForeground))
               .sense(ui::Sense::hover()))
        .on_hover_text(tools.remote_is_mac
                           ? i18n::tr("Mac'te her zaman kullanıcının kendi kabuğu açılır.")
                           : i18n::tr("Linux'ta her zaman kullanıcının kendi kabuğu açılır."));
  } else {
    ui::ComboBox::from_id_salt("terminal_shell")
        .width(200.0f)
        .selected_text(i18n::tr_composite(se::shell_choice_label(tools.shell_choice)))
        .show_ui(ui, [&](ui::Ui& list) {
          for (std::uint8_t choice = 0; choice < 3; ++choice) {
            if (list.add(ui::SelectableLabel(choice == tools.shell_choice,
                                             i18n::tr_composite(se::shell_choice_label(choice))))
                    .clicked()) {
              tools.shell_choice = choice;
            }
          }
        });
  }
  if (theme_button(ui, icons::terminal, i18n::tr("Başlat"), ButtonTone::Primary, true,
                   kMediumButton, 32.0f)
          .clicked()) {
    extras.push_terminal_open(static_cast<se::ShellChoice>(tools.shell_choice));
    tools.terminal_focus = true;
  }
  if (state.kind == se::TerminalStatus::Closed && !state.reason.empty()) {
    ui.add(ui::Label(text_in(i18n::tr_composite(state.reason), inter(12.0f), kGrey)));
  }
}

// Runs [first, last) of a painted row as a layout job: their text in
// sections of the runs.
ui::LayoutJob row_job(const TerminalRowPaint& row, std::size_t first, std::size_t last,
                      const ui::FontId& font) {
  ui::LayoutJob job;
  const std::uint32_t from = row.runs[first].byte_begin;
  const std::uint32_t to = row.runs[last - 1].byte_end;
  job.text.assign(row.text, from, to - from);
  job.wrap = ui::TextWrapping::no_max_width();
  job.break_on_newline = false;
  job.sections.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    const auto& run = row.runs[i];
    ui::LayoutSection section;
    section.begin = run.byte_begin - from;
    section.end = run.byte_end - from;
    section.format = ui::TextFormat::simple(font, run.colour);
    if (run.underline) {
      section.format.underline = ui::Stroke{1.0f, run.colour};
    }
    job.sections.push_back(std::move(section));
  }
  return job;
}

bool blank_row(const TerminalRowPaint& row) {
  if (!row.fills.empty()) {
    return false;
  }
  for (const auto& run : row.runs) {
    if (run.underline) {
      return false;
    }
  }
  return std::all_of(row.text.begin(), row.text.end(), [](char c) { return c == ' '; });
}

// Paints the screen's cells at origin: background fills where they differ
// from the screen's, one text layout per row, then the cursor. Runs under the
// record's lock.
void paint_terminal_screen(ui::Ui& ui, const se::TerminalScreen& screen, ui::Pos2 origin,
                           float cell_w, float cell_h, const ui::FontId& font,
                           bool cursor_focused) {
  const ui::Painter& painter = ui.painter();
  auto& fonts = ui.ctx().fonts();
  const float ppp = ui.ctx().pixels_per_point();
  TerminalRowPaint row;
  for (std::size_t r = 0; r < screen.rows(); ++r) {
    const float y = origin.y + static_cast<float>(r) * cell_h;
    if (!painter.clip_rect().intersects(ui::Rect{
            {origin.x, y}, {origin.x + static_cast<float>(screen.cols()) * cell_w, y + cell_h}})) {
      continue;
    }
    terminal_row_paint(screen.row_cells(r), row);
    for (const auto& fill : row.fills) {
      painter.rect_filled(
          ui::Rect{{origin.x + static_cast<float>(fill.col_begin) * cell_w, y},
                   {origin.x + static_cast<float>(fill.col_end) * cell_w, y + cell_h}},
          ui::CornerRadius(0.0f), fill.colour);
    }
    if (row.text.empty() || blank_row(row)) {
      continue;
    }
    // Each stretch of narrow characters from its first column, each wide
    // character centred on its two cells (its glyph may come from a font of
    // another width). A row without wide characters is one layout.
    for (std::size_t first = 0; first < row.runs.size();) {
      std::size_t last = first + 1;
      if (!row.runs[first].wide) {
        while (last < row.runs.size() && !row.runs[last].wide &&
               row.runs[last].col_begin == row.runs[last - 1].col_end) {
          ++last;
        }
      }
      const auto galley = fonts.layout_job(row_job(row, first, last, font), ppp);
      float x = origin.x + static_cast<float>(row.runs[first].col_begin) * cell_w;
      if (row.runs[first].wide) {
        x += (2.0f * cell_w - galley->size().x) / 2.0f;
      }
      painter.galley({x, y}, *galley, kTerminalForeground);
      first = last;
    }
  }
  if (screen.cursor_visible()) {
    const auto [col, crow] = screen.cursor_position();
    // On a wide character the cursor covers both of its cells.
    const auto cursor_cells = screen.row_cells(crow);
    const bool on_wide = col + 1 < cursor_cells.size() &&
                         cursor_cells[col].ch != se::kWideCharTail &&
                         cursor_cells[col + 1].ch == se::kWideCharTail;
    const ui::Rect cursor = ui::Rect::from_min_size(
        {origin.x + static_cast<float>(col) * cell_w, origin.y + static_cast<float>(crow) * cell_h},
        {on_wide ? 2.0f * cell_w : cell_w, cell_h});
    if (cursor_focused) {
      painter.rect_filled(cursor, ui::CornerRadius(0.0f),
                          ui::Color32::from_rgba_unmultiplied(0xDC, 0xDF, 0xE4, 140));
    } else {
      painter.rect_stroke(cursor, ui::CornerRadius(0.0f), ui::Stroke{1.0f, kTerminalForeground});
    }
  }
}

// The screen's own id: one per extras record, so that two sessions' screens
// drawn in one viewport stay apart.
ui::Id terminal_screen_id(const se::ExtrasShared& extras) {
  return ui::Id::new_(std::string_view("ostrel-terminal-screen"))
      .with(reinterpret_cast<std::uintptr_t>(&extras));
}

// The screen widget: focus, size, painting and this frame's keys.
void terminal_screen_ui(ui::Ui& ui, SessionToolsUi& tools, se::ExtrasShared& extras, bool active) {
  const ui::FontId font = mono(kScreenFont);
  // Plain variables, not a structured binding: a lambda below takes them.
  const std::pair<float, float> cell = font_cell_size(ui.ctx(), font);
  const float cell_w = cell.first;
  const float cell_h = cell.second;
  const ui::Vec2 avail = ui.available_size();
  const ui::Rect rect =
      ui.allocate_space({std::max(avail.x, 100.0f), std::max(avail.y, 60.0f)}).second;
  const ui::Response response =
      ui.interact(rect, terminal_screen_id(extras), ui::Sense::click_and_drag());
  response.widget_info([&] {
    ui::WidgetInfo info;
    info.type = ui::WidgetType::Other;
    info.label = std::string(i18n::tr("Terminal"));
    info.current_text_value =
        extras.read([](const se::ExtrasState& s) { return visible_screen_text(s.screen); });
    return info;
  });
  const auto& input = ui.ctx().input();
  if (response.clicked() || (response.is_pointer_button_down_on() && input.pointer_any_pressed())) {
    tools.terminal_focus = true;
  } else if (input.pointer_any_pressed() && input.latest_pos && !rect.contains(*input.latest_pos)) {
    tools.terminal_focus = false;
  }
  const auto [cols, rows] = terminal_grid_size(rect.width(), rect.height(), cell_w, cell_h);
  extras.push_terminal_resize(cols, rows);

  ui.painter().rect_filled(rect, ui::CornerRadius(6.0f), kTerminalBackground);
  const ui::Pos2 origin{rect.min.x + 4.0f, rect.min.y + 4.0f};
  const bool focused = active && tools.terminal_focus;
  {
    ui::Ui clipped = ui.new_child(rect, ui::Layout::top_down(ui::Align::Min));
    clipped.set_clip_rect(ui.clip_rect().intersect(rect));
    extras.read([&](const se::ExtrasState& s) {
      paint_terminal_screen(clipped, s.screen, origin, cell_w, cell_h, font, focused);
      return 0;
    });
  }
  if (focused) {
    (void)send_terminal_frame_input(input.events, extras, true);
  }
  if (active) {
    ui.ctx().request_repaint_after(0.033);
  }
}

}  // namespace

void keep_terminal_keyboard(ui::Context& ctx, const SessionToolsUi& tools,
                            const se::ExtrasShared& extras) {
  if (tools.terminal_shown && tools.terminal_focus &&
      extras.read([](const se::ExtrasState& s) { return s.terminal_status.running(); })) {
    ctx.request_focus(terminal_screen_id(extras));
  }
}

std::string visible_screen_text(const se::TerminalScreen& screen) {
  std::string out;
  std::size_t kept = 0;  // out's length up to the last row that held text
  for (std::size_t r = 0; r < screen.rows(); ++r) {
    if (r > 0) {
      out.push_back('\n');
    }
    const auto cells = screen.row_cells(r);
    // Anything that is not a character reads as a blank; the right half of
    // a wide character adds nothing.
    const auto shown = [](std::uint32_t ch) {
      return ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF) ? std::uint32_t{U' '} : ch;
    };
    std::size_t end = cells.size();
    while (end > 0 && shown(cells[end - 1].ch) == U' ') {
      --end;
    }
    for (std::size_t c = 0; c < end; ++c) {
      if (cells[c].ch != se::kWideCharTail) {
        base::append_utf8(out, shown(cells[c].ch));
      }
    }
    if (end > 0) {
      kept = out.size();
    }
  }
  out.resize(kept);
  return out;
}

bool terminal_window_body(ui::Ui& ui, SessionToolsUi& tools, se::ExtrasShared& extras) {
  const auto status_and_title = extras.read(
      [](const se::ExtrasState& s) { return std::pair(s.terminal_status, s.screen.title()); });
  const auto& state = status_and_title.first;
  const auto& title = status_and_title.second;
  const bool active = state.running();
  keep_terminal_keyboard(ui.ctx(), tools, extras);
  bool close = false;
  const float width = ui.available_width();
  ui.spacing_mut().item_spacing.y = 0.0f;
  ui::Frame::none()
      .with_fill(kHeaderFill)
      .with_corner_radius(ui::CornerRadius(14.0f, 14.0f, 0.0f, 0.0f))
      .with_inner_margin(ui::Margin{14.0f, 14.0f, 9.0f, 9.0f})
      .show(ui, [&](ui::Ui& frame) {
        frame.set_min_width(width - 28.0f);
        frame.horizontal([&](ui::Ui& row) {
          close = terminal_tab_header(row, tools, title, state, extras, active);
        });
      });
  if (!active) {
    ui::Frame::none()
        .with_inner_margin(ui::Margin{14.0f, 14.0f, 10.0f, 10.0f})
        .show(ui, [&](ui::Ui& frame) {
          frame.horizontal([&](ui::Ui& row) { terminal_start_form(row, tools, extras, state); });
        });
  }
  ui::Frame::none()
      .with_inner_margin(ui::Margin{12.0f, 12.0f, 8.0f, 12.0f})
      .show(ui, [&](ui::Ui& frame) { terminal_screen_ui(frame, tools, extras, active); });
  return close;
}

}  // namespace ostrel::client_ui::tools
