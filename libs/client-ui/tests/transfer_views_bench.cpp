// The transfer window drawn in headless frames with a large batch: the CPU
// cost of one frame with 1,000 finished rows (the table after a drop of many
// small files) and with 1,000 rows waiting in the queue (the same batch as
// it starts), as the program draws it (without the layout check).
#include <benchmark/benchmark.h>

#include <string>

#include "frame_harness.hpp"
#include "ostrel/client_ui/windows/transfer/transfer_panel.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace {

namespace ft = ostrel::file_transfer;
namespace transfer = ostrel::client_ui::transfer;
namespace ui = ostrel::ui;
using ostrel::client_ui::test::FrameHarness;

ft::TransfersView batch_of(int rows, ft::TransferPhase phase) {
  ft::TransfersView view;
  view.connected = true;
  view.peer_receive = true;
  view.peer_send = true;
  for (int i = 0; i < rows; ++i) {
    ft::TransferRowView r;
    r.key = "k" + std::to_string(i);
    r.name = "small-" + std::to_string(i) + ".bin";
    r.size = 4096;
    r.done = phase == ft::TransferPhase::Completed ? 4096 : 0;
    r.phase = phase;
    r.direction = ft::Direction::Outgoing;
    view.rows.push_back(std::move(r));
  }
  return view;
}

void frames_of(benchmark::State& bench, const ft::TransfersView& view, bool window) {
  ostrel::i18n::set_ui_language(ostrel::i18n::Language::Turkish);
  FrameHarness h({900, 700});
  h.ctx().set_layout_check(false);
  transfer::TransferActions actions;
  const transfer::TransferPanelInput input{view, 1, true};
  const FrameHarness::Body body =
      window ? FrameHarness::Body([&](ui::Context& ctx) {
        (void)transfer::draw_transfer_window_body(ctx, input, "Ayşe", actions);
      })
             : FrameHarness::as_panel([&](ui::Ui& ui) {
                 (void)transfer::draw_transfer_panel(ui, input, actions, false);
               });
  h.frame(body);
  for (auto _ : bench) {
    h.frame(body);
    actions.clear();
  }
}

void BM_TransferWindowFrameFinishedRows(benchmark::State& bench) {
  frames_of(bench, batch_of(static_cast<int>(bench.range(0)), ft::TransferPhase::Completed), true);
}

void BM_TransferPaneFrameFinishedRows(benchmark::State& bench) {
  frames_of(bench, batch_of(static_cast<int>(bench.range(0)), ft::TransferPhase::Completed), false);
}

void BM_TransferWindowFrameWaitingRows(benchmark::State& bench) {
  frames_of(bench, batch_of(static_cast<int>(bench.range(0)), ft::TransferPhase::Waiting), true);
}

}  // namespace

BENCHMARK(BM_TransferWindowFrameFinishedRows)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransferPaneFrameFinishedRows)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransferWindowFrameWaitingRows)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
