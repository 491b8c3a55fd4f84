/*
 * Keeps favorites and the online state of watched codes in a FavoritesStore, and saves only the
 * favorites to disk. After loading, access to the store's changing fields goes through
 * store.mutex, which sync_account_favorites releases while it talks to the service. A
 * FavoriteWatch command opens a short time window, and only within it does a sync fetch presence.
 * The account migration works apart from the store: it compares the lists it is given with a state
 * file, plans the steps and carries them out one by one.
 */
#include "ostrel/local_stores/favorites.hpp"

#include <algorithm>

#include "codec.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/local_stores/json_pretty.hpp"
#include "ostrel/local_stores/services.hpp"

namespace ostrel::local_stores {
namespace json = base::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Applies to both the favorites file and the account state file; a larger one is refused by
// read_regular_within and treated like a missing one.
constexpr std::size_t kBudget = 65536;

struct Stored {
  std::uint32_t version = 0;
  std::vector<Favorite> favorites;
};

// One code known to be in the account's book. made holds the label it was uploaded with, and is
// empty when the entry was already there and was merely adopted.
struct Shared {
  std::string code;
  std::optional<std::string> made;
};
struct AccountState {
  std::string account;
  std::vector<Shared> shared;
};

// Unknown members are refused, so a member added to save_list must be added here too, or
// load_favorites will reject the whole file and start with an empty list. A missing name or added
// time gets a default.
const json::Reader<Stored>& stored_reader() {
  static const auto fav =
      json::object<Favorite>(json::UnknownMembers::Refuse, json::member("code", &Favorite::code),
                             json::member_or("name", &Favorite::name, std::string()),
                             json::member_or("added", &Favorite::added, std::uint64_t{0}));
  static const auto r =
      json::object<Stored>(json::UnknownMembers::Refuse, json::member("version", &Stored::version),
                           json::member("favorites", &Stored::favorites, json::array_of(fav)));
  return r;
}

const json::Reader<AccountState>& state_reader() {
  static const auto shared =
      json::object<Shared>(json::UnknownMembers::Skip, json::member("code", &Shared::code),
                           json::optional_member("made", &Shared::made));
  static const auto r = json::object<AccountState>(
      json::UnknownMembers::Skip, json::member("account", &AccountState::account),
      json::member("shared", &AccountState::shared, json::array_of(shared)));
  return r;
}

// Tab, line breaks and U+0085 also match is_dropped, so sanitize_display_name must ask this first;
// otherwise "a", tab, "b" would become "ab" instead of "a b".
bool is_space(std::uint32_t cp) {
  return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Controls and invisible formatting characters, among them zero-width characters such as U+200B
// and direction overrides such as U+202E, which could make a name display differently from its
// content.
bool is_dropped(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || cp == 0x61C || cp == 0x180E ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// Decodes one UTF-8 sequence; invalid bytes give U+FFFD and length 1.
std::uint32_t next_cp(std::string_view s, std::size_t& i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  std::uint32_t cp = n == 1 ? b : (b & (0x7Fu >> n));
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3Fu);
  }
  len = n;
  return cp;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) {
    return {};
  }
  const auto e = s.find_last_not_of(" \t\n\r\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// The caller must hold store.mutex, as save_favorites does. Writing is best effort: if the JSON
// cannot be finished, the old file stays as it was.
void save_list(const FavoritesStore& store) {
  json::Writer w;
  w.begin_object();
  w.member("version", std::uint32_t{1});
  w.key("favorites").begin_array();
  for (std::size_t i = 0; i < store.favorites.size() && i < kMaxFavorites; ++i) {
    const auto& f = store.favorites[i];
    w.begin_object();
    w.member("code", f.code);
    w.member("name", f.name);
    w.member("added", f.added);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) {
    return;
  }
  const std::string pretty = pretty_json(*text);
  (void)replace_plain_file(store.path, json_tmp_path(store.path), as_bytes(pretty));
}

// Turns 123456789 into "123 456 789". Expects a nine-digit code; substr throws if the text is
// shorter than six characters.
std::string grouped_code(std::string_view code) {
  return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3, 3)) + " " +
         std::string(code.substr(6, 3));
}

}  // namespace

