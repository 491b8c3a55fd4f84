#pragma once

// The supporter's side of the remote terminal: a small VT100/xterm-style
// emulator that keeps a grid of cells, a scrollback, a cursor, a scroll
// region and a few modes. It does no input or output and has no lock of its
// own; the extras state feeds, resizes and reads it under its lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::session_extras {

struct CellColor {
  enum Kind : std::uint8_t { Default = 0, Palette = 1, Rgb = 2 };
  std::uint8_t kind = Default;
  // Palette: v[0] is the index 0..15; Rgb: red, green, blue.
  std::uint8_t v[3] = {0, 0, 0};

  static CellColor palette(std::uint8_t index) { return CellColor{Palette, {index, 0, 0}}; }
  static CellColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return CellColor{Rgb, {r, g, b}};
  }
  friend bool operator==(const CellColor&, const CellColor&) = default;
};

struct CellAttributes {
  std::uint8_t bold = 0;
  std::uint8_t inverse = 0;
  std::uint8_t underline = 0;
  CellColor foreground;
  CellColor background;
  friend bool operator==(const CellAttributes&, const CellAttributes&) = default;
};

// A wide character (CJK, most emoji: two cells, as the shell counts it) stands
// in its left cell; the right cell holds this mark and the same attributes.
inline constexpr std::uint32_t kWideCharTail = 0;

struct TerminalCell {
  std::uint32_t ch = U' ';
  CellAttributes attrs;
  friend bool operator==(const TerminalCell&, const TerminalCell&) = default;
};

struct TerminalParserState {
  enum Kind : std::uint8_t { Ground, Escape, EscapeSkip, Csi, Osc, StringSkip };
  Kind kind = Ground;
  // Csi
  std::uint16_t params[32] = {};
  std::uint8_t param_count = 0;
  bool has_digits = false;
  std::uint16_t current = 0;
  bool is_private = false;
  bool ignore = false;
  // Osc and StringSkip
  bool escape_seen = false;
};

struct SavedCursor {
  std::size_t col = 0;
  std::size_t row = 0;
  CellAttributes attrs;
};

inline constexpr std::uint16_t kTerminalStartCols = 100;
inline constexpr std::uint16_t kTerminalStartRows = 30;
inline constexpr std::size_t kScrollbackRows = 1000;
inline constexpr std::size_t kTitleChars = 120;
inline constexpr std::size_t kOscBufferBytes = 512;

class TerminalScreen {
 public:
  // A blank screen (100 x 30 unless told; 0 taken as 1).
  TerminalScreen();
  TerminalScreen(std::uint16_t cols, std::uint16_t rows);

  // Runs every byte through the state machine; chunks may be cut anywhere.
  void feed(std::string_view bytes);
  // 0 taken as 1; keeps what fits, pushing rows above the cursor's new place
  // into the scrollback.
  void resize(std::uint16_t cols, std::uint16_t rows);
  // The answers to the shell's queries since the last call.
  std::string take_replies() { return std::exchange(replies_, {}); }
  const std::string& replies() const { return replies_; }

  // The scrollback and the screen as plain text: trailing white space of
  // each row and trailing empty rows removed, rows joined by "\n".
  std::string screen_text() const;

  std::size_t cols() const { return cols_; }
  std::size_t rows() const { return rows_; }
  // One row of the grid (0 <= row < rows()).
  std::span<const TerminalCell> row_cells(std::size_t row) const;
  const TerminalCell& cell(std::size_t col, std::size_t row) const { return row_cells(row)[col]; }
  // (min(column, cols - 1), row).
  std::pair<std::size_t, std::size_t> cursor_position() const;

  std::size_t scrollback_size() const { return scrollback_.size(); }
  std::span<const TerminalCell> scrollback_row(std::size_t i) const { return scrollback_[i]; }

