// A frame of a window with 500 widgets, built and painted with OpenGL on
// a private desktop (Xvfb + openbox, Mesa's llvmpipe).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// A 1920 x 1080 RGBA picture that changes every frame (the remote screen),
// shown small in a window: in place from the caller's pixels, or as a whole
// new image each frame (a copy into a fresh image and a full upload).
void picture_bench(benchmark::State& state, bool in_place) {
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    state.SkipWithError("no Xvfb/openbox desktop");
    return;
  }
  auto ctx = ui::Context::create();
  RunnerOptions opts;
  opts.root.with_title("bench").with_inner_size({320, 200});
  auto runner = Runner::create(opts, ctx);
  if (!runner) {
    state.SkipWithError(runner.error().c_str());
    return;
  }
  constexpr int kW = 1920;
  constexpr int kH = 1080;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kW) * kH * 4, 0x80);
  const ui::TextureId id = ctx->tex_manager()->alloc("picture", nullptr, {});
  ui::TextureHandle handle;
  if (!in_place) {
    ui::ColorImage first;
    first.width = kW;
    first.height = kH;
    first.rgba = pixels;
    handle = ctx->load_texture("picture-whole", std::move(first), {});
  }
  const ui::TextureId shown = in_place ? id : handle.id();
  Runner::AppUi app = [&](ui::Context& c) {
    ui::CentralPanel().show(c, [&](ui::Ui& ui) {
      ui.painter().image(shown, ui::Rect::from_min_size({0, 0}, {192, 108}),
                         ui::Rect::from_min_max({0, 0}, {1, 1}), ui::Color32::white());
    });
  };
  std::uint8_t n = 0;
  auto update = [&] {
    ++n;
    pixels[static_cast<std::size_t>(n) * 4] = n;  // a new picture
    if (in_place) {
      ctx->tex_manager()->update_pixels(id, kW, kH, pixels.data(),
                                        static_cast<std::size_t>(kW) * 4);
    } else {
      auto img = std::make_shared<ui::ColorImage>();
      img->width = kW;
      img->height = kH;
      img->rgba = pixels;
      handle.set(std::move(img));
    }
  };
  for (int i = 0; i < 5; ++i) {
    update();
    (*runner)->frame(app);
  }
  for (auto _ : state) {
    update();
    (*runner)->frame(app);
  }
}

void BM_Picture1920x1080InPlace(benchmark::State& state) {
  picture_bench(state, true);
}
void BM_Picture1920x1080WholeImage(benchmark::State& state) {
  picture_bench(state, false);
}
BENCHMARK(BM_Picture1920x1080InPlace)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Picture1920x1080WholeImage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// An idle main window: the loop sleeps, so a second passes with no frame
// and next to no CPU (counters: frames and wake-ups per second).
void BM_IdleMainWindow(benchmark::State& state) {
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    state.SkipWithError("no Xvfb/openbox desktop");
    return;
  }
  auto ctx = ui::Context::create();
  RunnerOptions opts;
  opts.root.with_title("bench").with_inner_size({1248, 736});
  auto runner = Runner::create(opts, ctx);
  if (!runner) {
    state.SkipWithError(runner.error().c_str());
    return;
  }
  bool flag = true;
  Runner::AppUi app = [&](ui::Context& c) {
    ui::CentralPanel().show(c, [&](ui::Ui& ui) {
      for (int i = 0; i < 20; ++i) {
        ui.horizontal([&](ui::Ui& row) {
          row.label("Oturum");
          row.button("Bağlan");
          row.checkbox(flag, "Açık");
        });
      }
    });
  };
  // Settle: the window maps, is exposed and draws its first frames.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < settle) {
    (*runner)->step(app, 0.1);
  }
  std::uint64_t frames = 0;
  std::uint64_t wakes = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const std::uint64_t before = (*runner)->frame_count();
    const auto t0 = std::chrono::steady_clock::now();
    // Each turn that returns before its second is up is a wake-up.
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1)) {
      (*runner)->step(app, 1.0);
      ++wakes;
    }
    --wakes;  // the turn that ended the second
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    frames += (*runner)->frame_count() - before;
  }
  state.counters["frames_per_second"] = static_cast<double>(frames) / seconds;
  state.counters["wakeups_per_second"] = static_cast<double>(wakes) / seconds;
}
BENCHMARK(BM_IdleMainWindow)->Iterations(3)->Unit(benchmark::kMillisecond);

// A wake (a repaint asked from another thread, as a network event asks)
// with the main window and N declared windows of 100 widgets each, nothing
// changed: today every window's body is built again and compared with what
// it shows (the paint is skipped when nothing changed).
void BM_WakeWithDeclaredWindows(benchmark::State& state) {
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    state.SkipWithError("no Xvfb/openbox desktop");
    return;
  }
  auto ctx = ui::Context::create();
  RunnerOptions opts;
  opts.root.with_title("bench").with_inner_size({1248, 736});
  auto runner = Runner::create(opts, ctx);
  if (!runner) {
    state.SkipWithError(runner.error().c_str());
    return;
  }
  bool flag = true;
  const int windows = static_cast<int>(state.range(0));
  auto body = [&](ui::Context& c) {
    ui::CentralPanel().show(c, [&](ui::Ui& ui) {
      for (int i = 0; i < 20; ++i) {
        ui.horizontal([&](ui::Ui& row) {
          row.label("Oturum");
          row.button("Bağlan");
          row.checkbox(flag, "Açık");
          row.add(ui::ProgressBar(0.4f).desired_width(80));
          row.small("12:00");
        });
      }
    });
  };
  Runner::AppUi app = [&](ui::Context& c) {
    body(c);
    for (int w = 0; w < windows; ++w) {
      ui::ViewportBuilder b;
      b.with_title("Pencere " + std::to_string(w)).with_inner_size({420, 600});
      c.show_viewport_immediate(ui::Id::new_(std::string_view("bench-window")).with(w), b,
                                [&](ui::Context& cc, ui::ViewportClass) { body(cc); });
    }
  };
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < settle) {
    (*runner)->step(app, 0.1);
  }
  const std::uint64_t skipped_before = (*runner)->unchanged_frames();
  std::uint64_t wakes = 0;
  for (auto _ : state) {
    ctx->request_repaint();
    (*runner)->step(app, 0.5);
    ++wakes;
  }
  state.counters["windows"] = static_cast<double>(windows + 1);
  // Windows whose body was built but whose paint was skipped, per wake.
  state.counters["unchanged_windows"] =
      static_cast<double>((*runner)->unchanged_frames() - skipped_before) /
      static_cast<double>(std::max<std::uint64_t>(wakes, 1));
}
BENCHMARK(BM_WakeWithDeclaredWindows)
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace ostrel::window_glue
