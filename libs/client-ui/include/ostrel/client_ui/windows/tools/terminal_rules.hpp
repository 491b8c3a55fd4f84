#pragma once

// The rules of the terminal tab that need no window: how a frame's input
// events become the bytes for the remote shell, how the screen's cells become
// painted text runs, and the header's texts and the grid size. The tab's
// drawing code calls these once per frame.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/session-extras/state.hpp"
#include "ostrel/session-extras/terminal_screen.hpp"
#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/input.hpp"

namespace ostrel::client_ui::tools {

// The two emulator modes that change what keys and pastes send.
struct TerminalModes {
  bool application_cursor_keys = false;
  bool bracketed_paste = false;
  friend bool operator==(const TerminalModes&, const TerminalModes&) = default;
};

// Both modes, read together under one lock of the record.
TerminalModes terminal_modes(const session_extras::ExtrasShared& extras);

struct NamedTerminalKey {
  session_extras::TerminalKey key = session_extras::TerminalKey::Enter;
  unsigned function_number = 0;  // 1..12 for TerminalKey::Function
  friend bool operator==(const NamedTerminalKey&, const NamedTerminalKey&) = default;
};

// The terminal key a toolkit key stands for (Enter, the arrows, F1..F12 ...);
// none for letters, digits, punctuation, Space and F13 and above, whose text
// arrives as typed text.
std::optional<NamedTerminalKey> terminal_named_key(ui::Key key);

// The bytes one frame's events send to the shell, in event order: the copy
// and cut commands give 0x03 and 0x18, a paste its encoded text, typed text
// its UTF-8, Ctrl with a letter (Alt not held) its control byte, and the
// named keys their sequences. A Ctrl+C, Ctrl+X or Ctrl+V press is skipped
// when the same frame holds the command it raised, so each gives one effect.
std::string terminal_input_bytes(std::span<const ui::Event> events, TerminalModes modes);

// The screen's input step of one frame: only while a shell is active (opening
// or running) and the screen has the keyboard focus, the frame's bytes are
// queued as one input command. True when something was queued.
bool send_terminal_frame_input(std::span<const ui::Event> events,
                               session_extras::ExtrasShared& extras, bool focused);

// The name in the header: the title's first line cut to 120 characters with
// "…" when anything was cut, or the shell's label when the title is empty.
std::string terminal_tab_name(std::string_view title, std::uint8_t shell_choice);
// "Terminal · {name}" in the current language.
std::string terminal_tab_title(std::string_view title, std::uint8_t shell_choice);

// The state pill's text and its colour in the dark or light palette.
struct StatePill {
  std::string text;
  ui::Color32 colour;
  friend bool operator==(const StatePill&, const StatePill&) = default;
};
StatePill terminal_state_pill(session_extras::TerminalStatus::Kind state, bool dark);

// Columns and rows that fit a screen rect (4 points of padding each side),
// within 10..500 columns and 3..300 rows.
std::pair<std::uint16_t, std::uint16_t> terminal_grid_size(float width, float height,
                                                           float cell_width, float cell_height);

// The screen's own background and default foreground.
inline constexpr ui::Color32 kTerminalBackground = ui::Color32::from_rgb(0x12, 0x16, 0x1C);
inline constexpr ui::Color32 kTerminalForeground = ui::Color32::from_rgb(0xDC, 0xDF, 0xE4);

// A cell colour as painted (default, the 256 indexed colours, direct RGB).
ui::Color32 terminal_colour(const session_extras::CellColor& colour, bool foreground);

// One row of the screen as the painter lays it out: the text of every cell
// (a blank for an empty cell; the right half of a wide character adds
// nothing), runs of equal colour and underline with the cells they stand
// in, and the cells whose background differs from the screen's. A wide
// character is a run of its own over its two cells, so the painter puts it
// there and starts the text after it at its own column.
struct TerminalTextRun {
  std::uint32_t byte_begin = 0;
  std::uint32_t byte_end = 0;
  ui::Color32 colour;
  bool underline = false;
  std::uint32_t col_begin = 0;
  std::uint32_t col_end = 0;
  bool wide = false;
  friend bool operator==(const TerminalTextRun&, const TerminalTextRun&) = default;
};
struct TerminalCellFill {
  std::uint32_t col_begin = 0;
  std::uint32_t col_end = 0;
  ui::Color32 colour;
  friend bool operator==(const TerminalCellFill&, const TerminalCellFill&) = default;
};
struct TerminalRowPaint {
  std::string text;
  std::vector<TerminalTextRun> runs;
  std::vector<TerminalCellFill> fills;
};

// Fills `row` from one row of cells, reusing its storage.
void terminal_row_paint(std::span<const session_extras::TerminalCell> cells, TerminalRowPaint& row);
// Every row of a screen; `rows` is resized to the screen's height.
void terminal_screen_paint(const session_extras::TerminalScreen& screen,
                           std::vector<TerminalRowPaint>& rows);

}  // namespace ostrel::client_ui::tools
