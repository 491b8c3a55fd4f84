#include "store_files.hpp"

#include <algorithm>

#include "ostrel/file-protocol/names.hpp"
#include "ostrel/file-transfer/disk.hpp"

namespace ostrel::file_transfer {

using platform::EntryType;

expected<std::vector<file_protocol::Entry>, FileCode> list_store_entries(
    const platform::Folder& root, std::string_view path, std::string_view after,
    const ReadCheck& may_read) {
  if (auto refused = may_read()) {
    return make_unexpected(*refused);
  }
  auto folder = path.empty() ? root.duplicate() : root.open_folder(path);
  if (!folder) {
    return make_unexpected(code_for_io_error(folder.error()));
  }
  auto listing = folder->list();
  if (!listing) {
    return make_unexpected(code_for_io_error(listing.error()));
  }
  std::vector<file_protocol::Entry> kept;
  std::size_t reads = 0;
  while (true) {
    auto next = listing->next();
    if (!next) {
      return make_unexpected(code_for_io_error(next.error()));
    }
    if (!*next) {
      break;
    }
    if (++reads > kMaxListingReads) {
      return make_unexpected(FileCode::Limit);
    }
    if (auto refused = may_read()) {
      return make_unexpected(*refused);
    }
    const platform::ListedEntry& e = **next;
    if (!file_protocol::is_valid_received_name(e.name) || !e.info ||
        (!after.empty() && e.name <= after)) {
      continue;
    }
    if (e.info->type == EntryType::Folder) {
      kept.push_back({e.name, true, 0});
    } else if (e.info->type == EntryType::File) {
      kept.push_back({e.name, false, e.info->size});
    }
  }
  std::sort(
      kept.begin(), kept.end(),
      [](const file_protocol::Entry& a, const file_protocol::Entry& b) { return a.name < b.name; });
  if (auto refused = may_read()) {
    return make_unexpected(*refused);
  }
  return kept;
}

expected<StoreFile, FileCode> open_store_file(const platform::Folder& root, std::string_view path,
                                              std::optional<std::uint64_t> max_bytes,
                                              const ReadCheck& may_read) {
  if (auto refused = may_read()) {
    return make_unexpected(*refused);
  }
  auto st = root.stat(path);
  if (!st) {
    return make_unexpected(code_for_io_error(st.error()));
  }
  if (st->type != EntryType::File) {
    return make_unexpected(FileCode::Denied);
  }
  auto file = root.open_file(path, {});
  if (!file) {
    return make_unexpected(code_for_io_error(file.error()));
  }
  auto info = file->info();
  if (!info) {
    return make_unexpected(code_for_io_error(info.error()));
  }
  if (info->type != EntryType::File || (max_bytes && info->size > *max_bytes)) {
    return make_unexpected(FileCode::Limit);
  }
  if (auto refused = may_read()) {
    return make_unexpected(*refused);
  }
  return StoreFile{std::move(*file), info->size,
                   info->modified ? platform::unix_nanoseconds_of(*info->modified) : 0};
}

}  // namespace ostrel::file_transfer
