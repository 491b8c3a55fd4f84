// A shell's output of any bytes (what the peer sends the supporter's
// terminal) fed to the emulator at a size from the first two bytes, then
// painted and copied as the terminal tab does: every row's runs cover its
// text in order without gaps, the fills lie inside the row in order, the
// copied text is valid UTF-8 with at most one line per screen row and no
// trailing blank on a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/utf8.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/client_ui/windows/tools/terminal_rules.hpp"

namespace {

namespace se = ostrel::session_extras;
namespace tools = ostrel::client_ui::tools;

void require(bool ok) {
  if (!ok) {
    std::abort();
  }
}

void check_rows(const se::TerminalScreen& screen,
                const std::vector<tools::TerminalRowPaint>& rows) {
  require(rows.size() == screen.rows());
  for (const auto& row : rows) {
    std::uint32_t at = 0;
    std::uint32_t cell = 0;
    for (const auto& run : row.runs) {
      require(run.byte_begin == at && run.byte_end > run.byte_begin);
      at = run.byte_end;
      // Runs stand in their cells in order, a wide character in two.
      require(run.col_begin >= cell && run.col_end > run.col_begin &&
              run.col_end <= screen.cols() && (!run.wide || run.col_end == run.col_begin + 2));
      cell = run.col_end;
    }
    require(at == row.text.size());
    std::uint32_t col = 0;
    for (const auto& fill : row.fills) {
      require(fill.col_begin >= col && fill.col_end > fill.col_begin &&
              fill.col_end <= screen.cols());
      col = fill.col_end;
    }
  }
}

void check_text(const se::TerminalScreen& screen, const std::string& text) {
  std::size_t lines = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto decoded = ostrel::base::decode_utf8_at(text, i);
    require(decoded.length > 0);
    i += decoded.length;
  }
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++lines;
      require(k == 0 || text[k - 1] != ' ');
    }
  }
  require(text.empty() || (lines <= screen.rows() && text.back() != ' ' && text.back() != '\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const auto cols = static_cast<std::uint16_t>(1 + data[0] % 160);
  const auto rows = static_cast<std::uint16_t>(1 + data[1] % 60);
  se::TerminalScreen screen(cols, rows);
  screen.feed(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  std::vector<tools::TerminalRowPaint> painted;
  tools::terminal_screen_paint(screen, painted);
  check_rows(screen, painted);
  check_text(screen, tools::visible_screen_text(screen));
  return 0;
}
