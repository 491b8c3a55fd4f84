#pragma once

// Files and folders reached through an open folder, never outside it. Every
// relative path given to a Folder is resolved beneath that folder without
// following any symbolic link (magic links of /proc included): with
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS) where
// the kernel has it, else component by component with openat(O_NOFOLLOW).
// A link anywhere in a path refuses it (LinkRefused); a link as the final
// name is reported as a link by stat() and removed as a link, never followed.
// Relative paths are names separated by "/"; an empty path, a leading "/",
// an empty component, "." and ".." are refused (InvalidInput).
//
// Errors keep the errno value and a kind that the callers map to their own
// failure codes. Files and folders are created with the modes 0666 and 0777
// less the process's umask, as other programs create them.
//
// A Folder or File is one open descriptor with one owner; it may be used by
// one thread at a time (a Folder's const operations from several).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

enum class IoKind : std::uint8_t {
  NotFound,            // ENOENT
  PermissionDenied,    // EACCES, EPERM
  AlreadyExists,       // EEXIST
  NotADirectory,       // ENOTDIR
  IsADirectory,        // EISDIR
  DirectoryNotEmpty,   // ENOTEMPTY
  StorageFull,         // ENOSPC, EDQUOT
  FileTooLarge,        // EFBIG
  ReadOnlyFileSystem,  // EROFS
  InvalidInput,        // EINVAL, ENAMETOOLONG, a refused relative path, a non-regular file
  InvalidData,         // the caller's own: data that cannot be written as asked
  LinkRefused,         // ELOOP: a symbolic link where none may be
  CrossesDevices,      // EXDEV
  Unsupported,         // ENOSYS, EOPNOTSUPP, a flag the file system does not take
  UnexpectedEof,       // a read ended before the bytes asked for
  Other,               // everything else (EIO, EMFILE, ENOMEM, ...)
};
std::string_view to_string(IoKind kind);

struct IoError {
  IoKind kind = IoKind::Other;
  int os_error = 0;  // the errno value; 0 when the error is the layer's own

  static IoError from_errno(int err);
  static IoError of(IoKind k) { return IoError{k, 0}; }
  friend bool operator==(const IoError&, const IoError&) = default;
};
std::ostream& operator<<(std::ostream& os, const IoError& e);

// A file time: seconds and nanoseconds since 1970-01-01 UTC (negative before).
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};
// Whole seconds since 1970, or nothing for a time before 1970.
std::optional<std::uint64_t> unix_seconds_of(const FileTime& t);
// Nanoseconds since 1970: 0 before 1970, the largest value when it overflows.
std::uint64_t unix_nanoseconds_of(const FileTime& t);

enum class EntryType : std::uint8_t { File, Folder, Link, Other };

struct EntryInfo {
  EntryType type = EntryType::Other;
  std::uint64_t size = 0;
  std::uint64_t links = 0;  // hard links to a file
  std::optional<FileTime> modified;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

enum class Access : std::uint8_t { Read, Write, ReadWrite };
enum class Creation : std::uint8_t {
  OpenExisting,     // a missing file is NotFound
  CreateIfMissing,  // opened when present, created when missing
  CreateNew,        // AlreadyExists when present
};
struct OpenOptions {
  Access access = Access::Read;
  Creation creation = Creation::OpenExisting;
  bool truncate = false;
};

// An open regular file.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Reads at the offset (the file position is not used): the bytes read,
  // fewer only at the end of the file.
  expected<std::size_t, IoError> read_at(std::span<std::uint8_t> out, std::uint64_t offset) const;
  // Fills out completely from the offset; UnexpectedEof when the file ends first.
  expected<void, IoError> read_exact_at(std::span<std::uint8_t> out, std::uint64_t offset) const;
  // At most `limit` bytes from the start, and whether the file held more.
  struct Prefix {
    std::string bytes;
    bool cut = false;
  };
  expected<Prefix, IoError> read_prefix(std::size_t limit) const;
  // Writes everything at the file position, which moves on.
  expected<void, IoError> write_all(std::span<const std::uint8_t> bytes);
  expected<void, IoError> write_all(std::string_view bytes);
  expected<void, IoError> seek(std::uint64_t position);
  expected<void, IoError> set_length(std::uint64_t length);
  // Flushes the file's data and metadata to the disk (fsync).
  expected<void, IoError> flush();
  expected<EntryInfo, IoError> info() const;
  // A second descriptor of the same open file.
  expected<File, IoError> duplicate() const;
  void close();

