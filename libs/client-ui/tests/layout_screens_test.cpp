// Screenshots of the views the layout table found broken, as the program
// draws them in real windows on a private desktop (the window glue's runner,
// OpenGL on Xvfb): each chosen row of the table at the main window's default
// size in both palettes, every window of its frame, into gui-layout/ in the
// build tree (<row>-<palette>.png for the main window and
// <row>-<palette>-<window title>.png for the others; OSTREL_LAYOUT_SHOTS
// names another folder). A colour probe checks each shot is the palette's
// window and not an empty one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "layout_table.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/window_glue/runner.hpp"

namespace ostrel::client_ui {
namespace {

using test::layout_table::Row;
using test::layout_table::Scene;
using test::layout_table::SceneDriver;
using test::layout_table::Variant;

// The rows of the views the issue found broken (those whose state needs no
// click: the real windows take no synthetic input).
const char* const kShots[] = {
    "chat window",
    "chat page with messages",
    "sign-in after a wrong password",
    "sign-in asking for the second factor",
    "request card of a guest with a long name",
    "session banner with every right, recording and printing",
    "settings, known and blocked devices",
    "transfer window with the other computer's folder",
    "transfer page with transfers and the other computer's folder",
    "transfer window with only the other computer's folder",
    "transfer page with only the other computer's folder",
    "tools window, port forwarding",
    "invitations page signed out",
    "invitations page with an invitation",
    "sidebar session cards",
    "connect page with open sessions",
    "request window",
    "chat page, a session without messages",
    "chat page, a guest's computer with emoji both ways",
    "request card of a guest without a name",
    "session banner of a guest, its section open",
};

// A file name's part: lower-case ASCII letters and digits, Turkish letters
// written without their marks, the rest a hyphen; a window's title only up to
// its " · " (the peer's name is not needed in a file name).
std::string file_part(std::string_view text) {
  if (const auto dot = text.find(" \xC2\xB7 "); dot != std::string_view::npos) {
    text = text.substr(0, dot);
  }
  static const std::pair<std::string_view, char> kLetters[] = {
      {"\xC3\xA7", 'c'}, {"\xC3\x87", 'c'}, {"\xC4\x9F", 'g'}, {"\xC4\x9E", 'g'},
      {"\xC4\xB1", 'i'}, {"\xC4\xB0", 'i'}, {"\xC3\xB6", 'o'}, {"\xC3\x96", 'o'},
      {"\xC5\x9F", 's'}, {"\xC5\x9E", 's'}, {"\xC3\xBC", 'u'}, {"\xC3\x9C", 'u'}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    std::size_t len = 1;
    for (const auto& [utf8, ascii] : kLetters) {
      if (text.substr(i, utf8.size()) == utf8) {
        c = ascii;
        len = utf8.size();
        break;
      }
    }
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 && u < 0x80) {
      out += static_cast<char>(std::tolower(u));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
    i += len;
  }
  while (!out.empty() && out.back() == '-') {
    out.pop_back();
  }
  return out;
}

const Row* row_named(std::string_view name) {
  for (const Row& r : test::layout_table::rows()) {
    if (r.name == name) {
      return &r;
    }
  }
  return nullptr;
}

TEST(LayoutScreens, TheBrokenViewsAtTheDefaultSizeInBothPalettes) {
  i18n::set_ui_language(i18n::Language::Turkish);
  testing::Desktop::Options o;
  o.width = 1920;
  o.height = 1080;
  auto desktop = testing::Desktop::start(o);
  if (!desktop) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  auto ctx = ui::Context::create();
  install_fonts(*ctx);
  window_glue::RunnerOptions ro;
  ro.root.with_title("ostrel - Uzaktan Kontrol").with_inner_size({1248.0f, 736.0f});
  auto created = window_glue::Runner::create(ro, ctx);
  ASSERT_TRUE(created) << created.error();
  auto runner = std::move(*created);
  const char* shots = std::getenv("OSTREL_LAYOUT_SHOTS");
  const char* bin = std::getenv("OSTREL_BINARY_DIR");
  const std::filesystem::path dir = shots != nullptr
                                        ? std::filesystem::path(shots)
                                        : std::filesystem::path(bin ? bin : ".") / "gui-layout";
  std::filesystem::create_directories(dir);
  for (const char* name : kShots) {
    const Row* row = row_named(name);
    ASSERT_NE(row, nullptr) << name;
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(std::string(name) + (dark ? " dark" : " light"));
      Scene scene(
          Variant{{1248.0f, 736.0f}, 1.0f, dark},
          SceneDriver{
              ctx, [&](const test::FrameHarness::Body& body) { runner->frame(body); },
              [&] {
                // A window of another program, away from the main
                // one, takes the focus.
                desktop->spawn("xmessage", {"-geometry", "+1700+1000", "ostrel"});
                for (int i = 0; i < 40; ++i) {
                  const auto focus = desktop->run("xdotool", {"getwindowfocus"});
                  const auto main_id = std::to_string(runner->x11_window(ui::root_viewport_id()));
                  if (focus.exit_code == 0 && focus.out.find(main_id) == std::string::npos) {
                    break;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
              }});
      scene.settle(*row);
      scene.frames(6);
      const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
      for (const ui::ViewportId id : runner->window_ids()) {
        std::string file = file_part(name) + "-" + (dark ? "dark" : "light");
        if (id != ui::root_viewport_id()) {
          const auto title =
              desktop->run("xdotool", {"getwindowname", std::to_string(runner->x11_window(id))});
          file += "-" + file_part(title.exit_code == 0 ? title.out : std::to_string(id.value()));
        }
        const auto image = runner->screenshot(id, scene.body());
        ASSERT_TRUE(image.has_value());
        ASSERT_TRUE(
            runner->save_screenshot_png(id, scene.body(), (dir / (file + ".png")).string()));
        // The window shows the palette's background or surface somewhere.
        const auto close = [](const std::uint8_t* px, ui::Color32 c) {
          return std::abs(px[0] - c.r) + std::abs(px[1] - c.g) + std::abs(px[2] - c.b) < 12;
        };
        std::size_t hits = 0;
        for (std::size_t i = 0; i + 3 < image->rgba.size(); i += 4 * 97) {
          hits += close(&image->rgba[i], p.background) || close(&image->rgba[i], p.surface);
        }
        EXPECT_GT(hits, image->rgba.size() / (4 * 97) / 10) << file;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::client_ui
