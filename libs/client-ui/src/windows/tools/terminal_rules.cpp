#include "ostrel/client_ui/windows/tools/terminal_rules.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "ostrel/base/utf8.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::tools {

namespace se = session_extras;

TerminalModes terminal_modes(const se::ExtrasShared& extras) {
  return extras.read([](const se::ExtrasState& s) {
    return TerminalModes{s.screen.application_cursor_keys(), s.screen.bracketed_paste()};
  });
}

std::optional<NamedTerminalKey> terminal_named_key(ui::Key key) {
  using K = ui::Key;
  using T = se::TerminalKey;
  switch (key) {
    case K::Enter:
      return NamedTerminalKey{T::Enter};
    case K::Backspace:
      return NamedTerminalKey{T::Backspace};
    case K::Tab:
      return NamedTerminalKey{T::Tab};
    case K::Escape:
      return NamedTerminalKey{T::Escape};
    case K::ArrowUp:
      return NamedTerminalKey{T::Up};
    case K::ArrowDown:
      return NamedTerminalKey{T::Down};
    case K::ArrowRight:
      return NamedTerminalKey{T::Right};
    case K::ArrowLeft:
      return NamedTerminalKey{T::Left};
    case K::Home:
      return NamedTerminalKey{T::Home};
    case K::End:
      return NamedTerminalKey{T::End};
    case K::PageUp:
      return NamedTerminalKey{T::PageUp};
    case K::PageDown:
      return NamedTerminalKey{T::PageDown};
    case K::Insert:
      return NamedTerminalKey{T::Insert};
    case K::Delete:
      return NamedTerminalKey{T::Delete};
    default:
      break;
  }
  const int f = static_cast<int>(key) - static_cast<int>(K::F1);
  if (f >= 0 && f < 12) {
    return NamedTerminalKey{T::Function, static_cast<unsigned>(f + 1)};
  }
  return std::nullopt;
}

std::string terminal_input_bytes(std::span<const ui::Event> events, TerminalModes modes) {
  bool has_copy = false;
  bool has_cut = false;
  bool has_paste = false;
  for (const auto& e : events) {
    has_copy = has_copy || std::holds_alternative<ui::event::Copy>(e);
    has_cut = has_cut || std::holds_alternative<ui::event::Cut>(e);
    has_paste = has_paste || std::holds_alternative<ui::event::Paste>(e);
  }
  std::string out;
  for (const auto& e : events) {
    if (std::holds_alternative<ui::event::Copy>(e)) {
      out.push_back('\x03');
    } else if (std::holds_alternative<ui::event::Cut>(e)) {
      out.push_back('\x18');
    } else if (const auto* paste = std::get_if<ui::event::Paste>(&e)) {
      out += se::encode_terminal_paste(paste->text, modes.bracketed_paste);
    } else if (const auto* text = std::get_if<ui::event::Text>(&e)) {
      out += text->text;
    } else if (const auto* k = std::get_if<ui::event::KeyEvent>(&e)) {
      if (!k->pressed || k->modifiers.mac_cmd) {
        continue;
      }
      if (k->modifiers.ctrl && !k->modifiers.alt) {
        if ((k->key == ui::Key::C && has_copy) || (k->key == ui::Key::X && has_cut) ||
            (k->key == ui::Key::V && has_paste)) {
          continue;
        }
        const int letter = static_cast<int>(k->key) - static_cast<int>(ui::Key::A);
        if (letter >= 0 && letter < 26) {
          out.push_back(static_cast<char>(letter + 1));
          continue;
        }
      }
      if (const auto named = terminal_named_key(k->key)) {
        out += se::encode_terminal_key(named->key, named->function_number,
                                       modes.application_cursor_keys);
      }
    }
  }
  return out;
}

