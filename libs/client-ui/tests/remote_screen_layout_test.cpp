// The remote-screen window laid out soundly (the toolkit's layout check) in
// the states the main window's state table cannot make: files hovering over
// the picture, a saved recording's toast, the host's print offer with the
// restart menu, the files side panel without a transfer, and the actions
// menu with every entry, at the window's minimum size, narrower than 820
// points (the bar on two rows) and at its first size, at scales 1 and 1.5,
// in both palettes.
#include <gtest/gtest.h>

#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/session-extras/state.hpp"
#include "remote_screen/window_harness.hpp"

namespace ostrel::client_ui {
namespace {

using test::RemoteWindowHarness;

constexpr std::uint64_t kSession = 7;
const std::string kLong = "Şükrü Çağlayan Öztürk İzmir Göztepe Şubesindeki Bilgisayarım";

struct State {
  const char* name;
  std::function<void(RemoteWindowHarness&)> set;
  // Labels clicked in order once the window settled.
  std::vector<std::string> clicks;
};

void everything(RemoteWindowHarness& h) {
  h.backend.sas = true;
  h.backend.data_saver_value = false;
  PowerPrintView power;
  power.power_available = true;
  h.backend.power_prints[kSession] = power;
  audio::AudioBlock a;
  a.remote_audio = a.remote_sound_on = a.remote_voice = a.remote_rec = true;
  a.mic_on = true;
  h.backend.audio_blocks[kSession] = a;
  auto e = session_extras::ExtrasShared::create();
  e->set_viewer_features({true, true, true});
  e->set_session_grants(kLong, true, true);
  e->push_received_chat(kLong + " burada; yazıcı ayarlarını birlikte açalım mı?");
  h.backend.viewer_extras[kSession] = e;
}

const std::vector<State>& states() {
  static const std::vector<State> list{
      {"the picture with the chat's badge", everything, {}},
      {"the actions menu with every entry", everything, {"İşlemler"}},
      {"files hovering over the picture",
       [](RemoteWindowHarness& h) {
         file_transfer::TransfersView view;
         view.connected = true;
         view.peer_receive = true;
         h.backend.viewer.session_transfers.emplace_back(kSession, view);
         h.hovered = {{"/tmp/a.txt", ""}, {"/tmp/" + kLong + ".pdf", ""}};
       },
       {}},
      {"files hovering while the peer takes none",
       [](RemoteWindowHarness& h) {
         h.hovered = {{"/tmp/a.txt", ""}};
       },
       {}},
      {"a saved recording's toast",
       [](RemoteWindowHarness& h) {
         audio::AudioBlock a;
         a.remote_rec = true;
         a.status = audio::RecordingStatus::Saved;
         a.status_text = "/home/ayse/Videos/ostrel Kayıtlar/" + kLong + ".mp4";
         h.backend.audio_blocks[kSession] = a;
       },
       {}},
      {"the restart menu and the host's print offer",
       [](RemoteWindowHarness& h) {
         everything(h);
         auto& power = h.backend.power_prints[kSession];
         power.print_offer = kLong + ".pdf";
         power.status_text = "Yazdırılıyor";
       },
       {"İşlemler", "Yeniden Başlat"}},
      {"the files side panel without a file channel",
       [](RemoteWindowHarness&) {},
       {"İşlemler", "Dosyalar"}},
  };
  return list;
}

TEST(RemoteScreenLayout, EveryStateAtEverySizeScaleAndPalette) {
  i18n::set_ui_language(i18n::Language::Turkish);
  for (const State& state : states()) {
    for (const ui::Vec2 size : {ui::Vec2{480, 300}, ui::Vec2{800, 520}, ui::Vec2{1280, 760}}) {
      for (const float scale : {1.0f, 1.5f}) {
        for (const bool dark : {false, true}) {
          const std::string variant = std::string(state.name) + ", " +
                                      std::to_string(static_cast<int>(size.x)) + "x" +
                                      std::to_string(static_cast<int>(size.y)) + " at " +
                                      (scale == 1.0f ? "1" : "1.5") + (dark ? ", dark" : ", light");
          RemoteWindowHarness h(size);
          set_theme_dark(h.harness.ctx(), dark);
          h.window_info.native_pixels_per_point = scale;
          h.connect(kSession);
          h.backend.viewer.sessions.back().peer_name = kLong;
          state.set(h);
          h.picture(kSession, 1920, 1080, 1);
          h.frames(3);
          for (const std::string& label : state.clicks) {
            EXPECT_TRUE(h.click(remote_screen_viewport_id(kSession), label))
                << variant << ": " << label;
          }
          h.frames(2);
          h.layout_reports.clear();
          h.frame();
          EXPECT_TRUE(h.layout_reports.empty())
              << variant << ":\n  " << ::testing::PrintToString(h.layout_reports);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::client_ui