std::optional<std::string> sanitize_display_name(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    const std::uint32_t cp = next_cp(text, i, len);
    const std::string_view piece = text.substr(i, len);
    i += len;
    if (is_space(cp)) {
      // A run of whitespace is only remembered here, and written as one space when a visible
      // character follows. Leading whitespace is forgotten because out is still empty, and
      // trailing whitespace is never written.
      pending_space = !out.empty();
      continue;
    }
    if (is_dropped(cp)) {
      continue;
    }
    // The space and the character after it must fit together. With 63 characters taken and a space
    // pending, 63 + 2 exceeds 64 and the name ends there, without a trailing space.
    const std::size_t need = pending_space ? 2 : 1;
    if (chars + need > 64) {
      break;
    }
    if (pending_space) {
      out.push_back(' ');
      ++chars;
      pending_space = false;
    }
    out.append(piece);
    ++chars;
  }
  if (out.empty()) {
    return std::nullopt;
  }
  return out;
}

std::unique_ptr<FavoritesStore> load_favorites(const fs::path& folder) {
  auto store = std::make_unique<FavoritesStore>();
  store->path = folder / "favorites.json";
  auto read = read_regular_within(store->path, kBudget);
  if (read.state != RegularRead::State::Read) {
    return store;
  }
  auto stored = json::read(read.bytes, stored_reader());
  // Unreadable JSON or another version gives an empty list, not an error.
  if (!stored || stored->version != 1) {
    return store;
  }
  for (auto& f : stored->favorites) {
    if (store->favorites.size() >= kMaxFavorites) {
      break;
    }
    // For a duplicated code the first entry wins. Skipped entries do not count toward
    // kMaxFavorites.
    if (!detail::is_connection_code(f.code) ||
        std::any_of(store->favorites.begin(), store->favorites.end(),
                    [&](const Favorite& g) { return g.code == f.code; })) {
      continue;
    }
    f.name = sanitize_display_name(f.name).value_or("");
    store->favorites.push_back(std::move(f));
  }
  return store;
}

// Returns true only when the favorites list was changed and a save attempted. A watch command
// returns false because it alters nothing that is stored on disk.
bool save_favorites(FavoritesStore& store, const FavoriteCommand& command, std::uint64_t now_secs,
                    const base::Clock& clock) {
  std::lock_guard lock(store.mutex);
  if (const auto* save = std::get_if<FavoriteSave>(&command)) {
    if (!detail::is_connection_code(save->code) || store.favorites.size() >= kMaxFavorites) {
      return false;
    }
    const std::string name = sanitize_display_name(save->name).value_or("");
    auto it = std::find_if(store.favorites.begin(), store.favorites.end(),
                           [&](const Favorite& f) { return f.code == save->code; });
    if (it != store.favorites.end()) {
      // An empty name does not erase the stored one, and an unchanged name causes no write.
      if (name.empty() || name == it->name) {
        return false;
      }
      it->name = name;
    } else {
      store.favorites.push_back(Favorite{save->code, name, now_secs});
    }
  } else if (const auto* remove = std::get_if<FavoriteRemove>(&command)) {
    if (std::erase_if(store.favorites, [&](const Favorite& f) { return f.code == remove->code; }) ==
        0) {
      return false;
    }
  } else {
    const auto& watch = std::get<FavoriteWatch>(command);
    std::vector<std::string> codes;
    for (const auto& c : watch.codes) {
      if (codes.size() >= kMaxWatched) {
        break;
      }
      if (detail::is_connection_code(c)) {
        codes.push_back(c);
      }
    }
    // Asks whether a code is being watched for the first time. With A and B watched, a new list of
    // just B keeps the current schedule, while B and C resets it.
    const bool has_new =
        store.watched.empty() || std::any_of(codes.begin(), codes.end(), [&](const std::string& c) {
          return std::find(store.watched.begin(), store.watched.end(), c) == store.watched.end();
        });
    if (!codes.empty() && has_new) {
      // Without a next time set, the following sync may fetch at once, so a newly watched code
      // does not wait out the interval.
      store.next_presence.reset();
    }
    store.watched = std::move(codes);
    // The window lasts six seconds from the latest command, so a viewer has to repeat the command
    // to keep presence fetches going.
    store.watch_until = clock.mono_now() + 6s;
    return false;
  }
  save_list(store);
  return true;
}

