// The terminal emulator, byte by byte.
#include "ostrel/session-extras/terminal_screen.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::session_extras {
namespace {

std::string row_text(const TerminalScreen& s, std::size_t row) {
  std::string out;
  for (const auto& c : s.row_cells(row)) {
    out.push_back(c.ch < 0x80 ? static_cast<char>(c.ch) : '?');
  }
  while (!out.empty() && out.back() == ' ') {
    out.pop_back();
  }
  return out;
}

TerminalScreen fed(std::string_view bytes, std::uint16_t cols = 100, std::uint16_t rows = 30) {
  TerminalScreen s(cols, rows);
  s.feed(bytes);
  return s;
}

bool same_screen(const TerminalScreen& a, const TerminalScreen& b) {
  if (a.cols() != b.cols() || a.rows() != b.rows() || a.cursor_position() != b.cursor_position()) {
    return false;
  }
  for (std::size_t r = 0; r < a.rows(); ++r) {
    for (std::size_t c = 0; c < a.cols(); ++c) {
      if (!(a.cell(c, r) == b.cell(c, r))) {
        return false;
      }
    }
  }
  return true;
}

TEST(TerminalScreen, StartsBlankAtOneHundredByThirty) {
  TerminalScreen s;
  EXPECT_EQ(s.cols(), 100u);
  EXPECT_EQ(s.rows(), 30u);
  EXPECT_EQ(s.scroll_region(), std::make_pair(std::size_t{0}, std::size_t{29}));
  EXPECT_EQ(s.cell(99, 29), TerminalCell{});
  EXPECT_EQ(s.change_counter(), 0u);
  EXPECT_EQ(s.screen_text(), "");
  s.feed("");
  EXPECT_EQ(s.change_counter(), 1u);  // also an empty chunk counts
}

TEST(TerminalScreen, ChunksMayBeCutAnywhere) {
  const std::string text = "abc\xC3\xA7\x1b[1;31mX\x1b]2;t\x07\x1b[2;3H!";
  const TerminalScreen whole = fed(text);
  TerminalScreen bytewise(100, 30);
  for (char c : text) {
    bytewise.feed(std::string(1, c));
  }
  EXPECT_TRUE(same_screen(whole, bytewise));
  EXPECT_EQ(bytewise.title(), "t");
  EXPECT_EQ(whole.cell(3, 0).ch, 0xE7u);
  EXPECT_EQ(whole.cell(4, 0).attrs.bold, 1);
}

TEST(TerminalScreen, Utf8Decoding) {
  struct Case {
    const char* bytes;
    std::vector<std::uint32_t> cells;
  } cases[] = {
      {"\xE2\x82"
       "A",
       {0xFFFD, 'A'}},                                 // cut short by ASCII
      {"\xC0\x80", {0xFFFD, 0xFFFD}},                  // 0xC0 and a stray continuation
      {"\xED\xA0\x80", {0xFFFD}},                      // a surrogate
      {"\xE0\x80\x80", {0xFFFD}},                      // overlong
      {"\xF4\x90\x80\x80", {0xFFFD}},                  // above U+10FFFF
      {"\xF0\x9F\x98\x80", {0x1F600, kWideCharTail}},  // a wide character
      {"\xC2\x85", {0x85}},                            // C1 controls are printed
      {"\xF5\xFF", {0xFFFD, 0xFFFD}},
      {"\xE2\x82\x1b[C"
       "A",
       {0xFFFD, ' ', 'A'}},  // the ESC is handled afresh
  };
  for (const auto& c : cases) {
    const TerminalScreen s = fed(c.bytes);
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
      EXPECT_EQ(s.cell(i, 0).ch, c.cells[i])
          << ::testing::PrintToString(std::string(c.bytes)) << " cell " << i;
    }
    EXPECT_EQ(s.cursor_position().first, c.cells.size())
        << ::testing::PrintToString(std::string(c.bytes));
  }
}

