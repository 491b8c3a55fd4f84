// Text layout of a long galley and the building of a busy frame, without a window.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "headless.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::ui {
namespace {

// A real proportional font when the system has one, else the built-in one.
FontDefinitions bench_fonts() {
  FontDefinitions defs = FontDefinitions::builtin();
  const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (std::filesystem::exists(path)) {
    std::ifstream in(path, std::ios::binary);
    defs.font_data["dejavu"] =
        FontData::from_bytes(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {}));
    defs.families[FontFamily::proportional()] = {"dejavu", "ProggyClean"};
  }
  return defs;
}

std::string long_text(std::size_t chars) {
  const std::string words =
      "Karşı bilgisayarın ekranı paylaşılıyor; dosya aktarımı ve sohbet açık. "
      "The session continues while the transfer runs. ";
  std::string t;
  while (t.size() < chars) {
    t += words;
  }
  // Cut on a character boundary.
  std::size_t n = chars;
  while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) {
    --n;
  }
  t.resize(n);
  return t;
}

void BM_Galley10000Characters(benchmark::State& state) {
  Fonts fonts;
  fonts.set_definitions(bench_fonts());
  const std::string text = long_text(10'000);
  auto job = std::make_shared<const LayoutJob>(
      LayoutJob::simple(text, FontId::proportional(14.5f), Color32::white(), 600.0f));
  fonts.layout(job, 1.0f);  // glyphs rasterised once, as after the first frame
  for (auto _ : state) {
    auto g = fonts.layout(job, 1.0f);
    benchmark::DoNotOptimize(g->rows.size());
    // Out of the galley cache again: every round lays the text out.
    for (int k = 0; k < 3; ++k) {
      fonts.end_frame();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10'000);
}
BENCHMARK(BM_Galley10000Characters)->Unit(benchmark::kMicrosecond);

// 500 widgets in rows of a scroll area; with the argument 1 the layout
// check records the frame and judges it (as every test frame does; the
// program leaves it off, argument 0).
void BM_Build500WidgetFrame(benchmark::State& state) {
  test::Headless h({1248, 736});
  h.ctx().set_fonts(bench_fonts());
  h.ctx().set_layout_check(state.range(0) != 0);
  bool flag = true;
  std::string text = "123 456 789";
  auto body = [&](Ui& ui) {
    ScrollArea::vertical().id_salt("bench").auto_shrink(false, false).show(ui, [&](Ui& u) {
      for (int i = 0; i < 100; ++i) {
        u.horizontal([&](Ui& row) {
          row.label("Oturum");
          row.button("Bağlan");
          row.checkbox(flag, "Açık");
          row.add(ProgressBar(0.4f).desired_width(80));
          row.small("12:00");
        });
      }
    });
  };
  h.panel_frame(body);
  for (auto _ : state) {
    auto out = h.panel_frame(body);
    benchmark::DoNotOptimize(out.draw_data);
  }
}
BENCHMARK(BM_Build500WidgetFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A list of 2,000 rows (a name and a time each) in a scroll area of a
// 1248 x 736 window: every row drawn, as a page that does not clip does.
void list_row(Ui& row, int i) {
  row.label("Cihaz " + std::to_string(i));
  row.small("12:00");
}

void BM_List2000RowsEveryRowDrawn(benchmark::State& state) {
  test::Headless h({1248, 736});
  h.ctx().set_fonts(bench_fonts());
  auto body = [&](Ui& ui) {
    ScrollArea::vertical().id_salt("list").auto_shrink(false, false).show(ui, [&](Ui& u) {
      for (int i = 0; i < 2000; ++i) {
        u.horizontal([&](Ui& row) { list_row(row, i); });
      }
    });
  };
  h.panel_frame(body);
  for (auto _ : state) {
    auto out = h.panel_frame(body);
    benchmark::DoNotOptimize(out.draw_data);
  }
}
BENCHMARK(BM_List2000RowsEveryRowDrawn)->Unit(benchmark::kMillisecond);

// The same list through show_rows: only the rows in view are drawn.
void BM_List2000RowsVisibleRowsDrawn(benchmark::State& state) {
  test::Headless h({1248, 736});
  h.ctx().set_fonts(bench_fonts());
  auto body = [&](Ui& ui) {
    const float row_h = ui.ctx().fonts().row_height(FontId::proportional(14.5f), 1.0f);
    ScrollArea::vertical()
        .id_salt("list")
        .auto_shrink(false, false)
        .show_rows(ui, row_h, 2000, [&](Ui& u, std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            u.horizontal([&](Ui& row) { list_row(row, static_cast<int>(i)); });
          }
        });
  };
  h.panel_frame(body);
  for (auto _ : state) {
    auto out = h.panel_frame(body);
    benchmark::DoNotOptimize(out.draw_data);
  }
}
BENCHMARK(BM_List2000RowsVisibleRowsDrawn)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::ui
