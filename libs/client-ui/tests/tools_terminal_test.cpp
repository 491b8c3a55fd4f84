// The terminal tab's rules: a frame's events as shell bytes, the header's
// name and pill, the grid size, and the screen as painted runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/client_ui/windows/tools/terminal_rules.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::tools {
namespace {

namespace se = session_extras;
using ui::Key;

ui::Event press(Key key, bool ctrl = false, bool alt = false, bool mac_cmd = false) {
  ui::event::KeyEvent k;
  k.key = key;
  k.pressed = true;
  k.modifiers.ctrl = ctrl;
  k.modifiers.command = ctrl;
  k.modifiers.alt = alt;
  k.modifiers.mac_cmd = mac_cmd;
  return k;
}

ui::Event release(Key key) {
  ui::event::KeyEvent k;
  k.key = key;
  return k;
}

class TerminalRules : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::Language::Turkish); }
  void TearDown() override { i18n::set_ui_language(i18n::Language::Turkish); }
};

TEST_F(TerminalRules, FrameEventsBecomeShellBytes) {
  const TerminalModes normal{};
  const TerminalModes application{true, false};
  const TerminalModes bracketed{false, true};
  struct Case {
    const char* what;
    std::vector<ui::Event> events;
    TerminalModes modes;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"Ctrl+C with the copy command", {press(Key::C, true), ui::event::Copy{}}, normal, "\x03"},
      {"Ctrl+C alone", {press(Key::C, true)}, normal, "\x03"},
      {"Ctrl+X with the cut command", {ui::event::Cut{}, press(Key::X, true)}, normal, "\x18"},
      {"Ctrl+V with a paste", {press(Key::V, true), ui::event::Paste{"ls\n"}}, normal, "ls\r"},
      {"Ctrl+V without a paste", {press(Key::V, true)}, normal, "\x16"},
      {"Ctrl+A and Ctrl+Z", {press(Key::A, true), press(Key::Z, true)}, normal, "\x01\x1a"},
      {"AltGr (Ctrl and Alt) gives only its text",
       {press(Key::Q, true, true), ui::event::Text{"@"}},
       normal,
       "@"},
      {"typed text", {ui::event::Text{"echo ok"}, press(Key::Enter)}, normal, "echo ok\r"},
      {"letters without Ctrl send nothing of their own",
       {press(Key::A), press(Key::Num1)},
       normal,
       ""},
      {"releases are ignored", {release(Key::Enter)}, normal, ""},
      {"the Mac Command key mutes keys", {press(Key::ArrowUp, false, false, true)}, normal, ""},
      {"ArrowUp", {press(Key::ArrowUp)}, normal, "\x1b[A"},
      {"ArrowUp in application mode", {press(Key::ArrowUp)}, application, "\x1bOA"},
      {"ArrowLeft with Ctrl", {press(Key::ArrowLeft, true)}, application, "\x1bOD"},
      {"Home, End", {press(Key::Home), press(Key::End)}, normal, "\x1b[H\x1b[F"},
      {"PageUp, Delete", {press(Key::PageUp), press(Key::Delete)}, normal, "\x1b[5~\x1b[3~"},
      {"Backspace, Tab, Escape",
       {press(Key::Backspace), press(Key::Tab), press(Key::Escape)},
       normal,
       "\x7f\t\x1b"},
      {"F1, F5, F12",
       {press(Key::F1), press(Key::F5), press(Key::F12)},
       normal,
       "\x1bOP\x1b[15~\x1b[24~"},
      {"F13 sends nothing", {press(Key::F13)}, normal, ""},
      {"a bracketed paste loses its end marker",
       {ui::event::Paste{"a\x1b[201~b"}},
       bracketed,
       "\x1b[200~ab\x1b[201~"},
      {"a plain paste loses its end marker too", {ui::event::Paste{"x\x1b[201~"}}, normal, "x"},
      {"events keep their order",
       {ui::event::Text{"a"}, ui::event::Copy{}, ui::event::Text{"b"}},
       normal,
       "a\x03"
       "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_input_bytes(c.events, c.modes), c.bytes) << c.what;
  }
}

TEST_F(TerminalRules, ModesComeFromTheEmulator) {
  auto extras = se::ExtrasShared::create();
  EXPECT_EQ(terminal_modes(*extras), (TerminalModes{false, false}));
  (void)extras->feed_terminal_output("\x1b[?1h\x1b[?2004h");
  EXPECT_EQ(terminal_modes(*extras), (TerminalModes{true, true}));
  (void)extras->feed_terminal_output("\x1b[?1l");
  EXPECT_EQ(terminal_modes(*extras), (TerminalModes{false, true}));
}