TEST(TerminalScreen, DeferredWrapAtTheLastColumn) {
  TerminalScreen s = fed(std::string(100, 'a'));
  EXPECT_EQ(s.cursor_col(), 99u);
  EXPECT_TRUE(s.wrap_pending());
  s.feed("b");
  EXPECT_EQ(s.cell(0, 1).ch, U'b');
  EXPECT_EQ(s.cursor_position(), std::make_pair(std::size_t{1}, std::size_t{1}));

  TerminalScreen cr = fed(std::string(100, 'a') + "\rc");
  EXPECT_EQ(cr.cell(0, 0).ch, U'c');
  EXPECT_EQ(cr.cursor_row(), 0u);
}

// Characters the shell counts as two cells (CJK, most emoji) take two, so
// what follows them lines up with the shell's idea of the line; characters
// of no width take none. The right cell of a wide character holds the tail
// mark; cutting either half blanks the other.
TEST(TerminalScreen, WideAndZeroWidthCharactersTakeTheShellsCells) {
  constexpr std::uint32_t T = kWideCharTail;
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t cols;
    std::vector<std::vector<std::uint32_t>> rows;  // the leading cells of each row
    std::pair<std::size_t, std::size_t> cursor;
    std::string text;
  } cases[] = {
      {"CJK then ASCII", "中文ab", 20, {{U'中', T, U'文', T, 'a', 'b'}}, {6, 0}, "中文ab"},
      {"an emoji", "\xF0\x9F\x98\x80x", 20, {{0x1F600, T, 'x'}}, {3, 0}, "\xF0\x9F\x98\x80x"},
      {"fullwidth letters", "ＡＢ", 20, {{U'Ａ', T, U'Ｂ', T}}, {4, 0}, "ＡＢ"},
      {"Hangul syllable", "한", 20, {{U'한', T}}, {2, 0}, "한"},
      {"no room at the last column",
       "abcd中",
       5,
       {{'a', 'b', 'c', 'd', ' '}, {U'中', T}},
       {2, 1},
       "abcd\n中"},
      {"fits the last two columns", "ab中c", 4, {{'a', 'b', U'中', T}, {'c'}}, {1, 1}, "ab中\nc"},
      {"its tail overwritten", "中\x1b[1;2Hx", 20, {{' ', 'x'}}, {2, 0}, " x"},
      {"its head overwritten", "中\rx", 20, {{'x', ' '}}, {1, 0}, "x"},
      {"a run over its tail", "中文\x1b[1;2Hxyz", 20, {{' ', 'x', 'y', 'z'}}, {4, 0}, " xyz"},
      {"erase from its tail", "中文\x1b[1;2H\x1b[K", 20, {{' ', ' ', ' ', ' '}}, {1, 0}, ""},
      {"delete cuts it", "中文\r\x1b[P", 20, {{' ', U'文', T, ' '}}, {0, 0}, " 文"},
      {"insert pushes one off", "ab中\r\x1b[@", 4, {{' ', 'a', 'b', ' '}}, {0, 0}, " ab"},
      {"a mark composes", "e\xCC\x81!", 20, {{0xE9, '!'}}, {2, 0}, "\xC3\xA9!"},
      {"a mark that does not compose", "a\xE2\x83\x9D!", 20, {{'a', '!'}}, {2, 0}, "a!"},
      {"a joined emoji sequence",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9.",
       20,
       {{0x1F468, T, 0x1F469, T, '.'}},
       {5, 0},
       "\xF0\x9F\x91\xA8\xF0\x9F\x91\xA9."},
      {"a variation selector",
       "\xE2\x9D\xA4\xEF\xB8\x8F.",
       20,
       {{0x2764, '.'}},
       {2, 0},
       "\xE2\x9D\xA4."},
      {"a mark at the line start",
       "\xCC\x81"
       "a",
       20,
       {{'a'}},
       {1, 0},
       "a"},
      {"one column", "中", 1, {{U'中'}}, {0, 0}, "中"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalScreen s = fed(c.bytes, c.cols, 4);
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      for (std::size_t i = 0; i < c.rows[r].size(); ++i) {
        EXPECT_EQ(s.cell(i, r).ch, c.rows[r][i]) << "row " << r << " cell " << i;
      }
    }
    EXPECT_EQ(s.cursor_position(), c.cursor);
    EXPECT_EQ(s.screen_text(), c.text);
  }
  // Narrower: a wide character at the new edge loses its tail and is blanked.
  TerminalScreen s = fed("ab中", 4, 2);
  s.resize(3, 2);
  EXPECT_EQ(s.cell(2, 0).ch, U' ');
  EXPECT_EQ(s.screen_text(), "ab");
}

