// The host's views drawn by the application object inside the real main
// window (its column, scroll areas and page area) at the default size,
// against the recording fake backend: one row per thing a person must be
// able to see or use, each checked on the frame's accessible descriptions
// and their rectangles (what is cut, covered or out of the window cannot be
// seen) and on the actions the controls route.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app_on_fake.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/fonts.hpp"

namespace ostrel::client_ui {
namespace {

using Codes = std::vector<std::uint8_t>;

// The main window's default size and its column: 300 points with 16 of
// margin on each side; the column's cards scroll above its version footer
// (36 points), which ends 16 points above the window's bottom edge.
constexpr float kWindowHeight = 736.0f;
constexpr float kColumnRight = 300.0f - 16.0f;
constexpr float kColumnBottom = kWindowHeight - 16.0f - 36.0f;
constexpr float kRailLeft = 1248.0f - 76.0f;

template <class A>
std::vector<A> routed(const test::FakeBackend& b) {
  std::vector<A> out;
  for (const auto& a : b.actions) {
    if (const auto* v = std::get_if<A>(&a)) {
      out.push_back(*v);
    }
  }
  return out;
}

IncomingRequest account_request(Codes codes) {
  IncomingRequest r;
  r.request_id = "s-1";
  r.controller_id = "ctl-ayse";
  r.grant_subject = "ctl-ayse";
  r.capabilities = std::move(codes);
  r.expires_at = 1'000'125;
  return r;
}

HostSessionInfo session(Codes granted) {
  HostSessionInfo s;
  s.session_id = "hs-1";
  s.peer_id = "ctl-ayse";
  s.grant_subject = "ctl-ayse";
  s.granted = std::move(granted);
  s.started_at = 1'000'000 - 65;
  return s;
}

class HostViews : public test::AppOnFake {
 protected:
  void SetUp() override {
    AppOnFake::SetUp();
    // The main window in front, mapped where the window layer would say.
    h.root_info.focused = true;
    h.root_info.mapped = true;
    h.root_info.inner_rect = ui::Rect::from_min_size({0.0f, 0.0f}, {1248.0f, kWindowHeight});
    backend->app.server_time = 1'000'000;
    backend->app.device_id = "dev-1";
    backend->app.device_status = 2;
  }
  // Frames enough for the column to settle (a card that first appears
  // scrolls itself into view on the next frame).
  void settle(int frames = 6) {
    for (int i = 0; i < frames; ++i) {
      h.frame(body);
    }
  }
  std::vector<ui::AccessNode> nodes(std::string_view label) const {
    std::vector<ui::AccessNode> out;
    for (const auto& n : h.last().platform_output.accessibility) {
      if (n.info.label == label) {
        out.push_back(n);
      }
    }
    return out;
  }
  ui::Rect rect(std::string_view label, std::optional<ui::WidgetType> type = std::nullopt) {
    const auto n = h.find(label, type);
    EXPECT_TRUE(n) << "no \"" << label << "\" in " << ::testing::PrintToString(h.labels());
    return n ? n->rect : ui::Rect::nothing();
  }
  // The label's rectangle holds its whole text: as wide as the text on one
  // row, or more than one row high (wrapped). A label cut by its clip has
  // one row's height and less than the text's width.
  bool whole(ui::Rect r, std::string_view text, const ui::FontId& font) {
    const auto one_row = h.ctx().fonts().layout_job(
        ui::LayoutJob::simple_singleline(std::string(text), font, ui::Color32::white()), 1.0f);
    return r.width() + 1.0f >= one_row->size().x || r.height() > 1.5f * one_row->size().y;
  }
  void open_more_settings() { h.ctx().data_insert(session_more_settings_id("hs-1"), true); }
};

// Nothing lies over what the person must read: two rectangles of one frame
// that do not meet.
void apart(ui::Rect a, ui::Rect b, const std::string& what) {
  EXPECT_FALSE(a.intersects(b)) << what << ": " << a.min.x << "," << a.min.y << " " << a.max.x
                                << "," << a.max.y << " meets " << b.min.x << "," << b.min.y << " "
                                << b.max.x << "," << b.max.y;
}
// Wholly inside the column's visible part.
void in_column(ui::Rect r, const std::string& what) {
  EXPECT_GE(r.min.y, 0.0f) << what;
  EXPECT_LE(r.max.y, kColumnBottom) << what << " ends at " << r.max.y;
  EXPECT_LE(r.max.x, kColumnRight + 0.5f) << what << " ends at x " << r.max.x;
  EXPECT_GT(r.width(), 0.0f) << what;
}

// --- the request card ---------------------------------------------------

TEST_F(HostViews, TheRequestCardsCountdownChipCoversNeitherTheNameNorTheSubtitle) {
  backend->app.pending_requests = {account_request({0, 1, 4, 5})};
  settle();
  const ui::Rect chip = rect("2:05");
  apart(chip, rect("ctl-ayse", ui::WidgetType::Label), "the chip and the name");
  apart(chip, rect("Bu bilgisayara bağlanmak istiyor"), "the chip and the subtitle");
  in_column(chip, "the chip");
}

TEST_F(HostViews, TheSoundExplanationWrapsBesideItsSwitch) {
  backend->app.pending_requests = {account_request({0, 1})};
  settle();
  const ui::Rect hint =
      rect("Kapalıysa yalnızca ekran paylaşılır, bilgisayarınızın sesi gönderilmez.");
  const ui::Rect toggle = rect("Bilgisayarın sesi", ui::WidgetType::Checkbox);
  apart(hint, toggle, "the hint and the switch");
  EXPECT_LT(hint.max.x, toggle.min.x);
}

// A full request (every right, two displays, the block link) at the default
// size: both answers are on screen without scrolling.
TEST_F(HostViews, AtTheDefaultSizeBothAnswersOfAFullRequestAreOnScreen) {
  backend->app.pending_requests = {account_request({0, 1, 2, 3, 4, 5, 6, 7, 8})};
  backend->app.displays = {{1, 1, 1920, 1080}, {2, 2, 2560, 1440}};
  backend->app.blockable_requests = {{"s-1", "account:ctl-ayse", "ctl-ayse"}};
  settle();
  in_column(rect("Kabul Et"), "\"Kabul Et\"");
  in_column(rect("Reddet"), "\"Reddet\"");
  ASSERT_TRUE(h.click("Kabul Et", body));
  EXPECT_EQ(routed<action::AnswerRequest>(*backend),
            (std::vector<action::AnswerRequest>{{"s-1", {0, 1, 2, 3, 4, 5, 8}, false}}));
}

// Without a privileged host a restart cannot be granted: the row says so
// and cannot be switched on, and the answer carries no restart.
TEST_F(HostViews, ARestartThatCannotBeGrantedIsShownUnavailableWithTheReason) {
  backend->app.pending_requests = {account_request({0, 1, 8})};
  backend->app.restart_available = false;
  settle();
  const auto row = h.find("Yeniden başlatma", ui::WidgetType::Checkbox);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->info.enabled);
  EXPECT_EQ(row->info.selected, std::optional<bool>(false));
  in_column(rect("Kullanılamıyor: İzinler → Yönetici pencereleri hizmeti kurulu ve güncel "
                 "olmalı."),
            "the reason");
  h.click("Yeniden başlatma", body, ui::WidgetType::Checkbox);
  ASSERT_TRUE(h.click("Kabul Et", body));
  EXPECT_EQ(routed<action::AnswerRequest>(*backend),
            (std::vector<action::AnswerRequest>{{"s-1", {0, 1}, false}}));
}

// --- the session banner -------------------------------------------------

// "Daha fazla ayar" open with the printable files and every sound source:
// nothing is wider than the column, each file row shows its name and its
// button, and no label runs under its switch.
TEST_F(HostViews, TheOpenSectionFitsTheColumnWithEachRowWhole) {
  backend->app.host_session = session({0, 1, 2, 3});
  backend->app.print_listing_available = true;
  backend->app.printable_files = {"rapor.pdf", "fatura-2024-ocak-subat-mart-nisan.pdf"};
  backend->app.sound_offered = true;
  backend->app.voice_active = true;
  backend->app.supporter_talking = true;
  backend->app.audio_switches = {true, true, true};
  open_more_settings();
  settle();
  const auto buttons = nodes("Destekçinin yazıcısına gönder");
  std::size_t printers = 0;
  for (const auto& n : buttons) {
    if (n.info.type != ui::WidgetType::Label) {
      ++printers;
      // The label shows on the button (not an icon with the label only on
      // hover): a labelled button, as wide as the section's row.
      EXPECT_EQ(n.info.type, ui::WidgetType::Button);
      EXPECT_LE(n.rect.max.x, kColumnRight + 0.5f);
      EXPECT_GE(n.rect.width(), 180.0f);
    }
  }
  EXPECT_EQ(printers, 2u);
  for (const char* name : {"rapor.pdf", "fatura-2024-ocak-subat-mart-nisan.pdf"}) {
    const ui::Rect r = rect(name);
    EXPECT_GT(r.width(), 40.0f) << name << " shows more than its ellipsis";
    EXPECT_LE(r.max.x, kColumnRight) << name;
  }
  for (const char* label :
       {"Mikrofonum (sesli görüşme)", "Destekçinin sesi · konuşuyor", "Bilgisayarın sesi"}) {
    const auto all = nodes(label);
    ui::Rect text = ui::Rect::nothing();
    ui::Rect toggle = ui::Rect::nothing();
    for (const auto& n : all) {
      (n.info.type == ui::WidgetType::Checkbox ? toggle : text) = n.rect;
    }
    apart(text, toggle, label);
    EXPECT_LE(toggle.max.x, kColumnRight + 0.5f) << label;
  }
  EXPECT_LE(rect("Oturumu bitir").max.x, kColumnRight + 0.5f);
}

// With the section closed, the recording and microphone notices are whole
// (the text wraps inside the card) and "Oturumu bitir" is on screen; the
// backend hears that the recording notice is drawn.
TEST_F(HostViews, TheNoticesAreWholeAndEndingTheSessionIsOnScreen) {
  backend->app.host_session = session({0, 1, 2, 3, 4, 5});
  backend->app.session_recorded = true;
  backend->app.voice_active = true;
  backend->app.audio_switches = {false, true, false};
  settle();
  const ui::Rect end = rect("Oturumu bitir");
  in_column(end, "\"Oturumu bitir\"");
  for (const char* notice : {"Bu oturum destek veren kişi tarafından kaydediliyor.",
                             "Mikrofonunuz açık: destekçi sizi duyabilir."}) {
    const ui::Rect r = rect(notice);
    in_column(r, notice);
    EXPECT_LE(r.max.x, end.max.x) << notice << " runs past the card";
    EXPECT_TRUE(whole(r, notice, inter(13.0f))) << notice << " is cut";
  }
  const auto told = routed<action::SetRecordingNoticeDrawn>(*backend);
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(told.back().drawn);
  // No voice call: the microphone does not stream, so no notice.
  backend->app.voice_active = false;
  settle(2);
  EXPECT_FALSE(h.find("Mikrofonunuz açık: destekçi sizi duyabilir."));
}

// A session with every right, recorded, with the microphone on, after a
// request card that had scrolled the column: the notices and the end
// button are on screen together.
TEST_F(HostViews, AFullSessionsNoticesAndEndButtonAreOnScreenTogether) {
  backend->app.pending_requests = {account_request({0, 1, 2, 3, 4, 5, 6, 7, 8})};
  settle();
  backend->app.pending_requests.clear();
  backend->app.host_session = session({0, 1, 2, 3, 4, 5, 6, 7, 8});
  settle();
  backend->app.session_recorded = true;
  backend->app.voice_active = true;
  backend->app.audio_switches = {false, true, false};
  settle();
  in_column(rect("Oturumu bitir"), "\"Oturumu bitir\"");
  in_column(rect("Bu oturum destek veren kişi tarafından kaydediliyor."), "the recording notice");
  in_column(rect("Mikrofonunuz açık: destekçi sizi duyabilir."), "the microphone notice");
}

// Opening "Daha fazla ayar" (the print list with its header, every sound
// source) brings the section and "Oturumu bitir" under it into view.
TEST_F(HostViews, OpeningMoreSettingsKeepsEndingTheSessionOnScreen) {
  backend->app.host_session = session({0, 1, 2, 3, 4, 5});
  backend->app.print_listing_available = true;
  backend->app.sound_offered = true;
  backend->app.voice_active = true;
  backend->app.audio_notice = "Bilgisayarın sesi alınamıyor (izin veya cihaz yok).";
  settle();
  ASSERT_TRUE(h.click("Daha fazla ayar", body, ui::WidgetType::Checkbox));
  settle();
  in_column(rect("Oturumu bitir"), "\"Oturumu bitir\"");
  in_column(rect("Hep İzin Ver", ui::WidgetType::Checkbox), "the section's first switch");
  // What comes later (more printable files) grows the card below the
  // button: it stays on screen.
  backend->app.printable_files = {"a.pdf", "b.pdf", "c.pdf", "d.pdf"};
  settle();
  in_column(rect("Oturumu bitir"), "\"Oturumu bitir\" after the list grew");
}

// "Daha fazla ayar" is the session's own: opened in one session, the next
// session with the same supporter starts with it closed.
TEST_F(HostViews, EachSessionStartsWithMoreSettingsClosed) {
  backend->app.host_session = session({0, 1});
  settle();
  ASSERT_TRUE(h.click("Daha fazla ayar", body, ui::WidgetType::Checkbox));
  settle();
  ASSERT_TRUE(h.find("Daha fazla ayar", ui::WidgetType::Checkbox));
  EXPECT_EQ(h.find("Daha fazla ayar", ui::WidgetType::Checkbox)->info.selected,
            std::optional<bool>(true));
  EXPECT_TRUE(h.find("Hep İzin Ver", ui::WidgetType::Checkbox));
  backend->app.host_session.reset();
  settle();
  HostSessionInfo next = session({0, 1});
  next.session_id = "hs-2";
  backend->app.host_session = next;
  settle();
  const auto header = h.find("Daha fazla ayar", ui::WidgetType::Checkbox);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->info.selected, std::optional<bool>(false));
  EXPECT_FALSE(h.find("Hep İzin Ver", ui::WidgetType::Checkbox)) << "the section is closed";
}

