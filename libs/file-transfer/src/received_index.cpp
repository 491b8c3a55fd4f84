/*
 * Remembers received files so that a file with the same slot, size and modification time can be
 * found under the name it was saved as. With a path, ReceivedIndex keeps the entries in a JSON
 * document, and a process-wide cache holds the list last written; without one they live in the
 * object. Its lookups and changes with a path run under one process-wide lock. A change loads the
 * list, edits a copy and writes it if something differs, and an empty list is stored as no file at
 * all.
 */
#include "ostrel/file-transfer/received_index.hpp"

#include <algorithm>
#include <mutex>

#include "document_file.hpp"
#include "ostrel/base/json_write.hpp"
#include "ostrel/file-protocol/json_forms.hpp"
#include "ostrel/file-transfer/disk.hpp"

namespace ostrel::file_transfer {
namespace {

namespace jf = file_protocol::json_forms;
namespace json = base::json;

const jf::Record<Received>& received_record() {
  static const jf::Record<Received> record({
      jf::required("slot", &Received::slot),
      jf::required("size", &Received::size),
      jf::required("mtime_ns", &Received::mtime_ns),
      jf::required("saved_as", &Received::saved_as),
      jf::required("at", &Received::at),
  });
  return record;
}

const jf::Record<ReceivedDocument>& document_record() {
  static const jf::Record<ReceivedDocument> record({
      jf::required("v", &ReceivedDocument::v),
      jf::required("entries", &ReceivedDocument::entries,
                   json::array_of(received_record().reader())),
  });
  return record;
}

// Every read and write of any "received.json" of the process.
std::mutex& index_lock() {
  static std::mutex m;
  return m;
}

bool expired(const Received& e, std::uint64_t now) {
  // An entry dated in the future, as after the clock was set back, has age 0 instead of wrapping
  // round to a huge number.
  const std::uint64_t age = now > e.at ? now - e.at : 0;
  return age >= kReceivedKeepSeconds;
}

void drop_expired(std::vector<Received>& entries, std::uint64_t now) {
  std::erase_if(entries, [&](const Received& e) { return expired(e, now); });
}

struct Loaded {
  bool exists = false;
  std::vector<Received> entries;
};

// The stored entries for an update: a missing, oversized or malformed file
// is empty; any other failure to read it is an error.
// The last index read, so that a file that has not changed since is not
// parsed again (guarded by the index lock).
DocumentCache<std::vector<Received>>& index_cache() {
  static DocumentCache<std::vector<Received>> cache;
  return cache;
}

// The index lock is not taken here: ReceivedIndex already holds it on the way in, and a std::mutex
// may not be locked twice by one thread.
expected<Loaded, platform::IoError> load_for_update(const std::filesystem::path& path,
                                                    std::uint64_t now) {
  Loaded out;
  if (const auto* cached = index_cache().find(path)) {
    out.exists = true;
    out.entries = *cached;
    drop_expired(out.entries, now);
    return out;
  }
  auto bytes = read_document_file(path, kMaxReceivedBytes);
  if (!bytes) {
    return make_unexpected(bytes.error());
  }
  out.exists = bytes->exists;
  // A cut or malformed document leaves exists true with no entries, which tells update to replace
  // or delete the file.
  if (bytes->exists && !bytes->cut) {
    if (auto doc = parse_received_document(bytes->bytes)) {
      out.entries = std::move(doc->entries);
    }
    drop_expired(out.entries, now);
  }
  return out;
}

std::optional<std::string> find_in(const std::vector<Received>& entries, std::string_view slot,
                                   std::uint64_t size, std::uint64_t mtime_ns, std::uint64_t now) {
  // Searched from the back because new entries are appended, so the newest match wins.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->slot == slot && it->size == size && it->mtime_ns == mtime_ns && !expired(*it, now)) {
      return it->saved_as;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ReceivedDocument> parse_received_document(std::string_view text) {
  if (jf::form_of(text) == jf::Form::Other) {
    return std::nullopt;
  }
  return jf::read_value(text, document_record().reader());
}

std::optional<std::string> received_document_text(const ReceivedDocument& document) {
  json::Writer w;
  w.begin_object();
  w.member("v", document.v);
  w.key("entries").begin_array();
  for (const Received& e : document.entries) {
    w.begin_object()
        .member("slot", e.slot)
        .member("size", e.size)
        .member("mtime_ns", e.mtime_ns)
        .member("saved_as", e.saved_as)
        .member("at", e.at)
        .end_object();
  }
  w.end_array();
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) {
    return std::nullopt;
  }
  return std::move(*text);
}

std::vector<Received> read_received_entries(const std::filesystem::path& path, std::uint64_t now) {
  auto loaded = load_for_update(path, now);
  if (!loaded) {
    return {};
  }
  return std::move(loaded->entries);
}

bool write_received_index(const std::filesystem::path& path, std::vector<Received> entries) {
  if (entries.empty()) {
    return delete_document_file(path);
  }
  // New entries go to the end, so the ones dropped are those at the front: three over the limit
  // removes the first three.
  if (entries.size() > kMaxReceivedEntries) {
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(
                                                         entries.size() - kMaxReceivedEntries));
  }
  auto text = received_document_text(ReceivedDocument{1, std::move(entries)});
  return text && write_file_atomically(path, *text, false).has_value();
}

ReceivedIndex::ReceivedIndex(std::optional<std::filesystem::path> path, const base::Clock& clock)
    : path_(std::move(path)), clock_(&clock) {}

std::optional<std::string> ReceivedIndex::find(std::string_view slot, std::uint64_t size,
                                               std::uint64_t mtime_ns) const {
  const std::uint64_t now = unix_seconds_or_zero(*clock_);
  if (!path_) {
    return find_in(entries_, slot, size, mtime_ns, now);
  }
  std::lock_guard lock(index_lock());
  // The index last written is searched where it is kept, not copied (up
  // to 2000 entries, two texts each) for every file offered.
  if (const auto* cached = index_cache().find(*path_)) {
    // The pointer is used only while the lock is held. The cached list may hold entries that have
    // expired since, which find_in passes over.
    return find_in(*cached, slot, size, mtime_ns, now);
  }
  return find_in(read_received_entries(*path_, now), slot, size, mtime_ns, now);
}

template <class Change>
bool ReceivedIndex::update(Change&& change) {
  const std::uint64_t now = unix_seconds_or_zero(*clock_);
  if (!path_) {
    drop_expired(entries_, now);
    change(entries_);
    return true;
  }
  std::lock_guard lock(index_lock());
  auto loaded = load_for_update(*path_, now);
  if (!loaded) {
    return false;  // nothing is lost: the caller tries again
  }
  std::vector<Received> changed = loaded->entries;
  change(changed);
  // True for a file with live entries and for no file with none. A file whose entries have all
  // expired, or that could not be parsed, exists but loads empty, so it is deleted even when the
  // change does nothing.
  const bool existence_agrees = loaded->exists != loaded->entries.empty();
  if (changed == loaded->entries && existence_agrees) {
    return true;
  }
  // Dropped before the write, so after a failed write the next call reads the file again.
  index_cache().forget(*path_);
  // Trimmed here as well as in write_received_index, which cuts only its own copy, so that the
  // cached list equals the one in the file.
  if (changed.size() > kMaxReceivedEntries) {
    changed.erase(changed.begin(), changed.begin() + static_cast<std::ptrdiff_t>(
                                                         changed.size() - kMaxReceivedEntries));
  }
  if (!write_received_index(*path_, changed)) {
    return false;
  }
  if (!changed.empty()) {
    index_cache().written(*path_, std::move(changed));
  }
  return true;
}

bool ReceivedIndex::record(const std::vector<Received>& entries) {
  if (entries.empty()) {
    return true;
  }
  return update([&](std::vector<Received>& list) {
    // A new entry replaces the stored ones of its slot. Two in the same batch with one slot both
    // stay, and find takes the later one that matches.
    std::erase_if(list, [&](const Received& old) {
      return std::any_of(entries.begin(), entries.end(),
                         [&](const Received& e) { return e.slot == old.slot; });
    });
    list.insert(list.end(), entries.begin(), entries.end());
  });
}

bool ReceivedIndex::forget_slot(std::string_view slot) {
  return update([&](std::vector<Received>& list) {
    std::erase_if(list, [&](const Received& e) { return e.slot == slot; });
  });
}

bool ReceivedIndex::normalize() {
  // With a path, an empty change still runs the existence test in update, so this removes a file
  // that has no live entries left; a file with some is not rewritten.
  return update([](std::vector<Received>&) {});
}

}  // namespace ostrel::file_transfer
