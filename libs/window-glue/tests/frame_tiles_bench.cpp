// What an unchanged frame of 500 widgets (built without a window) costs the
// window layer before it is skipped: its digest in four lanes, beside the
// serial digest the layer used before as a reference; and the tiles'
// digests and their comparison, which a changed frame adds.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstring>

#include "../src/frame_tiles.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::window_glue {
namespace {

// The digest of before: every byte of the lists, one after the other.
std::uint64_t mix_bytes(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  for (; i < n; ++i) {
    h = (h ^ p[i]) * 0x100000001B3ull;
  }
  return h;
}

std::uint64_t serial_digest(ImDrawData* data, PixelSize fb) {
  std::uint64_t h = mix_bytes(0xCBF29CE484222325ull, &fb, sizeof fb);
  h = mix_bytes(h, &data->DisplaySize, sizeof data->DisplaySize);
  h = mix_bytes(h, &data->FramebufferScale, sizeof data->FramebufferScale);
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* l = data->CmdLists[n];
    h = mix_bytes(h, l->VtxBuffer.Data,
                  static_cast<std::size_t>(l->VtxBuffer.Size) * sizeof(ImDrawVert));
    h = mix_bytes(h, l->IdxBuffer.Data,
                  static_cast<std::size_t>(l->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& c : l->CmdBuffer) {
      h = mix_bytes(h, &c.ClipRect, sizeof c.ClipRect);
      h = mix_bytes(h, &c.TextureId, sizeof c.TextureId);
      h = mix_bytes(h, &c.VtxOffset, sizeof c.VtxOffset);
      h = mix_bytes(h, &c.IdxOffset, sizeof c.IdxOffset);
      h = mix_bytes(h, &c.ElemCount, sizeof c.ElemCount);
    }
  }
  return h;
}

constexpr PixelSize kWindow{1248, 736};

struct Frame {
  std::shared_ptr<ui::Context> ctx = ui::Context::create();
  ui::FullOutput out;
  bool flag = true;
  Frame() {
    for (int i = 0; i < 3; ++i) {
      ui::RawInput in;
      in.viewport_id = ui::root_viewport_id();
      in.screen_rect = ui::Rect::from_min_size(
          {0, 0}, {static_cast<float>(kWindow.width), static_cast<float>(kWindow.height)});
      in.time = i / 60.0;
      in.focused = true;
      out = ctx->run(std::move(in), [&](ui::Context& c) {
        ui::CentralPanel().show(c, [&](ui::Ui& ui) {
          for (int r = 0; r < 100; ++r) {
            ui.horizontal([&](ui::Ui& row) {
              row.label("Oturum");
              row.button("Bağlan");
              row.checkbox(flag, "Açık");
              row.add(ui::ProgressBar(0.4f).desired_width(80));
              row.small("12:00");
            });
          }
        });
      });
    }
  }
  std::size_t vertices() const {
    std::size_t n = 0;
    for (int i = 0; i < out.draw_data->CmdListsCount; ++i) {
      n += static_cast<std::size_t>(out.draw_data->CmdLists[i]->VtxBuffer.Size);
    }
    return n;
  }
};

void BM_SerialDigestOfBefore(benchmark::State& state) {
  Frame f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(serial_digest(f.out.draw_data, kWindow));
  }
  state.counters["vertices"] = static_cast<double>(f.vertices());
}
BENCHMARK(BM_SerialDigestOfBefore)->Unit(benchmark::kMicrosecond);

void BM_TilesOfAnUnchangedFrame(benchmark::State& state) {
  Frame f;
  FrameTiles shown;
  FrameTiles next;
  const auto version = [](std::uint64_t) { return std::uint64_t{1}; };
  shown.build(f.out.draw_data, kWindow, 7, version);
  for (auto _ : state) {
    next.build(f.out.draw_data, kWindow, 7, version);
    benchmark::DoNotOptimize(FrameTiles::compare(shown, next).none());
  }
  state.counters["vertices"] = static_cast<double>(f.vertices());
}
BENCHMARK(BM_TilesOfAnUnchangedFrame)->Unit(benchmark::kMicrosecond);

// What the layer does with an unchanged frame: one digest in four lanes,
// equal to the one shown.
void BM_DigestOfAnUnchangedFrame(benchmark::State& state) {
  Frame f;
  const auto version = [](std::uint64_t) { return std::uint64_t{1}; };
  for (auto _ : state) {
    benchmark::DoNotOptimize(FrameTiles::digest(f.out.draw_data, kWindow, 7, version));
  }
  state.counters["vertices"] = static_cast<double>(f.vertices());
}
BENCHMARK(BM_DigestOfAnUnchangedFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrel::window_glue
