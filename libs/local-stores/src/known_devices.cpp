/*
 * Remembers which key a device showed under a given identifier and turns the comparison with a
 * newly shown key into a verdict. record_device_key is the central step: under one mutex it loads
 * the store, compares, updates and saves. check_known_device uses it for hosts and takes over a
 * changed key at once. verify_supporter_key puts a changed key to the person through the AppLink
 * and answers Wait until a later call finds the question, tracked in the KeyChangeSlot, decided or
 * timed out. refresh_trust_lists publishes the stored entries, together with the blocked devices,
 * as sorted rows.
 */
#include "ostrel/local_stores/known_devices.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "codec.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/local_stores/json_pretty.hpp"
#include "ostrel/local_stores/services.hpp"

namespace ostrel::local_stores {
namespace json = base::json;
namespace fs = std::filesystem;

namespace {

// The readers are built on the first call and reused. The side names here must stay equal to those
// side_name writes, or saved stores could no longer be read. Unknown members are refused, so
// adding a member to the saved form without adding it here has the same effect.
const json::Reader<KnownStore>& store_reader() {
  static const std::pair<std::string_view, KeySide> sides[] = {{"host", KeySide::Host},
                                                               {"supporter", KeySide::Supporter}};
  static const auto entry = json::object<KnownEntry>(
      json::UnknownMembers::Refuse,
      json::member("side", &KnownEntry::side, json::enumeration(sides)),
      json::member("key", &KnownEntry::key), json::member("name", &KnownEntry::name),
      json::member("first_seen", &KnownEntry::first_seen),
      json::member("last_seen", &KnownEntry::last_seen));
  static const auto reader = json::object<KnownStore>(
      json::UnknownMembers::Refuse, json::member("version", &KnownStore::version),
      json::member("devices", &KnownStore::devices,
                   json::map_of(entry, json::RepeatedKeys::LaterWins)));
  return reader;
}

std::string_view side_name(KeySide s) {
  return s == KeySide::Host ? "host" : "supporter";
}

// Without a server time the record gets time 0. Such an entry sorts last in the published list and
// is among the first to be evicted when the store is full.
std::uint64_t now_or_zero() {
  return server_clock_now_secs().value_or(0);
}

SupporterKeyCheck proceed() {
  return {SupporterKeyCheck::Kind::Proceed, {}};
}
SupporterKeyCheck wait() {
  return {SupporterKeyCheck::Kind::Wait, {}};
}
SupporterKeyCheck refuse(std::string_view text) {
  return {SupporterKeyCheck::Kind::Refuse, std::string(text)};
}

}  // namespace

// Takes the first 10 bytes of the SHA-256 digest as uppercase hex, with a space before bytes 2, 4,
// 6 and 8. The result is five groups of four digits, 24 characters in all; bytes 0x0A and 0xFF at
// the start give the group 0AFF. The text is also compared in verify_supporter_key, so a format
// change must reach both sides of that comparison.
std::string device_key_fingerprint(std::string_view key_text) {
  const auto digest = base::sha256(key_text);
  std::string out;
  char hex[3];
  for (int i = 0; i < 10; ++i) {
    if (i > 0 && i % 2 == 0) {
      out.push_back(' ');
    }
    std::snprintf(hex, sizeof hex, "%02X", digest[static_cast<std::size_t>(i)]);
    out += hex;
  }
  return out;
}

// Guards the whole load, change and save sequence in record_device_key; load_known_devices and
// save_known_devices do not take it themselves. The mutex is not recursive, so a caller already
// holding it must not call record_device_key.
std::mutex& known_devices_lock() {
  static std::mutex m;
  return m;
}

// One bad entry rejects the whole store. Because record_device_key stops when this returns
// nothing, a damaged store is not overwritten with a partial one.
std::optional<KnownStore> load_known_devices(const fs::path& path) {
  auto store = read_private_json(path, kKnownBudget, store_reader());
  if (!store || store->version != 1 || store->devices.size() > kMaxKnown) {
    return std::nullopt;
  }
  for (const auto& [id, entry] : store->devices) {
    if (id.empty() || id.size() > kMaxKnownIdentifier || !detail::is_key_text(entry.key) ||
        entry.name.size() > 512) {
      return std::nullopt;
    }
  }
  return std::move(*store);
}

expected<void, std::string> save_known_devices(const fs::path& path, const KnownStore& store) {
  json::Writer w;
  w.begin_object();
  w.member("version", store.version);
  w.key("devices").begin_object();
  for (const auto& [id, e] : store.devices) {
    w.key(id).begin_object();
    w.member("side", side_name(e.side));
    w.member("key", e.key);
    w.member("name", e.name);
    w.member("first_seen", e.first_seen);
    w.member("last_seen", e.last_seen);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) {
    return make_unexpected(std::string(json::to_string(text.error())));
  }
  const std::string pretty = pretty_json(*text);
  if (auto r = replace_private_file(path, as_bytes(pretty)); !r) {
    return make_unexpected(r.error().text());
  }
  return {};
}

// Compares the key with the one remembered for this id and reports New, Match, Changed or Failed.
// With replace false, a changed key leaves the file untouched and the outcome carries the old key
// and its first-seen time, which the prompt needs. With replace true, the new key takes the old
// one's place.
KeyRecordOutcome record_device_key(const fs::path& path, std::string_view id, KeySide side,
                                   std::string_view key, std::string_view name, std::uint64_t time,
                                   bool replace) {
  using K = KeyRecordOutcome::Kind;
  using F = KeyRecordOutcome::Failure;
  KeyRecordOutcome out;
  // An identifier the document cannot hold would make the whole store
  // unreadable once saved: it is refused here.
  if (!detail::is_key_text(key) || id.empty() || id.size() > kMaxKnownIdentifier) {
    out.failure = F::Invalid;
    return out;
  }
  std::lock_guard lock(known_devices_lock());
  auto store = load_known_devices(path);
  if (!store) {
    out.failure = F::Unreadable;
    return out;
  }
  // At up to four UTF-8 bytes each, 128 characters come to the 512 bytes that load_known_devices
  // accepts for a name. Raising one limit without the other could make a saved store unreadable.
  const std::string clean_name = detail::take_chars(detail::strip_control_chars(name), 128);
  auto it = store->devices.find(std::string(id));
  if (it == store->devices.end()) {
    out.kind = K::New;
  } else if (it->second.key == key) {
    out.kind = K::Match;
  } else {
    out.kind = K::Changed;
    out.remembered_key = it->second.key;
    out.remembered_first_seen = it->second.first_seen;
  }
  // A match keeps first_seen and moves last_seen. An empty name does not erase the remembered one,
  // which matters because verify_supporter_key passes an empty name when no active session belongs
  // to the peer.
  if (out.kind == K::Match) {
    it->second.last_seen = time;
    if (!clean_name.empty()) {
      it->second.name = clean_name;
    }
  } else if (out.kind == K::Changed && !replace) {
    return out;
  } else {
    // Only a real insertion makes room; replacing an entry keeps the others.
    if (out.kind == K::New && store->devices.size() >= kMaxKnown) {
      auto oldest = store->devices.begin();
      for (auto e = store->devices.begin(); e != store->devices.end(); ++e) {
        // The strict comparison keeps the earlier entry on a tie: with last_seen values 5, 3, 3
        // the second entry is the one removed.
        if (e->second.last_seen < oldest->second.last_seen) {
          oldest = e;
        }
      }
      store->devices.erase(oldest);
    }
    // Both times are set to the current one, so a replaced key starts a new first-seen date
    // instead of inheriting that of the old key.
    store->devices.insert_or_assign(std::string(id),
                                    KnownEntry{side, std::string(key), clean_name, time, time});
  }
  if (!save_known_devices(path, *store)) {
    KeyRecordOutcome failed;
    failed.failure = F::SaveFailed;
    // Tells the caller that the key itself was fine and just the update was lost;
    // verify_supporter_key treats that case as verified.
    failed.key_matched = out.kind == K::Match;
    return failed;
  }
  return out;
}

// The store is looked for in the same folder as the peer keys file, so a path without a parent
// folder gives no place to look and the key stays unknown. Since replace is true, a changed host
// key is recorded and falls into the default branch together with a first sighting, both reported
// as kKeyNew.
KeyVerdict check_known_device(const std::optional<fs::path>& peer_keys_path,
                              const PeerContext& context, std::string_view host_name) {
  if (!peer_keys_path || peer_keys_path->parent_path().empty()) {
    return kKeyUnknown;
  }
  const std::string id = "host " + context.origin + " " + context.device_id;
  const auto r =
      record_device_key(peer_keys_path->parent_path() / "known-devices.json", id, KeySide::Host,
                        context.device_key, host_name, now_or_zero(), true);
  switch (r.kind) {
    case KeyRecordOutcome::Kind::Match:
      record_usage_event("device_key", "key_match");
      return kKeyVerified;
    case KeyRecordOutcome::Kind::Failed:
      record_usage_event("device_key", "store_unreadable");
      return kKeyUnknown;
    default:
      record_usage_event("device_key", "key_first");
      return kKeyNew;
  }
}

// Runs its checks in a fixed order: proof, grant, block list, then the remembered key. Wait means
// the person has not answered yet; a later call with the same slot and key picks up the answer or
// the timeout. Refuse carries the text explaining the refusal.
SupporterKeyCheck verify_supporter_key(KeyChangeSlot& slot, const PeerContext& context,
                                       const DevkeyProof& proof,
                                       const std::optional<SessionLink>& link,
                                       const std::optional<std::string>& required_key,
                                       const base::Clock& clock) {
  // A grant made for a code supporter's key approves only that key, whether
  // or not the session makes the key check below.
  const bool grant_key_mismatch =
      required_key && (proof.state != DevkeyProof::State::Valid || proof.key != *required_key);
  // Without a link, an app or a folder there is no store to consult and nobody to ask, so the
  // grant comparison is the one check made.
  if (!link || link->app == nullptr || !slot.folder) {
    if (grant_key_mismatch) {
      record_usage_event("device_key", "grant_key_mismatch");
      return refuse(kGrantKeyMismatchText);
    }
    return proceed();
  }
  AppLink& app = *link->app;
  // An invalid proof also sets grant_key_mismatch when a key is required. Testing it first makes
  // the event and the text name the invalid proof.
  if (proof.state == DevkeyProof::State::Invalid) {
    record_usage_event("device_key", "key_invalid");
    return refuse(kInvalidProofText);
  }
  if (grant_key_mismatch) {
    record_usage_event("device_key", "grant_key_mismatch");
    return refuse(kGrantKeyMismatchText);
  }
  std::string name;
  if (auto session = app.active_host_session(); session && session->peer_id == link->peer_id) {
    name = guest_peer_display_name(session->controller_id, session->label);
  }
  const std::optional<std::string> key = proof.state == DevkeyProof::State::Valid
                                             ? std::optional<std::string>(proof.key)
                                             : std::nullopt;
  // The block check comes before the key is recorded, so a blocked supporter does not enter the
  // store. It runs without a key too, with the controller id alone, and an unreadable block list
  // refuses just as a block does.
  const auto blocked = classify_request_block(
      load_blocked_devices(*slot.folder / "blocked-devices.json"), context.controller_id, key);
  if (blocked && (*blocked == "blocked" || *blocked == "unreadable")) {
    record_usage_event("request_blocked", "blocked_late");
    return refuse(kBlockedText);
  }
  if (!key) {
    app.set_key_verdict(kKeyUnknown);
    return proceed();
  }
  const fs::path store_path = *slot.folder / "known-devices.json";
  // known_device_block_key splits this identifier at spaces and takes the controller id from index
  // 3, so the order of these parts must not change.
  const std::string id = "supporter " + context.origin + " " + context.organization_id + " " +
                         context.controller_id + " " + proof.device_id;
  const auto outcome =
      record_device_key(store_path, id, KeySide::Supporter, *key, name, now_or_zero(), false);
  // A match whose new last-seen time could not be saved is still a match:
  // there is nothing new to remember, so nobody needs to be asked.
  const bool matched_unsaved = outcome.kind == KeyRecordOutcome::Kind::Failed &&
                               outcome.failure == KeyRecordOutcome::Failure::SaveFailed &&
                               outcome.key_matched;
  if (matched_unsaved) {
    record_usage_event("device_key", "key_match");
    app.set_key_verdict(kKeyVerified);
    return proceed();
  }
  switch (outcome.kind) {
    case KeyRecordOutcome::Kind::New:
      record_usage_event("device_key", "key_first");
      app.set_key_verdict(kKeyNew);
      refresh_trust_lists(app, *slot.folder);
      return proceed();
    case KeyRecordOutcome::Kind::Match:
      record_usage_event("device_key", "key_match");
      app.set_key_verdict(kKeyVerified);
      return proceed();
    case KeyRecordOutcome::Kind::Failed:
      // What this computer remembers cannot be read (or a new key cannot be
      // saved): the key is not checked, nobody is asked about it, and the
      // damaged file stays in place for the person. The published lists
      // carry the unreadable flag, which the settings show.
      record_usage_event("device_key", "store_unreadable");
      app.set_key_verdict(kKeyUnknown);
      refresh_trust_lists(app, *slot.folder);
      return proceed();
    case KeyRecordOutcome::Kind::Changed:
      break;
  }
  // A changed key: the person at the computer decides.
  const std::string presented = device_key_fingerprint(*key);
  // An answer counts when the prompt belongs to this peer and shows the fingerprint presented now,
  // so approval of one key is not carried over to another. Decision 2 is still open, 0 rejects,
  // and other values accept.
  if (auto prompt = app.key_prompt(); prompt && prompt->peer == link->peer_id &&
                                      prompt->new_fingerprint == presented &&
                                      prompt->decision != 2) {
    slot.pending_key.reset();
    if (prompt->decision == 0) {
      record_usage_event("device_key", "key_rejected");
      app.clear_key_prompt();
      return refuse(kKeyRejectedText);
    }
    // The first call left the old key in place; this one replaces it. A save failure refuses here,
    // whereas a first-seen key that cannot be saved proceeds unverified.
    const auto again =
        record_device_key(store_path, id, KeySide::Supporter, *key, name, now_or_zero(), true);
    if (again.kind == KeyRecordOutcome::Kind::Failed) {
      return refuse(kKeyNotSavedText);
    }
    record_usage_event("device_key", "key_accepted");
    app.dismiss_key_prompt();
    refresh_trust_lists(app, *slot.folder);
    return proceed();
  }
  // Repeated calls with the same key keep the original start time, so asking again does not extend
  // the window. Elapsed time comes from the monotonic clock, which changes to the wall clock do
  // not affect.
  if (slot.pending_key && *slot.pending_key == *key) {
    if (clock.mono_now() - slot.pending_since >= slot.window) {
      slot.pending_key.reset();
      record_usage_event("device_key", "key_timeout");
      app.clear_key_prompt();
      return refuse(kKeyTimeoutText);
    }
    return wait();
  }
  // Reached for the first changed key and for a different key presented while another was pending.
  // The new key takes over the slot and its window starts afresh.
  slot.pending_key = *key;
  slot.pending_since = clock.mono_now();
  record_usage_event("device_key", "key_changed");
  const auto now = server_clock_now_secs();
  app.show_key_prompt(KeyChangePrompt{link->peer_id,
                                      name.empty() ? std::string(i18n::tr("Destekçi")) : name,
                                      device_key_fingerprint(outcome.remembered_key), presented,
                                      outcome.remembered_first_seen, now ? *now + 75 : 75, 2});
  return wait();
}

// The two stores are loaded independently, so one being unreadable still lets the other's rows be
// published. Rows go newest first, and stable_sort keeps equal times in store order.
void refresh_trust_lists(AppLink& app, const fs::path& folder) {
  TrustLists lists;
  if (auto known = load_known_devices(folder / "known-devices.json")) {
    for (const auto& [id, entry] : known->devices) {
      lists.known_devices.push_back(known_device_row(id, entry));
    }
    std::stable_sort(lists.known_devices.begin(), lists.known_devices.end(),
                     [](const auto& a, const auto& b) { return a.last_seen > b.last_seen; });
  } else {
    lists.trust_unreadable = true;
  }
  if (auto blocked = load_blocked_devices(folder / "blocked-devices.json")) {
    for (const auto& [key, entry] : blocked->blocked) {
      lists.blocked_devices.push_back(blocked_device_row(key, entry));
    }
    std::stable_sort(lists.blocked_devices.begin(), lists.blocked_devices.end(),
                     [](const auto& a, const auto& b) { return a.blocked_at > b.blocked_at; });
    lists.incoming_requests_off = !blocked->accept_requests;
  } else {
    // An unreadable block list is shown as incoming requests being off, in line with
    // verify_supporter_key refusing in that state.
    lists.incoming_requests_off = true;
    lists.trust_unreadable = true;
  }
  app.set_trust_lists(std::move(lists));
}

// A host is blocked by its key, a supporter by account, except that the guest_desktop controller
// id is blocked by key. For example, the id "supporter o g c d" gives "account:c".
std::optional<std::string> known_device_block_key(std::string_view id, const KnownEntry& entry) {
  if (entry.side == KeySide::Host) {
    return "key:" + entry.key;
  }
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= id.size()) {
    const auto sp = id.find(' ', start);
    // Empty pieces are kept so that positions hold: with an empty organization id, "supporter o  c
    // d" still has c at index 3.
    pieces.push_back(
        id.substr(start, sp == std::string_view::npos ? id.size() - start : sp - start));
    if (sp == std::string_view::npos) {
      break;
    }
    start = sp + 1;
  }
  if (pieces.size() < 4) {
    return std::nullopt;
  }
  if (pieces[3] == "guest_desktop") {
    return "key:" + entry.key;
  }
  return "account:" + std::string(pieces[3]);
}

