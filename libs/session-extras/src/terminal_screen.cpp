#include "ostrel/session-extras/terminal_screen.hpp"

#include <algorithm>

#include "unicode_text.hpp"

namespace ostrel::session_extras {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint32_t kReplacement = 0xFFFD;

std::size_t at_least_one(std::uint16_t v) {
  return v == 0 ? 1 : v;
}

std::uint8_t cube_level(unsigned level) {
  return level == 0 ? 0 : static_cast<std::uint8_t>(55 + 40 * level);
}

}  // namespace

TerminalScreen::TerminalScreen() : TerminalScreen(kTerminalStartCols, kTerminalStartRows) {}

TerminalScreen::TerminalScreen(std::uint16_t cols, std::uint16_t rows) {
  reset_grid(at_least_one(cols), at_least_one(rows));
  top_ = 0;
  bottom_ = rows_ - 1;
}

void TerminalScreen::reset_grid(std::size_t cols, std::size_t rows) {
  cols_ = cols;
  rows_ = rows;
  cells_.assign(cols_ * rows_, TerminalCell{});
  base_ = 0;
}

std::vector<TerminalCell> TerminalScreen::linear_cells() const {
  std::vector<TerminalCell> out;
  out.reserve(cells_.size());
  for (std::size_t r = 0; r < rows_; ++r) {
    const TerminalCell* p = row_ptr(r);
    out.insert(out.end(), p, p + cols_);
  }
  return out;
}

std::span<const TerminalCell> TerminalScreen::row_cells(std::size_t row) const {
  return {row_ptr(row), cols_};
}

std::pair<std::size_t, std::size_t> TerminalScreen::cursor_position() const {
  return {std::min(col_, cols_ - 1), row_};
}

TerminalCell TerminalScreen::erased_cell() const {
  TerminalCell c;
  c.attrs.background = attrs_.background;
  return c;
}

void TerminalScreen::erase_cells(std::size_t row, std::size_t from, std::size_t to) {
  split_wide_edges(row, from, to);
  TerminalCell* r = row_ptr(row);
  std::fill(r + from, r + to, erased_cell());
}

void TerminalScreen::split_wide_edges(std::size_t row, std::size_t from, std::size_t to) {
  TerminalCell* r = row_ptr(row);
  if (from > 0 && from < cols_ && r[from].ch == kWideCharTail) {
    r[from - 1].ch = U' ';
  }
  if (to < cols_ && to > from && r[to].ch == kWideCharTail) {
    r[to].ch = U' ';
  }
}

void TerminalScreen::repair_wide_row(TerminalCell* row) {
  for (std::size_t c = 0; c < cols_; ++c) {
    if (row[c].ch == kWideCharTail) {
      if (c == 0 || row[c - 1].ch == kWideCharTail || terminal_char_width(row[c - 1].ch) != 2) {
        row[c].ch = U' ';
      }
    } else if (row[c].ch >= 0x1100 && terminal_char_width(row[c].ch) == 2 &&
               (c + 1 == cols_ || row[c + 1].ch != kWideCharTail)) {
      row[c].ch = U' ';
    }
  }
}

// ---------------------------------------------------------------- byte loop

void TerminalScreen::feed(std::string_view bytes) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<std::uint8_t>(p[i]);
    switch (parser_.kind) {
      case TerminalParserState::Ground:
        if (b >= 0x20 && b <= 0x7E && utf8_len_ == 0) {
          std::size_t j = i + 1;
          while (j < n && static_cast<std::uint8_t>(p[j]) >= 0x20 &&
                 static_cast<std::uint8_t>(p[j]) <= 0x7E) {
            ++j;
          }
          print_ascii_run(p + i, j - i);
          i = j;
          continue;
        }
        ground_byte(b);
        break;
      case TerminalParserState::Escape:
        escape_byte(b);
        break;
      case TerminalParserState::EscapeSkip:
        parser_.kind = TerminalParserState::Ground;
        break;
      case TerminalParserState::Csi:
        csi_byte(b);
        break;
      case TerminalParserState::Osc:
        osc_byte(b);
        break;
      case TerminalParserState::StringSkip:
        string_skip_byte(b);
        break;
    }
    ++i;
  }
  ++change_counter_;
}