bool send_terminal_frame_input(std::span<const ui::Event> events, se::ExtrasShared& extras,
                               bool focused) {
  if (!focused || events.empty()) {
    return false;
  }
  const auto [active, modes] = extras.read([](const se::ExtrasState& s) {
    return std::pair(s.terminal_status.running(),
                     TerminalModes{s.screen.application_cursor_keys(), s.screen.bracketed_paste()});
  });
  if (!active) {
    return false;
  }
  std::string bytes = terminal_input_bytes(events, modes);
  if (bytes.empty()) {
    return false;
  }
  extras.push_terminal_input(std::move(bytes));
  return true;
}

std::string terminal_tab_name(std::string_view title, std::uint8_t shell_choice) {
  if (title.empty()) {
    return se::shell_choice_label(shell_choice);
  }
  std::string_view line = title.substr(0, title.find('\n'));
  if (!line.empty() && line.size() < title.size() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  std::size_t end = 0;
  for (std::size_t chars = 0; end < line.size() && chars < se::kTitleChars; ++chars) {
    end += std::max<std::size_t>(base::decode_utf8_at(line, end).length, 1);
  }
  std::string name(line.substr(0, std::min(end, line.size())));
  if (name.size() < title.size()) {
    name += "…";
  }
  return name;
}

std::string terminal_tab_title(std::string_view title, std::uint8_t shell_choice) {
  const std::string name = terminal_tab_name(title, shell_choice);
  return i18n::interpolate_placeholders(i18n::tr("Terminal · {name}"), {{"name", name}});
}

StatePill terminal_state_pill(se::TerminalStatus::Kind state, bool dark) {
  using S = se::TerminalStatus;
  switch (state) {
    case S::Idle:
      return {std::string(i18n::tr("Hazır")), ui::Color32::from_rgb(0x8B, 0x95, 0xA5)};
    case S::Opening:
      return {std::string(i18n::tr("Açılıyor…")), dark ? ui::Color32::from_rgb(0xF5, 0xA9, 0x3A)
                                                       : ui::Color32::from_rgb(0xD9, 0x8E, 0x04)};
    case S::Open:
      return {std::string(i18n::tr("Çalışıyor")), dark ? ui::Color32::from_rgb(0x3D, 0xD6, 0x8C)
                                                       : ui::Color32::from_rgb(0x00, 0xAE, 0x45)};
    case S::Closed:
      break;
  }
  return {std::string(i18n::tr("Kapandı")),
          dark ? ui::Color32::from_rgb(0xFF, 0x70, 0x81) : ui::Color32::from_rgb(0xB5, 0x30, 0x41)};
}

namespace {

std::uint16_t fitting(float extent, float cell, int low, int high) {
  const float q = std::floor((extent - 8.0f) / std::max(cell, 1.0f));
  const int n = std::isfinite(q) && q > 0.0f ? static_cast<int>(std::min(q, 100000.0f)) : 0;
  return static_cast<std::uint16_t>(std::clamp(n, low, high));
}

constexpr ui::Color32 kPalette[16] = {
    ui::Color32::from_rgb(0x1E, 0x22, 0x28), ui::Color32::from_rgb(0xE0, 0x6C, 0x75),
    ui::Color32::from_rgb(0x98, 0xC3, 0x79), ui::Color32::from_rgb(0xE5, 0xC0, 0x7B),
    ui::Color32::from_rgb(0x61, 0xAF, 0xEF), ui::Color32::from_rgb(0xC6, 0x78, 0xDD),
    ui::Color32::from_rgb(0x56, 0xB6, 0xC2), ui::Color32::from_rgb(0xDC, 0xDF, 0xE4),
    ui::Color32::from_rgb(0x5C, 0x63, 0x70), ui::Color32::from_rgb(0xFF, 0x7B, 0x86),
    ui::Color32::from_rgb(0xB5, 0xE8, 0x90), ui::Color32::from_rgb(0xFF, 0xD6, 0x8A),
    ui::Color32::from_rgb(0x82, 0xC8, 0xFF), ui::Color32::from_rgb(0xE0, 0x9A, 0xF5),
    ui::Color32::from_rgb(0x7F, 0xD8, 0xE3), ui::Color32::from_rgb(0xFF, 0xFF, 0xFF)};

std::uint8_t cube(int c) {
  return static_cast<std::uint8_t>(c == 0 ? 0 : 55 + 40 * c);
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = U' ';
  }
  base::append_utf8(out, cp);
}

}  // namespace

