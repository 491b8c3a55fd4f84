// A frame of a window with 500 widgets, built and painted with OpenGL on
// a private desktop (Xvfb + openbox, Mesa's llvmpipe).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "ostrel/testing/desktop.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"
#include "ostrel/window_glue/runner.hpp"

namespace ostrel::window_glue {
namespace {

void BM_Frame500Widgets(benchmark::State& state) {
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    state.SkipWithError("no Xvfb/openbox desktop");
    return;
  }
  auto ctx = ui::Context::create();
  const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (std::filesystem::exists(path)) {
    ui::FontDefinitions defs = ui::FontDefinitions::builtin();
    std::ifstream in(path, std::ios::binary);
    defs.font_data["dejavu"] = ui::FontData::from_bytes(
        std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {}));
    defs.families[ui::FontFamily::proportional()] = {"dejavu", "ProggyClean"};
    ctx->set_fonts(std::move(defs));
  }
  RunnerOptions opts;
  opts.root.with_title("bench").with_inner_size({1248, 736});
  auto runner = Runner::create(opts, ctx);
  if (!runner) {
    state.SkipWithError(runner.error().c_str());
    return;
  }
  bool flag = true;
  const int rows = static_cast<int>(state.range(0));
  const bool changing = state.range(1) != 0;
  std::uint64_t n = 0;
  Runner::AppUi app = [&](ui::Context& c) {
    ui::CentralPanel().show(c, [&](ui::Ui& ui) {
      if (changing) {
        ui.label("Kare " + std::to_string(++n));
      }
      ui::ScrollArea::vertical()
          .id_salt("bench")
          .auto_shrink(false, false)
          .show(ui, [&](ui::Ui& u) {
            for (int i = 0; i < rows; ++i) {
              u.horizontal([&](ui::Ui& row) {
                row.label("Oturum");
                row.button("Bağlan");
                row.checkbox(flag, "Açık");
                row.add(ui::ProgressBar(0.4f).desired_width(80));
                row.small("12:00");
              });
            }
          });
    });
  };
  for (int i = 0; i < 5; ++i) {
    (*runner)->frame(app);
  }
  for (auto _ : state) {
    (*runner)->frame(app);
  }
  state.counters["unchanged_frames"] = static_cast<double>((*runner)->unchanged_frames());
}
// 100 rows of five widgets (0 rows: an empty window); the second argument
// changes a label every frame, so that every frame is painted.
BENCHMARK(BM_Frame500Widgets)
    ->Args({100, 1})
    ->Args({100, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace ostrel::window_glue
