#include "ostrel/platform/confined_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <ostream>
#include <system_error>
#include <utility>
#include <vector>

namespace ostrel::platform {
namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

unexpected<IoError> fail(int err) {
  return make_unexpected(IoError::from_errno(err));
}
unexpected<IoError> fail_errno() {
  return fail(errno);
}
unexpected<IoError> fail_kind(IoKind k) {
  return make_unexpected(IoError::of(k));
}

EntryType type_of(mode_t mode) {
  if (S_ISREG(mode)) {
    return EntryType::File;
  }
  if (S_ISDIR(mode)) {
    return EntryType::Folder;
  }
  if (S_ISLNK(mode)) {
    return EntryType::Link;
  }
  return EntryType::Other;
}

EntryInfo info_of(const struct stat& st) {
  EntryInfo i;
  i.type = type_of(st.st_mode);
  i.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  i.links = st.st_nlink;
  i.modified = FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                        static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  i.device = st.st_dev;
  i.inode = st.st_ino;
  return i;
}

// ---------------------------------------------------------------------------
// Resolution of relative paths

std::atomic<int> g_forced{-1};  // -1: none, else a PathResolution

bool kernel_has_openat2() {
  static const bool has = [] {
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd < 0) {
      return errno != ENOSYS && errno != EPERM && errno != E2BIG;
    }
    ::close(static_cast<int>(fd));
    return true;
  }();
  return has;
}

bool use_kernel() {
  const int forced = g_forced.load();
  if (forced == static_cast<int>(PathResolution::Components)) {
    return false;
  }
  return kernel_has_openat2();
}

// The components of a relative path, or nothing when it is refused.
std::optional<std::vector<std::string_view>> split_relative(std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view part = relative.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") {
      return std::nullopt;
    }
    parts.push_back(part);
    if (slash == std::string_view::npos) {
      return parts;
    }
    start = slash + 1;
  }
}

// The folder that holds the last component of a path: an O_PATH descriptor
// of its own when the path has several components, else the root itself.
struct Parent {
  Fd owned;
  int dir = -1;
  std::string name;
};

expected<Fd, IoError> open_beneath_kernel(int root, std::string_view relative) {
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string path(relative);
  const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
  if (fd < 0) {
    return fail_errno();
  }
  return Fd(static_cast<int>(fd));
}

expected<Fd, IoError> open_beneath_components(int root,
                                              std::span<const std::string_view> components) {
  Fd current;
  int at = root;
  for (const std::string_view c : components) {
    const std::string name(c);
    Fd next(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      return fail_errno();
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) {
      return fail_errno();
    }
    if (S_ISLNK(st.st_mode)) {
      return fail(ELOOP);
    }
    if (!S_ISDIR(st.st_mode)) {
      return fail(ENOTDIR);
    }
    current = std::move(next);
    at = current.get();
  }
  return current;
}

expected<Parent, IoError> resolve_parent(int root, std::string_view relative) {
  auto parts = split_relative(relative);
  if (!parts) {
    return fail_kind(IoKind::InvalidInput);
  }
  Parent p;
  p.name = std::string(parts->back());
  p.dir = root;
  if (parts->size() == 1) {
    return p;
  }
  const std::span<const std::string_view> folders(parts->data(), parts->size() - 1);
  expected<Fd, IoError> fd = make_unexpected(IoError{});
  if (use_kernel()) {
    const std::size_t end =
        static_cast<std::size_t>(folders.back().data() - relative.data()) + folders.back().size();
    fd = open_beneath_kernel(root, relative.substr(0, end));
  } else {
    fd = open_beneath_components(root, folders);
  }
  if (!fd) {
    return make_unexpected(fd.error());
  }
  p.owned = std::move(*fd);
  p.dir = p.owned.get();
  return p;
}

// Opens a folder by its name in dir, never through a link.
expected<Fd, IoError> open_folder_at(int dir, const std::string& name) {
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    struct stat st {};
    if ((err == ENOTDIR || err == ELOOP) &&
        ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return fail(ELOOP);
    }
    return fail(err);
  }
  return fd;
}

