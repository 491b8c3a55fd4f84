// The remote-screen window's stand-ins in headless frames against the
// recording fake: the session's status text in place of a missing picture,
// and the share-folder pane of the files side panel for a peer with only
// the version 1 file channel (this computer's share folder, the receive
// row's requests and the read right they need, the status line).
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "../src/windows/remote_screen/share_folder_pane.hpp"
#include "../src/windows/remote_screen/viewer_window.hpp"
#include "draw_colours.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "remote_screen/window_harness.hpp"

namespace ostrel::client_ui {
namespace {

namespace rs = remote_screen;
using test::RemoteWindowHarness;

constexpr std::uint64_t kSession = 7;
constexpr std::string_view kWaiting = "Görüntü bekleniyor…";
constexpr std::string_view kNoRight =
    "Bu oturumda dosya izni yok. Karşı taraf bağlantıyı onaylarken dosya iznini de vermeli.";
constexpr std::string_view kNameHint = "Dosya adı, örn. rapor.pdf";

class RemoteScreenStandIns : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::Language::Turkish); }

  ViewerSessionInfo& session(RemoteWindowHarness& h) {
    for (auto& s : h.backend.viewer.sessions) {
      if (s.session == kSession) {
        return s;
      }
    }
    ADD_FAILURE() << "no session";
    return h.backend.viewer.sessions.front();
  }
  // A connected session with a picture whose peer speaks only the version
  // 1 file channel, with the files side panel open.
  void open_share_pane(RemoteWindowHarness& h, ShareFolderInfo info) {
    h.connect(kSession);
    session(h).share_folder = info;
    h.picture(kSession, 1024, 626, 1);
    h.frames(3);
    ASSERT_TRUE(h.click(id, "İşlemler"));
    ASSERT_TRUE(h.click(id, "Dosyalar"));
    h.frame();
    h.backend.inputs.clear();
  }
  std::vector<ViewerCommand> file_requests(const RemoteWindowHarness& h) const {
    std::vector<ViewerCommand> out;
    for (const auto& c : h.commands) {
      if (std::holds_alternative<viewer::RequestRemoteFile>(c) ||
          std::holds_alternative<viewer::PrintFile>(c)) {
        out.push_back(c);
      }
    }
    return out;
  }
  // A click on the button with this label ("Al" is also the receive
  // section's title).
  bool click_button(RemoteWindowHarness& h, std::string_view label) {
    const auto it = h.outputs.find(id);
    if (it == h.outputs.end()) {
      return false;
    }
    for (const auto& n : it->second.platform_output.accessibility) {
      if (n.info.label == label && n.info.type == ui::WidgetType::Button) {
        h.click_at(n.rect.center());
        return true;
      }
    }
    return false;
  }
  // Types into the receive row's name field.
  void type_name(RemoteWindowHarness& h, std::string text) {
    ASSERT_TRUE(h.click(id, kNameHint));
    h.frame({ui::event::Text{std::move(text)}});
    h.frame();
  }
  ui::ViewportId id = remote_screen_viewport_id(kSession);
};

TEST_F(RemoteScreenStandIns, TheWaitingTextFollowsTheStatusAndTheRestart) {
  struct Case {
    std::optional<std::string> status;
    std::optional<PowerPrintView> power;
    std::string_view want;
  };
  PowerPrintView restarting;
  restarting.power_state = 3;
  PowerPrintView declined_long_ago;
  declined_long_ago.power_state = 5;
  declined_long_ago.seconds_in_state = 9.0f;
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, kWaiting},
      {std::string(), std::nullopt, kWaiting},
      {"Bağlantı kuruluyor", std::nullopt, "Bağlantı kuruluyor"},
      {"Bağlantı kuruluyor", PowerPrintView{}, "Bağlantı kuruluyor"},
      // A restart's status shows as a toast; the picture area only waits.
      {"Bağlantı kuruluyor", restarting, kWaiting},
      // A refusal's text has gone after eight seconds.
      {"Bağlantı kuruluyor", declined_long_ago, "Bağlantı kuruluyor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rs::waiting_text(c.status, c.power), c.want) << c.status.value_or("(none)");
  }
}

