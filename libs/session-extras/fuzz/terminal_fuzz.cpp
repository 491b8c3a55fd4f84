// The terminal emulator: random bytes in random chunks. The grid's
// invariants hold after every chunk, and cutting the input into chunks
// changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ostrel/session-extras/terminal_screen.hpp"

namespace {

using ostrel::session_extras::kWideCharTail;
using ostrel::session_extras::TerminalParserState;
using ostrel::session_extras::TerminalScreen;

// Aborts in every build, where an assert would vanish under NDEBUG.
void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

std::size_t utf8_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    // Continuation bytes have the form 10xxxxxx and are not counted: for C3 A9 only C3 counts,
    // giving one character.
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return n;
}

void check_invariants(const TerminalScreen& s) {
  check(s.cols() >= 1 && s.rows() >= 1);
  const auto [col, row] = s.cursor_position();
  check(col < s.cols() && row < s.rows());
  check(s.cursor_col() < s.cols());
  const auto [top, bottom] = s.scroll_region();
  check(top <= bottom && bottom < s.rows());
  check(s.scrollback_size() <= 1000);
  check(s.osc_buffer_size() <= 512);
  // A UTF-8 character has at most four bytes, so an unfinished one holds at most three.
  check(s.utf8_pending_size() <= 3);
  check(utf8_chars(s.title()) <= 120);
  check(s.parser_state().param_count <= 32);
  for (std::size_t r = 0; r < s.rows(); ++r) {
    const auto cells = s.row_cells(r);
    check(cells.size() == s.cols());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto& c = cells[i];
      // Every cell must hold a Unicode code point that is not a surrogate; the marker for a wide
      // character's right half has to pass this as well.
      check(c.ch <= 0x10FFFF && !(c.ch >= 0xD800 && c.ch <= 0xDFFF));
      check(c.attrs.foreground.kind <= 2 && c.attrs.background.kind <= 2);
      // The right half of a wide character always follows its left half.
      check(c.ch != kWideCharTail || (i > 0 && cells[i - 1].ch != kWideCharTail));
    }
  }
}

// Both screens must have the same size, because the loops take their bounds from the first one
// only.
bool same(const TerminalScreen& a, const TerminalScreen& b) {
  if (a.cursor_position() != b.cursor_position() || a.title() != b.title() ||
      a.replies() != b.replies() || a.scrollback_size() != b.scrollback_size() ||
      a.wrap_pending() != b.wrap_pending() || !(a.current_attributes() == b.current_attributes())) {
    return false;
  }
  for (std::size_t r = 0; r < a.rows(); ++r) {
    for (std::size_t c = 0; c < a.cols(); ++c) {
      if (!(a.cell(c, r) == b.cell(c, r))) {
        return false;
      }
    }
  }
  return a.screen_text() == b.screen_text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Three bytes are taken as settings; exactly three leave an empty input, and fewer would make
  // the subtraction below wrap around.
  if (size < 3) {
    return 0;
  }
  // The first bytes choose the size and the chunk lengths.
  const std::uint16_t cols = static_cast<std::uint16_t>(1 + data[0] % 120);
  // The modulo and the added one keep the size between 1 and 40 rows: 79 gives 40 and 80 gives 1.
  const std::uint16_t rows = static_cast<std::uint16_t>(1 + data[1] % 40);
  const std::uint8_t step = data[2];
  const std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);

  TerminalScreen whole(cols, rows);
  whole.feed(input);
  check_invariants(whole);

  TerminalScreen chunked(cols, rows);
  std::size_t at = 0;
  std::size_t k = 0;
  while (at < input.size()) {
    // Lengths run from 1 to 13 and vary with the chunk number: a step of 0 gives 1, 8, 2, 9. Such
    // short pieces cut escape sequences and UTF-8 characters in the middle. The last piece may be
    // shorter than n, and the index then passes the end and stops the loop.
    const std::size_t n = 1 + (step + k * 7) % 13;
    chunked.feed(input.substr(at, n));
    check_invariants(chunked);
    at += n;
    ++k;
  }
  check(same(whole, chunked));

  // Resizes between chunks keep every invariant.
  TerminalScreen resized(cols, rows);
  at = 0;
  k = 0;
  while (at < input.size()) {
    const std::size_t n = 1 + (step + k * 5) % 64;
    resized.feed(input.substr(at, n));
    // The first byte of the chunk just fed also decides the resize, so the size changes between
    // chunks, possibly with a sequence still unfinished. Zero sizes are asked for on purpose: 150
    // requests 0 columns by 15 rows and 90 requests 90 by 0, and the check below still demands at
    // least one of each.
    const auto c = static_cast<std::uint8_t>(input[at]);
    if (c % 5 == 0) {
      resized.resize(static_cast<std::uint16_t>(c % 150), static_cast<std::uint16_t>(c % 45));
    }
    check_invariants(resized);
    (void)resized.take_replies();
    at += n;
    ++k;
  }
  return 0;
}