expected<void, IoError> remove_tree_at(int dir, const std::string& name, int depth) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail_errno();
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return fail_errno();
    }
    return {};
  }
  // A tree deeper than this is no folder the program made.
  if (depth > 256) {
    return fail_kind(IoKind::Other);
  }
  auto folder = open_folder_at(dir, name);
  if (!folder) {
    if (folder.error().kind == IoKind::NotFound) {
      return {};
    }
    return make_unexpected(folder.error());
  }
  std::vector<std::string> children;
  {
    const int listing_fd = ::dup(folder->get());
    if (listing_fd < 0) {
      return fail_errno();
    }
    DIR* d = ::fdopendir(listing_fd);
    if (d == nullptr) {
      const int err = errno;
      ::close(listing_fd);
      return fail(err);
    }
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n(e->d_name);
      if (n != "." && n != "..") {
        children.emplace_back(n);
      }
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) {
      return fail(err);
    }
  }
  std::optional<IoError> first;
  for (const std::string& child : children) {
    if (auto r = remove_tree_at(folder->get(), child, depth + 1);
        !r && r.error().kind != IoKind::NotFound && !first) {
      first = r.error();
    }
  }
  folder->reset();
  if (first) {
    return make_unexpected(*first);
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return fail_errno();
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors and times

std::string_view to_string(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound:
      return "NotFound";
    case IoKind::PermissionDenied:
      return "PermissionDenied";
    case IoKind::AlreadyExists:
      return "AlreadyExists";
    case IoKind::NotADirectory:
      return "NotADirectory";
    case IoKind::IsADirectory:
      return "IsADirectory";
    case IoKind::DirectoryNotEmpty:
      return "DirectoryNotEmpty";
    case IoKind::StorageFull:
      return "StorageFull";
    case IoKind::FileTooLarge:
      return "FileTooLarge";
    case IoKind::ReadOnlyFileSystem:
      return "ReadOnlyFileSystem";
    case IoKind::InvalidInput:
      return "InvalidInput";
    case IoKind::InvalidData:
      return "InvalidData";
    case IoKind::LinkRefused:
      return "LinkRefused";
    case IoKind::CrossesDevices:
      return "CrossesDevices";
    case IoKind::Unsupported:
      return "Unsupported";
    case IoKind::UnexpectedEof:
      return "UnexpectedEof";
    case IoKind::Other:
      return "Other";
  }
  return "Other";
}

IoError IoError::from_errno(int err) {
  IoKind k = IoKind::Other;
  switch (err) {
    case ENOENT:
      k = IoKind::NotFound;
      break;
    case EACCES:
    case EPERM:
      k = IoKind::PermissionDenied;
      break;
    case EEXIST:
      k = IoKind::AlreadyExists;
      break;
    case ENOTDIR:
      k = IoKind::NotADirectory;
      break;
    case EISDIR:
      k = IoKind::IsADirectory;
      break;
    case ENOTEMPTY:
      k = IoKind::DirectoryNotEmpty;
      break;
    case ENOSPC:
    case EDQUOT:
      k = IoKind::StorageFull;
      break;
    case EFBIG:
      k = IoKind::FileTooLarge;
      break;
    case EROFS:
      k = IoKind::ReadOnlyFileSystem;
      break;
    case EINVAL:
    case ENAMETOOLONG:
      k = IoKind::InvalidInput;
      break;
    case ELOOP:
      k = IoKind::LinkRefused;
      break;
    case EXDEV:
      k = IoKind::CrossesDevices;
      break;
    case ENOSYS:
    case EOPNOTSUPP:
      k = IoKind::Unsupported;
      break;
    default:
      break;
  }
  return IoError{k, err};
}

std::ostream& operator<<(std::ostream& os, const IoError& e) {
  os << to_string(e.kind);
  if (e.os_error != 0) {
    os << " (errno " << e.os_error << ")";
  }
  return os;
}

