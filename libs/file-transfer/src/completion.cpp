/*
 * Moves a finished transfer out of its slot folder under the incoming folder to its final name,
 * and cleans up the slots left behind. place_received_file picks a free name without overwriting a
 * file; recover_incoming uses it, after find_saved_copy, to finish slots whose work was
 * interrupted, and removes a slot only once the index has its entry. sweep_incoming then deletes
 * slots by age and total size. Both take a SlotHold on a slot before they look inside, and skip
 * the slot when they can't get it. maintain_incoming runs the two in that order.
 */
#include "ostrel/file-transfer/completion.hpp"

#include <algorithm>
#include <limits>

#include "ostrel/base/crypto.hpp"
#include "ostrel/base/json_value.hpp"
#include "ostrel/file-protocol/names.hpp"
#include "ostrel/file-transfer/disk.hpp"
#include "ostrel/file-transfer/removal.hpp"
#include "ostrel/file-transfer/slot_hold.hpp"

namespace ostrel::file_transfer {
namespace {

using platform::EntryType;
using platform::Folder;
using platform::IoError;
using platform::IoKind;
using Status = State::Status;

constexpr std::size_t kHashRead = 1048576;

struct Split {
  std::string parent;  // empty: the root itself
  std::string file;
};

// Splits at the last slash: "a/b/c.txt" gives parent "a/b" and file "c.txt", while "c.txt" gives
// an empty parent.
Split split_name(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) {
    return {std::string(), std::string(name)};
  }
  return {std::string(name.substr(0, slash)), std::string(name.substr(slash + 1))};
}

std::string saved_name(const Split& s, std::string_view candidate) {
  return s.parent.empty() ? std::string(candidate) : s.parent + "/" + std::string(candidate);
}

// Exactly 32 hex digits in either case. recover_incoming ignores other names, and sweep_incoming
// treats them as strays.
bool is_slot_name(std::string_view name) {
  if (name.size() != 32) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// How the remaining candidates are tried once a way proved unavailable.
enum class Way : std::uint8_t { HardLink, RenameNoReplace, ReserveThenRename };

// The last way: create the name exclusively, then rename over that empty
// file while it is still the one created here. AlreadyExists when the name
// is taken (or was taken over meanwhile).
expected<void, IoError> reserve_then_rename(const Folder& parent, const Folder& slot,
                                            const std::string& candidate) {
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  {
    // The block closes this handle before the rename; only the inode and device are carried on, to
    // recognise the file again.
    auto reserved = parent.open_file(
        candidate, {platform::Access::Write, platform::Creation::CreateNew, false});
    if (!reserved) {
      return make_unexpected(reserved.error());
    }
    auto info = reserved->info();
    if (!info) {
      (void)parent.remove_file(candidate);
      return make_unexpected(info.error());
    }
    inode = info->inode;
    device = info->device;
  }
  // Looks the name up again: a different inode or device means that another file stands there now,
  // and a size other than 0 that someone wrote into this one. Either way the name counts as taken,
  // and nothing is removed.
  auto now = parent.stat(candidate);
  if (!now || now->inode != inode || now->device != device || now->size != 0) {
    return make_unexpected(IoError::of(IoKind::AlreadyExists));
  }
  if (auto r = slot.rename(kPartFile, parent, candidate, Folder::Replace::Allowed); !r) {
    // After a failed rename the empty file would block the name, so it is removed, but only while
    // it is still the one created above.
    if (auto still = parent.stat(candidate); still && still->inode == inode) {
      (void)parent.remove_file(candidate);
    }
    return make_unexpected(r.error());
  }
  return {};
}

// The SHA-256 of a whole file, read 1 MiB at a time; nothing on a read error
// or when the length differs from `size`.
std::optional<std::string> file_digest(const platform::File& file, std::uint64_t size) {
  std::vector<std::uint8_t> buffer(kHashRead);
  base::Sha256 h;
  std::uint64_t offset = 0;
  while (true) {
    auto n = file.read_at(buffer, offset);
    if (!n) {
      return std::nullopt;
    }
    if (*n == 0) {
      break;
    }
    h.update(std::span<const std::uint8_t>(buffer.data(), *n));
    offset += *n;
  }
  // Catches a file that was shorter or longer than expected by the time it was read to its end.
  if (offset != size) {
    return std::nullopt;
  }
  const base::Sha256Digest d = h.finish();
  return hex_lower(d);
}

}  // namespace

// Tries "name", "name (2)" and so on until one is free. `way` only moves forward and is kept
// across candidates: once hard links fail for a reason other than a taken name, this same
// candidate and all later ones go by rename. A hard link leaves the part file in the slot as a
// second name of the same data, while a rename takes it away, so callers must cope with both.
expected<std::string, IoError> place_received_file(const ReceiveRoot& root, const Folder& slot,
                                                   std::string_view name) {
  const Split split = split_name(name);
  auto parent =
      split.parent.empty() ? root.folder.duplicate() : root.folder.create_folders(split.parent);
  if (!parent) {
    return make_unexpected(parent.error());
  }
  Way way = Way::HardLink;
  for (std::uint32_t i = 1; i <= kMaxCandidateNames; ++i) {
    const std::string candidate = numbered_name(split.file, i);
    // The number changes the name, so a later candidate may be refused where the first was
    // accepted. The search then ends with AlreadyExists.
    if (!file_protocol::is_valid_received_name(candidate)) {
      break;
    }
    if (way == Way::HardLink) {
      auto linked = slot.hard_link(kPartFile, *parent, candidate);
      if (linked) {
        return saved_name(split, candidate);
      }
      if (linked.error().kind == IoKind::AlreadyExists) {
        continue;
      }
      way = Way::RenameNoReplace;  // no hard links here
    }
    if (way == Way::RenameNoReplace) {
      auto moved = slot.rename(kPartFile, *parent, candidate, Folder::Replace::Never);
      if (moved) {
        return saved_name(split, candidate);
      }
      if (moved.error().kind == IoKind::AlreadyExists) {
        continue;
      }
      // Only a rename that can't refuse to replace leads on to the last way; any other error, such
      // as a full disk, would not be cured by another name.
      if (moved.error().kind != IoKind::Unsupported) {
        return make_unexpected(moved.error());
      }
      way = Way::ReserveThenRename;
    }
    auto moved = reserve_then_rename(*parent, slot, candidate);
    if (moved) {
      return saved_name(split, candidate);
    }
    if (moved.error().kind != IoKind::AlreadyExists) {
      return make_unexpected(moved.error());
    }
  }
  return make_unexpected(IoError::of(IoKind::AlreadyExists));
}

// Looks for a copy that was placed before the slot's state could say so. It walks the candidate
// names in the order place_received_file uses and compares size, then digest. Without a digest in
// the state nothing can be matched. The parent is opened, not created, so a search leaves no new
// folders.
std::optional<std::string> find_saved_copy(const ReceiveRoot& root, const State& state) {
  if (!state.sha256) {
    return std::nullopt;
  }
  const Split split = split_name(state.name);
  auto parent =
      split.parent.empty() ? root.folder.duplicate() : root.folder.open_folder(split.parent);
  if (!parent) {
    return std::nullopt;
  }
  for (std::uint32_t i = 1; i <= kMaxCandidateNames; ++i) {
    const std::string candidate = numbered_name(split.file, i);
    auto st = parent->stat(candidate);
    if (!st) {
      return std::nullopt;  // the first free name: placement would have used it
    }
    // The cheap size check comes first, so that only files of the right length are read and
    // hashed.
    if (st->type != EntryType::File || st->size != state.size) {
      continue;
    }
    auto file = parent->open_file(candidate, {});
    if (!file) {
      continue;
    }
    if (file_digest(*file, state.size) == state.sha256) {
      return saved_name(split, candidate);
    }
  }
  return std::nullopt;
}

// Returns the pairs of original and saved name for the files finished in this call; slots that
// were already Done are put in the index but not returned. With `finish_verified` false, verified
// slots are left as they are. A problem with one slot skips that slot and the loop goes on.
std::vector<std::pair<std::string, std::string>> recover_incoming(const ReceiveRoot& root,
                                                                  ReceivedIndex& index,
                                                                  bool finish_verified,
                                                                  const base::Clock& clock) {
  std::vector<std::pair<std::string, std::string>> placed;
  auto st = root.folder.stat(kIncomingFolder);
  if (!st || st->type != EntryType::Folder) {
    return placed;
  }
  // The names are gathered first, so that the listing and its folder are closed before any slot is
  // removed.
  std::vector<std::string> slots;
  {
    auto staging = root.folder.open_folder(kIncomingFolder);
    if (!staging) {
      return placed;
    }
    auto listing = staging->list();
    if (!listing) {
      return placed;
    }
    while (true) {
      auto e = listing->next();
      if (!e || !*e) {
        break;
      }
      if (is_slot_name((*e)->name)) {
        slots.push_back((*e)->name);
      }
    }
  }
  for (const std::string& slot : slots) {
    // A slot a worker has open is its own to finish.
    const auto hold = SlotHold::take(root.path, slot);
    if (!hold) {
      continue;
    }
    std::optional<std::string> saved;
    std::optional<State> state;
    {
      auto folder = open_slot_folder(root, slot, false);
      if (!folder) {
        continue;
      }
      state = load_state(*folder);
      // An unfinished transfer is left alone here, as is a slot whose state can't be loaded.
      if (!state || state->status == Status::Active || state->status == Status::Paused) {
        continue;
      }
      if (state->status == Status::Done) {
        // Done without a saved name gives nothing to put in the index. The folder handle is
        // dropped before the slot is removed.
        if (!state->saved_as) {
          folder = Folder();
          (void)remove_slot_folder(root, slot);
          continue;
        }
        saved = state->saved_as;
      } else {  // verified
        if (!finish_verified) {
          continue;
        }
        // If a run stopped after placing the file but before saving Done, placing it again would
        // leave a second copy such as "name (2)". Finding the first copy avoids that.
        saved = find_saved_copy(root, *state);
        if (!saved) {
          auto part = folder->stat(kPartFile);
          // The part must be a plain file of the full length and agree with the state before it
          // may get its final name.
          if (!part || part->type != EntryType::File || part->size != state->size ||
              !state->is_consistent(part->size)) {
            continue;
          }
          auto put = place_received_file(root, *folder, state->name);
          if (!put) {
            continue;
          }
          saved = *put;
        }
        // Done and the saved name are written before the index is touched. If recording then
        // fails, the next run takes the Done branch and records the entry without placing the file
        // again.
        state->status = Status::Done;
        state->saved_as = saved;
        (void)folder->remove_file(kPartFile);
        (void)save_state(*state, *folder, false, clock);
        placed.emplace_back(state->name, *saved);
      }
    }
    const Received entry{slot, state->size, state->mtime_ns, *saved,
                         std::max(state->created_at, state->updated_at)};
    // The slot is the only other record of where the file went, so it stays until the index has
    // accepted the entry.
    if (index.record({entry})) {
      (void)remove_slot_folder(root, slot);
    }
  }
  return placed;
}

void sweep_incoming(const ReceiveRoot& root, std::uint64_t now, std::uint64_t budget) {
  auto st = root.folder.stat(kIncomingFolder);
  if (!st || st->type != EntryType::Folder) {
    return;
  }
  auto staging = root.folder.open_folder(kIncomingFolder);
  if (!staging) {
    return;
  }
  struct Candidate {
    std::uint64_t updated_at;
    std::uint64_t length;
    std::string slot;
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> marked;
  // Kept until the function returns, so that each slot stays held from the look at it to its
  // removal.
  std::vector<SlotHold> holds;  // the slots looked at, none of them open in a worker
  std::vector<std::pair<std::string, bool>> strays;  // name, is a folder
  {
    auto listing = staging->list();
    if (!listing) {
      return;
    }
    while (true) {
      auto e = listing->next();
      if (!e || !*e) {
        break;
      }
      const platform::ListedEntry& entry = **e;
      if (!base::json::is_valid_utf8(entry.name)) {
        continue;
      }
      const bool is_folder = entry.info && entry.info->type == EntryType::Folder;
      const auto own_age = age_seconds(entry.info ? entry.info->modified : std::nullopt, now);
      if (!is_folder || !is_slot_name(entry.name)) {
        // Only a known, recent age spares a stray; one with no modification time is removed.
        if (own_age && *own_age < kStaleAfterSeconds) {
          continue;
        }
        strays.emplace_back(entry.name, is_folder);
        continue;
      }
      auto hold = SlotHold::take(root.path, entry.name);
      if (!hold) {
        continue;
      }
      holds.push_back(std::move(*hold));
      auto slot = staging->open_folder(entry.name);
      if (!slot) {
        continue;
      }
      std::uint64_t length = 0;
      std::optional<platform::FileTime> part_time;
      bool part_present = false;
      if (auto part = slot->stat(kPartFile)) {
        length = part->size;
        part_time = part->modified;
        part_present = true;
      }
      // A folder changed recently is never stale. An older one is stale when it has no part file
      // or when the part file is old too. This decides only for slots without a readable state.
      const bool young = own_age && *own_age < kStaleAfterSeconds;
      const bool stale = !young && (!part_present || is_stale(age_seconds(part_time, now)));
      std::optional<State> state = load_state(*slot);
      if (!state) {
        if (stale) {
          marked.push_back(entry.name);
        }
        continue;
      }
      // A state time ahead of `now`, as after the clock was set back, counts as age 0 and the slot
      // is kept.
      const std::uint64_t age = now > state->updated_at ? now - state->updated_at : 0;
      if (age < kStaleAfterSeconds) {
        continue;
      }
      // Past this age a slot goes whatever its progress, and the budget is not consulted.
      if (age >= kMaxStateAgeSeconds) {
        marked.push_back(entry.name);
        continue;
      }
      std::optional<platform::FileTime> tmp_time;
      if (auto tmp = slot->stat(kStateTemporaryFile)) {
        tmp_time = tmp->modified;
      }
      if (is_stale(age_seconds(tmp_time, now))) {
        (void)slot->remove_file(kStateTemporaryFile);
      }
      // With nothing verified there is no progress to resume from, so a stale slot of this kind is
      // not worth its space. The rest compete for the budget.
      if (state->verified == 0 && state->status != Status::Done) {
        marked.push_back(entry.name);
      } else {
        candidates.push_back({state->updated_at, length, entry.name});
      }
    }
  }
  // Removed once the listing is done, so that no entry is missed.
  for (const auto& [name, is_folder] : strays) {
    if (is_folder) {
      (void)remove_tree_with_retry(*staging, name);
    } else {
      (void)remove_file_with_retry(*staging, name);
    }
  }
  // Newest first, so that the budget is spent on the most recent slots and the oldest are the ones
  // dropped.
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const Candidate& a, const Candidate& b) { return a.updated_at > b.updated_at; });
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::uint64_t len = candidates[i].length;
    // Stops at the largest value instead of wrapping round to a small sum that would seem to fit
    // the budget.
    sum = sum > std::numeric_limits<std::uint64_t>::max() - len
              ? std::numeric_limits<std::uint64_t>::max()
              : sum + len;
    // The newest is kept by this step even when it alone exceeds the budget. Dropped slots still
    // count in the sum: with a budget of 100 and lengths 60, 30, 40 and 5, the sums are 60, 90,
    // 130 and 135, so the last two go although 5 alone would have fitted.
    if (i > 0 && sum > budget) {
      marked.push_back(candidates[i].slot);
    }
  }
  for (const std::string& slot : marked) {
    (void)remove_tree_with_retry(*staging, slot);
  }
  // The handle on the incoming folder is given up before the folder itself is removed.
  staging = Folder();
  (void)remove_empty_dir_with_retry(root.folder, kIncomingFolder);
}

// Recovery comes first so that finished files reach the index before the sweep can delete their
// slots.
void maintain_incoming(const std::filesystem::path& folder, ReceivedIndex& index, std::uint64_t now,
                       const base::Clock& clock) {
  auto root = open_receive_root(folder);
  if (!root) {
    return;
  }
  (void)recover_incoming(*root, index, false, clock);
  sweep_incoming(*root, now, kIncomingBudget);
  (void)sweep_stale_part_dirs(root->folder, now);
}

}  // namespace ostrel::file_transfer