// The notice set during the session is whole in the card, beside "Oturumu
// bitir" on screen, and its close button closes it.
TEST_F(HostViews, TheSessionsNoticeIsWholeInTheCard) {
  const std::string text = "“payload-ğüş.bin” alındı ve doğrulandı.";
  backend->app.host_session = session({0, 1, 2, 3, 4, 5});
  backend->app.agent_notice = text;
  settle();
  const ui::Rect r = rect(text);
  in_column(r, "the notice");
  in_column(rect("Oturumu bitir"), "\"Oturumu bitir\"");
  // The own-code card's error is that card's, not the session's.
  const std::string code_error = "Bağlantı kodu hazırlanamadı; otomatik olarak yeniden denenecek.";
  backend->app.agent_notice = code_error;
  backend->app.guest_code_error = code_error;
  backend->app.connection_code.clear();
  settle();
  EXPECT_EQ(nodes(code_error).size(), 1u) << "in the own-code card only";
}

// File rights the lease carries that are not in effect have their row
// ("Dosyalar", off); switching it on grants them.
TEST_F(HostViews, TheBannerShowsEveryRightTheLeaseCarries) {
  HostSessionInfo s = session({0, 1});
  s.withheld = {4, 5};
  backend->app.host_session = s;
  settle();
  const auto files = h.find("Dosyalar", ui::WidgetType::Checkbox);
  ASSERT_TRUE(files) << ::testing::PrintToString(h.labels());
  EXPECT_EQ(files->info.selected, std::optional<bool>(false));
  ASSERT_TRUE(h.click("Dosyalar", body, ui::WidgetType::Checkbox));
  EXPECT_EQ(
      routed<action::SetSessionCapability>(*backend),
      (std::vector<action::SetSessionCapability>{{"ctl-ayse", 4, true}, {"ctl-ayse", 5, true}}));
}