// Copies both lists under the lock, so the caller can use them without holding it.
FavoritesSnapshot favorites_snapshot(const FavoritesStore& store) {
  std::lock_guard lock(store.mutex);
  return FavoritesSnapshot{store.favorites, store.presence};
}

void queue_pending_favorite(FavoritesStore& store, std::string ticket) {
  std::lock_guard lock(store.mutex);
  // When the queue is full, the new ticket is dropped and the waiting ones are kept.
  if (store.pending.size() < kMaxPendingTickets) {
    store.pending.push_back(std::move(ticket));
  }
}

void delay_presence_fetch(FavoritesStore& store, base::MonoTime until) {
  std::lock_guard lock(store.mutex);
  store.next_presence = until;
}

// Claims waiting tickets first, then fetches presence if it is being watched and due. Returns true
// only when a reply was merged into the store. Without a service, the pending tickets stay queued.
bool sync_account_favorites(FavoritesStore& store, const FavoritesService* service,
                            const base::Clock& clock) {
  if (service == nullptr) {
    return false;
  }
  std::vector<std::string> tickets;
  {
    std::lock_guard lock(store.mutex);
    // The tickets are moved out under the lock and claimed without it, so a slow call does not
    // block other users of the store.
    tickets = std::exchange(store.pending, {});
  }
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    // Only a transport failure is worth another try; any other result uses up the ticket. If the
    // second of three fails this way, the second and third go back into the queue and the loop
    // ends. queue_pending_favorite takes the mutex itself, so it must not be held here.
    if (service->claim_guest_code &&
        service->claim_guest_code(tickets[i]) == FavoritesService::ClaimResult::TransportFailure) {
      for (std::size_t k = i; k < tickets.size(); ++k) {
        queue_pending_favorite(store, tickets[k]);
      }
      break;
    }
  }
  const auto now = clock.mono_now();
  std::vector<std::string> codes;
  {
    std::lock_guard lock(store.mutex);
    if (!store.watch_until || *store.watch_until <= now || store.watched.empty() ||
        (store.next_presence && *store.next_presence > now)) {
      return false;
    }
    // The next time is set before the request is sent, so another sync running meanwhile does not
    // fetch too, and a failed request also waits 25 seconds.
    store.next_presence = now + 25s;
    codes = store.watched;
  }
  if (!service->fetch_presence) {
    return false;
  }
  auto reply = service->fetch_presence(codes);
  if (!reply) {
    const auto& f = reply.error();
    // With 404 or 405 the service does not offer this request, so the next try is 30 minutes away.
    if (f.http_status && (*f.http_status == 404 || *f.http_status == 405)) {
      delay_presence_fetch(store, now + 1800s);
    } else if (f.http_status && *f.http_status == 429) {
      // The server's wait counts only if it is longer than the normal interval: 10 becomes 25
      // seconds, 120 stays 120.
      const auto wait = f.retry_after && *f.retry_after > 25 ? std::chrono::seconds(*f.retry_after)
                                                             : std::chrono::seconds(25);
      delay_presence_fetch(store, now + wait);
    }
    return false;
  }
  const std::uint64_t checked = server_clock_now_secs().value_or(0);
  std::vector<PresenceRecord> records;
  for (const auto& item : *reply) {
    records.push_back(PresenceRecord{item.id,
                                     item.state == "online"    ? PresenceState::Online
                                     : item.state == "offline" ? PresenceState::Offline
                                                               : PresenceState::Unknown,
                                     item.last_seen, item.name, item.wake_device, item.alias,
                                     item.group, checked});
  }
  std::lock_guard lock(store.mutex);
  // New records replace old ones with the same id. A watched code absent from the reply keeps its
  // previous record.
  std::erase_if(store.presence, [&](const PresenceRecord& r) {
    return std::any_of(records.begin(), records.end(),
                       [&](const PresenceRecord& n) { return n.id == r.id; });
  });
  store.presence.insert(store.presence.end(), records.begin(), records.end());
  // Tested against the current watch list, not the codes sent, since the list may have changed
  // while the request ran.
  std::erase_if(store.presence, [&](const PresenceRecord& r) {
    return std::find(store.watched.begin(), store.watched.end(), r.id) == store.watched.end();
  });
  return true;
}

