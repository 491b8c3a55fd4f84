// The workspace's rules as tables: the page table, the panes' selections,
// the transfer page's fallback, the missing permissions and the rail's
// answer and model.
#include "../src/shell/workspace_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ostrel::client_ui {
namespace {

// Chat, Transfer and None give no entry, so a caller has to handle the empty result. Account is
// the page checked with both values of `signed_in`, which changes its two texts and its icon.
TEST(WorkspacePages, HaveTheirRailEntries) {
  struct Case {
    WorkspacePage page;
    bool signed_in;
    std::optional<PageRailEntry> expected;
  };
  const Case cases[] = {
      {WorkspacePage::Settings, false, PageRailEntry{"Ayarlar", "Cihaz ayarları", icons::settings}},
      {WorkspacePage::Connect, false,
       PageRailEntry{"Bağlan", "Uzak bilgisayara bağlan", icons::connect}},
      {WorkspacePage::Chat, false, std::nullopt},
      {WorkspacePage::Transfer, true, std::nullopt},
      {WorkspacePage::Permissions, false,
       PageRailEntry{"İzinler", "İşletim sistemi izinleri", icons::shield}},
      {WorkspacePage::Journal, false, PageRailEntry{"Günlük", "Bağlantı günlüğü", icons::journal}},
      {WorkspacePage::Invite, false,
       PageRailEntry{"Davet", "Bilgisayar ekle ve davet oluştur", icons::user_plus}},
      {WorkspacePage::Account, true, PageRailEntry{"Hesap", "Hesabım", icons::user}},
      {WorkspacePage::Account, false, PageRailEntry{"Giriş", "Giriş yap", icons::login}},
      {WorkspacePage::None, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_rail_entry(c.page, c.signed_in), c.expected) << int(c.page);
  }
}

// Side 0 of the key is a hosted session and side 1 a viewer session, so equal numbers on the two
// sides are different sessions. The transfer tests use `flag` as files-off.
PaneSession hosted(std::uint64_t n, bool flag = false) {
  return {{0, n}, "", 0, flag};
}
PaneSession viewer(std::uint64_t n, bool flag = false) {
  return {{1, n}, "", 0, flag};
}

// The two sides follow different rules. A viewer selection needs its own side and number in the
// list: {1, 3} against 4 and 2 moves to 4, and hosted session 0 does not satisfy {1, 0}. A hosted
// selection needs just some hosted entry, so {0, 9} stays when hosted session 1 is listed.
TEST(PaneSelections, StayOnAnEntryOfTheirList) {
  using Sel = std::optional<SessionKey>;
  struct Case {
    Sel before;
    std::vector<PaneSession> list;
    Sel after;
  };
  const Case cases[] = {
      // No selection: the first entry; an empty list leaves none.
      {std::nullopt, {viewer(4), viewer(2)}, SessionKey{1, 4}},
      {std::nullopt, {}, std::nullopt},
      // A viewer session stays while its number is listed.
      {SessionKey{1, 2}, {viewer(4), viewer(2)}, SessionKey{1, 2}},
      // An ended viewer session moves to the first entry.
      {SessionKey{1, 3}, {viewer(4), viewer(2)}, SessionKey{1, 4}},
      {SessionKey{1, 0}, {hosted(0)}, SessionKey{0, 0}},
      // A hosted session stays whatever its number.
      {SessionKey{0, 9}, {viewer(4), hosted(1)}, SessionKey{0, 9}},
      {SessionKey{0, 9}, {viewer(4)}, SessionKey{1, 4}},
      // An empty list keeps a stale selection.
      {SessionKey{1, 3}, {}, SessionKey{1, 3}},
  };
  for (const Case& c : cases) {
    // The rule changes its argument in place, so it gets a copy and the case stays intact for the
    // failure message, where -1 stands for no selection.
    Sel s = c.before;
    keep_selection_valid(s, c.list);
    EXPECT_EQ(s, c.after) << (c.before ? int(c.before->side) : -1) << " " << c.list.size();
  }
}

// One transfer that is still on keeps the page. So does an empty list, which needs its own check
// because "all are off" holds for it too. Pages other than Transfer stay even when the listed
// session is off.
TEST(TransferPage, FallsBackToConnectWhenEveryTransferIsOff) {
  struct Case {
    WorkspacePage page;
    std::vector<PaneSession> transfers;
    WorkspacePage expected;
  };
  const Case cases[] = {
      {WorkspacePage::Transfer, {}, WorkspacePage::Transfer},
      {WorkspacePage::Transfer, {viewer(1, true)}, WorkspacePage::Connect},
      {WorkspacePage::Transfer, {viewer(1, true), hosted(0, true)}, WorkspacePage::Connect},
      {WorkspacePage::Transfer, {viewer(1, true), hosted(0, false)}, WorkspacePage::Transfer},
      {WorkspacePage::Chat, {viewer(1, true)}, WorkspacePage::Chat},
      {WorkspacePage::Settings, {viewer(1, true)}, WorkspacePage::Settings},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transfer_page_fallback(c.page, c.transfers), c.expected)
        << int(c.page) << " " << c.transfers.size();
  }
}

