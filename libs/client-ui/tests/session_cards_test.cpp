// The sidebar's session cards: the status text's two lines as a table; in
// the main window against the recording fake backend, one card per session
// that has not ended with its name and status lines, the buttons' commands in
// order, and no card without sessions; a status too wide for the card moves
// its second part to the second line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../src/shell/client_app.hpp"
#include "app_on_fake.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/client_ui/bodies/session_card.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {
namespace {

TEST(SessionCardLines, SplitTheStatusAtTheSeparator) {
  struct Case {
    std::string status;
    StatusLineTexts paired, split;
  };
  const Case cases[] = {
      {"A · B · C", {"A · B", "C"}, {"A", "B · C"}},
      {"A · B · C · D", {"A · B", "C · D"}, {"A", "B · C · D"}},
      {"A · B", {"A · B", ""}, {"A", "B"}},
      {"A", {"A", ""}, {"A", ""}},
      {"", {"", ""}, {"", ""}},
      // Empty parts are dropped; a dot without its spaces is part of a part.
      {" · A ·  · B", {"A · B", ""}, {"A", "B"}},
      {"A·B · C", {"A·B · C", ""}, {"A·B", "C"}},
  };
  for (const Case& c : cases) {
    const StatusLineChoice got = status_line_choice(c.status);
    EXPECT_EQ(got.paired, c.paired) << c.status;
    EXPECT_EQ(got.split, c.split) << c.status;
    EXPECT_EQ(shown_status_lines(got, true), c.paired) << c.status;
    EXPECT_EQ(shown_status_lines(got, false), c.split) << c.status;
  }
}

ViewerSessionInfo session(std::uint64_t id, std::string name, ViewerPhase phase,
                          std::string status) {
  ViewerSessionInfo s;
  s.session = id;
  s.peer_name = std::move(name);
  s.peer_code = "482915736";
  s.phase = phase;
  s.status = std::move(status);
  // No remote-screen window beside the main window.
  s.files_only = true;
  return s;
}

class SidebarCards : public test::AppOnFake {
 protected:
  // The controls of the last frame in the sidebar (the column of 300
  // points at the left) with this label, top to bottom, below its brand row
  // (whose pill says "Bağlanıyor" while the computer is connecting).
  std::vector<ui::AccessNode> all(std::string_view label) const {
    std::vector<ui::AccessNode> out;
    for (const auto& n : h.last().platform_output.accessibility) {
      if (n.info.label == label && n.rect.max.x <= 300.0f && n.rect.min.y > 60.0f) {
        out.push_back(n);
      }
    }
    std::sort(out.begin(), out.end(), [](const ui::AccessNode& a, const ui::AccessNode& b) {
      return a.rect.min.y < b.rect.min.y;
    });
    return out;
  }
};

TEST_F(SidebarCards, NoCardWithoutSessions) {
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(all("Bağlantıyı kes").empty());
  EXPECT_TRUE(all("Pencereyi öne getir").empty());
  // An ended session has no card either.
  backend->viewer.sessions = {session(7, "Ayşe", ViewerPhase::Ended, "Bitti")};
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(all("Ayşe").empty());
  EXPECT_TRUE(all("Bağlantıyı kes").empty());
}

TEST_F(SidebarCards, OneCardPerSessionWithItsLinesAndButtons) {
  backend->viewer.sessions = {
      session(11, "Ayşe", ViewerPhase::Connected, "A · B · C"),
      session(22, "Mert", ViewerPhase::Authenticating, "Bağlanıyor"),
  };
  h.frame(body);
  h.frame(body);
  ASSERT_EQ(all("Ayşe").size(), 1u);
  ASSERT_EQ(all("Mert").size(), 1u);
  ASSERT_EQ(all("A · B").size(), 1u);
  ASSERT_EQ(all("C").size(), 1u);
  EXPECT_TRUE(all("A").empty());
  EXPECT_TRUE(all("B · C").empty());
  ASSERT_EQ(all("Bağlanıyor").size(), 1u);
  // Each card in list order, its lines under its name.
  EXPECT_LT(all("Ayşe")[0].rect.max.y, all("A · B")[0].rect.min.y);
  EXPECT_LT(all("A · B")[0].rect.max.y, all("C")[0].rect.min.y);
  EXPECT_LT(all("C")[0].rect.max.y, all("Mert")[0].rect.min.y);
  EXPECT_LT(all("Mert")[0].rect.max.y, all("Bağlanıyor")[0].rect.min.y);

  const auto focus = all("Pencereyi öne getir");
  const auto end = all("Bağlantıyı kes");
  ASSERT_EQ(focus.size(), 2u);
  ASSERT_EQ(end.size(), 2u);
  // Both buttons whole inside the card (the column's margin 16 and the
  // card's 12): "Bağlantıyı kes" goes under the other one.
  for (const auto* list : {&focus, &end}) {
    for (const auto& b : *list) {
      EXPECT_GE(b.rect.min.x, 16.0f + 12.0f) << b.info.label;
      EXPECT_LE(b.rect.max.x, 300.0f - 16.0f - 12.0f) << b.info.label;
    }
  }
  EXPECT_GE(end[0].rect.min.y, focus[0].rect.max.y);
  // The live card's buttons, then the connecting card's: its window button
  // is disabled and gives nothing.
  h.click_at(focus[0].rect.center(), body);
  h.click_at(end[0].rect.center(), body);
  h.click_at(focus[1].rect.center(), body);
  h.click_at(end[1].rect.center(), body);
  ASSERT_EQ(backend->commands.size(), 3u);
  EXPECT_EQ(backend->commands[0], ViewerCommand(viewer::FocusSession{11}));
  EXPECT_EQ(backend->commands[1], ViewerCommand(viewer::EndSession{11}));
  EXPECT_EQ(backend->commands[2], ViewerCommand(viewer::EndSession{22}));
}

// A files-only session has no remote-screen window: its card's "Pencereyi
// öne getir" opens the session's transfer window, or brings it forward (it
// did nothing).
TEST_F(SidebarCards, AFilesOnlySessionsWindowIsItsTransferWindow) {
  h.open_windows();
  backend->viewer.sessions = {
      session(11, "Ayşe", ViewerPhase::Connected, "Bağlandı · yalnızca dosya aktarımı")};
  file_transfer::TransfersView view;
  view.connected = true;
  view.peer_send = true;
  view.peer_receive = true;
  backend->viewer.session_transfers = {{11, view}};
  h.frame(body);
  h.frame(body);
  const auto transfer_windows = [&] {
    std::size_t n = 0;
    for (const auto& title : h.window_titles()) {
      n += title.starts_with("Dosya Aktarımı") ? 1 : 0;
    }
    return n;
  };
  ASSERT_EQ(transfer_windows(), 0u);
  const auto focus = all("Pencereyi öne getir");
  ASSERT_EQ(focus.size(), 1u);
  h.click_at(focus[0].rect.center(), body);
  h.frame(body);
  h.frame(body);
  EXPECT_EQ(transfer_windows(), 1u) << ::testing::PrintToString(h.window_titles());
  EXPECT_EQ(backend->commands, (ViewerCommands{viewer::FocusSession{11}}));
  // Once more: the open window comes forward, and stays the only one.
  h.click_at(all("Pencereyi öne getir")[0].rect.center(), body);
  h.frame(body);
  EXPECT_EQ(transfer_windows(), 1u);
}

TEST_F(SidebarCards, AWideStatusKeepsItsFirstPartAloneAndLosesNoPart) {
  const std::string first = "Uzak bilgisayara bağlanıldı";
  const std::string second = "Ekran paylaşımı ve klavye denetimi açık";
  backend->viewer.sessions = {
      session(5, "", ViewerPhase::Connected, first + " · " + second + " · 12 ms")};
  h.frame(body);
  h.frame(body);
  // A session without a name shows its code.
  EXPECT_EQ(all("482915736").size(), 1u);
  EXPECT_EQ(all(first).size(), 1u);
  EXPECT_EQ(all(second + " · 12 ms").size(), 1u);
  EXPECT_TRUE(all(first + " · " + second).empty());
}

}  // namespace
}  // namespace ostrel::client_ui