std::optional<std::uint64_t> unix_seconds_of(const FileTime& t) {
  if (t.seconds < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(t.seconds);
}

std::uint64_t unix_nanoseconds_of(const FileTime& t) {
  if (t.seconds < 0) {
    return 0;
  }
  const auto s = static_cast<std::uint64_t>(t.seconds);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (s > (kMax - t.nanoseconds) / 1000000000u) {
    return kMax;
  }
  return s * 1000000000u + t.nanoseconds;
}

// ---------------------------------------------------------------------------
// File

File::~File() {
  close();
}
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

expected<std::size_t, IoError> File::read_at(std::span<std::uint8_t> out,
                                             std::uint64_t offset) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail_errno();
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

expected<void, IoError> File::read_exact_at(std::span<std::uint8_t> out,
                                            std::uint64_t offset) const {
  auto n = read_at(out, offset);
  if (!n) {
    return make_unexpected(n.error());
  }
  if (*n != out.size()) {
    return fail_kind(IoKind::UnexpectedEof);
  }
  return {};
}

expected<File::Prefix, IoError> File::read_prefix(std::size_t limit) const {
  Prefix p;
  std::uint64_t offset = 0;
  std::uint8_t chunk[65536];
  while (true) {
    // One byte beyond the limit tells a cut text from one that ends there.
    const std::size_t room = limit + 1 - p.bytes.size();
    const std::size_t want = room < sizeof chunk ? room : sizeof chunk;
    auto n = read_at(std::span<std::uint8_t>(chunk, want), offset);
    if (!n) {
      return make_unexpected(n.error());
    }
    p.bytes.append(reinterpret_cast<const char*>(chunk), *n);
    offset += *n;
    if (p.bytes.size() > limit) {
      p.bytes.resize(limit);
      p.cut = true;
      return p;
    }
    if (*n < want) {
      return p;
    }
  }
}

expected<void, IoError> File::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail_errno();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

expected<void, IoError> File::write_all(std::string_view bytes) {
  return write_all(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

expected<void, IoError> File::seek(std::uint64_t position) {
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
    return fail_errno();
  }
  return {};
}

expected<void, IoError> File::set_length(std::uint64_t length) {
  while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) {
      return fail_errno();
    }
  }
  return {};
}

expected<void, IoError> File::flush() {
  if (::fsync(fd_) != 0) {
    return fail_errno();
  }
  return {};
}

expected<EntryInfo, IoError> File::info() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return fail_errno();
  }
  return info_of(st);
}

expected<File, IoError> File::duplicate() const {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return fail_errno();
  }
  return File(fd);
}

// ---------------------------------------------------------------------------
// Folder

Folder::~Folder() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}
Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

expected<Folder, IoError> Folder::open_path(const std::filesystem::path& path) {
  if (path.empty()) {
    return fail_kind(IoKind::InvalidInput);
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    struct stat st {};
    if ((err == ENOTDIR || err == ELOOP) && ::lstat(path.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      return fail(ELOOP);
    }
    return fail(err);
  }
  return Folder(fd.release());
}

expected<Folder, IoError> Folder::create_and_open_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) {
    return fail(ec.value());
  }
  return open_path(path);
}

expected<Folder, IoError> Folder::duplicate() const {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return fail_errno();
  }
  return Folder(fd);
}

expected<Folder, IoError> Folder::open_folder(std::string_view relative) const {
  auto p = resolve_parent(fd_, relative);
  if (!p) {
    return make_unexpected(p.error());
  }
  auto fd = open_folder_at(p->dir, p->name);
  if (!fd) {
    return make_unexpected(fd.error());
  }
  return Folder(fd->release());
}

expected<void, IoError> Folder::create_folder(std::string_view relative) const {
  auto p = resolve_parent(fd_, relative);
  if (!p) {
    return make_unexpected(p.error());
  }
  if (::mkdirat(p->dir, p->name.c_str(), 0777) != 0) {
    return fail_errno();
  }
  return {};
}

expected<Folder, IoError> Folder::create_folders(std::string_view relative) const {
  auto parts = split_relative(relative);
  if (!parts) {
    return fail_kind(IoKind::InvalidInput);
  }
  auto current = duplicate();
  if (!current) {
    return current;
  }
  for (const std::string_view part : *parts) {
    const std::string name(part);
    if (::mkdirat(current->fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail_errno();
    }
    auto next = open_folder_at(current->fd_, name);
    if (!next) {
      return make_unexpected(next.error());
    }
    *current = Folder(next->release());
  }
  return current;
}

expected<File, IoError> Folder::open_file(std::string_view relative,
                                          const OpenOptions& options) const {
  auto p = resolve_parent(fd_, relative);
  if (!p) {
    return make_unexpected(p.error());
  }
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  switch (options.access) {
    case Access::Read:
      flags |= O_RDONLY;
      break;
    case Access::Write:
      flags |= O_WRONLY;
      break;
    case Access::ReadWrite:
      flags |= O_RDWR;
      break;
  }
  switch (options.creation) {
    case Creation::OpenExisting:
      break;
    case Creation::CreateIfMissing:
      flags |= O_CREAT;
      break;
    case Creation::CreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
  }
  if (options.truncate) {
    flags |= O_TRUNC;
  }
  Fd fd(::openat(p->dir, p->name.c_str(), flags, 0666));
  if (fd.get() < 0) {
    return fail_errno();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail_errno();
  }
  if (S_ISDIR(st.st_mode)) {
    return fail(EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    return fail_kind(IoKind::InvalidInput);
  }
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
    return fail_errno();
  }
  return File(fd.release());
}

expected<EntryInfo, IoError> Folder::stat(std::string_view relative) const {
  auto p = resolve_parent(fd_, relative);
  if (!p) {
    return make_unexpected(p.error());
  }
  struct stat st {};
  if (::fstatat(p->dir, p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail_errno();
  }
  return info_of(st);
}

expected<EntryInfo, IoError> Folder::info() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return fail_errno();
  }
  return info_of(st);
}