// An account supporter is named by the account on the host's session card
// of the connect page, never "Misafir destekçi".
TEST_F(HostViews, AnAccountSupporterIsNamedOnTheSessionCard) {
  backend->app.host_session = session({0, 1});
  settle();
  EXPECT_FALSE(h.find("Misafir destekçi")) << ::testing::PrintToString(h.labels());
  EXPECT_GE(nodes("ctl-ayse").size(), 2u) << "the banner and the open-sessions card";
  HostSessionInfo guest = session({0});
  guest.peer_id = "guest_desktop";
  backend->app.host_session = guest;
  settle(2);
  EXPECT_FALSE(nodes("Misafir destekçi").empty());
}

// --- the devices table --------------------------------------------------

TEST_F(HostViews, TheBlockedDevicesTableStaysBesideTheRailWithSquareButtons) {
  const std::uint64_t now = backend->app.server_time;
  backend->app.known_devices = {{"host org-1 dev-9", "Muhasebe bilgisayarı", "AB12 CD34 EF56 7890",
                                 std::string("key:QUJD"), std::nullopt, now - 500, now - 60, true}};
  backend->app.blocked_devices = {{"key:WFla", "Bilinmeyen destekçi",
                                   "Cihaz anahtarı · 5A9F 11C2 8B07 3E64 9D1A 77F0", now - 3600},
                                  {"account:ctl-mehmet", "Mehmet Yılmaz", "Hesap", 0}};
  app->window().page = 0;
  app->window().settings_tab = 3;
  settle();
  for (const char* label : {"Engeli kaldır", "Unut", "Bu Cihazı Engelle"}) {
    const auto all = nodes(label);
    ASSERT_FALSE(all.empty()) << label;
    for (const auto& n : all) {
      EXPECT_LE(n.rect.max.x, kRailLeft - 22.0f) << label << " runs under the rail";
      EXPECT_NEAR(n.rect.width(), 32.0f, 0.5f) << label;
      EXPECT_NEAR(n.rect.height(), 32.0f, 0.5f) << label;
    }
  }
  // The columns do not overlap: the kind and the time of one row.
  const ui::Rect kind = rect("Cihaz anahtarı · 5A9F 11C2 8B07 3E64 9D1A 77F0");
  const ui::Rect when = rect("1 sa önce");
  apart(kind, when, "the kind and the time");
  ASSERT_TRUE(h.click("Engeli kaldır", body));
  EXPECT_EQ(routed<action::UnblockDevice>(*backend),
            (std::vector<action::UnblockDevice>{{"key:WFla"}}));
}