TEST_F(TerminalRules, OnlyAnActiveFocusedScreenSendsOneInputCommand) {
  auto extras = se::ExtrasShared::create();
  const std::vector<ui::Event> typed = {ui::event::Text{"echo ok"}, press(Key::Enter)};
  auto inputs = [&] {
    std::vector<std::string> out;
    for (const auto& c : extras->take_viewer_requests().terminal) {
      if (const auto* in = std::get_if<se::TerminalInputCommand>(&c)) {
        out.push_back(in->bytes);
      }
    }
    return out;
  };
  EXPECT_FALSE(send_terminal_frame_input(typed, *extras, true));  // Ready
  (void)extras->begin_terminal_open(se::ShellChoice::Default);
  EXPECT_FALSE(send_terminal_frame_input(typed, *extras, false));  // no focus
  EXPECT_TRUE(send_terminal_frame_input(typed, *extras, true));    // Opening
  extras->finish_terminal_open({se::TerminalStatus::Open, {}});
  (void)extras->feed_terminal_output("\x1b[?2004h");
  EXPECT_TRUE(send_terminal_frame_input(
      std::vector<ui::Event>{press(Key::V, true), ui::event::Paste{"x"}}, *extras, true));
  EXPECT_FALSE(send_terminal_frame_input(std::vector<ui::Event>{press(Key::A)}, *extras, true));
  EXPECT_EQ(inputs(), (std::vector<std::string>{"echo ok\r", "\x1b[200~x\x1b[201~"}));
  extras->set_terminal_closed("Kabuk kapandı.");
  EXPECT_FALSE(send_terminal_frame_input(typed, *extras, true));  // Closed
  EXPECT_TRUE(inputs().empty());
}

TEST_F(TerminalRules, HeaderNameAndPill) {
  const std::string long_title(200, 'x');
  EXPECT_EQ(terminal_tab_name("build\nlog", 0), "build…");
  EXPECT_EQ(terminal_tab_name("build\r\nlog", 0), "build…");
  EXPECT_EQ(terminal_tab_name(long_title, 0), std::string(120, 'x') + "…");
  EXPECT_EQ(terminal_tab_name(std::string(120, 'x'), 0), std::string(120, 'x'));
  EXPECT_EQ(terminal_tab_name("ş" + std::string(119, 'x'), 0), "ş" + std::string(119, 'x'));
  EXPECT_EQ(terminal_tab_name("", 2), "PowerShell");
  EXPECT_EQ(terminal_tab_name("", 0), "Varsayılan kabuk");
  EXPECT_EQ(terminal_tab_title("vim", 0), "Terminal · vim");

  EXPECT_EQ(terminal_state_pill(se::TerminalStatus::Idle, true).text, "Hazır");
  EXPECT_EQ(terminal_state_pill(se::TerminalStatus::Opening, false),
            (StatePill{"Açılıyor…", ui::Color32::from_rgb(0xD9, 0x8E, 0x04)}));
  EXPECT_EQ(terminal_state_pill(se::TerminalStatus::Open, true),
            (StatePill{"Çalışıyor", ui::Color32::from_rgb(0x3D, 0xD6, 0x8C)}));
  EXPECT_EQ(terminal_state_pill(se::TerminalStatus::Closed, true).text, "Kapandı");
  i18n::set_ui_language(i18n::Language::English);
  EXPECT_EQ(terminal_state_pill(se::TerminalStatus::Open, true).text, "Running");
  EXPECT_EQ(terminal_tab_title("", 2), "Terminal · PowerShell");
}

TEST_F(TerminalRules, GridSizeStaysWithinItsLimits) {
  struct Case {
    float w, h, cw, ch;
    std::uint16_t cols, rows;
  };
  const Case cases[] = {
      {60, 40, 8, 16, 10, 3},         // fewer than 10 columns fit: still 10
      {808, 488, 8, 16, 100, 30},     // exactly 100 x 30 after the padding
      {8000, 8000, 8, 16, 500, 300},  // a very large window
      {4, 4, 8, 16, 10, 3},           // negative quotients count as 0
      {108, 68, 0, 0, 100, 60},       // a cell size of 0 counts as 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_grid_size(c.w, c.h, c.cw, c.ch), std::make_pair(c.cols, c.rows))
        << c.w << " x " << c.h;
  }
}