TEST(TerminalScreen, ControlCharacters) {
  struct Case {
    const char* bytes;
    std::size_t col, row;
  } cases[] = {
      {"abc\b", 2, 0},      {"\b", 0, 0},
      {"a\t", 8, 0},        {"\x1b[97G\t\t", 99, 0},
      {"ab\ncd", 4, 1},     {"ab\x0b\x0c", 2, 2},
      {"abc\r", 0, 0},      {"a\x01\x07\x7f\x1c", 1, 0},  // ignored bytes
      {"ab\x0e\x1a", 2, 0},
  };
  for (const auto& c : cases) {
    const TerminalScreen s = fed(c.bytes);
    EXPECT_EQ(s.cursor_position(), std::make_pair(c.col, c.row))
        << ::testing::PrintToString(std::string(c.bytes));
  }
}

TEST(TerminalScreen, LineFeedAtTheRegionBottomSavesOnlyFromTheMainScreenTop) {
  TerminalScreen s = fed("top\x1b[30;1H\n", 100, 30);
  EXPECT_EQ(s.scrollback_size(), 1u);
  EXPECT_EQ(s.scrollback_row(0)[0].ch, U't');
  EXPECT_EQ(row_text(s, 0), "");

  // A region of rows 4..9 scrolls without saving.
  TerminalScreen region = fed("\x1b[5;10r\x1b[5;1Hfirst\x1b[10;1H\n");
  EXPECT_EQ(region.scrollback_size(), 0u);
  EXPECT_EQ(row_text(region, 3), "");
  EXPECT_EQ(row_text(region, 4), "");  // "first" scrolled out of the region
  EXPECT_EQ(region.cursor_row(), 9u);

  // On the alternate screen nothing is saved.
  TerminalScreen alt = fed("\x1b[?1049hx\x1b[30;1H\n");
  EXPECT_EQ(alt.scrollback_size(), 0u);
}

TEST(TerminalScreen, ScrollbackKeepsTheNewestThousandRows) {
  TerminalScreen s(10, 3);
  for (int i = 0; i < 1003; ++i) {
    s.feed(std::to_string(i) + "\r\n");
  }
  EXPECT_EQ(s.scrollback_size(), 1000u);
  EXPECT_EQ(s.scrollback_row(0)[0].ch, U'1');  // row "0" was dropped
  EXPECT_EQ(s.scrollback_row(0)[1].ch, U' ');
}

TEST(TerminalScreen, Replies) {
  struct Case {
    const char* bytes;
    const char* replies;
  } cases[] = {
      {"\x1b[3;5H\x1b[6n", "\x1b[3;5R"},
      {"\x1b[5n", "\x1b[0n"},
      {"\x1b[c", "\x1b[?1;2c"},
      {"\x1b[0c", "\x1b[?1;2c"},
      {"\x1b[>c", ""},
      {"\x1b[n", ""},
      {"\x1b[7n", ""},
      {"\x1b[100;200H\x1b[6n", "\x1b[30;100R"},
  };
  for (const auto& c : cases) {
    TerminalScreen s = fed(c.bytes);
    EXPECT_EQ(s.take_replies(), c.replies) << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(s.take_replies(), "");
  }
}

