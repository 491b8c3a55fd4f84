/*
 * Removes files and folders with a few retries, and sweeps out part folders that interrupted
 * transfers left behind. The three removal functions share one retry loop and treat a name that is
 * already gone as success. The sweep walks down from a folder within limits on depth and on
 * entries examined, and removes a part folder only when its age is unknown or past the limit.
 */
#include "ostrel/file-transfer/removal.hpp"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/base/json_value.hpp"
#include "ostrel/file-protocol/names.hpp"

namespace ostrel::file_transfer {
namespace {

using platform::EntryType;
using platform::Folder;
using platform::IoKind;

// Runs attempt until it answers true or false, or 5 attempts have failed.
// attempt gives true (gone), false (stop: not gone) or nothing (try again).
template <class Attempt>
bool with_retries(Attempt attempt, const RetryPause& pause) {
  // The wait doubles after each failure. Five attempts pause 20, 40, 80 and 160 ms, 300 ms in all,
  // with none after the last.
  std::chrono::milliseconds wait(20);
  for (int i = 0; i < kRemovalAttempts; ++i) {
    // Tests whether there is an answer, not whether it is true, so an attempt that gives false
    // also ends the loop.
    if (std::optional<bool> done = attempt()) {
      return *done;
    }
    if (i + 1 < kRemovalAttempts) {
      pause(wait);
      wait *= 2;
    }
  }
  return false;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  // A string shorter than the prefix is no special case: substr stops at its end and the
  // comparison fails.
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

void sleep_pause(std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
}

bool remove_file_with_retry(const Folder& folder, std::string_view name, const RetryPause& pause) {
  return with_retries(
      [&]() -> std::optional<bool> {
        auto r = folder.remove_file(name);
        if (r || r.error().kind == IoKind::NotFound) {
          return true;
        }
        return std::nullopt;
      },
      pause);
}

bool remove_tree_with_retry(const Folder& folder, std::string_view name, const RetryPause& pause) {
  return with_retries(
      [&]() -> std::optional<bool> {
        auto r = folder.remove_tree(name);
        if (r || r.error().kind == IoKind::NotFound) {
          return true;
        }
        return std::nullopt;
      },
      pause);
}

bool remove_empty_dir_with_retry(const Folder& folder, std::string_view name,
                                 const RetryPause& pause) {
  return with_retries(
      [&]() -> std::optional<bool> {
        auto r = folder.remove_empty_folder(name);
        if (r || r.error().kind == IoKind::NotFound) {
          return true;
        }
        // Waiting would not empty the folder, so this ends at once with false while other errors
        // are tried again.
        if (r.error().kind == IoKind::DirectoryNotEmpty) {
          return false;
        }
        return std::nullopt;
      },
      pause);
}

std::optional<std::uint64_t> age_seconds(const std::optional<platform::FileTime>& modified,
                                         std::uint64_t now) {
  if (!modified) {
    return std::nullopt;
  }
  auto t = platform::unix_seconds_of(*modified);
  if (!t) {
    return std::nullopt;
  }
  // A time in the future counts as age 0, which keeps the unsigned subtraction from wrapping.
  return now > *t ? now - *t : 0;
}

bool is_stale(const std::optional<std::uint64_t>& age) {
  // An age that cannot be told counts as stale, so an entry without a readable time does not stay
  // forever.
  return !age || *age >= kStaleAfterSeconds;
}

std::size_t sweep_stale_part_dirs(const Folder& folder, std::uint64_t now) {
  // The walk shares ownership of its folders, so it needs a handle of its own; if that fails,
  // nothing is swept.
  auto top = folder.duplicate();
  if (!top) {
    return 0;
  }
  // Folders still to walk: the open parent, the name in it, the depth. They
  // are opened when their turn comes, so only the ancestors stay open.
  struct Pending {
    std::shared_ptr<Folder> parent;
    std::string name;
    std::size_t depth;
  };
  std::vector<Pending> stack;
  std::shared_ptr<Folder> first = std::make_shared<Folder>(std::move(*top));
  std::size_t examined = 0;
  std::size_t removed = 0;

  auto walk = [&](const std::shared_ptr<Folder>& current, std::size_t depth) {
    auto listing = current->list();
    if (!listing) {
      return;
    }
    // Names are gathered first and removed once reading has stopped, so the folder does not change
    // under the listing.
    std::vector<std::string> candidates;
    while (true) {
      auto e = listing->next();
      if (!e || !*e) {
        break;
      }
      // The count runs across the whole sweep. Passing the limit ends this listing and the outer
      // loop, but candidates already found here are still dealt with.
      if (++examined > kSweepEntryLimit) {
        break;
      }
      const platform::ListedEntry& entry = **e;
      if (!entry.info || entry.info->type != EntryType::Folder ||
          !base::json::is_valid_utf8(entry.name)) {
        continue;
      }
      if (starts_with(entry.name, kPartFolderPrefix)) {
        candidates.push_back(entry.name);
      } else if (depth < kSweepDepth && !starts_with(entry.name, file_protocol::kReservedPrefix)) {
        stack.push_back({current, entry.name, depth + 1});
      }
    }
    for (const std::string& name : candidates) {
      std::optional<platform::FileTime> own;
      if (auto st = current->stat(name)) {
        own = st->modified;
      }
      const auto own_age = age_seconds(own, now);
      auto staging = current->open_folder(name);
      if (!staging) {
        // A folder that cannot be opened is judged by its own time alone.
        if (is_stale(own_age) && remove_tree_with_retry(*current, name)) {
          ++removed;
        }
        continue;
      }
      std::optional<platform::FileTime> data_time;
      if (auto st = staging->stat(kPartDataFile)) {
        data_time = st->modified;
      }
      // Lets go of the folder before it may be removed.
      staging = Folder();
      const auto data_age = age_seconds(data_time, now);
      std::optional<std::uint64_t> age;
      if (own_age && data_age) {
        // The younger time decides, because writing to a file does not renew the time of its
        // folder: a folder 9 days old whose data changed an hour ago counts as an hour old.
        age = std::min(*own_age, *data_age);
      } else {
        age = own_age ? own_age : data_age;
      }
      if (is_stale(age) && remove_tree_with_retry(*current, name)) {
        ++removed;
      }
    }
  };

  walk(first, 0);
  while (!stack.empty() && examined <= kSweepEntryLimit) {
    // Taking from the back goes depth first. Each entry keeps its parent open until its turn has
    // come.
    Pending next = std::move(stack.back());
    stack.pop_back();
    auto opened = next.parent->open_folder(next.name);
    if (!opened) {
      continue;
    }
    walk(std::make_shared<Folder>(std::move(*opened)), next.depth);
  }
  return removed;
}

}  // namespace ostrel::file_transfer