// Brings the account's book in line with the favorites, using the state file to know which entries
// were shared before. Returns true only if the book was changed; adopting or forgetting a code
// affects just the state file.
bool migrate_favorites_account_file(const fs::path& path, std::string_view account,
                                    const std::vector<Favorite>& favorites,
                                    const std::vector<BookEntry>& book,
                                    const SaveBookEntry& save_book_entry) {
  AccountState state{std::string(account), {}};
  if (auto read = read_regular_within(path, kBudget); read.state == RegularRead::State::Read) {
    if (auto parsed = json::read(read.bytes, state_reader());
        parsed && parsed->account == account) {
      state = std::move(*parsed);
    }
  }
  auto is_favorite = [&](const std::string& code) {
    return std::any_of(favorites.begin(), favorites.end(),
                       [&](const Favorite& f) { return f.code == code; });
  };
  auto book_label = [&](const std::string& code) -> const std::string* {
    for (const auto& e : book) {
      if (e.code == code) {
        return &e.label;
      }
    }
    return nullptr;
  };
  enum class Kind { Adopt, Forget, Delete, Upload };
  struct Step {
    Kind kind;
    std::string code;
    std::string label;
  };
  // The plan is complete before any step runs, since the steps change state.shared, which the
  // loops below walk through.
  std::vector<Step> plan;
  for (const auto& s : state.shared) {
    if (is_favorite(s.code)) {
      continue;
    }
    const std::string* label = book_label(s.code);
    // A book entry is deleted only if it still has the label it was uploaded with. If it was
    // uploaded as "Office" and is now "Work", someone has edited it, so it is just forgotten; the
    // same goes for adopted entries, whose made is empty.
    plan.push_back(
        {s.made && label && *label == *s.made ? Kind::Delete : Kind::Forget, s.code, {}});
  }
  for (const auto& f : favorites) {
    if (std::any_of(state.shared.begin(), state.shared.end(),
                    [&](const Shared& s) { return s.code == f.code; })) {
      continue;
    }
    if (book_label(f.code)) {
      plan.push_back({Kind::Adopt, f.code, {}});
    } else {
      // Trimmed again after the cut, because the 80th character may be a space.
      std::string label = trim(detail::take_chars(trim(f.name), 80));
      if (label.empty()) {
        label = grouped_code(f.code);
      }
      plan.push_back({Kind::Upload, f.code, label});
    }
  }
  bool carried = false;
  bool book_changed = false;
  auto remove_code = [&](const std::string& code) {
    std::erase_if(state.shared, [&](const Shared& s) { return s.code == code; });
  };
  for (const auto& step : plan) {
    if (step.kind == Kind::Adopt) {
      state.shared.push_back({step.code, std::nullopt});
    } else if (step.kind == Kind::Forget) {
      remove_code(step.code);
    } else if (step.kind == Kind::Delete) {
      // The first failure ends the whole plan. The steps already done stay recorded, and the next
      // run plans the rest anew from the saved state.
      if (!save_book_entry || !save_book_entry(step.code, "", true)) {
        break;
      }
      remove_code(step.code);
      book_changed = true;
    } else {
      if (!save_book_entry || !save_book_entry(step.code, step.label, false)) {
        break;
      }
      state.shared.push_back({step.code, step.label});
      book_changed = true;
    }
    carried = true;
  }
  // Also reached after a plan that stopped halfway, so the finished steps are saved and not
  // repeated next time.
  if (carried) {
    json::Writer w;
    w.begin_object();
    w.member("account", state.account);
    w.key("shared").begin_array();
    for (const auto& s : state.shared) {
      w.begin_object();
      w.member("code", s.code);
      if (s.made) {
        w.member("made", *s.made);
      } else {
        w.member("made", nullptr);
      }
      w.end_object();
    }
    w.end_array();
    w.end_object();
    if (auto text = std::move(w).finish()) {
      const std::string pretty = pretty_json(*text);
      (void)replace_plain_file(path, json_tmp_path(path), as_bytes(pretty));
    }
  }
  return book_changed;
}

}  // namespace ostrel::local_stores