expected<void, IoError> Folder::hard_link(std::string_view from, const Folder& to,
                                          std::string_view to_name) const {
  auto a = resolve_parent(fd_, from);
  if (!a) {
    return make_unexpected(a.error());
  }
  auto b = resolve_parent(to.fd_, to_name);
  if (!b) {
    return make_unexpected(b.error());
  }
  if (::linkat(a->dir, a->name.c_str(), b->dir, b->name.c_str(), 0) != 0) {
    return fail_errno();
  }
  return {};
}

expected<void, IoError> Folder::rename(std::string_view from, const Folder& to,
                                       std::string_view to_name, Replace replace) const {
  auto a = resolve_parent(fd_, from);
  if (!a) {
    return make_unexpected(a.error());
  }
  auto b = resolve_parent(to.fd_, to_name);
  if (!b) {
    return make_unexpected(b.error());
  }
  const unsigned flags = replace == Replace::Never ? RENAME_NOREPLACE : 0u;
  if (::renameat2(a->dir, a->name.c_str(), b->dir, b->name.c_str(), flags) != 0) {
    const int err = errno;
    if (replace == Replace::Never && (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)) {
      return make_unexpected(IoError{IoKind::Unsupported, err});
    }
    return fail(err);
  }
  return {};
}

expected<void, IoError> Folder::remove_file(std::string_view relative) const {
  auto p = resolve_parent(fd_, relative);
  if (!p) {
    return make_unexpected(p.error());
  }
  if (::unlinkat(p->dir, p->name.c_str(), 0) != 0) {
    return fail_errno();
  }
  return {};
}

expected<void, IoError> Folder::remove_empty_folder(std::string_view relative) const {
  auto p = resolve_parent(fd_, relative);
  if (!p) {
    return make_unexpected(p.error());
  }
  if (::unlinkat(p->dir, p->name.c_str(), AT_REMOVEDIR) != 0) {
    const int err = errno;
    return fail(err == EEXIST ? ENOTEMPTY : err);
  }
  return {};
}

expected<void, IoError> Folder::remove_tree(std::string_view relative) const {
  auto p = resolve_parent(fd_, relative);
  if (!p) {
    return make_unexpected(p.error());
  }
  return remove_tree_at(p->dir, p->name, 0);
}

expected<FolderListing, IoError> Folder::list() const {
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return fail_errno();
  }
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  return FolderListing(d);
}

expected<void, IoError> Folder::flush() const {
  if (::fsync(fd_) != 0) {
    return fail_errno();
  }
  return {};
}

// ---------------------------------------------------------------------------
// Listing

FolderListing::~FolderListing() {
  if (dir_ != nullptr) {
    ::closedir(static_cast<DIR*>(dir_));
  }
}
FolderListing::FolderListing(FolderListing&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)) {}
FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
  if (this != &other) {
    if (dir_ != nullptr) {
      ::closedir(static_cast<DIR*>(dir_));
    }
    dir_ = std::exchange(other.dir_, nullptr);
  }
  return *this;
}

expected<std::optional<ListedEntry>, IoError> FolderListing::next() {
  DIR* d = static_cast<DIR*>(dir_);
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        return fail_errno();
      }
      return std::optional<ListedEntry>();
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") {
      continue;
    }
    ListedEntry out;
    out.name = std::string(name);
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      out.info = info_of(st);
    }
    return std::optional<ListedEntry>(std::move(out));
  }
}

// ---------------------------------------------------------------------------

bool set_hidden_attribute(const std::filesystem::path& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
    return false;
  }
  const std::string name = path.filename().string();
  return !name.empty() && name[0] == '.';
}

PathResolution path_resolution() {
  return use_kernel() ? PathResolution::Kernel : PathResolution::Components;
}

void set_path_resolution_for_tests(PathResolution resolution) {
  g_forced.store(static_cast<int>(resolution));
}

}  // namespace ostrel::platform
