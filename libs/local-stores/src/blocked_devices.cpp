/*
 * Decides which connection requests are turned away, from the block list document, its
 * accept_requests switch and two in-process memories. A request leads to an account key through
 * its controller id and to a device key through its session id; classify_request_block compares
 * these with the list, and the gate and the refresh act on the outcome. The device key must be
 * remembered under the session before the request is classified, or a guest cannot be matched. A
 * list that does not load refuses requests instead of letting them pass.
 */
#include "ostrel/local_stores/blocked_devices.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "codec.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/local_stores/json_pretty.hpp"
#include "ostrel/local_stores/peer_context.hpp"
#include "ostrel/local_stores/services.hpp"

namespace ostrel::local_stores {
namespace json = base::json;
namespace fs = std::filesystem;

namespace {

const json::Reader<BlockStore>& store_reader() {
  static const auto entry = json::object<BlockEntry>(
      json::UnknownMembers::Refuse, json::member("name", &BlockEntry::name),
      json::member("blocked_at", &BlockEntry::blocked_at));
  // An unknown member at the top or in an entry refuses the document, while a blocked key that
  // appears twice does not: its later entry stands.
  static const auto reader = json::object<BlockStore>(
      json::UnknownMembers::Refuse, json::member("version", &BlockStore::version),
      json::member("accept_requests", &BlockStore::accept_requests),
      json::member("blocked", &BlockStore::blocked,
                   json::map_of(entry, json::RepeatedKeys::LaterWins)));
  return reader;
}

bool is_valid_id(std::string_view id) {
  if (id.empty() || id.size() > 128) {
    return false;
  }
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// A process-wide map with expiry, behind its own mutex.
template <class V>
struct Memory {
  // Callers lock this themselves before touching entries. The transparent std::less<> lets them
  // look up a string_view without building a string.
  std::mutex mutex;
  std::map<std::string, V, std::less<>> entries;
};

struct CodeKey {
  std::string key;
  std::uint64_t expiry = 0;
};

Memory<std::uint64_t>& refusals() {
  static Memory<std::uint64_t> m;
  return m;
}

Memory<CodeKey>& code_keys() {
  static Memory<CodeKey> m;
  return m;
}

// Without a server time the result is 0, so the memories drop nothing with a later expiry until
// the clock is known.
std::uint64_t now_or_zero() {
  return server_clock_now_secs().value_or(0);
}

// Code supporters share the id "guest_desktop", so only the device key tells them apart, and
// without a remembered key there is nothing to block. An account "u7" gives "account:u7".
std::optional<std::string> block_key_of(std::string_view controller_id,
                                        std::string_view session_id) {
  if (controller_id == "guest_desktop") {
    auto key = lookup_code_viewer_key(session_id);
    if (!key) {
      return std::nullopt;
    }
    return "key:" + *key;
  }
  return "account:" + std::string(controller_id);
}

}  // namespace

// "account:guest_desktop" is refused because classify_request_block never looks up an account
// entry for that id; such a block would have no effect.
bool is_valid_block_key(std::string_view key) {
  if (key.starts_with("account:")) {
    const auto id = key.substr(8);
    return is_valid_id(id) && id != "guest_desktop";
  }
  if (key.starts_with("key:")) {
    return detail::is_key_text(key.substr(4));
  }
  return false;
}

BlockRead read_blocked_devices(const fs::path& path) {
  BlockRead out;
  PrivateDocument doc = read_private_document(path, kBlockedBudget);
  if (doc.state == PrivateDocument::State::Missing) {
    return out;
  }
  if (doc.state == PrivateDocument::State::Unreadable) {
    out.state = BlockRead::State::Unreadable;
    return out;
  }
  // Set before parsing so that the early returns below report Malformed. Only a version 1 store
  // with at most kMaxBlocked entries and valid keys throughout becomes Read; one bad key rejects
  // the whole list instead of quietly dropping a block.
  out.state = BlockRead::State::Malformed;
  auto store = json::read(doc.bytes, store_reader());
  if (!store || store->version != 1 || store->blocked.size() > kMaxBlocked) {
    return out;
  }
  for (const auto& [key, entry] : store->blocked) {
    if (!is_valid_block_key(key)) {
      return out;
    }
  }
  out.state = BlockRead::State::Read;
  out.store = std::move(*store);
  return out;
}

BlockLoad load_blocked_devices(const fs::path& path) {
  BlockRead read = read_blocked_devices(path);
  if (read.state != BlockRead::State::Read) {
    return std::nullopt;
  }
  return std::move(read.store);
}

expected<std::string, std::string> encode_blocked_devices(const BlockStore& store) {
  json::Writer w;
  w.begin_object();
  w.member("version", store.version);
  w.member("accept_requests", store.accept_requests);
  w.key("blocked").begin_object();
  for (const auto& [key, entry] : store.blocked) {
    w.key(key).begin_object();
    w.member("name", entry.name);
    w.member("blocked_at", entry.blocked_at);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) {
    return make_unexpected(std::string(json::to_string(text.error())));
  }
  return pretty_json(*text);
}

// The order decides the outcome: a list that did not load comes first, then the switch, then the
// entries, so a blocked device is reported as "requests_off" while requests are off. An account is
// blocked by its id or by its device key, a guest only by its key; a guest without a remembered
// key passes. The returned views are literals and outlive the call.
std::optional<std::string_view> classify_request_block(const BlockLoad& load,
                                                       std::string_view controller_id,
                                                       const std::optional<std::string>& key) {
  if (!load) {
    return "unreadable";
  }
  if (!load->accept_requests) {
    return "requests_off";
  }
  const bool key_listed = key && load->blocked.contains("key:" + *key);
  if (controller_id != "guest_desktop") {
    if (load->blocked.contains("account:" + std::string(controller_id)) || key_listed) {
      return "blocked";
    }
    return std::nullopt;
  }
  if (key_listed) {
    return "blocked";
  }
  return std::nullopt;
}

expected<void, std::string> gate_incoming_request(const fs::path& folder,
                                                  const PendingRequest& request) {
  const auto key = lookup_code_viewer_key(request.session_id);
  const auto load = load_blocked_devices(folder / "blocked-devices.json");
  const auto outcome = classify_request_block(load, request.controller_id, key);
  if (!outcome) {
    return {};
  }
  // Only the switch has its own text; an unreadable list is answered with the same text as a
  // block.
  if (*outcome == "requests_off") {
    return make_unexpected(std::string(kRequestsOffText));
  }
  return make_unexpected(std::string(kBlockedText));
}

// Refused requests leave the list on each call, while kept ones retain their order.
void refresh_blocked_devices(const DeclineSender* decline, const fs::path& folder,
                             std::vector<PendingRequest>& requests, AppLink& app) {
  const auto load = load_blocked_devices(folder / "blocked-devices.json");
  std::vector<PendingRequest> kept;
  for (auto& request : requests) {
    const auto key = lookup_code_viewer_key(request.session_id);
    const auto outcome = classify_request_block(load, request.controller_id, key);
    if (!outcome) {
      kept.push_back(std::move(request));
      continue;
    }
    // The list is refreshed repeatedly, so the event, the journal entry and the decline are tied
    // to the first sight of a session id. A decline that fails is recorded, and is not sent again
    // while the id is remembered.
    if (note_refusal_once(request.session_id, request.expires_at)) {
      record_usage_event("request_blocked", *outcome);
      push_journal_event(JournalEvent{JournalEvent::Kind::BlockedRequest,
                                      journal_peer_name(request.controller_id, request.name)});
      bool declined = false;
      if (decline != nullptr && *decline) {
        declined = static_cast<bool>((*decline)(request.session_id));
      }
      if (!declined) {
        record_usage_event("request_blocked", "decline_failed");
      }
    }
  }
  // Must come before the targets are built, so that a block is offered only for requests still
  // shown.
  requests = std::move(kept);
  std::vector<BlockTarget> targets;
  for (const auto& request : requests) {
    if (auto t = block_key_for_offer(request)) {
      targets.push_back(std::move(*t));
    }
  }
  app.set_block_targets(std::move(targets));
}

expected<void, std::string> send_offer_decline(const DeclineSender* decline,
                                               std::string_view session_id) {
  // Covers both a null pointer and an empty function object, since calling an empty std::function
  // would throw.
  if (decline == nullptr || !*decline) {
    return make_unexpected(std::string("sunucuya henüz bağlanılmadı"));
  }
  return (*decline)(session_id);
}

// Returns true when the id is not remembered. Expired ids are dropped first: with expiry 100 a
// second call at 99 gives false, and at 100 the id counts as new again. With 256 live ids a new
// one is not stored but still gives true.
bool note_refusal_once(std::string_view request_id, std::uint64_t expiry) {
  auto& m = refusals();
  std::lock_guard lock(m.mutex);
  const std::uint64_t now = now_or_zero();
  std::erase_if(m.entries, [now](const auto& e) { return e.second <= now; });
  if (m.entries.find(request_id) != m.entries.end()) {
    return false;
  }
  if (m.entries.size() < 256) {
    m.entries.emplace(std::string(request_id), expiry);
  }
  return true;
}

// Ignores text that is not a key, leaving an earlier key of the session in place. A later valid
// key replaces the earlier one, but at 256 live entries nothing is written, not even for a known
// session.
void remember_code_viewer_key(std::string_view session_id, std::string_view key,
                              std::uint64_t expiry) {
  if (!detail::is_key_text(key)) {
    return;
  }
  auto& m = code_keys();
  std::lock_guard lock(m.mutex);
  const std::uint64_t now = now_or_zero();
  std::erase_if(m.entries, [now](const auto& e) { return e.second.expiry <= now; });
  if (m.entries.size() >= 256) {
    return;
  }
  m.entries.insert_or_assign(std::string(session_id), CodeKey{std::string(key), expiry});
}

// Does not look at the expiry: an entry stays available until remember_code_viewer_key next clears
// expired ones. The key is returned as a copy, so it stays valid after the lock is released.
std::optional<std::string> lookup_code_viewer_key(std::string_view session_id) {
  auto& m = code_keys();
  std::lock_guard lock(m.mutex);
  auto it = m.entries.find(session_id);
  if (it == m.entries.end()) {
    return std::nullopt;
  }
  return it->second.key;
}

void reset_request_memories() {
  {
    // The inner block releases this lock before the second is taken, so the two mutexes are never
    // held together here.
    std::lock_guard lock(refusals().mutex);
    refusals().entries.clear();
  }
  std::lock_guard lock(code_keys().mutex);
  code_keys().entries.clear();
}

std::optional<CodeViewer> code_viewer_for_offer(std::string_view controller_id,
                                                std::string_view name,
                                                std::string_view session_id) {
  if (controller_id != "guest_desktop") {
    return std::nullopt;
  }
  return CodeViewer{std::string(name), lookup_code_viewer_key(session_id)};
}

// The granted codes that are not paused, in ascending order without repeats: granted 5, 0, 4, 0
// with 4 paused gives 0, 5.
std::vector<std::uint8_t> sorted_capabilities(const ActiveHostSession& session) {
  std::vector<std::uint8_t> out;
  for (auto c : session.granted) {
    if (std::find(session.paused.begin(), session.paused.end(), c) == session.paused.end()) {
      out.push_back(c);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::uint8_t> missing_file_capabilities(const std::vector<std::uint8_t>& requested,
                                                    const std::vector<std::uint8_t>& granted,
                                                    bool flag) {
  std::vector<std::uint8_t> out;
  auto has = [](const std::vector<std::uint8_t>& v, std::uint8_t c) {
    return std::find(v.begin(), v.end(), c) != v.end();
  };
  if (!flag || !has(granted, 0)) {
    return out;
  }
  // Codes 4 and 5 are read_files and write_files, and the check above needs code 0, view_screen.
  // Requested 0, 4, 5 with granted 0, 4 gives 5.
  for (std::uint8_t c : {std::uint8_t{4}, std::uint8_t{5}}) {
    if (has(requested, c) && !has(granted, c)) {
      out.push_back(c);
    }
  }
  return out;
}

// No reason at all and an empty inner reason both fall through to the general text, as does a
// reason other than "unavailable".
std::string refusal_notice_text(const std::optional<std::optional<std::string>>& decline_reason) {
  if (decline_reason && *decline_reason && **decline_reason == "unavailable") {
    return "Karşı taraf şu anda bağlantı isteklerini kabul etmiyor.";
  }
  return "Bağlantı isteği reddedildi";
}

// Expects a key that passed is_valid_block_key: whatever does not start with "key:" is labelled as
// an account.
BlockedDeviceRow blocked_device_row(std::string_view key, const BlockEntry& entry) {
  BlockedDeviceRow row;
  row.key = std::string(key);
  row.blocked_at = entry.blocked_at;
  row.name = entry.name.empty() ? std::string(i18n::tr("Adsız cihaz")) : entry.name;
  if (key.starts_with("key:")) {
    row.kind = std::string(i18n::tr("Cihaz anahtarı")) + " \u00B7 " +
               device_key_fingerprint(key.substr(4));
  } else {
    row.kind = std::string(i18n::tr("Hesap"));
  }
  return row;
}

std::string guest_peer_display_name(std::string_view peer_id, std::string_view label) {
  if (peer_id == "guest_desktop") {
    return label.empty() ? std::string(i18n::tr("Misafir destekçi")) : std::string(label);
  }
  return std::string(peer_id);
}

// Gives no target for a guest whose key is not remembered, so refresh_blocked_devices offers no
// block for that request.
std::optional<BlockTarget> block_key_for_offer(const PendingRequest& request) {
  auto key = block_key_of(request.controller_id, request.session_id);
  if (!key) {
    return std::nullopt;
  }
  return BlockTarget{request.session_id, std::move(*key),
                     guest_peer_display_name(request.controller_id, request.name)};
}

}  // namespace ostrel::local_stores