void TerminalScreen::ground_byte(std::uint8_t b) {
  if (b >= 0x80 || utf8_len_ > 0) {
    utf8_byte(b);
  } else if (b >= 0x08 && b <= 0x1B) {
    control(b);
  } else if (b >= 0x20 && b <= 0x7E) {
    print(b);
  }
  // 0x00..0x07, 0x1C..0x1F and 0x7F are ignored.
}

void TerminalScreen::utf8_byte(std::uint8_t b) {
  if (utf8_len_ > 0) {
    if (b >= 0x80 && b <= 0xBF) {
      utf8_[utf8_len_++] = b;
      if (utf8_len_ < utf8_need_) {
        return;
      }
      std::uint32_t cp = 0;
      bool valid = false;
      if (utf8_need_ == 2) {
        cp = (std::uint32_t{utf8_[0]} & 0x1F) << 6 | (utf8_[1] & 0x3F);
        valid = cp >= 0x80;
      } else if (utf8_need_ == 3) {
        cp = (std::uint32_t{utf8_[0]} & 0x0F) << 12 | (std::uint32_t{utf8_[1]} & 0x3F) << 6 |
             (utf8_[2] & 0x3F);
        valid = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
      } else {
        cp = (std::uint32_t{utf8_[0]} & 0x07) << 18 | (std::uint32_t{utf8_[1]} & 0x3F) << 12 |
             (std::uint32_t{utf8_[2]} & 0x3F) << 6 | (utf8_[3] & 0x3F);
        valid = cp >= 0x10000 && cp <= 0x10FFFF;
      }
      utf8_len_ = 0;
      print(valid ? cp : kReplacement);
      return;
    }
    // The sequence was cut short: one replacement, then this byte afresh.
    utf8_len_ = 0;
    print(kReplacement);
    ground_byte(b);
    return;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    utf8_need_ = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_need_ = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_need_ = 4;
  } else {
    print(kReplacement);  // a stray continuation, 0xC0, 0xC1, 0xF5..0xFF
    return;
  }
  utf8_[0] = b;
  utf8_len_ = 1;
}

void TerminalScreen::print(std::uint32_t cp) {
  const std::uint8_t width = terminal_char_width(cp);
  if (width == 0) {
    combine(cp);
    return;
  }
  if (width == 2 && cols_ > 1) {
    print_wide(cp);
    return;
  }
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 0;
    line_feed();
  }
  split_wide_edges(row_, col_, col_ + 1);
  row_ptr(row_)[col_] = TerminalCell{cp, attrs_};
  if (col_ + 1 < cols_) {
    ++col_;
  } else {
    wrap_pending_ = true;
  }
}

// Two cells, as the shell counts the character: a wide character that no
// longer fits on the line goes to the next one, leaving the last cell blank.
void TerminalScreen::print_wide(std::uint32_t cp) {
  if (!wrap_pending_ && col_ + 1 >= cols_) {
    split_wide_edges(row_, col_, col_ + 1);
    row_ptr(row_)[col_] = erased_cell();
    wrap_pending_ = true;
  }
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 0;
    line_feed();
  }
  split_wide_edges(row_, col_, col_ + 2);
  TerminalCell* r = row_ptr(row_);
  r[col_] = TerminalCell{cp, attrs_};
  r[col_ + 1] = TerminalCell{kWideCharTail, attrs_};
  if (col_ + 2 < cols_) {
    col_ += 2;
  } else {
    col_ = cols_ - 1;
    wrap_pending_ = true;
  }
}

// A character of no width (a combining mark, a joiner, a variation
// selector) takes no cell: it joins the character before the cursor when
// the two compose to one, and is dropped otherwise.
void TerminalScreen::combine(std::uint32_t mark) {
  std::size_t c = 0;
  if (wrap_pending_) {
    c = col_;
  } else if (col_ > 0) {
    c = col_ - 1;
  } else {
    return;
  }
  TerminalCell* r = row_ptr(row_);
  if (r[c].ch == kWideCharTail && c > 0) {
    --c;
  }
  if (r[c].ch == kWideCharTail) {
    return;
  }
  if (const auto composed = compose_pair(r[c].ch, mark);
      composed && terminal_char_width(*composed) == 1) {
    r[c].ch = *composed;
  }
}