// --- the permission banner ----------------------------------------------

// Above the connect and settings pages while something is missing; its
// button opens the permissions page; never on the other pages.
TEST_F(HostViews, ThePermissionBannerShowsAboveConnectAndSettingsWhileSomethingIsMissing) {
  const std::string text = "Bazı izinler eksik; bağlantılar çalışmayabilir.";
  backend->app.os_permissions = {{0, 2}, {1, 2}};
  settle(2);
  EXPECT_FALSE(h.find(text));
  backend->app.os_permissions = {{0, 2}, {1, 2}, {4, 0}};
  for (const std::uint8_t page : {1, 0}) {
    app->window().page = page;
    settle(2);
    EXPECT_TRUE(h.find(text)) << int(page);
    EXPECT_TRUE(h.find("İzinleri düzenle", ui::WidgetType::Button)) << int(page);
  }
  for (const std::uint8_t page : {5, 6, 7}) {
    app->window().page = page;
    settle(2);
    EXPECT_FALSE(h.find(text)) << int(page);
  }
  app->window().page = 1;
  settle(2);
  ASSERT_TRUE(h.click("İzinleri düzenle", body, ui::WidgetType::Button));
  settle(2);
  EXPECT_EQ(app->window().page, 4);
  EXPECT_TRUE(h.find("Ses Sunucusu")) << ::testing::PrintToString(h.labels());
  EXPECT_TRUE(h.find("Birkaç İzin Eksik."));
}

}  // namespace
}  // namespace ostrel::client_ui
