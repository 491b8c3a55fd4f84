/*
 * Decides, without drawing, which page, session and rail entries the workspace shows. The
 * functions work on their arguments and keep no state, so a frame can call them again on freshly
 * built lists. Page numbers link the two halves of the rail: build_nav_rail_model writes them into
 * the items as keys, and apply_rail_result turns such a number back into a page.
 */
#include "workspace_rules.hpp"

#include <algorithm>

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {

namespace {

using i18n::tr;

// Side 0 is the hosted session, so {0, 0} and {0, 5} match, while {1, 4} and {1, 5} do not.
bool same_session(SessionKey a, SessionKey b) {
  // There is at most one hosted session: its number is not compared.
  return a.side == b.side && (a.side == 0 || a.number == b.number);
}

}  // namespace

// The texts are untranslated views of literals; build_nav_rail_model translates them. Only the
// account entry depends on signed_in.
std::optional<PageRailEntry> page_rail_entry(WorkspacePage page, bool signed_in) {
  switch (page) {
    case WorkspacePage::Settings:
      return PageRailEntry{"Ayarlar", "Cihaz ayarları", icons::settings};
    case WorkspacePage::Connect:
      return PageRailEntry{"Bağlan", "Uzak bilgisayara bağlan", icons::connect};
    case WorkspacePage::Permissions:
      return PageRailEntry{"İzinler", "İşletim sistemi izinleri", icons::shield};
    case WorkspacePage::Journal:
      return PageRailEntry{"Günlük", "Bağlantı günlüğü", icons::journal};
    case WorkspacePage::Invite:
      return PageRailEntry{"Davet", "Bilgisayar ekle ve davet oluştur", icons::user_plus};
    case WorkspacePage::Account:
      return signed_in ? PageRailEntry{"Hesap", "Hesabım", icons::user}
                       : PageRailEntry{"Giriş", "Giriş yap", icons::login};
    case WorkspacePage::Chat:
    case WorkspacePage::Transfer:
    case WorkspacePage::None:
      break;
  }
  return std::nullopt;
}

// With {1, 7} selected and a list of {0, 0} and {1, 9}, the selection becomes {0, 0}. Leaving it
// alone on an empty list lets it match again if its session returns.
void keep_selection_valid(std::optional<SessionKey>& selection,
                          const std::vector<PaneSession>& list) {
  if (list.empty()) {
    return;
  }
  if (selection && std::any_of(list.begin(), list.end(), [&](const PaneSession& s) {
        return same_session(*selection, s.key);
      })) {
    return;
  }
  selection = list.front().key;
}

WorkspacePage transfer_page_fallback(WorkspacePage page,
                                     const std::vector<PaneSession>& transfers) {
  // all_of is true for an empty list, so without the empty test the transfer page could not stay
  // open with no sessions.
  if (page == WorkspacePage::Transfer && !transfers.empty() &&
      std::all_of(transfers.begin(), transfers.end(),
                  [](const PaneSession& s) { return s.flag; })) {
    return WorkspacePage::Connect;
  }
  return page;
}

// Only state 0 counts: states 0, 1 and 2 together give 1, as a permission that is not required is
// not missing.
std::size_t missing_permission_count(
    const std::vector<std::pair<std::uint8_t, std::uint8_t>>& list) {
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [](const auto& entry) { return entry.second == 0; }));
}

RailOutcome apply_rail_result(WorkspacePage current, std::uint8_t clicked, bool chat_selected) {
  // The test comes before the cast, so None and larger numbers keep the current page and never
  // become a WorkspacePage.
  if (clicked >= static_cast<std::uint8_t>(WorkspacePage::None)) {
    return {current, false};
  }
  const auto page = static_cast<WorkspacePage>(clicked);
  // Notice is taken only on entering the chat page with a session selected; clicking chat while
  // already there gives false.
  return {page, page == WorkspacePage::Chat && current != WorkspacePage::Chat && chat_selected};
}

NavRailModel build_nav_rail_model(WorkspacePage current, bool signed_in,
                                  std::optional<std::string> initials, std::size_t missing,
                                  const std::vector<PaneSession>& chats,
                                  const std::vector<PaneSession>& transfers) {
  auto item = [&](WorkspacePage page, std::uint64_t badge) {
    // Dereferenced unchecked: `item` may only be given pages that have a rail entry, so not Chat,
    // Transfer or None.
    const PageRailEntry e = *page_rail_entry(page, signed_in);
    return RailItem{e.icon, std::string(tr(e.label)), std::string(tr(e.description)), badge,
                    static_cast<std::uint8_t>(page)};
  };
  NavRailModel m;
  m.first = item(WorkspacePage::Connect, 0);
  m.further = {item(WorkspacePage::Journal, 0), item(WorkspacePage::Invite, 0),
               item(WorkspacePage::Permissions, missing), item(WorkspacePage::Settings, 0)};
  m.bottom = item(WorkspacePage::Account, 0);
  // Initials passed in while signed out are dropped, so the sign-in entry never carries them.
  if (signed_in) {
    m.bottom_initials = std::move(initials);
  }
  for (const PaneSession& s : chats) {
    m.chat_unread.push_back(s.count);
  }
  for (const PaneSession& s : transfers) {
    m.transfers.push_back({s.count, s.flag});
  }
  m.chat_key = static_cast<std::uint8_t>(WorkspacePage::Chat);
  m.file_key = static_cast<std::uint8_t>(WorkspacePage::Transfer);
  m.current = static_cast<std::uint8_t>(current);
  return m;
}

// An empty name counts as blank too, since all_of holds for it. Other names are returned
// untrimmed.
std::string peer_side_title(std::string_view name) {
  const bool blank = std::all_of(name.begin(), name.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
  return blank ? std::string(tr("Karşı bilgisayar")) : std::string(name);
}

}  // namespace ostrel::client_ui
