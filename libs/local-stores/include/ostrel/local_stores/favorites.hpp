#pragma once

// Favourites ("favorites.json"): the supporter's favourite hosts, their
// presence while the GUI shows them, the guest tickets waiting to be claimed,
// and the record of what was carried into a personal account's device book
// ("favorites-account.json").

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"

namespace ostrel::local_stores {

inline constexpr std::size_t kMaxFavorites = 40;
inline constexpr std::size_t kMaxWatched = 64;
inline constexpr std::size_t kMaxPendingTickets = 8;

struct Favorite {
  std::string code;
  std::string name;
  std::uint64_t added = 0;
  friend bool operator==(const Favorite&, const Favorite&) = default;
};

enum class PresenceState : std::uint8_t { Online, Offline, Unknown };

// One host of the service's presence reply.
struct PresenceItem {
  std::string id;
  std::string state;
  std::optional<std::uint64_t> last_seen;
  std::optional<std::string> name;
  std::optional<bool> wake_device;
  std::optional<std::string> alias;
  std::optional<std::string> group;
};

struct PresenceRecord {
  std::string id;
  PresenceState state = PresenceState::Unknown;
  std::optional<std::uint64_t> last_seen;
  std::optional<std::string> name;
  std::optional<bool> wake_device;
  std::optional<std::string> alias;
  std::optional<std::string> group;
  std::uint64_t checked_at = 0;
  friend bool operator==(const PresenceRecord&, const PresenceRecord&) = default;
};

struct FavoriteSave {
  std::string code;
  std::string name;
};
struct FavoriteRemove {
  std::string code;
};
struct FavoriteWatch {
  std::vector<std::string> codes;
};
using FavoriteCommand = std::variant<FavoriteSave, FavoriteRemove, FavoriteWatch>;

class FavoritesStore {
 public:
  std::filesystem::path path;
  std::vector<Favorite> favorites;
  std::vector<PresenceRecord> presence;
  std::vector<std::string> watched;
  std::vector<std::string> pending;
  std::optional<base::MonoTime> watch_until;
  std::optional<base::MonoTime> next_presence;
  mutable std::mutex mutex;
};

// The service calls the store makes (the device client's, injected).
struct FavoritesService {
  enum class ClaimResult : std::uint8_t { Done, TransportFailure };
  std::function<ClaimResult(std::string_view ticket)> claim_guest_code;
  struct PresenceFailure {
    std::optional<std::uint16_t> http_status;
    std::optional<std::uint64_t> retry_after;  // seconds
  };
  std::function<expected<std::vector<PresenceItem>, PresenceFailure>(
      const std::vector<std::string>& codes)>
      fetch_presence;
};

// Cleans a display name: white-space runs become one space, ends trimmed,
// control and invisible formatting characters dropped, at most 64 characters.
std::optional<std::string> sanitize_display_name(std::string_view text);

std::unique_ptr<FavoritesStore> load_favorites(const std::filesystem::path& folder);
bool save_favorites(FavoritesStore& store, const FavoriteCommand& command, std::uint64_t now_secs,
                    const base::Clock& clock);
struct FavoritesSnapshot {
  std::vector<Favorite> favorites;
  std::vector<PresenceRecord> presence;
};
FavoritesSnapshot favorites_snapshot(const FavoritesStore& store);
void queue_pending_favorite(FavoritesStore& store, std::string ticket);
void delay_presence_fetch(FavoritesStore& store, base::MonoTime until);
// service is null without a device client or credential.
bool sync_account_favorites(FavoritesStore& store, const FavoritesService* service,
                            const base::Clock& clock);

// One entry of the account's device book, and the book call the migration makes.
struct BookEntry {
  std::string code;
  std::string label;
};
using SaveBookEntry =
    std::function<bool(std::string_view code, std::string_view label, bool remove)>;
bool migrate_favorites_account_file(const std::filesystem::path& path, std::string_view account,
                                    const std::vector<Favorite>& favorites,
                                    const std::vector<BookEntry>& book,
                                    const SaveBookEntry& save_book_entry);

}  // namespace ostrel::local_stores