void TerminalScreen::print_ascii_run(const char* p, std::size_t n) {
  while (n > 0) {
    if (wrap_pending_) {
      wrap_pending_ = false;
      col_ = 0;
      line_feed();
    }
    const std::size_t take = std::min(n, cols_ - col_);
    split_wide_edges(row_, col_, col_ + take);
    TerminalCell* r = row_ptr(row_) + col_;
    for (std::size_t i = 0; i < take; ++i) {
      r[i].ch = static_cast<std::uint8_t>(p[i]);
      r[i].attrs = attrs_;
    }
    p += take;
    n -= take;
    if (col_ + take < cols_) {
      col_ += take;
    } else {
      col_ = cols_ - 1;
      wrap_pending_ = true;
    }
  }
}

void TerminalScreen::control(std::uint8_t b) {
  switch (b) {
    case 0x08:
      wrap_pending_ = false;
      if (col_ > 0) {
        --col_;
      }
      break;
    case 0x09:
      wrap_pending_ = false;
      col_ = std::min(cols_ - 1, col_ / 8 * 8 + 8);
      break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      wrap_pending_ = false;
      line_feed();
      break;
    case 0x0D:
      col_ = 0;
      wrap_pending_ = false;
      break;
    case kEsc:
      parser_.kind = TerminalParserState::Escape;
      break;
    default:
      break;  // 0x0E..0x1A
  }
}

// ------------------------------------------------------- lines and scrolling

void TerminalScreen::line_feed() {
  if (row_ == bottom_) {
    scroll_up(1, true);
  } else if (row_ + 1 < rows_) {
    ++row_;
  }
}

void TerminalScreen::reverse_index() {
  if (row_ == top_) {
    scroll_down(1);
  } else if (row_ > 0) {
    --row_;
  }
}

void TerminalScreen::save_to_scrollback(const TerminalCell* row, std::size_t width) {
  if (scrollback_.size() >= kScrollbackRows) {
    std::vector<TerminalCell> reused = std::move(scrollback_.front());
    scrollback_.pop_front();
    reused.assign(row, row + width);
    scrollback_.push_back(std::move(reused));
  } else {
    scrollback_.emplace_back(row, row + width);
  }
}

void TerminalScreen::scroll_up(std::size_t n, bool save) {
  n = std::min(n, bottom_ - top_ + 1);
  const bool whole = top_ == 0 && bottom_ == rows_ - 1;
  for (std::size_t k = 0; k < n; ++k) {
    if (save && top_ == 0 && !alternate_) {
      save_to_scrollback(row_ptr(top_), cols_);
    }
    if (whole) {
      base_ = base_ + 1 == rows_ ? 0 : base_ + 1;
    } else {
      for (std::size_t r = top_; r < bottom_; ++r) {
        std::copy_n(row_ptr(r + 1), cols_, row_ptr(r));
      }
    }
    erase_cells(bottom_, 0, cols_);
  }
}

void TerminalScreen::scroll_down(std::size_t n) {
  n = std::min(n, bottom_ - top_ + 1);
  const bool whole = top_ == 0 && bottom_ == rows_ - 1;
  for (std::size_t k = 0; k < n; ++k) {
    if (whole) {
      base_ = base_ == 0 ? rows_ - 1 : base_ - 1;
    } else {
      for (std::size_t r = bottom_; r > top_; --r) {
        std::copy_n(row_ptr(r - 1), cols_, row_ptr(r));
      }
    }
    erase_cells(top_, 0, cols_);
  }
}

void TerminalScreen::save_cursor() {
  saved_ = SavedCursor{col_, row_, attrs_};
}

void TerminalScreen::restore_cursor() {
  col_ = std::min(saved_.col, cols_ - 1);
  row_ = std::min(saved_.row, rows_ - 1);
  attrs_ = saved_.attrs;
  wrap_pending_ = false;
}

// --------------------------------------------------------- escape sequences

