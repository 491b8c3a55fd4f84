#include "ostrel/file-protocol/wire.hpp"

#include <string_view>
#include <unordered_set>

#include "ostrel/file-protocol/names.hpp"

namespace ostrel::file_protocol {

namespace jf = json_forms;

const jf::Record<Entry>& entry_record() {
  static const jf::Record<Entry> record({jf::required("name", &Entry::name),
                                         jf::required("directory", &Entry::directory),
                                         jf::required("size", &Entry::size)});
  return record;
}

void write_entry(base::json::Writer& w, const Entry& e) {
  w.begin_object();
  w.member("name", e.name);
  w.member("directory", e.directory);
  w.member("size", e.size);
  w.end_object();
}

bool valid_listing_entries(const std::vector<Entry>& entries) {
  if (entries.size() > kMaxListedEntries) {
    return false;
  }
  std::unordered_set<std::string_view> names;
  for (const Entry& e : entries) {
    if (!is_valid_received_name(e.name) || e.size > kMaxWireValue) {
      return false;
    }
    if (!names.insert(e.name).second) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> finish_text(base::json::Writer&& w) {
  auto text = std::move(w).finish();
  if (!text) {
    return std::nullopt;
  }
  return std::move(*text);
}

}  // namespace ostrel::file_protocol
