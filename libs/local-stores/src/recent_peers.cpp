/*
 * Maintains the list of recently used peers, newest first, with each code held once and the length
 * capped at kMaxRecentPeers. record_recent_peer changes the list in memory and does not write it;
 * save_recent_peers has to be called for that. Reading and saving are best effort: a file that
 * cannot be read gives an empty list, and a failed save is not reported. The last function hands
 * this device's own public key to a callback.
 */
#include "ostrel/local_stores/recent_peers.hpp"

#include <algorithm>

#include "codec.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/local_stores/json_pretty.hpp"

namespace ostrel::local_stores {
namespace json = base::json;
namespace fs = std::filesystem;

namespace {
// Twelve entries take a few kilobytes; names are saved uncut, so the budget
// leaves them ample room while a stray huge file is never read.
constexpr std::size_t kRecentPeersBudget = 1'048'576;
}  // namespace

std::vector<RecentPeer> load_recent_peers(const fs::path& path) {
  // Unknown members are skipped, unlike in the key stores, and an absent name reads as empty. A
  // missing code or time fails the whole read, which yields an empty list.
  static const auto entry =
      json::object<RecentPeer>(json::UnknownMembers::Skip, json::member("code", &RecentPeer::code),
                               json::member_or("name", &RecentPeer::name, std::string()),
                               json::member("at", &RecentPeer::at));
  static const auto list = json::array_of(entry);
  std::vector<RecentPeer> out;
  auto text = read_regular_within(path, kRecentPeersBudget);
  if (text.state != RegularRead::State::Read) {
    return out;
  }
  auto read = json::read(text.bytes, list);
  if (!read) {
    return out;
  }
  for (auto& p : *read) {
    if (out.size() >= kMaxRecentPeers) {
      break;
    }
    // The list holds each code once: a repeated code keeps its first (newest) entry.
    if (!detail::is_connection_code(p.code) ||
        std::any_of(out.begin(), out.end(),
                    [&](const RecentPeer& q) { return q.code == p.code; })) {
      continue;
    }
    // Names are cut on loading, while record_recent_peer stores them in full, so a long name can
    // be shorter after a reload.
    p.name = detail::take_chars(p.name, 80);
    out.push_back(std::move(p));
  }
  return out;
}

void save_recent_peers(const fs::path& path, const std::vector<RecentPeer>& list) {
  json::Writer w;
  w.begin_array();
  for (const auto& p : list) {
    w.begin_object();
    w.member("code", p.code);
    w.member("name", p.name);
    w.member("at", p.at);
    w.end_object();
  }
  w.end_array();
  auto text = std::move(w).finish();
  if (!text) {
    return;
  }
  const std::string pretty = pretty_json(*text);
  (void)replace_plain_file(path, json_tmp_path(path), as_bytes(pretty));
}

void record_recent_peer(std::vector<RecentPeer>& list, std::string_view code, std::string_view name,
                        std::uint64_t at) {
  if (!detail::is_connection_code(code)) {
    return;
  }
  auto it =
      std::find_if(list.begin(), list.end(), [&](const RecentPeer& p) { return p.code == code; });
  if (it == list.end()) {
    list.push_back(RecentPeer{std::string(code), std::string(name), at});
    // push_back may reallocate and invalidate iterators, so the position is taken again before the
    // rotation uses it.
    it = list.end() - 1;
  } else {
    if (!name.empty()) {
      it->name = std::string(name);
    }
    // An empty name leaves the earlier one in place, while the time is updated either way.
    it->at = at;
  }
  // The entry moves to the front; the others keep their order.
  std::rotate(list.begin(), it, it + 1);
  // The list is trimmed after the rotation, so the entry dropped is the one at the back and not
  // the one just recorded. For example, recording c in a, b, c gives c, a, b.
  if (list.size() > kMaxRecentPeers) {
    list.resize(kMaxRecentPeers);
  }
}

// A key that cannot be loaded or an empty callback ends this silently, and set_devkey is then not
// called.
void cache_own_device_public_key(const fs::path& folder,
                                 const std::function<void(std::string)>& set_devkey) {
  auto key = load_device_key(folder);
  if (!key || !set_devkey) {
    return;
  }
  set_devkey(device_public_key_b64(*key));
}

}  // namespace ostrel::local_stores