void TerminalScreen::escape_byte(std::uint8_t b) {
  parser_.kind = TerminalParserState::Ground;
  switch (b) {
    case '[':
      parser_.kind = TerminalParserState::Csi;
      parser_.param_count = 0;
      parser_.has_digits = false;
      parser_.current = 0;
      parser_.is_private = false;
      parser_.ignore = false;
      break;
    case ']':
      parser_.kind = TerminalParserState::Osc;
      parser_.escape_seen = false;
      osc_.clear();
      break;
    case 'P':
    case 'X':
    case '^':
    case '_':
      parser_.kind = TerminalParserState::StringSkip;
      parser_.escape_seen = false;
      break;
    case '#':
    case '%':
    case '(':
    case ')':
    case '*':
    case '+':
      parser_.kind = TerminalParserState::EscapeSkip;
      break;
    case '7':
      save_cursor();
      break;
    case '8':
      restore_cursor();
      break;
    case 'D':
      wrap_pending_ = false;
      line_feed();
      break;
    case 'E':
      col_ = 0;
      wrap_pending_ = false;
      line_feed();
      break;
    case 'M':
      wrap_pending_ = false;
      reverse_index();
      break;
    case 'c':
      full_reset();
      break;
    default:
      break;  // ignored, a second ESC among them
  }
}

void TerminalScreen::csi_byte(std::uint8_t b) {
  auto& p = parser_;
  if (b >= '0' && b <= '9') {
    const unsigned base = p.has_digits ? p.current : 0;
    p.current = static_cast<std::uint16_t>(std::min(65535u, base * 10 + (b - '0')));
    p.has_digits = true;
  } else if (b == ';' || b == ':') {
    if (p.param_count < 32) {
      p.params[p.param_count++] = p.has_digits ? p.current : 0;
      p.has_digits = false;
      p.current = 0;
    }
  } else if (b >= '<' && b <= '?') {
    p.is_private = true;
  } else if (b >= 0x20 && b <= 0x2F) {
    p.ignore = true;
  } else if (b == kEsc) {
    p.kind = TerminalParserState::Escape;
  } else if (b >= 0x40 && b <= 0x7E) {
    if (p.has_digits && p.param_count < 32) {
      p.params[p.param_count++] = p.current;
    }
    p.kind = TerminalParserState::Ground;
    if (!p.ignore) {
      if (p.is_private) {
        csi_private(b);
      } else {
        csi_dispatch(b);
      }
    }
  }
  // Other C0 controls, 0x7F and 0x80..0xFF are ignored inside the sequence.
}