TEST(TerminalScreen, SelectGraphicRendition) {
  struct Case {
    const char* bytes;
    CellAttributes attrs;
  };
  auto fg = [](CellColor c) {
    CellAttributes a;
    a.foreground = c;
    return a;
  };
  auto bg = [](CellColor c) {
    CellAttributes a;
    a.background = c;
    return a;
  };
  CellAttributes bold_inverse_underline;
  bold_inverse_underline.bold = 1;
  bold_inverse_underline.inverse = 1;
  bold_inverse_underline.underline = 1;
  const Case cases[] = {
      {"\x1b[38;5;196m", fg(CellColor::rgb(255, 0, 0))},
      {"\x1b[38;5;244m", fg(CellColor::rgb(128, 128, 128))},
      {"\x1b[38;5;16m", fg(CellColor::rgb(0, 0, 0))},
      {"\x1b[38;5;231m", fg(CellColor::rgb(255, 255, 255))},
      {"\x1b[38;5;9m", fg(CellColor::palette(9))},
      {"\x1b[38;5;300m", fg(CellColor{})},
      {"\x1b[38;5m", fg(CellColor::palette(0))},
      {"\x1b[38;2;300;10m", fg(CellColor::rgb(255, 10, 0))},
      {"\x1b[31;38m", fg(CellColor{})},
      {"\x1b[38;1m",
       [] {
         CellAttributes a;
         a.bold = 1;  // the walk goes on with 1 as an ordinary parameter
         return a;
       }()},
      {"\x1b[48;2;1;2;3m", bg(CellColor::rgb(1, 2, 3))},
      {"\x1b[31m", fg(CellColor::palette(1))},
      {"\x1b[97m", fg(CellColor::palette(15))},
      {"\x1b[31;39m", CellAttributes{}},
      {"\x1b[44m", bg(CellColor::palette(4))},
      {"\x1b[103m", bg(CellColor::palette(11))},
      {"\x1b[44;49m", CellAttributes{}},
      {"\x1b[1;4;7m", bold_inverse_underline},
      {"\x1b[1;4;7;22;24;27m", CellAttributes{}},
      {"\x1b[1;31m\x1b[m", CellAttributes{}},
      {"\x1b[1;31;0m", CellAttributes{}},
      {"\x1b[2;3;5;9m", CellAttributes{}},
  };
  for (const auto& c : cases) {
    const TerminalScreen s = fed(c.bytes);
    EXPECT_EQ(s.current_attributes(), c.attrs) << ::testing::PrintToString(std::string(c.bytes));
  }
}