// Uses the text after the last separator, or the whole label if there is none, and drops its
// spaces: a tail of "123 456" becomes "123456" before is_connection_code decides whether it is a
// code.
std::optional<std::string> code_from_label(std::string_view label) {
  constexpr std::string_view sep = " \u00B7 ";
  const auto pos = label.rfind(sep);
  std::string_view tail = pos == std::string_view::npos ? label : label.substr(pos + sep.size());
  std::string code;
  for (char c : tail) {
    if (c != ' ') {
      code.push_back(c);
    }
  }
  if (!detail::is_connection_code(code)) {
    return std::nullopt;
  }
  return code;
}

KnownDeviceRow known_device_row(std::string_view id, const KnownEntry& entry) {
  KnownDeviceRow row;
  row.id = std::string(id);
  row.name = entry.name.empty() ? std::string(i18n::tr("Adsız cihaz")) : entry.name;
  row.fingerprint = device_key_fingerprint(entry.key);
  row.block_key = known_device_block_key(id, entry);
  if (entry.side == KeySide::Host) {
    // The code is taken from the stored name rather than row.name, which may hold the translated
    // placeholder.
    row.code = code_from_label(entry.name);
  }
  row.first_seen = entry.first_seen;
  row.last_seen = entry.last_seen;
  row.is_supporter = entry.side == KeySide::Supporter;
  return row;
}

}  // namespace ostrel::local_stores