void TerminalScreen::csi_dispatch(std::uint8_t final_byte) {
  wrap_pending_ = false;
  const auto& p = parser_;
  const std::size_t p1 = p.param_count > 0 ? p.params[0] : 0;
  const std::size_t p2 = p.param_count > 1 ? p.params[1] : 0;
  const std::size_t n = p1 == 0 ? 1 : p1;
  auto up = [&] {
    const std::size_t floor = row_ >= top_ ? top_ : 0;
    row_ = row_ >= floor + n ? row_ - n : floor;
  };
  auto down = [&] {
    const std::size_t limit = row_ <= bottom_ ? bottom_ : rows_ - 1;
    row_ = std::min(row_ + n, limit);
  };
  switch (final_byte) {
    case '@': {
      const std::size_t k = std::min(n, cols_ - col_);
      TerminalCell* r = row_ptr(row_);
      std::move_backward(r + col_, r + cols_ - k, r + cols_);
      erase_cells(row_, col_, col_ + k);
      repair_wide_row(r);
      break;
    }
    case 'A':
      up();
      break;
    case 'B':
    case 'e':
      down();
      break;
    case 'C':
    case 'a':
      col_ = std::min(col_ + n, cols_ - 1);
      break;
    case 'D':
      col_ = col_ > n ? col_ - n : 0;
      break;
    case 'E':
      down();
      col_ = 0;
      break;
    case 'F':
      up();
      col_ = 0;
      break;
    case 'G':
    case '`':
      col_ = std::min(p1 == 0 ? 0 : p1 - 1, cols_ - 1);
      break;
    case 'H':
    case 'f':
      row_ = std::min(p1 == 0 ? 0 : p1 - 1, rows_ - 1);
      col_ = std::min(p2 == 0 ? 0 : p2 - 1, cols_ - 1);
      break;
    case 'J':
      if (p1 == 0) {
        erase_cells(row_, col_, cols_);
        for (std::size_t r = row_ + 1; r < rows_; ++r) {
          erase_cells(r, 0, cols_);
        }
      } else if (p1 == 1) {
        for (std::size_t r = 0; r < row_; ++r) {
          erase_cells(r, 0, cols_);
        }
        erase_cells(row_, 0, col_ + 1);
      } else if (p1 == 2) {
        for (std::size_t r = 0; r < rows_; ++r) {
          erase_cells(r, 0, cols_);
        }
      } else if (p1 == 3) {
        scrollback_.clear();
      }
      break;
    case 'K':
      if (p1 == 0) {
        erase_cells(row_, col_, cols_);
      } else if (p1 == 1) {
        erase_cells(row_, 0, col_ + 1);
      } else if (p1 == 2) {
        erase_cells(row_, 0, cols_);
      }
      break;
    case 'L':
    case 'M':
      if (row_ >= top_ && row_ <= bottom_) {
        const std::size_t saved_top = top_;
        top_ = row_;
        if (final_byte == 'L') {
          scroll_down(n);
        } else {
          scroll_up(n, false);
        }
        top_ = saved_top;
        col_ = 0;
      }
      break;
    case 'P': {
      const std::size_t k = std::min(n, cols_ - col_);
      TerminalCell* r = row_ptr(row_);
      std::move(r + col_ + k, r + cols_, r + col_);
      erase_cells(row_, cols_ - k, cols_);
      repair_wide_row(r);
      break;
    }
    case 'S':
      scroll_up(n, true);
      break;
    case 'T':
      scroll_down(n);
      break;
    case 'X':
      erase_cells(row_, col_, col_ + std::min(n, cols_ - col_));
      break;
    case 'c':
      replies_ += "\x1b[?1;2c";
      break;
    case 'd':
      row_ = std::min(p1 == 0 ? 0 : p1 - 1, rows_ - 1);
      break;
    case 'm':
      sgr();
      break;
    case 'n':
      if (p.param_count > 0 && p1 == 5) {
        replies_ += "\x1b[0n";
      } else if (p.param_count > 0 && p1 == 6) {
        replies_ += "\x1b[" + std::to_string(row_ + 1) + ";" +
                    std::to_string(std::min(col_, cols_ - 1) + 1) + "R";
      }
      break;
    case 'r': {
      const std::size_t top = p1 == 0 ? 0 : p1 - 1;
      const std::size_t bottom = (p2 == 0 ? rows_ : std::min(p2, rows_)) - 1;
      if (top < bottom) {
        top_ = top;
        bottom_ = bottom;
        col_ = 0;
        row_ = 0;
      }
      break;
    }
    case 's':
      save_cursor();
      break;
    case 'u':
      restore_cursor();
      break;
    default:
      break;
  }
}

void TerminalScreen::sgr() {
  const auto& p = parser_;
  if (p.param_count == 0) {
    attrs_ = CellAttributes{};
    return;
  }
  std::size_t i = 0;
  while (i < p.param_count) {
    const unsigned v = p.params[i];
    if (v == 38 || v == 48) {
      CellColor& target = v == 38 ? attrs_.foreground : attrs_.background;
      auto param = [&](std::size_t at) -> unsigned {
        return at < p.param_count ? p.params[at] : 0;
      };
      const bool has_next = i + 1 < p.param_count;
      if (has_next && p.params[i + 1] == 2) {
        auto channel = [&](std::size_t at) {
          return static_cast<std::uint8_t>(std::min(255u, param(at)));
        };
        target = CellColor::rgb(channel(i + 2), channel(i + 3), channel(i + 4));
        i += 5;
      } else if (has_next && p.params[i + 1] == 5) {
        if (i + 2 >= p.param_count) {
          target = CellColor::palette(0);
        } else {
          const unsigned m = p.params[i + 2];
          if (m < 16) {
            target = CellColor::palette(static_cast<std::uint8_t>(m));
          } else if (m <= 231) {
            const unsigned x = m - 16;
            target = CellColor::rgb(cube_level(x / 36), cube_level(x / 6 % 6), cube_level(x % 6));
          } else if (m <= 255) {
            const auto grey = static_cast<std::uint8_t>(8 + 10 * (m - 232));
            target = CellColor::rgb(grey, grey, grey);
          } else {
            target = CellColor{};
          }
        }
        i += 3;
      } else {
        target = CellColor{};
        i += 1;
      }
      continue;
    }
    if (v == 0) {
      attrs_ = CellAttributes{};
    } else if (v == 1 || v == 22) {
      attrs_.bold = v == 1;
    } else if (v == 4 || v == 24) {
      attrs_.underline = v == 4;
    } else if (v == 7 || v == 27) {
      attrs_.inverse = v == 7;
    } else if (v >= 30 && v <= 37) {
      attrs_.foreground = CellColor::palette(static_cast<std::uint8_t>(v - 30));
    } else if (v >= 90 && v <= 97) {
      attrs_.foreground = CellColor::palette(static_cast<std::uint8_t>(v - 90 + 8));
    } else if (v == 39) {
      attrs_.foreground = CellColor{};
    } else if (v >= 40 && v <= 47) {
      attrs_.background = CellColor::palette(static_cast<std::uint8_t>(v - 40));
    } else if (v >= 100 && v <= 107) {
      attrs_.background = CellColor::palette(static_cast<std::uint8_t>(v - 100 + 8));
    } else if (v == 49) {
      attrs_.background = CellColor{};
    }
    ++i;
  }
}