TEST(TerminalScreen, CursorMovementAndErasing) {
  struct Case {
    const char* bytes;
    std::size_t col, row;
    std::vector<std::string> rows;  // the first rows' text
  } cases[] = {
      {"\x1b[5;10H", 9, 4, {}},
      {"\x1b[H", 0, 0, {}},
      {"\x1b[;5H", 4, 0, {}},
      {"\x1b[99;999H", 99, 29, {}},
      {"\x1b[10;1H\x1b[3A", 0, 6, {}},
      {"\x1b[3;1H\x1b[9A", 0, 0, {}},
      {"\x1b[5;10r\x1b[7;1H\x1b[9A", 0, 4, {}},  // stops at the region top
      {"\x1b[5;10r\x1b[4;1H\x1b[2A", 0, 1, {}},  // above the region top: not held there
      {"\x1b[5;10r\x1b[7;1H\x1b[9B", 0, 9, {}},  // stops at the region bottom
      {"\x1b[5;10r\x1b[12;1H\x1b[99B", 0, 29, {}},
      {"\x1b[5C\x1b[2D", 3, 0, {}},
      {"\x1b[5a\x1b[99D", 0, 0, {}},
      {"\x1b[5;5H\x1b[2E", 0, 6, {}},
      {"\x1b[5;5H\x1b[2F", 0, 2, {}},
      {"\x1b[20G", 19, 0, {}},
      {"\x1b[20`\x1b[0G", 0, 0, {}},
      {"\x1b[7d", 0, 6, {}},
      {"abcdef\x1b[3G\x1b[K", 2, 0, {"ab"}},
      {"abcdef\x1b[3G\x1b[1K", 2, 0, {"   def"}},
      {"abcdef\x1b[2K", 6, 0, {""}},
      {"abcdef\x1b[3G\x1b[2P", 2, 0, {"abef"}},
      {"abcdef\x1b[3G\x1b[2@", 2, 0, {"ab  cdef"}},
      {"abcdef\x1b[3G\x1b[2X", 2, 0, {"ab  ef"}},
      {"abcdef\x1b[3G\x1b[999X", 2, 0, {"ab"}},
      {"a\r\nb\r\nc\x1b[2;1H\x1b[J", 0, 1, {"a", "", ""}},
      {"a\r\nb\r\nc\x1b[2;1H\x1b[1J", 0, 1, {"", "", "c"}},
      {"a\r\nb\r\nc\x1b[2J", 1, 2, {"", "", ""}},
      {"a\r\nb\r\nc\x1b[2;1H\x1b[L", 0, 1, {"a", "", "b", "c"}},
      {"a\r\nb\r\nc\x1b[1;1H\x1b[M", 0, 0, {"b", "c"}},
      {"a\r\nb\r\nc\x1b[S", 1, 2, {"b", "c", ""}},
      {"a\r\nb\r\nc\x1b[T", 1, 2, {"", "a", "b"}},
      {"ab\x1b"
       "7\x1b[5;5Hx\x1b"
       "8y",
       3,
       0,
       {"aby"}},
      {"ab\x1b[s\x1b[5;5H\x1b[u", 2, 0, {}},
      {"a\x1b"
       "D",
       1,
       1,
       {}},
      {"ab\x1b"
       "E",
       0,
       1,
       {}},
      {"\x1b[3;1H\x1bM", 0, 1, {}},
      {"top\x1bM", 3, 0, {"", "top"}},  // reverse index at the top scrolls down
      {"\x1b[2;5r", 0, 0, {}},
      {"\x1b[5;5H\x1b[1;1r", 4, 4, {}},  // a region of one row is ignored
      {"\x1b(Bab", 2, 0, {"ab"}},        // ESC ( B prints nothing
      {"\x1b#8ab", 2, 0, {"ab"}},
      {"\x1b\x1b"
       "ab",
       2,
       0,
       {"ab"}},                           // a second ESC is swallowed
      {"\x1b[1$pab", 2, 0, {"ab"}},       // intermediates: not carried out
      {"\x1b[2\x1b[3Gx", 3, 0, {"  x"}},  // ESC abandons the sequence
      {"\x1b[2\x01"
       "Cx",
       3,
       0,
       {"  x"}},  // C0 inside a sequence is ignored
      {"\x1bPqignored\x1b\\ab", 2, 0, {"ab"}},
      {"\x1b_x\x07"
       "ab",
       2,
       0,
       {"ab"}},
      {"\x1b[99999999999C", 99, 0, {}},  // parameters saturate
  };
  for (const auto& c : cases) {
    const TerminalScreen s = fed(c.bytes);
    const std::string name = ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(s.cursor_position(), std::make_pair(c.col, c.row)) << name;
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(row_text(s, r), c.rows[r]) << name << " row " << r;
    }
  }
}

TEST(TerminalScreen, ErasedCellsKeepTheBackgroundOnly) {
  const TerminalScreen s = fed("abc\x1b[1;41;32m\x1b[1G\x1b[K");
  CellAttributes erased;
  erased.background = CellColor::palette(1);
  EXPECT_EQ(s.cell(0, 0), (TerminalCell{U' ', erased}));
  EXPECT_EQ(s.cell(99, 0), (TerminalCell{U' ', erased}));
  EXPECT_EQ(s.cell(0, 1), TerminalCell{});
}

TEST(TerminalScreen, ThirtyTwoParametersAtMost) {
  std::string seq = "\x1b[";
  for (int i = 0; i < 40; ++i) {
    seq += "1;";
  }
  seq += "31m";
  const TerminalScreen s = fed(seq);
  // The 33rd and later parameters (31 among them) are dropped.
  EXPECT_EQ(s.current_attributes().foreground, CellColor{});
  EXPECT_EQ(s.current_attributes().bold, 1);
}

TEST(TerminalScreen, ScrollbackClearLeavesTheScreen) {
  TerminalScreen s(10, 2);
  s.feed("1\r\n2\r\n3\r\n4");
  ASSERT_EQ(s.scrollback_size(), 2u);
  s.feed("\x1b[3J");
  EXPECT_EQ(s.scrollback_size(), 0u);
  EXPECT_EQ(s.screen_text(), "3\n4");
}

