// The demo: opens the main window and two further windows on a private
// desktop and writes their screenshots into the build tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "demo_ui.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/window_glue/runner.hpp"

namespace ostrel::window_glue {
namespace {

TEST(GuiDemo, OpensTheWindowsAndWritesScreenshots) {
  auto desktop = testing::Desktop::start();
  // A machine without the desktop fails this test instead of skipping it; the assertion also stops
  // the body before any window is made.
  ASSERT_NE(desktop, nullptr) << "Xvfb and openbox are needed";
  auto ctx = ui::Context::create();
  // The font is optional: where the file is absent the context keeps its own fonts, so the
  // pictures can differ between machines. No check here compares pixels.
  if (std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) {
    ui::FontDefinitions defs = ui::FontDefinitions::builtin();
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    defs.font_data["dejavu"] = ui::FontData::from_bytes(std::move(bytes));
    // Replaces the proportional family's whole list, so ProggyClean has to be named again to stay
    // in it, after dejavu.
    defs.families[ui::FontFamily::proportional()] = {"dejavu", "ProggyClean"};
    ctx->set_fonts(std::move(defs));
  }
  ctx->set_theme(ui::Theme::Light);
  RunnerOptions opts;
  opts.root.with_title("ostrel - Uzaktan Kontrol")
      .with_inner_size({1248, 736})
      .with_min_inner_size({820, 520});
  auto runner = Runner::create(opts, ctx);
  ASSERT_TRUE(runner.has_value()) << runner.error();
  demo::DemoState state;
  // Holds the state by reference, so what one frame changes is there in the next and in the
  // screenshots.
  Runner::AppUi app = [&](ui::Context& c) { demo::demo_ui(c, state); };
  for (int i = 0; i < 5; ++i) {
    (*runner)->frame(app);
  }
  // With the variable set to /b the pictures land in /b/gui-demo; unset, in gui-demo under the
  // working directory.
  const char* bin = std::getenv("OSTREL_BINARY_DIR");
  const std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "gui-demo";
  std::filesystem::create_directories(dir);
  // EXPECT rather than ASSERT: one failed picture does not keep the others from being written.
  EXPECT_TRUE(
      (*runner)->save_screenshot_png(ui::root_viewport_id(), app, (dir / "main.png").string()));
  EXPECT_TRUE(
      (*runner)->save_screenshot_png(demo::chat_viewport_id(), app, (dir / "chat.png").string()));
  EXPECT_TRUE((*runner)->save_screenshot_png(demo::transfer_viewport_id(), app,
                                             (dir / "transfer.png").string()));
  // The root, chat and transfer windows, counted after the last picture.
  EXPECT_EQ((*runner)->window_ids().size(), 3u);
}

}  // namespace
}  // namespace ostrel::window_glue