void TerminalScreen::csi_private(std::uint8_t final_byte) {
  if (final_byte != 'h' && final_byte != 'l') {
    return;
  }
  const bool set = final_byte == 'h';
  for (std::size_t i = 0; i < parser_.param_count; ++i) {
    switch (parser_.params[i]) {
      case 1:
        application_cursor_keys_ = set;
        break;
      case 25:
        cursor_visible_ = set;
        break;
      case 47:
      case 1047:
      case 1049:
        if (set && !alternate_) {
          alternate_ = Alternate{linear_cells(), col_, row_};
          reset_grid(cols_, rows_);
        } else if (!set && alternate_) {
          Alternate saved = std::move(*alternate_);
          alternate_.reset();
          if (saved.cells.size() == rows_ * cols_) {
            cells_ = std::move(saved.cells);
            base_ = 0;
            col_ = std::min(saved.col, cols_ - 1);
            row_ = std::min(saved.row, rows_ - 1);
          }
        }
        break;
      case 2004:
        bracketed_paste_ = set;
        break;
      default:
        break;
    }
  }
}

// ------------------------------------------------------------------ strings

void TerminalScreen::osc_byte(std::uint8_t b) {
  if (b == 0x07) {
    finish_osc();
    return;
  }
  if (parser_.escape_seen) {
    if (b == kEsc) {
      return;
    }
    if (b == '\\') {
      finish_osc();
      return;
    }
    parser_.escape_seen = false;
  } else if (b == kEsc) {
    parser_.escape_seen = true;
    return;
  }
  if (osc_.size() < kOscBufferBytes) {
    osc_.push_back(static_cast<char>(b));
  }
}

void TerminalScreen::finish_osc() {
  const std::vector<std::uint32_t> text = decode_utf8_lossy(osc_);
  const auto semicolon = std::find(text.begin(), text.end(), std::uint32_t{';'});
  if (semicolon != text.end() && semicolon - text.begin() == 1 &&
      (text[0] == '0' || text[0] == '2')) {
    title_.clear();
    std::size_t taken = 0;
    for (auto it = semicolon + 1; it != text.end() && taken < kTitleChars; ++it) {
      if (!is_control_code_point(*it)) {
        append_utf8(title_, *it);
        ++taken;
      }
    }
  }
  osc_.clear();
  parser_.escape_seen = false;
  parser_.kind = TerminalParserState::Ground;
}

void TerminalScreen::string_skip_byte(std::uint8_t b) {
  if (parser_.escape_seen && b == '\\') {
    parser_.kind = TerminalParserState::Ground;
  } else if (b == 0x07) {
    parser_.kind = TerminalParserState::Ground;
  } else {
    parser_.escape_seen = b == kEsc;
  }
}

// ------------------------------------------------------- reset, resize, text

void TerminalScreen::full_reset() {
  reset_grid(cols_, rows_);
  scrollback_.clear();
  utf8_len_ = 0;
  title_.clear();
  osc_.clear();
  replies_.clear();
  alternate_.reset();
  parser_ = TerminalParserState{};
  col_ = 0;
  row_ = 0;
  saved_ = SavedCursor{};
  top_ = 0;
  bottom_ = rows_ - 1;
  wrap_pending_ = false;
  attrs_ = CellAttributes{};
  cursor_visible_ = true;
  application_cursor_keys_ = false;
  bracketed_paste_ = false;
}