TEST_F(RemoteScreenStandIns, TheSessionsStatusStandsInForAMissingPicture) {
  RemoteWindowHarness h({1024, 674});
  h.connect(kSession);
  session(h).status = "Bağlantı kuruluyor";
  h.frames(2);
  const auto text = h.find(id, "Bağlantı kuruluyor");
  ASSERT_TRUE(text);
  EXPECT_FALSE(h.find(id, kWaiting));
  // Centred in the picture area below the bar.
  EXPECT_NEAR(text->rect.center().x, 512.0f, 1.0f);
  EXPECT_NEAR(text->rect.center().y, 48.0f + (674.0f - 48.0f) / 2.0f, 1.0f);
  // Without a status line the window waits for the picture.
  session(h).status.clear();
  h.frame();
  EXPECT_TRUE(h.find(id, kWaiting));
  // The picture takes the text's place; once it is gone the text is back.
  session(h).status = "Bağlantı kuruluyor";
  h.picture(kSession, 320, 200, 1);
  h.frame();
  EXPECT_FALSE(h.find(id, "Bağlantı kuruluyor"));
  h.backend.pictures.erase(kSession);
  h.frame();
  EXPECT_TRUE(h.find(id, "Bağlantı kuruluyor"));
  // While the host restarts, the status of the restart is a toast and the
  // picture area waits.
  PowerPrintView power;
  power.power_state = 3;
  power.reconnects_without_asking = true;
  h.backend.power_prints[kSession] = power;
  h.frame();
  EXPECT_TRUE(h.find(id, kWaiting));
  EXPECT_FALSE(h.find(id, "Bağlantı kuruluyor"));
}

TEST_F(RemoteScreenStandIns, TheStatusTextIsTranslatedPartByPart) {
  i18n::set_ui_language(i18n::Language::English);
  RemoteWindowHarness h({1024, 674});
  h.connect(kSession);
  session(h).status = "Bağlantı kuruluyor";
  h.frames(2);
  const std::string want = i18n::tr_composite("Bağlantı kuruluyor");
  EXPECT_TRUE(h.find(id, want)) << want;
  i18n::set_ui_language(i18n::Language::Turkish);
}

TEST_F(RemoteScreenStandIns, AVersionOnePeerGetsTheShareFolderPane) {
  RemoteWindowHarness h({1024, 674});
  // The session's transfer record stays idle with such a peer: the pane,
  // not the transfer panel, and no transfer pane in the main window.
  h.backend.viewer.session_transfers.emplace_back(kSession, file_transfer::TransfersView{});
  h.backend.viewer.shared_files = {"rapor.pdf", "fatura.png"};
  open_share_pane(h, ShareFolderInfo{true, true, std::nullopt, ShareStatusKind::Neutral});
  const auto title = h.find(id, "Dosya aktarımı");
  ASSERT_TRUE(title);
  EXPECT_FALSE(h.window.page_request);
  const std::vector<std::string_view> labels = {"Gönder",          "rapor.pdf", "fatura.png", "Al",
                                                "Karşı klasörden", "Yazdır",    kNameHint};
  for (const std::string_view label : labels) {
    const auto node = h.find(id, label);
    ASSERT_TRUE(node) << label;
    // Inside the panel under the bar's right end.
    EXPECT_GT(node->rect.min.x, 1024.0f - 12.0f - 340.0f) << label;
    EXPECT_LE(node->rect.max.x, 1024.0f - 12.0f) << label;
    EXPECT_GT(node->rect.min.y, title->rect.max.y) << label;
  }
  EXPECT_FALSE(h.find(id, "Klasör boş."));
  EXPECT_FALSE(h.find(id, kNoRight));
  // The files sent from here come before what is taken from the peer.
  EXPECT_LT(h.find(id, "fatura.png")->rect.min.y, h.find(id, kNameHint)->rect.min.y);
  // An empty folder says so.
  h.backend.viewer.shared_files.clear();
  h.frame();
  EXPECT_TRUE(h.find(id, "Klasör boş."));
  EXPECT_FALSE(h.find(id, "rapor.pdf"));
  // Clicks in the pane are not the remote computer's.
  h.click_at(h.find(id, "Gönder")->rect.center());
  EXPECT_TRUE(h.backend.inputs.empty());
}

TEST_F(RemoteScreenStandIns, WithoutFileRightsThePaneSaysSoAndStillListsTheFolder) {
  RemoteWindowHarness h({1024, 674});
  h.backend.viewer.shared_files = {"rapor.pdf"};
  open_share_pane(h, ShareFolderInfo{});
  EXPECT_TRUE(h.find(id, kNoRight));
  EXPECT_TRUE(h.find(id, "rapor.pdf"));
  EXPECT_TRUE(h.find(id, "Gönder"));
}

