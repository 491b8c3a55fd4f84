/*
 * Reads, stamps and deletes a document named by its path. Reading goes through a handle on the
 * parent folder, so a missing folder and a missing file both end as a success with exists left
 * false. The stamp taken by path and the one taken from an open file hold the same values, so the
 * two can be compared.
 */
#include "document_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::file_transfer {

using platform::Folder;
using platform::IoError;
using platform::IoKind;

expected<DocumentBytes, IoError> read_document_file(const std::filesystem::path& path,
                                                    std::size_t budget) {
  DocumentBytes out;
  if (!path.has_filename()) {
    return make_unexpected(IoError::of(IoKind::InvalidInput));
  }
  // A bare name such as "a.json" has no parent, so its folder is the current one.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  auto folder = Folder::open_path(parent);
  if (!folder) {
    if (folder.error().kind == IoKind::NotFound) {
      return out;
    }
    return make_unexpected(folder.error());
  }
  auto file = folder->open_file(path.filename().string(), {});
  if (!file) {
    if (file.error().kind == IoKind::NotFound) {
      return out;
    }
    return make_unexpected(file.error());
  }
  auto prefix = file->read_prefix(budget);
  if (!prefix) {
    return make_unexpected(prefix.error());
  }
  out.exists = true;
  out.bytes = std::move(prefix->bytes);
  out.cut = prefix->cut;
  // Taken from the open handle, so it describes the file that was read even if another is renamed
  // over the path meanwhile. Without a modification time the stamp stays empty and the read still
  // succeeds.
  if (auto info = file->info(); info && info->modified) {
    out.stamp = FileStamp{info->device, info->inode, info->size, info->modified->seconds,
                          info->modified->nanoseconds};
  }
  return out;
}

std::optional<FileStamp> document_stamp(const std::filesystem::path& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec,
                   static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

bool delete_document_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) {
    return true;
  }
  return errno == ENOENT;
}

}  // namespace ostrel::file_transfer