TEST(Permissions, OnlyTheNotGrantedAreMissing) {
  EXPECT_EQ(missing_permission_count({}), 0u);
  // The second number of each pair is the state, and only 0 counts as missing: the states 0, 1, 2,
  // 0 give 2. The first number identifies the permission and does not affect the count.
  EXPECT_EQ(missing_permission_count({{0, 0}, {1, 1}, {2, 2}, {3, 0}}), 2u);
  EXPECT_EQ(missing_permission_count({{0, 1}, {1, 2}}), 0u);
}

// `clicked` is a raw byte that names a page; 8 and 200 leave the current page as it is. The notice
// flag needs three things at once: a click on 2, a current page other than Chat, and a selected
// chat. The rows with 2 show that it is false when either of the last two is absent.
TEST(RailAnswer, MovesThePageAndTakesNoticeOfTheChatOnlyFromAnotherPage) {
  struct Case {
    WorkspacePage current;
    std::uint8_t clicked;
    bool chat_selected;
    RailOutcome expected;
  };
  const Case cases[] = {
      {WorkspacePage::Connect, 8, true, {WorkspacePage::Connect, false}},
      {WorkspacePage::Connect, 200, true, {WorkspacePage::Connect, false}},
      {WorkspacePage::Connect, 0, true, {WorkspacePage::Settings, false}},
      {WorkspacePage::Connect, 1, true, {WorkspacePage::Connect, false}},
      {WorkspacePage::Connect, 2, true, {WorkspacePage::Chat, true}},
      {WorkspacePage::Connect, 2, false, {WorkspacePage::Chat, false}},
      {WorkspacePage::Chat, 2, true, {WorkspacePage::Chat, false}},
      {WorkspacePage::Chat, 3, true, {WorkspacePage::Transfer, false}},
      {WorkspacePage::Journal, 7, false, {WorkspacePage::Account, false}},
  };
  for (const Case& c : cases) {
    // The byte is cast because a std::uint8_t would be streamed as a character.
    EXPECT_EQ(apply_rail_result(c.current, c.clicked, c.chat_selected), c.expected)
        << int(c.current) << " " << int(c.clicked);
  }
}

TEST(RailModel, CarriesTheItemsInOrderWithThePermissionBadge) {
  std::vector<PaneSession> chats = {{{1, 1}, "a", 3, false}, {{0, 0}, "b", 8, false}};
  std::vector<PaneSession> transfers = {{{1, 1}, "a", 2, true}};
  const NavRailModel out =
      build_nav_rail_model(WorkspacePage::Journal, false, "AY", 2, chats, transfers);
  EXPECT_EQ(out.first.key, 1);
  EXPECT_EQ(out.first.title, "Bağlan");
  // Ends the test on a wrong size, before the indexing below could read past the end.
  ASSERT_EQ(out.further.size(), 4u);
  EXPECT_EQ(out.further[0].key, 5);
  EXPECT_EQ(out.further[1].key, 6);
  EXPECT_EQ(out.further[2].key, 4);
  EXPECT_EQ(out.further[2].badge, 2u);
  EXPECT_EQ(out.further[3].key, 0);
  EXPECT_EQ(out.further[0].badge + out.further[1].badge + out.further[3].badge, 0u);
  // Signed out: "Giriş" without initials; signed in: "Hesap" with them.
  EXPECT_EQ(out.bottom.key, 7);
  EXPECT_EQ(out.bottom.title, "Giriş");
  EXPECT_EQ(out.bottom_initials, std::nullopt);
  EXPECT_EQ(out.chat_unread, (std::vector<std::uint64_t>{3, 8}));
  ASSERT_EQ(out.transfers.size(), 1u);
  EXPECT_TRUE(out.transfers[0].files_off);
  EXPECT_EQ(out.current, 5);
  const NavRailModel in =
      build_nav_rail_model(WorkspacePage::Journal, true, "AY", 0, chats, transfers);
  EXPECT_EQ(in.bottom.title, "Hesap");
  EXPECT_EQ(in.bottom.icon, icons::user);
  EXPECT_EQ(in.bottom_initials, "AY");
  // The chat entry's badge is the sum over the sessions, 3 + 8, while the model keeps the counts
  // apart in list order.
  EXPECT_EQ(chat_rail_entry(in).badge, 11u);
}

// A name of nothing but whitespace counts as blank, just like an empty one.
TEST(PeerTitles, NameBlankPeersTheOtherComputer) {
  EXPECT_EQ(peer_side_title("Ayşe"), "Ayşe");
  EXPECT_EQ(peer_side_title(""), "Karşı bilgisayar");
  EXPECT_EQ(peer_side_title(" \t"), "Karşı bilgisayar");
}

}  // namespace
}  // namespace ostrel::client_ui