TEST_F(RemoteScreenStandIns, TheReceiveRowFetchesAndPrintsOnlyWithTheReadRight) {
  struct Case {
    bool can_read;
    bool can_write;
    std::string typed;
    std::string_view button;
    std::vector<ViewerCommand> want;
  };
  const std::vector<Case> cases = {
      {true, false, "  rapor.pdf ", "Al", {viewer::RequestRemoteFile{kSession, "rapor.pdf"}}},
      {true, true, "fatura.png", "Yazdır", {viewer::PrintFile{kSession, "fatura.png"}}},
      // Nothing typed but spaces: nothing asked.
      {true, true, "   ", "Al", {}},
      {true, true, "   ", "Yazdır", {}},
      // Without the right to read the host's files nothing is fetched.
      {false, true, "rapor.pdf", "Al", {}},
      {false, true, "rapor.pdf", "Yazdır", {}},
      // A file this computer's printer does not take is fetched, never
      // printed.
      {true, true, "veri.bin", "Yazdır", {}},
      {true, true, "arsiv.zip", "Yazdır", {}},
      {true, true, "veri.bin", "Al", {viewer::RequestRemoteFile{kSession, "veri.bin"}}},
      {true, true, "Rapor.PDF", "Yazdır", {viewer::PrintFile{kSession, "Rapor.PDF"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " '" + c.typed + "' read " + std::to_string(c.can_read));
    RemoteWindowHarness h({1024, 674});
    open_share_pane(
        h, ShareFolderInfo{c.can_read, c.can_write, std::nullopt, ShareStatusKind::Neutral});
    type_name(h, c.typed);
    // The typing went to the field, not to the remote computer.
    EXPECT_TRUE(h.backend.inputs.empty());
    ASSERT_TRUE(click_button(h, c.button));
    h.frame();
    EXPECT_EQ(file_requests(h), c.want);
  }
}

// "Yazdır" is enabled only for a name the printer takes, "Al" for any name;
// both are drawn in the neutral tone.
TEST_F(RemoteScreenStandIns, TheReceiveRowsButtonsAreNeutralAndYazdirWantsAPrintableName) {
  struct Case {
    std::string typed;
    bool fetch;
    bool print;
  };
  const std::vector<Case> cases = {
      {"rapor.pdf", true, true},    {"veri.bin", true, false}, {"Fatura.PNG", true, true},
      {"notlar.docx", true, false}, {"  ", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    RemoteWindowHarness h({1024, 674});
    open_share_pane(h, ShareFolderInfo{true, true, std::nullopt, ShareStatusKind::Neutral});
    type_name(h, c.typed);
    h.frame();
    const auto enabled = [&](std::string_view label) -> std::optional<ui::AccessNode> {
      for (const auto& n : h.outputs.at(id).platform_output.accessibility) {
        if (n.info.label == label && n.info.type == ui::WidgetType::Button) {
          return n;
        }
      }
      return std::nullopt;
    };
    const auto fetch = enabled("Al");
    const auto print = enabled("Yazdır");
    ASSERT_TRUE(fetch && print);
    EXPECT_EQ(fetch->info.enabled, c.fetch);
    EXPECT_EQ(print->info.enabled, c.print);
    for (const auto& button : {*fetch, *print}) {
      EXPECT_FALSE(test::painted_in(h.outputs.at(id), button.rect, current_palette().accent_fill))
          << button.info.label << " is drawn in the primary tone";
    }
  }
}

TEST_F(RemoteScreenStandIns, TheLastCopysLineShowsUnderTheReceiveRow) {
  RemoteWindowHarness h({1024, 674});
  open_share_pane(
      h, ShareFolderInfo{true, true, std::string("Dosya aktarılıyor…"), ShareStatusKind::Progress});
  const auto line = h.find(id, "Dosya aktarılıyor…");
  ASSERT_TRUE(line);
  EXPECT_GT(line->rect.min.y, h.find(id, kNameHint)->rect.max.y);
}

TEST_F(RemoteScreenStandIns, AVersionTwoSessionNeverShowsTheShareFolderPane) {
  RemoteWindowHarness h({1024, 674});
  h.backend.viewer.session_transfers.emplace_back(kSession, file_transfer::TransfersView{});
  h.backend.viewer.shared_files = {"rapor.pdf"};
  h.connect(kSession);
  h.picture(kSession, 1024, 626, 1);
  h.frames(3);
  ASSERT_TRUE(h.click(id, "İşlemler"));
  ASSERT_TRUE(h.click(id, "Dosyalar"));
  h.frame();
  EXPECT_TRUE(h.find(id, "Dosya aktarımı"));
  EXPECT_FALSE(h.find(id, "Gönder"));
  EXPECT_FALSE(h.find(id, kNameHint));
}

TEST(ShareFolderPane, TheRequestedNameIsTrimmedAndNeedsTheReadRight) {
  const ShareFolderInfo reads{true, false, std::nullopt, ShareStatusKind::Neutral};
  const ShareFolderInfo writes{false, true, std::nullopt, ShareStatusKind::Neutral};
  EXPECT_EQ(rs::share_request_name(reads, " rapor.pdf\t"), std::optional<std::string>("rapor.pdf"));
  EXPECT_EQ(rs::share_request_name(reads, "a b.txt"), std::optional<std::string>("a b.txt"));
  EXPECT_FALSE(rs::share_request_name(reads, " \t "));
  EXPECT_FALSE(rs::share_request_name(reads, ""));
  EXPECT_FALSE(rs::share_request_name(writes, "rapor.pdf"));
}

}  // namespace
}  // namespace ostrel::client_ui