void TerminalScreen::resize(std::uint16_t cols16, std::uint16_t rows16) {
  const std::size_t cols = at_least_one(cols16);
  const std::size_t rows = at_least_one(rows16);
  if (cols == cols_ && rows == rows_) {
    return;
  }
  const bool narrower = cols < cols_;
  const std::size_t k = row_ + 1 > rows ? row_ + 1 - rows : 0;
  std::vector<TerminalCell> grid(cols * rows);
  const std::size_t width = std::min(cols_, cols);
  for (std::size_t i = 0; i < rows && k + i < rows_; ++i) {
    std::copy_n(row_ptr(k + i), width, grid.data() + i * cols);
  }
  if (!alternate_) {
    for (std::size_t r = 0; r < k; ++r) {
      save_to_scrollback(row_ptr(r), cols_);
    }
  }
  cells_ = std::move(grid);
  base_ = 0;
  cols_ = cols;
  rows_ = rows;
  if (narrower) {  // a wide character at the new edge lost its tail
    for (std::size_t r = 0; r < rows_; ++r) {
      repair_wide_row(row_ptr(r));
    }
  }
  col_ = std::min(col_, cols_ - 1);
  row_ = std::min(row_ - k, rows_ - 1);
  top_ = 0;
  bottom_ = rows_ - 1;
  wrap_pending_ = false;
  alternate_.reset();
  ++change_counter_;
}

std::string TerminalScreen::screen_text() const {
  std::vector<std::string> lines;
  lines.reserve(scrollback_.size() + rows_);
  auto add = [&](const TerminalCell* cells, std::size_t width) {
    std::size_t end = width;
    while (end > 0 && is_unicode_white_space(cells[end - 1].ch)) {
      --end;
    }
    std::string line;
    for (std::size_t i = 0; i < end; ++i) {
      if (cells[i].ch != kWideCharTail) {
        append_utf8(line, cells[i].ch);
      }
    }
    lines.push_back(std::move(line));
  };
  for (const auto& row : scrollback_) {
    add(row.data(), row.size());
  }
  for (std::size_t r = 0; r < rows_; ++r) {
    add(row_ptr(r), cols_);
  }
  while (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out.push_back('\n');
    }
    out += lines[i];
  }
  return out;
}

// ----------------------------------------------------------------- encoders

std::string encode_terminal_key(TerminalKey key, unsigned function_number,
                                bool application_cursor_keys) {
  const std::string cursor = application_cursor_keys ? "\x1bO" : "\x1b[";
  switch (key) {
    case TerminalKey::Enter:
      return "\r";
    case TerminalKey::Backspace:
      return "\x7f";
    case TerminalKey::Tab:
      return "\t";
    case TerminalKey::Escape:
      return "\x1b";
    case TerminalKey::Up:
      return cursor + "A";
    case TerminalKey::Down:
      return cursor + "B";
    case TerminalKey::Right:
      return cursor + "C";
    case TerminalKey::Left:
      return cursor + "D";
    case TerminalKey::Home:
      return cursor + "H";
    case TerminalKey::End:
      return cursor + "F";
    case TerminalKey::PageUp:
      return "\x1b[5~";
    case TerminalKey::PageDown:
      return "\x1b[6~";
    case TerminalKey::Insert:
      return "\x1b[2~";
    case TerminalKey::Delete:
      return "\x1b[3~";
    case TerminalKey::Function: {
      static constexpr const char* kKeys[12] = {"\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",
                                                "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~",
                                                "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~"};
      if (function_number >= 1 && function_number <= 12) {
        return kKeys[function_number - 1];
      }
      return {};
    }
  }
  return {};
}

std::string encode_terminal_paste(std::string_view text, bool bracketed_paste) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.push_back('\r');
      ++i;
    } else if (text[i] == '\n') {
      lines.push_back('\r');
    } else {
      lines.push_back(text[i]);
    }
  }
  static constexpr std::string_view kEnd = "\x1b[201~";
  std::string body;
  body.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size();) {
    if (std::string_view(lines).substr(i, kEnd.size()) == kEnd) {
      i += kEnd.size();
    } else {
      body.push_back(lines[i++]);
    }
  }
  if (!bracketed_paste) {
    return body;
  }
  return "\x1b[200~" + body + std::string(kEnd);
}

}  // namespace ostrel::session_extras