std::pair<std::uint16_t, std::uint16_t> terminal_grid_size(float width, float height,
                                                           float cell_width, float cell_height) {
  return {fitting(width, cell_width, 10, 500), fitting(height, cell_height, 3, 300)};
}

ui::Color32 terminal_colour(const se::CellColor& colour, bool foreground) {
  if (colour.kind == se::CellColor::Default) {
    return foreground ? kTerminalForeground : kTerminalBackground;
  }
  if (colour.kind == se::CellColor::Palette) {
    const int index = colour.v[0];
    if (index < 16) {
      return kPalette[index];
    }
    if (index < 232) {
      const int n = index - 16;
      return ui::Color32::from_rgb(cube(n / 36), cube((n / 6) % 6), cube(n % 6));
    }
    return ui::Color32::from_gray(static_cast<std::uint8_t>(8 + 10 * (index - 232)));
  }
  return ui::Color32::from_rgb(colour.v[0], colour.v[1], colour.v[2]);
}

void terminal_row_paint(std::span<const se::TerminalCell> cells, TerminalRowPaint& row) {
  row.text.clear();
  row.runs.clear();
  row.fills.clear();
  const se::CellAttributes* last = nullptr;
  ui::Color32 fg;
  ui::Color32 bg;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const auto& a = cells[c].attrs;
    // Neighbouring cells mostly share their attributes: reuse the colours.
    if (last == nullptr || !(a == *last)) {
      fg = terminal_colour(a.foreground, true);
      bg = terminal_colour(a.background, false);
      if (a.inverse) {
        std::swap(fg, bg);
      }
      last = &a;
    }
    if (!(bg == kTerminalBackground)) {
      if (!row.fills.empty() && row.fills.back().col_end == c && row.fills.back().colour == bg) {
        row.fills.back().col_end = static_cast<std::uint32_t>(c + 1);
      } else {
        row.fills.push_back({static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c + 1), bg});
      }
    }
    const std::uint32_t ch = cells[c].ch;
    if (ch == se::kWideCharTail) {
      continue;  // its character's run covers it
    }
    const auto begin = static_cast<std::uint32_t>(row.text.size());
    if (ch < 0x80) {
      row.text.push_back(static_cast<char>(ch));
    } else {
      append_utf8(row.text, ch);
    }
    const auto end = static_cast<std::uint32_t>(row.text.size());
    const bool underline = a.underline != 0;
    const auto col = static_cast<std::uint32_t>(c);
    const bool wide = c + 1 < cells.size() && cells[c + 1].ch == se::kWideCharTail;
    if (wide) {
      row.runs.push_back({begin, end, fg, underline, col, col + 2, true});
    } else if (!row.runs.empty() && row.runs.back().colour == fg &&
               row.runs.back().underline == underline && !row.runs.back().wide &&
               row.runs.back().col_end == col) {
      row.runs.back().byte_end = end;
      row.runs.back().col_end = col + 1;
    } else {
      row.runs.push_back({begin, end, fg, underline, col, col + 1, false});
    }
  }
}

void terminal_screen_paint(const se::TerminalScreen& screen, std::vector<TerminalRowPaint>& rows) {
  rows.resize(screen.rows());
  for (std::size_t r = 0; r < screen.rows(); ++r) {
    terminal_row_paint(screen.row_cells(r), rows[r]);
  }
}

}  // namespace ostrel::client_ui::tools