  const std::string& title() const { return title_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool application_cursor_keys() const { return application_cursor_keys_; }
  bool bracketed_paste() const { return bracketed_paste_; }
  bool alternate_screen_shown() const { return alternate_.has_value(); }
  bool wrap_pending() const { return wrap_pending_; }
  std::uint64_t change_counter() const { return change_counter_; }
  std::pair<std::size_t, std::size_t> scroll_region() const { return {top_, bottom_}; }
  const CellAttributes& current_attributes() const { return attrs_; }
  const TerminalParserState& parser_state() const { return parser_; }
  std::size_t utf8_pending_size() const { return utf8_len_; }
  std::size_t osc_buffer_size() const { return osc_.size(); }
  // The raw cursor column (it may equal cols - 1 with a wrap pending).
  std::size_t cursor_col() const { return col_; }
  std::size_t cursor_row() const { return row_; }

 private:
  struct Alternate {
    std::vector<TerminalCell> cells;  // the main screen, rows in order
    std::size_t col = 0;
    std::size_t row = 0;
  };

  void reset_grid(std::size_t cols, std::size_t rows);
  void full_reset();
  TerminalCell* row_ptr(std::size_t row) { return cells_.data() + physical(row) * cols_; }
  const TerminalCell* row_ptr(std::size_t row) const {
    return cells_.data() + physical(row) * cols_;
  }
  std::size_t physical(std::size_t row) const {
    const std::size_t p = row + base_;
    return p >= rows_ ? p - rows_ : p;
  }
  std::vector<TerminalCell> linear_cells() const;
  TerminalCell erased_cell() const;
  void erase_cells(std::size_t row, std::size_t from, std::size_t to);  // [from, to)
  // Before cells [from, to) of a row are replaced: the halves of wide
  // characters cut by that range's edges become blanks.
  void split_wide_edges(std::size_t row, std::size_t from, std::size_t to);
  // After cells moved sideways: a tail without its character and a wide
  // character without its tail become blanks.
  void repair_wide_row(TerminalCell* row);

  void ground_byte(std::uint8_t b);
  void utf8_byte(std::uint8_t b);
  void print(std::uint32_t cp);
  void print_wide(std::uint32_t cp);
  void combine(std::uint32_t mark);
  void print_ascii_run(const char* p, std::size_t n);
  void control(std::uint8_t b);
  void escape_byte(std::uint8_t b);
  void csi_byte(std::uint8_t b);
  void osc_byte(std::uint8_t b);
  void string_skip_byte(std::uint8_t b);
  void csi_dispatch(std::uint8_t final_byte);
  void csi_private(std::uint8_t final_byte);
  void sgr();
  void finish_osc();

  void line_feed();
  void reverse_index();
  void scroll_up(std::size_t n, bool save);
  void scroll_down(std::size_t n);
  void save_to_scrollback(const TerminalCell* row, std::size_t width);
  void save_cursor();
  void restore_cursor();

  std::size_t cols_ = 1;
  std::size_t rows_ = 1;
  // The grid as a ring of rows: logical row r is stored at (r + base_) % rows_,
  // so that scrolling the whole screen moves no cells.
  std::vector<TerminalCell> cells_;
  std::size_t base_ = 0;
  std::deque<std::vector<TerminalCell>> scrollback_;
  std::uint8_t utf8_[4] = {};
  std::uint8_t utf8_len_ = 0;
  std::uint8_t utf8_need_ = 0;
  std::string title_;
  std::string osc_;
  std::string replies_;
  std::optional<Alternate> alternate_;
  TerminalParserState parser_;
  SavedCursor saved_;
  std::size_t col_ = 0;
  std::size_t row_ = 0;
  std::size_t top_ = 0;
  std::size_t bottom_ = 0;
  std::uint64_t change_counter_ = 0;
  bool wrap_pending_ = false;
  CellAttributes attrs_;
  bool cursor_visible_ = true;
  bool application_cursor_keys_ = false;
  bool bracketed_paste_ = false;
};

// The operations by the names the rest of the program uses.
inline void term_feed(TerminalScreen& screen, std::string_view bytes) {
  screen.feed(bytes);
}
inline void term_resize(TerminalScreen& screen, std::uint16_t cols, std::uint16_t rows) {
  screen.resize(cols, rows);
}
inline std::string term_screen_text(const TerminalScreen& screen) {
  return screen.screen_text();
}
inline std::span<const TerminalCell> term_row_cells(const TerminalScreen& screen, std::size_t row) {
  return screen.row_cells(row);
}
inline std::pair<std::size_t, std::size_t> term_cursor_position(const TerminalScreen& screen) {
  return screen.cursor_position();
}

// Keys of the terminal view that are not plain text.
enum class TerminalKey : std::uint8_t {
  Enter,
  Backspace,
  Tab,
  Escape,
  Up,
  Down,
  Right,
  Left,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  Function,  // F1..F12 by number
};

// The bytes a key sends to the shell (empty for a function key outside 1..12).
std::string encode_terminal_key(TerminalKey key, unsigned function_number,
                                bool application_cursor_keys);
// The bytes of a paste: line ends as CR, the end-of-paste marker removed,
// wrapped in the bracketed-paste markers when the shell asked for them.
std::string encode_terminal_paste(std::string_view text, bool bracketed_paste);

}  // namespace ostrel::session_extras