TEST_F(TerminalRules, CellColours) {
  using C = se::CellColor;
  EXPECT_EQ(terminal_colour(C{}, true), ui::Color32::from_rgb(0xDC, 0xDF, 0xE4));
  EXPECT_EQ(terminal_colour(C{}, false), ui::Color32::from_rgb(0x12, 0x16, 0x1C));
  EXPECT_EQ(terminal_colour(C::palette(1), true), ui::Color32::from_rgb(0xE0, 0x6C, 0x75));
  EXPECT_EQ(terminal_colour(C::palette(15), true), ui::Color32::from_rgb(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(terminal_colour(C::palette(16), true), ui::Color32::from_rgb(0, 0, 0));
  EXPECT_EQ(terminal_colour(C::palette(196), true), ui::Color32::from_rgb(255, 0, 0));
  EXPECT_EQ(terminal_colour(C::palette(110), true), ui::Color32::from_rgb(135, 175, 215));
  EXPECT_EQ(terminal_colour(C::palette(232), true), ui::Color32::from_gray(8));
  EXPECT_EQ(terminal_colour(C::palette(255), true), ui::Color32::from_gray(238));
  EXPECT_EQ(terminal_colour(C::rgb(1, 2, 3), false), ui::Color32::from_rgb(1, 2, 3));
}

TEST_F(TerminalRules, RowsPaintAsRunsAndFills) {
  se::TerminalScreen screen(12, 3);
  // "ab" red, "c" inverse, "d" underlined, "ş" on a blue background.
  screen.feed("\x1b[31mab\x1b[0;7mc\x1b[0;4md\x1b[0;44mş\x1b[0m");
  std::vector<TerminalRowPaint> rows;
  terminal_screen_paint(screen, rows);
  ASSERT_EQ(rows.size(), 3u);
  const auto& row = rows[0];
  EXPECT_EQ(row.text, "abcdş" + std::string(7, ' '));
  const auto fg = kTerminalForeground;
  const auto red = ui::Color32::from_rgb(0xE0, 0x6C, 0x75);
  const std::vector<TerminalTextRun> runs = {
      {0, 2, red, false, 0, 2},
      {2, 3, kTerminalBackground, false, 2, 3},
      {3, 4, fg, true, 3, 4},
      {4, 13, fg, false, 4, 12},
  };
  EXPECT_EQ(row.runs, runs);
  const std::vector<TerminalCellFill> fills = {
      {2, 3, fg},
      {4, 5, ui::Color32::from_rgb(0x61, 0xAF, 0xEF)},
  };
  EXPECT_EQ(row.fills, fills);
  EXPECT_EQ(rows[1].text, std::string(12, ' '));
  EXPECT_EQ(rows[1].runs.size(), 1u);
  EXPECT_TRUE(rows[1].fills.empty());
}

// A wide character is a run of its own over its two cells, and the text
// after it starts at the column the shell counts; its right half adds no
// text.
TEST_F(TerminalRules, WideCharactersPaintOverTwoCells) {
  se::TerminalScreen screen(8, 2);
  screen.feed(
      "a\xE4\xB8\xAD\xE6\x96\x87"
      "b\x1b[44m\xF0\x9F\x98\x80\x1b[0m");
  std::vector<TerminalRowPaint> rows;
  terminal_screen_paint(screen, rows);
  const auto& row = rows[0];
  EXPECT_EQ(row.text,
            "a\xE4\xB8\xAD\xE6\x96\x87"
            "b\xF0\x9F\x98\x80");
  const auto fg = kTerminalForeground;
  const std::vector<TerminalTextRun> runs = {
      {0, 1, fg, false, 0, 1}, {1, 4, fg, false, 1, 3, true},  {4, 7, fg, false, 3, 5, true},
      {7, 8, fg, false, 5, 6}, {8, 12, fg, false, 6, 8, true},
  };
  EXPECT_EQ(row.runs, runs);
  // The background of the emoji covers both of its cells.
  const std::vector<TerminalCellFill> fills = {{6, 8, ui::Color32::from_rgb(0x61, 0xAF, 0xEF)}};
  EXPECT_EQ(row.fills, fills);
  EXPECT_EQ(visible_screen_text(screen),
            "a\xE4\xB8\xAD\xE6\x96\x87"
            "b\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace ostrel::client_ui::tools
