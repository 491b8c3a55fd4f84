// The remote-screen window's speed goals:
// - BM_RemoteWindowNewPictureFrame: a frame of the main window and the
//   remote-screen window (a real window on a private desktop, Xvfb with
//   openbox, painted with Mesa's software OpenGL) in which the session has a
//   new 1920 x 1080 picture: the upload in place and the draw, CPU time per
//   frame. BM_RemoteWindowSamePictureFrame is the same frame without a new
//   picture (the comparison that skips the upload).
// - BM_RemoteWindowInputFrame: a headless frame of the window carrying one
//   local event (a pointer move, a key) up to its send_input call.
#include <benchmark/benchmark.h>

#include <atomic>

#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "remote_screen/window_harness.hpp"

namespace ostrel::client_ui {
namespace {

constexpr std::uint64_t kSession = 3;

// A fake whose send_input only counts (no allocation of its own).
class CountingBackend : public test::FakeBackend {
 public:
  void send_input(std::uint64_t, input_protocol::InputEvent) override { ++sent; }
  std::optional<RemotePicture> latest_picture(std::uint64_t session) override {
    auto it = pictures.find(session);
    return it == pictures.end() ? std::nullopt : std::optional<RemotePicture>(it->second);
  }
  std::size_t sent = 0;
};

ViewerSessionInfo connected() {
  ViewerSessionInfo s;
  s.session = kSession;
  s.peer_name = "Bench";
  s.peer_code = "123456789";
  s.phase = ViewerPhase::Connected;
  return s;
}

void picture_frames(benchmark::State& state, bool new_picture) {
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    state.SkipWithError("no Xvfb/openbox desktop");
    return;
  }
  auto ctx = ui::Context::create();
  install_fonts(*ctx);
  window_glue::RunnerOptions opts;
  opts.root.with_title("bench").with_inner_size({320, 200});
  auto runner = window_glue::Runner::create(opts, ctx);
  if (!runner) {
    state.SkipWithError(runner.error().c_str());
    return;
  }
  CountingBackend backend;
  backend.viewer.sessions.push_back(connected());
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{1920} * 1080 * 4, 0x80);
  std::uint64_t sequence = 1;
  backend.pictures[kSession] = RemotePicture{pixels, sequence, 1920, 1080};
  MainWindowState window;
  window_glue::Runner::AppUi app = [&](ui::Context& c) {
    AppActions actions;
    ViewerCommands commands;
    WindowsFrame f{backend.app, backend.viewer, backend, window, actions, commands, c.input().time};
    show_remote_screen_windows(c, f);
  };
  for (int i = 0; i < 30; ++i) {
    backend.pictures[kSession].sequence = ++sequence;
    (*runner)->frame(app);
  }
  for (auto _ : state) {
    if (new_picture) {
      backend.pictures[kSession].sequence = ++sequence;
    }
    (*runner)->frame(app);
  }
  backend.calls.clear();
}

void BM_RemoteWindowNewPictureFrame(benchmark::State& state) {
  picture_frames(state, true);
}
void BM_RemoteWindowSamePictureFrame(benchmark::State& state) {
  picture_frames(state, false);
}
BENCHMARK(BM_RemoteWindowNewPictureFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RemoteWindowSamePictureFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RemoteWindowInputFrame(benchmark::State& state) {
  test::RemoteWindowHarness h({1024, 674});
  h.connect(kSession);
  h.picture(kSession, 1024, 626, 1);
  h.frames(3);
  const bool key = state.range(0) != 0;
  float x = 100.0f;
  bool down = false;
  for (auto _ : state) {
    if (key) {
      down = !down;
      h.frame({ui::test::Headless::key(ui::Key::A, down)});
    } else {
      x = x > 900.0f ? 100.0f : x + 1.0f;
      h.frame({ui::test::Headless::move({x, 300.0f})});
    }
    h.backend.calls.clear();
    h.backend.inputs.clear();
  }
}
// 0: a pointer move, 1: a key.
BENCHMARK(BM_RemoteWindowInputFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrel::client_ui