TEST(TerminalScreen, AlternateScreenRestoresTheMainScreen) {
  TerminalScreen s = fed("main\x1b[2;3H");
  s.feed("\x1b[?1049h");
  EXPECT_TRUE(s.alternate_screen_shown());
  EXPECT_EQ(row_text(s, 0), "");
  EXPECT_EQ(s.cursor_position(), std::make_pair(std::size_t{2}, std::size_t{1}));
  s.feed("alt\x1b[20;20H");
  s.feed("\x1b[?1049h");  // already shown: nothing
  s.feed("\x1b[?1049l");
  EXPECT_FALSE(s.alternate_screen_shown());
  EXPECT_EQ(row_text(s, 0), "main");
  EXPECT_EQ(s.cursor_position(), std::make_pair(std::size_t{2}, std::size_t{1}));

  // A resize while the alternate screen is shown keeps its content.
  TerminalScreen r = fed("main\x1b[?47halt");
  r.resize(80, 20);
  r.feed("\x1b[?47l");
  EXPECT_EQ(row_text(r, 0), "    alt");  // the cursor did not move on switching
}

TEST(TerminalScreen, PrivateModes) {
  TerminalScreen s = fed("\x1b[?1;2004;25l");
  EXPECT_FALSE(s.application_cursor_keys());
  EXPECT_FALSE(s.cursor_visible());
  s.feed("\x1b[?1;2004;25h");
  EXPECT_TRUE(s.application_cursor_keys());
  EXPECT_TRUE(s.bracketed_paste());
  EXPECT_TRUE(s.cursor_visible());
  // Private sequences leave a pending wrap alone.
  s.feed(std::string(100, 'x') + "\x1b[?25l");
  EXPECT_TRUE(s.wrap_pending());
  s.feed("\x1b[m");
  EXPECT_FALSE(s.wrap_pending());
}

