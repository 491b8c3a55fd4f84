#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/client_ui/bodies/nav_rail.hpp"
#include "ostrel/client_ui/session_key.hpp"
#include "ostrel/client_ui/theme/icons.hpp"

// The workspace's rules without drawing: the pages and their rail entries,
// the chat and transfer lists' selections, the transfer page's fallback and
// the rail's model.
namespace ostrel::client_ui {

enum class WorkspacePage : std::uint8_t {
  Settings = 0,
  Connect = 1,
  Chat = 2,
  Transfer = 3,
  Permissions = 4,
  Journal = 5,
  Invite = 6,
  Account = 7,
  // The rail's "nothing clicked"; never stored.
  None = 8,
};

// A page's rail entry: label, description (source texts) and icon. None for
// the chat and transfer pages (the rail labels them from their lists) and
// for None.
struct PageRailEntry {
  std::string_view label;
  std::string_view description;
  Icon icon;
  friend bool operator==(const PageRailEntry&, const PageRailEntry&) = default;
};
std::optional<PageRailEntry> page_rail_entry(WorkspacePage page, bool signed_in);

// A session of the chat or the transfer list, built every frame.
struct PaneSession {
  SessionKey key;
  std::string name;
  // Chat list: unread messages; transfer list: active transfers.
  std::uint64_t count = 0;
  // Transfer list: file transfer is not available in the session.
  bool flag = false;
};

// Keeps a pane's selection on an entry of its list: an empty list leaves it
// as it is; a selection the list no longer has (a hosted session matches any
// hosted entry, a viewer session its number) moves to the first entry.
void keep_selection_valid(std::optional<SessionKey>& selection,
                          const std::vector<PaneSession>& list);

// The transfer page falls back to the connect page when every session of a
// non-empty transfer list has file transfer off.
WorkspacePage transfer_page_fallback(WorkspacePage page, const std::vector<PaneSession>& transfers);

// Permission states: 0 not granted, 1 granted, 2 not required.
std::size_t missing_permission_count(
    const std::vector<std::pair<std::uint8_t, std::uint8_t>>& list);

// What the workspace does with the rail's answer.
struct RailOutcome {
  WorkspacePage page = WorkspacePage::Connect;
  // Set the selected chat session's take-notice flag.
  bool take_notice = false;
  friend bool operator==(const RailOutcome&, const RailOutcome&) = default;
};
RailOutcome apply_rail_result(WorkspacePage current, std::uint8_t clicked, bool chat_selected);

// The rail's model: connect first; journal, invite, permissions (badge: the
// missing permissions) and settings; the account entry at the bottom (with
// the initials while signed in); the two lists' counts.
NavRailModel build_nav_rail_model(WorkspacePage current, bool signed_in,
                                  std::optional<std::string> initials, std::size_t missing,
                                  const std::vector<PaneSession>& chats,
                                  const std::vector<PaneSession>& transfers);

// The peer's name as a pane shows it: "Karşı bilgisayar" (translated) for an
// empty or blank name.
std::string peer_side_title(std::string_view name);

}  // namespace ostrel::client_ui
