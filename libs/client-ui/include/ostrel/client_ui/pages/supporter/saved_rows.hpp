#pragma once

// The rows and texts of the device book on the connect page: the saved
// computers (favourites first, then the recent codes, with their presence),
// the search over them, the presence words and the names shown when a
// device has none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/controller_client/book.hpp"
#include "ostrel/controller_client/peer_labels.hpp"
#include "ostrel/local_stores/favorites.hpp"
#include "ostrel/local_stores/recent_peers.hpp"

namespace ostrel::client_ui::supporter {

inline constexpr std::size_t kMaxSavedRows = 40;
// A presence report is believed from 5 s ahead of the clock to 90 s behind.
inline constexpr std::uint64_t kPresenceAheadSeconds = 5;
inline constexpr std::uint64_t kPresenceMaxAgeSeconds = 90;

enum class Presence : std::uint8_t { Unknown = 0, Online = 1, Offline = 2 };

struct SavedComputer {
  std::string code;
  std::optional<std::uint64_t> last_connected;  // Unix seconds
  Presence presence = Presence::Unknown;
  std::uint64_t offline_since = 0;  // Unix seconds, for Offline
  std::optional<std::string> name;
  std::optional<std::string> alias;
  std::optional<std::string> company;
  friend bool operator==(const SavedComputer&, const SavedComputer&) = default;
};

struct SavedSources {
  const std::vector<local_stores::Favorite>& favorites;
  const std::vector<local_stores::RecentPeer>& recent_peers;
  const std::vector<local_stores::PresenceRecord>& presence;
  const std::vector<controller_client::BookEntry>& book;
  const controller_client::PeerLabels& labels;
  std::uint64_t now = 0;  // Unix seconds, the service's clock
};

// The favourites' codes in their order, then the recent codes not among
// them, most recent first; at most 40 rows.
std::vector<SavedComputer> collect_saved_rows(const SavedSources& sources);

// The presence of one report against the clock: unknown when it is dated
// more than 5 s ahead or is older than 90 s.
Presence report_presence(const local_stores::PresenceRecord& report, std::uint64_t now);

// The search text without any white space, lower-cased.
std::string search_query(std::string_view search_text);
// The row's label: the alias, else the name, else the code in threes.
std::string saved_row_label(const SavedComputer& row);
// An empty query matches every row; else the code, the label or the name
// (lower-cased, without spaces) must contain it.
bool saved_row_matches(const SavedComputer& row, std::string_view query);

// The hover text of a saved row's presence dot.
std::string presence_hover_text(Presence presence);

// The presence word of a device: in a session "Oturum aktif"; else by its
// value: connecting, online, a text the worker gave (translated piecewise),
// or offline for anything else.
struct PresenceValue {
  enum class Kind : std::uint8_t { Offline, Connecting, Online, Custom };
  Kind kind = Kind::Offline;
  std::string text;  // for Custom
};
std::string device_presence_word(const PresenceValue& value, bool in_session);

// "süresi doldu" at or after the end; else "{m} dk {s} sn" from a minute on,
// "{s} sn" below it.
std::string countdown_label(std::uint64_t end, std::uint64_t now);

// An account device's title: its name, or "Adsız cihaz" when blank.
std::string account_device_title(std::string_view name);
// Its subtitle: "Bu bilgisayar", "Çevrimiçi" or "Çevrimdışı · Uyandır".
std::string account_device_subtitle(bool online, bool this_computer);

// The empty-state texts of the sections without cards (0 open sessions,
// 2 contacts book, 3 my devices) and of the saved list.
std::string empty_section_text(std::uint8_t section, bool search_active, bool signed_in);
std::string empty_saved_text(bool search_active);

}  // namespace ostrel::client_ui::supporter
