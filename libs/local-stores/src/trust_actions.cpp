#include "ostrel/local_stores/trust_actions.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "codec.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/local_stores/known_devices.hpp"
#include "ostrel/local_stores/peer_pins.hpp"
#include "ostrel/local_stores/services.hpp"
#include "ostrel/local_stores/unattended.hpp"

namespace ostrel::local_stores {
namespace fs = std::filesystem;

namespace {

// Moves a malformed block list aside to "blocked-devices.json.unreadable",
// or, when that name is taken, to the first free ".unreadable.N": no earlier
// copy is ever replaced.
bool move_aside(const fs::path& path) {
  for (int n = 0; n < 1000; ++n) {
    fs::path aside = path;
    aside += ".unreadable";
    if (n > 0) {
      aside += "." + std::to_string(n);
    }
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno == EEXIST) {
      continue;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return false;
    }
    // A file system without the no-replace rename: a new link never replaces.
    if (::link(path.c_str(), aside.c_str()) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      return false;
    }
    return ::unlink(path.c_str()) == 0;
  }
  return false;
}

// Loads the block list for a change. A document that was read and is
// malformed is moved aside and the change starts from the default store; a
// document that cannot be read at all (its mode, owner or size, a transient
// error) is left alone and the action fails, so that no block is lost.
expected<BlockStore, std::string> load_for_change(const fs::path& path) {
  BlockRead read = read_blocked_devices(path);
  switch (read.state) {
    case BlockRead::State::Read:
      return std::move(read.store);
    case BlockRead::State::Malformed:
      if (move_aside(path)) {
        return BlockStore{};
      }
      break;
    case BlockRead::State::Unreadable:
      break;
  }
  return make_unexpected(std::string(kBlockListUnreadableText));
}

expected<void, std::string> save_blocks(const fs::path& path, const BlockStore& store) {
  auto text = encode_blocked_devices(store);
  if (!text) {
    return make_unexpected(text.error());
  }
  if (auto r = replace_private_file(path, as_bytes(*text)); !r) {
    return make_unexpected(r.error().text());
  }
  return {};
}

expected<void, std::string> run(AppLink& app, const fs::path& folder, const DeviceTrustAction& a) {
  const fs::path blocked_path = folder / "blocked-devices.json";
  if (const auto* answer = std::get_if<AnswerKeyPrompt>(&a)) {
    app.answer_key_prompt(answer->peer, answer->accept);
    return {};
  }
  if (const auto* forget = std::get_if<Forget>(&a)) {
    bool removed = false;
    {
      std::lock_guard lock(known_devices_lock());
      const fs::path path = folder / "known-devices.json";
      auto store = load_known_devices(path);
      if (!store) {
        return make_unexpected(std::string("Tanınan cihaz kayıtları okunamadı."));
      }
      removed = store->devices.erase(forget->device_id) > 0;
      if (removed && !save_known_devices(path, *store)) {
        return make_unexpected(std::string("Tanınan cihaz kayıtları okunamadı."));
      }
    }
    if (removed && forget->device_id.starts_with("host ")) {
      return unpin_peer_key(folder / "peer-keys.json", forget->device_id.substr(5));
    }
    return {};
  }
  if (const auto* block = std::get_if<Block>(&a)) {
    const std::uint64_t now = server_clock_now_secs().value_or(0);
    if (!is_valid_block_key(block->key)) {
      return make_unexpected(std::string("Bu cihaz engellenemiyor."));
    }
    std::lock_guard lock(blocked_devices_lock());
    auto loaded = load_for_change(blocked_path);
    if (!loaded) {
      return make_unexpected(loaded.error());
    }
    BlockStore& store = *loaded;
    if (store.blocked.size() >= kMaxBlocked && !store.blocked.contains(block->key)) {
      if (auto saved = save_blocks(blocked_path, store); !saved) {
        return saved;
      }
      return make_unexpected(std::string("Engel listesi dolu; önce eski engelleri kaldırın."));
    }
    store.blocked.insert_or_assign(block->key,
                                   BlockEntry{detail::take_printable_chars(block->name, 128), now});
    if (auto saved = save_blocks(blocked_path, store); !saved) {
      return saved;
    }
    record_usage_event("request_blocked", "block_added");
    return {};
  }
  if (const auto* unblock = std::get_if<Unblock>(&a)) {
    std::lock_guard lock(blocked_devices_lock());
    auto loaded = load_for_change(blocked_path);
    if (!loaded) {
      return make_unexpected(loaded.error());
    }
    BlockStore& store = *loaded;
    store.blocked.erase(unblock->key);
    if (auto saved = save_blocks(blocked_path, store); !saved) {
      return saved;
    }
    record_usage_event("request_blocked", "block_removed");
    return {};
  }
  const auto& set = std::get<SetAcceptRequests>(a);
  std::lock_guard lock(blocked_devices_lock());
  auto loaded = load_for_change(blocked_path);
  if (!loaded) {
    return make_unexpected(loaded.error());
  }
  BlockStore& store = *loaded;
  store.accept_requests = set.accept;
  if (auto saved = save_blocks(blocked_path, store); !saved) {
    return saved;
  }
  record_usage_event("request_blocked", set.accept ? "switch_on" : "switch_off");
  return {};
}

}  // namespace

std::mutex& blocked_devices_lock() {
  static std::mutex m;
  return m;
}

expected<void, std::string> apply_device_trust_action(AppLink& app, const fs::path& folder,
                                                      const DeviceTrustAction& action) {
  auto result = run(app, folder, action);
  refresh_trust_lists(app, folder);
  return result;
}

bool grant_matches_block(const std::optional<std::string>& subject, std::string_view block_key,
                         const Grant& grant) {
  if (!grant.code_viewer) {
    return false;
  }
  if (subject && grant.controller_id == *subject) {
    return true;
  }
  return grant.code_viewer->key && "key:" + *grant.code_viewer->key == block_key;
}

}  // namespace ostrel::local_stores
