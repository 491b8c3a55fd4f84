/*
 * Stores queued and paused outgoing transfers in one JSON document and reads them back. The
 * records near the top define what is accepted on reading, while document_text writes the same
 * shape by hand, so a change to one needs the other. An update loads, prunes, replaces and writes
 * under one process-wide mutex, which also guards the cache of parsed documents. An empty queue is
 * stored as no file at all. Missing or malformed content reads as empty, but a read failure is
 * reported, so that a passing error does not wipe the queue.
 */
#include "ostrel/file-transfer/send_queue.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "document_file.hpp"
#include "ostrel/base/json_value.hpp"
#include "ostrel/base/json_write.hpp"
#include "ostrel/file-protocol/json_forms.hpp"
#include "ostrel/file-protocol/names.hpp"
#include "ostrel/file-transfer/disk.hpp"

namespace ostrel::file_transfer::send_queue {
namespace {

namespace jf = file_protocol::json_forms;
namespace json = base::json;

// document_text spells these two names out itself, so a renamed or added intent has to be changed
// in both places.
constexpr std::pair<std::string_view, Intent> kIntents[] = {{"queued", Intent::Queued},
                                                            {"paused", Intent::Paused}};

// The decoded form of a local source, with the path still as text; source_reader turns it into a
// Local holding a filesystem path.
struct LocalText {
  std::string path;
};

// The labels pair with the types by position: {"share":{"path":"a/b"}} gives a Share and
// {"local":{"path":"/a/b"}} a LocalText. These are the two shapes document_text writes.
const jf::Union<Share, LocalText>& source_union() {
  static const jf::Union<Share, LocalText> u(
      {"share", "local"}, jf::Record<Share>({jf::required("path", &Share::path)}),
      jf::Record<LocalText>({jf::required("path", &LocalText::path)}));
  return u;
}

json::Reader<Source> source_reader() {
  return json::convert(json::raw(), [](std::string text) -> expected<Source, std::string> {
    auto v = source_union().decode_struct_enumeration(text);
    if (!v) {
      return make_unexpected(std::string("not a source"));
    }
    if (const Share* s = std::get_if<Share>(&*v)) {
      return Source(*s);
    }
    return Source(Local{std::filesystem::path(std::get<LocalText>(*v).path)});
  });
}

// no_space alone has a default, because document_text leaves it out when it is false; an entry
// without one of the other members does not read.
const jf::Record<Entry>& entry_record() {
  static const jf::Record<Entry> record({
      jf::required("key", &Entry::key),
      jf::required("peer", &Entry::peer),
      jf::required("session", &Entry::session),
      jf::required("source", &Entry::source, source_reader()),
      jf::required("name", &Entry::name),
      jf::required("size", &Entry::size),
      jf::required("mtime_ns", &Entry::mtime_ns),
      jf::required("intent", &Entry::intent,
                   jf::unit_enumeration(kIntents, jf::UnitForm::NameOrNullObject)),
      jf::required("at", &Entry::at),
      jf::defaulted("no_space", &Entry::no_space, false),
      jf::required("created_at", &Entry::created_at),
  });
  return record;
}

const jf::Record<Document>& document_record() {
  static const jf::Record<Document> record({
      jf::required("v", &Document::v),
      jf::required("entries", &Document::entries, json::array_of(entry_record().reader())),
  });
  return record;
}

std::mutex& queue_lock() {
  static std::mutex m;
  return m;
}

// The age is clamped at 0, as the unsigned subtraction would wrap for an entry dated after now:
// with now 100, an entry from 160 has age 0 and one from 40 has age 60. An entry whose age equals
// kKeepSeconds is already dropped. If the clock yields 0, every age is 0.
void drop_invalid_and_old(std::vector<Entry>& entries, std::uint64_t now) {
  std::erase_if(entries, [&](const Entry& e) {
    const std::uint64_t age = now > e.created_at ? now - e.created_at : 0;
    return !file_protocol::is_valid_transfer_key(e.key) || age >= kKeepSeconds;
  });
}

// The stored document for an update: a missing, oversized or malformed file
// is empty; any other failure to read it is an error.
// The last queue document read, so that a file that has not changed since
// is not parsed again (guarded by the queue lock).
DocumentCache<Document>& queue_cache() {
  static DocumentCache<Document> cache;
  return cache;
}

expected<Document, platform::IoError> load_for_update(const std::filesystem::path& path,
                                                      std::uint64_t now) {
  Document doc;
  if (const Document* cached = queue_cache().find(path)) {
    // A copy, since callers prune and edit the result while the cached document must keep matching
    // the file.
    doc = *cached;
  } else {
    auto bytes = read_document_file(path, kMaxBytes);
    if (!bytes) {
      return make_unexpected(bytes.error());
    }
    if (bytes->exists && !bytes->cut) {
      if (auto parsed = parse_document(bytes->bytes)) {
        doc = std::move(*parsed);
      }
    }
  }
  // Runs for a cached document too, because entries go on ageing while the file stays unchanged.
  drop_invalid_and_old(doc.entries, now);
  return doc;
}

}  // namespace

std::optional<Document> parse_document(std::string_view text) {
  if (jf::form_of(text) == jf::Form::Other) {
    return std::nullopt;
  }
  return jf::read_value(text, document_record().reader());
}

// Gives nothing if a local path is not valid UTF-8: one such entry stops the whole document from
// being written, rather than being skipped.
std::optional<std::string> document_text(const Document& document) {
  json::Writer w;
  w.begin_object();
  w.member("v", document.v);
  w.key("entries").begin_array();
  for (const Entry& e : document.entries) {
    w.begin_object();
    w.member("key", e.key).member("peer", e.peer).member("session", e.session);
    w.key("source").begin_object();
    if (const Share* s = std::get_if<Share>(&e.source)) {
      w.key("share").begin_object().member("path", s->path).end_object();
    } else {
      const std::string local = std::get<Local>(e.source).path.string();
      if (!json::is_valid_utf8(local)) {
        return std::nullopt;
      }
      w.key("local").begin_object().member("path", local).end_object();
    }
    w.end_object();
    w.member("name", e.name)
        .member("size", e.size)
        .member("mtime_ns", e.mtime_ns)
        .member("intent", e.intent == Intent::Paused ? "paused" : "queued")
        .member("at", e.at);
    if (e.no_space) {
      w.member("no_space", true);
    }
    w.member("created_at", e.created_at);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) {
    return std::nullopt;
  }
  return std::move(*text);
}

// A read failure looks the same as an empty queue here, so the result must not be the basis for a
// rewrite; update_send_queue uses load_for_update to tell the two apart.
Document load_send_queue(const std::filesystem::path& path, const base::Clock& clock) {
  auto doc = load_for_update(path, unix_seconds_or_zero(clock));
  return doc ? std::move(*doc) : Document{};
}

std::vector<Entry> load_send_queue_entries(const std::optional<std::filesystem::path>& path,
                                           const base::Clock& clock) {
  if (!path) {
    return {};
  }
  std::lock_guard lock(queue_lock());
  return load_send_queue(*path, clock).entries;
}

// Both callers hold the queue lock. The cached copy is forgotten first and stored again only after
// a successful write, so a failed write leads to a fresh read of the file.
bool write_send_queue(const std::filesystem::path& path, const Document& document) {
  queue_cache().forget(path);
  if (document.entries.empty()) {
    return delete_document_file(path);
  }
  auto text = document_text(document);
  if (!text || !write_file_atomically(path, *text, false)) {
    return false;
  }
  queue_cache().written(path, document);
  return true;
}

// Removes every stored entry named in keys, then appends entries. A key without a matching entry
// is thereby deleted: keys {a, b} with entries {a} drops b and moves a to the end. Without a path
// there is nothing to store, which counts as success.
bool update_send_queue(const std::optional<std::filesystem::path>& path,
                       const std::vector<std::string>& keys, const std::vector<Entry>& entries,
                       const base::Clock& clock) {
  if (!path) {
    return true;
  }
  // Held from the read to the write, so that another session updating the same file cannot have
  // its entries overwritten by an older copy.
  std::lock_guard lock(queue_lock());
  auto doc = load_for_update(*path, unix_seconds_or_zero(clock));
  if (!doc) {
    return false;  // the stored entries are kept; the engine tries again
  }
  doc->v = 1;
  const std::unordered_set<std::string> replaced(keys.begin(), keys.end());
  std::erase_if(doc->entries, [&](const Entry& e) { return replaced.count(e.key) != 0; });
  doc->entries.insert(doc->entries.end(), entries.begin(), entries.end());
  const std::uint64_t now = unix_seconds_or_zero(clock);
  // The load pruned only what was stored; this pass also covers the entries just appended, with
  // the same limit.
  std::erase_if(doc->entries, [&](const Entry& e) {
    const std::uint64_t age = now > e.created_at ? now - e.created_at : 0;
    return age > kKeepSeconds - 1;
  });
  // Cuts from the front, where the entries that were rewritten longest ago stand: with kMaxEntries
  // + 3 entries the first 3 go.
  if (doc->entries.size() > kMaxEntries) {
    doc->entries.erase(
        doc->entries.begin(),
        doc->entries.begin() + static_cast<std::ptrdiff_t>(doc->entries.size() - kMaxEntries));
  }
  return write_send_queue(*path, *doc);
}

// Rewrites the file without its expired entries, or deletes it if none are left. A malformed
// document loads as empty and is therefore deleted as well.
void sweep_send_queue_file(const std::filesystem::path& path, const base::Clock& clock) {
  std::lock_guard lock(queue_lock());
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  if (ec) {
    return;
  }
  // A document that cannot be read now is left alone, not emptied.
  auto doc = load_for_update(path, unix_seconds_or_zero(clock));
  if (!doc) {
    return;
  }
  doc->v = 1;
  (void)write_send_queue(path, *doc);
}

}  // namespace ostrel::file_transfer::send_queue