TEST(TerminalScreen, OscSetsTheTitle) {
  struct Case {
    std::string bytes;
    std::string title;
  } cases[] = {
      {"\x1b]2;name\x07", "name"},
      {"\x1b]0;name\x1b\\", "name"},
      {"\x1b]1;name\x07", ""},
      {"\x1b]02;name\x07", ""},
      {"\x1b]2;a\x01"
       "b\xC2\x85"
       "c\x07",
       "abc"},
      {"\x1b]2;a\x1b\x1b\\", "a"},    // ESC keeps escape_seen
      {"\x1b]2;a\x1bxb\x07", "axb"},  // ESC then another byte: collected without the ESC
      {"\x1b]2;" + std::string(200, 'x') + "\x07", std::string(120, 'x')},
      {"\x1b]2;\xFF\x07", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const TerminalScreen s = fed(c.bytes);
    EXPECT_EQ(s.title(), c.title) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(s.parser_state().kind, TerminalParserState::Ground);
  }
  TerminalScreen long_osc = fed("\x1b]2;" + std::string(600, 'y'));
  EXPECT_EQ(long_osc.osc_buffer_size(), 512u);
  long_osc.feed("\x07");
  EXPECT_EQ(long_osc.title(), std::string(120, 'y'));
}

TEST(TerminalScreen, FullReset) {
  TerminalScreen s(10, 3);
  s.feed("a\r\nb\r\nc\r\nd\x1b[1;31m\x1b[?1;2004h\x1b]2;t\x07\x1b[2;3r\x1b[6n\x1b[?1049h");
  const auto counter = s.change_counter();
  s.feed(
      "\x1b"
      "c");
  EXPECT_EQ(s.screen_text(), "");
  EXPECT_EQ(s.scrollback_size(), 0u);
  EXPECT_EQ(s.title(), "");
  EXPECT_EQ(s.replies(), "");
  EXPECT_FALSE(s.alternate_screen_shown());
  EXPECT_EQ(s.current_attributes(), CellAttributes{});
  EXPECT_FALSE(s.application_cursor_keys());
  EXPECT_FALSE(s.bracketed_paste());
  EXPECT_EQ(s.scroll_region(), std::make_pair(std::size_t{0}, std::size_t{2}));
  EXPECT_EQ(s.cursor_position(), std::make_pair(std::size_t{0}, std::size_t{0}));
  EXPECT_EQ(s.change_counter(), counter + 1);
}

TEST(TerminalScreen, ResizeKeepsTheRowsAroundTheCursor) {
  TerminalScreen s;
  for (int r = 0; r < 26; ++r) {
    s.feed("row" + std::to_string(r) + (r < 25 ? "\r\n" : ""));
  }
  ASSERT_EQ(s.cursor_row(), 25u);
  const auto counter = s.change_counter();
  s.resize(80, 10);
  EXPECT_EQ(s.scrollback_size(), 16u);
  EXPECT_EQ(s.scrollback_row(0)[3].ch, U'0');
  EXPECT_EQ(row_text(s, 0), "row16");
  EXPECT_EQ(row_text(s, 9), "row25");
  EXPECT_EQ(s.cursor_row(), 9u);
  EXPECT_EQ(s.change_counter(), counter + 1);
  s.resize(80, 10);
  EXPECT_EQ(s.change_counter(), counter + 1);  // the same size changes nothing
  s.resize(0, 0);
  EXPECT_EQ(s.cols(), 1u);
  EXPECT_EQ(s.rows(), 1u);
}

TEST(TerminalScreen, TextExport) {
  TerminalScreen s(10, 5);
  s.feed(
      "one  \r\n\r\nthr\xC3\xA7"
      "e\x1b[5;1H   ");
  EXPECT_EQ(s.screen_text(),
            "one\n\nthr\xC3\xA7"
            "e");
}

TEST(TerminalKeys, Encoding) {
  EXPECT_EQ(encode_terminal_key(TerminalKey::Enter, 0, false), "\r");
  EXPECT_EQ(encode_terminal_key(TerminalKey::Backspace, 0, false), "\x7f");
  EXPECT_EQ(encode_terminal_key(TerminalKey::Tab, 0, false), "\t");
  EXPECT_EQ(encode_terminal_key(TerminalKey::Escape, 0, false), "\x1b");
  EXPECT_EQ(encode_terminal_key(TerminalKey::Up, 0, false), "\x1b[A");
  EXPECT_EQ(encode_terminal_key(TerminalKey::Up, 0, true), "\x1bOA");
  EXPECT_EQ(encode_terminal_key(TerminalKey::Left, 0, true), "\x1bOD");
  EXPECT_EQ(encode_terminal_key(TerminalKey::Home, 0, false), "\x1b[H");
  EXPECT_EQ(encode_terminal_key(TerminalKey::End, 0, true), "\x1bOF");
  EXPECT_EQ(encode_terminal_key(TerminalKey::PageUp, 0, true), "\x1b[5~");
  EXPECT_EQ(encode_terminal_key(TerminalKey::PageDown, 0, false), "\x1b[6~");
  EXPECT_EQ(encode_terminal_key(TerminalKey::Insert, 0, false), "\x1b[2~");
  EXPECT_EQ(encode_terminal_key(TerminalKey::Delete, 0, false), "\x1b[3~");
  const char* functions[] = {"\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",
                             "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~",
                             "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~"};
  for (unsigned f = 1; f <= 12; ++f) {
    EXPECT_EQ(encode_terminal_key(TerminalKey::Function, f, false), functions[f - 1]) << f;
  }
  EXPECT_EQ(encode_terminal_key(TerminalKey::Function, 0, false), "");
  EXPECT_EQ(encode_terminal_key(TerminalKey::Function, 13, false), "");
}

TEST(TerminalKeys, Paste) {
  EXPECT_EQ(encode_terminal_paste("a\r\nb\nc", false), "a\rb\rc");
  EXPECT_EQ(encode_terminal_paste("x\x1b[201~y", true), "\x1b[200~xy\x1b[201~");
  EXPECT_EQ(encode_terminal_paste("\x1b[20\x1b[201~1~", false), "\x1b[201~");  // one removal pass
}

}  // namespace
}  // namespace ostrel::session_extras