 private:
  friend class Folder;
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

class FolderListing;

// An open folder; the root of the paths given to it.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens a folder by an ordinary path; its final name must be a folder and
  // not a link (LinkRefused), its parents are resolved as the system does.
  static expected<Folder, IoError> open_path(const std::filesystem::path& path);
  // Creates the folder with its missing parents, then opens it as open_path does.
  static expected<Folder, IoError> create_and_open_path(const std::filesystem::path& path);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  expected<Folder, IoError> duplicate() const;
  expected<Folder, IoError> open_folder(std::string_view relative) const;
  // Creates one folder; AlreadyExists when the name is taken.
  expected<void, IoError> create_folder(std::string_view relative) const;
  // Creates every missing folder of the path and opens the last one.
  expected<Folder, IoError> create_folders(std::string_view relative) const;
  // Opens a regular file (a folder is IsADirectory, anything else but a
  // regular file InvalidInput; a FIFO never blocks the open).
  expected<File, IoError> open_file(std::string_view relative, const OpenOptions& options) const;
  // The entry itself; a final link is described, not followed.
  expected<EntryInfo, IoError> stat(std::string_view relative) const;
  expected<EntryInfo, IoError> info() const;

  // A new name for a file in `to`; never replaces: AlreadyExists when the
  // name is taken. File systems without hard links answer their own error
  // (PermissionDenied on FAT).
  expected<void, IoError> hard_link(std::string_view from, const Folder& to,
                                    std::string_view to_name) const;
  enum class Replace : std::uint8_t {
    Allowed,  // rename over an existing file
    Never,    // AlreadyExists when the name is taken (renameat2 RENAME_NOREPLACE);
              // Unsupported where the file system does not take that flag
  };
  expected<void, IoError> rename(std::string_view from, const Folder& to, std::string_view to_name,
                                 Replace replace) const;
  // Removes a file or a link (never a folder: IsADirectory).
  expected<void, IoError> remove_file(std::string_view relative) const;
  // Removes an empty folder (DirectoryNotEmpty otherwise).
  expected<void, IoError> remove_empty_folder(std::string_view relative) const;
  // Removes a folder with everything in it; a link or file of that name is
  // removed as itself. Entries that vanish meanwhile count as removed.
  expected<void, IoError> remove_tree(std::string_view relative) const;
  // Reads the folder's entries one by one.
  expected<FolderListing, IoError> list() const;
  // Flushes the folder's entries to the disk (fsync of the folder).
  expected<void, IoError> flush() const;

 private:
  explicit Folder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct ListedEntry {
  std::string name;               // the bytes of the name, not necessarily UTF-8
  std::optional<EntryInfo> info;  // nothing when its attributes cannot be read
};

class FolderListing {
 public:
  ~FolderListing();
  FolderListing(FolderListing&& other) noexcept;
  FolderListing& operator=(FolderListing&& other) noexcept;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // The next entry ("." and ".." are left out), or nothing at the end.
  expected<std::optional<ListedEntry>, IoError> next();

 private:
  friend class Folder;
  explicit FolderListing(void* dir) : dir_(dir) {}
  void* dir_ = nullptr;  // DIR*
};

// Hidden files and folders are those whose name starts with a full stop:
// true when the path exists and its name does, false otherwise (Linux has
// no attribute to set).
bool set_hidden_attribute(const std::filesystem::path& path);

// How relative paths are resolved. The kernel's openat2 is used when it is
// there; tests force the component-by-component resolution to check it too.
enum class PathResolution : std::uint8_t { Kernel, Components };
PathResolution path_resolution();
// For tests: Kernel falls back to Components when the kernel lacks openat2.
void set_path_resolution_for_tests(PathResolution resolution);

}  // namespace ostrel::platform
