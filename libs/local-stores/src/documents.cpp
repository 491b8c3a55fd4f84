/*
 * Reads and writes the documents in the client's data folder and returns failures as values or
 * states. Replacing a document means writing a temporary file and renaming it over the old one, so
 * a reader finds either the old content or the new. The private routes also check access through
 * check_private_acl_reclaiming and flush to disk, while the plain route does neither. The readers
 * with a budget ask read_up_to for one byte more than allowed, which is how they notice a file
 * that is too large.
 */
#include "ostrel/local_stores/documents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ostrel/build_settings.hpp"
#include "ostrel/platform/data_folder.hpp"
#include "ostrel/platform/private_files.hpp"

namespace ostrel::local_stores {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIdentityBudget = 4096;

// Sole owner of a descriptor, where a negative value means none. close() can be called early to
// learn its result, and the destructor then has nothing left to do.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int close() {
    int rc = 0;
    if (fd_ >= 0) {
      rc = ::close(fd_);
      // Cleared even when ::close fails, because the number may already belong to another open
      // file and must not be closed twice.
      fd_ = -1;
    }
    return rc;
  }

 private:
  int fd_;
};

// Returns 0 or an errno value. A short write is continued: if 100 of 300 bytes were taken, the
// next call starts at byte 100 with 200 left.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Reads at most limit bytes; errno on failure.
int read_up_to(int fd, std::size_t limit, std::string& out) {
  out.clear();
  char buf[8192];
  while (out.size() < limit) {
    // The last chunk is cut to what the limit leaves: with a limit of 10000, a full first read of
    // 8192 bytes is followed by a request for 1808.
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (n == 0) {
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return 0;
}

// A rename changes the folder, which an fsync of the file itself does not cover. Errors are
// ignored because the new document is already in place by then.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

expected<void, StoreError> rename_over(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return make_unexpected(StoreError::file_system(errno));
  }
  return {};
}

}  // namespace

// Only a view: the string behind s must outlive the returned span.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

expected<ClientPaths, StoreError> client_data_dir() {
  fs::path folder;
  // A folder from the environment is used as it stands, with no subfolders appended, and the
  // platform is not asked.
  if (const char* dir = std::getenv("OSTREL_CLIENT_DIR"); dir != nullptr) {
    folder = dir;
  } else if (auto local = platform::local_app_data_dir()) {
    folder = *local / "OstrelZelkor" / "device";
  } else {
    return make_unexpected(StoreError::text(std::string(kNoLocalAppData)));
  }
  return ClientPaths{folder, folder / "lease-trust.json", folder / "network.json"};
}

std::optional<std::string> default_server_origin() {
  if (build::default_server_origin.empty()) {
    return std::nullopt;
  }
  return std::string(build::default_server_origin);
}

std::string trim_server_origin(std::optional<std::string_view> origin) {
  // Only an absent origin falls back to the built-in one; an origin given as empty text stays
  // empty.
  std::string text = origin ? std::string(*origin) : default_server_origin().value_or("");
  while (!text.empty() && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

fs::path json_tmp_path(const fs::path& document) {
  fs::path p = document;
  // Turns network.json into network.json.tmp in the same folder, which keeps the later rename
  // within one directory.
  p.replace_extension("json.tmp");
  return p;
}

// Creates a new file and never overwrites: O_EXCL makes the open fail with EEXIST if the name is
// taken, so a caller that wants to replace something must go through a temporary name. The parent
// folder is checked before anything is created in it.
expected<void, StoreError> write_identity_file(const fs::path& path,
                                               std::span<const std::uint8_t> bytes) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) {
    return make_unexpected(StoreError::text(std::string(kMissingIdentityParent)));
  }
  if (auto ok = platform::check_private_acl_reclaiming(parent, true); !ok) {
    return make_unexpected(StoreError::native(ok.error()));
  }
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    return make_unexpected(StoreError::file_system(errno));
  }
  if (int err = write_all(fd.get(), bytes); err != 0) {
    return make_unexpected(StoreError::file_system(err));
  }
  // The content must reach the disk before a caller renames the file; otherwise a crash could
  // leave the document's name on incomplete data.
  if (::fsync(fd.get()) != 0) {
    return make_unexpected(StoreError::file_system(errno));
  }
  if (auto ok = platform::check_private_acl_reclaiming(path, false); !ok) {
    return make_unexpected(StoreError::native(ok.error()));
  }
  // Closed by hand because some file systems report a failed write only at this point, and the
  // destructor would discard that error.
  if (fd.close() != 0) {
    return make_unexpected(StoreError::file_system(errno));
  }
  return {};
}

expected<void, StoreError> replace_private_file_via(const fs::path& document,
                                                    const fs::path& temporary,
                                                    std::span<const std::uint8_t> bytes,
                                                    bool remove_tmp_after_failed_rename) {
  // A temporary file left by an earlier failed run would make the exclusive create below fail.
  remove_file_quietly(temporary);
  if (auto w = write_identity_file(temporary, bytes); !w) {
    return w;
  }
  if (auto r = rename_over(temporary, document); !r) {
    // With the flag off, the finished temporary file stays on disk after a failed rename;
    // refresh_builtin_document uses it that way.
    if (remove_tmp_after_failed_rename) {
      remove_file_quietly(temporary);
    }
    return r;
  }
  sync_folder(document.parent_path());
  return {};
}

expected<void, StoreError> replace_private_file(const fs::path& document,
                                                std::span<const std::uint8_t> bytes) {
  return replace_private_file_via(document, json_tmp_path(document), bytes, true);
}

expected<void, StoreError> replace_plain_file(const fs::path& document, const fs::path& temporary,
                                              std::span<const std::uint8_t> bytes) {
  {
    // O_TRUNC reuses a leftover temporary file, so none has to be removed beforehand.
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      return make_unexpected(StoreError::file_system(errno));
    }
    if (int err = write_all(fd.get(), bytes); err != 0) {
      return make_unexpected(StoreError::file_system(err));
    }
    // Closing comes before the rename so that an error reported here leaves the old document
    // untouched.
    if (fd.close() != 0) {
      return make_unexpected(StoreError::file_system(errno));
    }
  }
  return rename_over(temporary, document);
}

expected<Bytes, StoreError> read_identity_file(const fs::path& path) {
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link is refused below as not regular even if it
  // points to a regular file.
  if (::lstat(path.c_str(), &st) != 0) {
    return make_unexpected(StoreError::file_system(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return make_unexpected(StoreError::text(std::string(kIdentityNotRegular)));
  }
  const fs::path parent = path.parent_path();
  if (parent.empty()) {
    return make_unexpected(StoreError::text(std::string(kMissingIdentityParent)));
  }
  if (auto ok = platform::check_private_acl_reclaiming(parent, true); !ok) {
    return make_unexpected(StoreError::native(ok.error()));
  }
  if (auto ok = platform::check_private_acl_reclaiming(path, false); !ok) {
    return make_unexpected(StoreError::native(ok.error()));
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    return make_unexpected(StoreError::file_system(errno));
  }
  std::string data;
  // Asks for up to 4097 bytes: a file of exactly 4096 passes, and one extra byte is enough to
  // prove it too large without reading the rest.
  if (int err = read_up_to(fd.get(), kIdentityBudget + 1, data); err != 0) {
    return make_unexpected(StoreError::file_system(err));
  }
  if (data.size() > kIdentityBudget) {
    return make_unexpected(StoreError::text(std::string(kIdentityTooLarge)));
  }
  return Bytes(data.begin(), data.end());
}

PrivateDocument read_private_document(const fs::path& path, std::size_t budget) {
  PrivateDocument out;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Only ENOENT counts as missing. Any other failure, such as a folder that may not be searched,
    // is Unreadable, so callers can tell "no document yet" from "a document we cannot use".
    out.state =
        errno == ENOENT ? PrivateDocument::State::Missing : PrivateDocument::State::Unreadable;
    return out;
  }
  // Set in advance so that each early return below reports Unreadable; only the last step changes
  // it to Read.
  out.state = PrivateDocument::State::Unreadable;
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > budget) {
    return out;
  }
  if (!platform::check_private_acl_reclaiming(path, false)) {
    return out;
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    return out;
  }
  std::string data;
  // The size is checked again because the file may have grown since lstat.
  if (read_up_to(fd.get(), budget + 1, data) != 0 || data.size() > budget) {
    return out;
  }
  out.state = PrivateDocument::State::Read;
  out.bytes = std::move(data);
  return out;
}

// Unlike the other readers it follows symbolic links and sets no size limit.
expected<std::string, StoreError> read_whole_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return make_unexpected(StoreError::file_system(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return make_unexpected(StoreError::file_system(errno));
  }
  // Opening a directory for reading succeeds on POSIX, so it is turned into an error here before
  // the read.
  if (S_ISDIR(st.st_mode)) {
    return make_unexpected(StoreError::file_system(EISDIR));
  }
  std::string data;
  if (int err = read_up_to(fd.get(), static_cast<std::size_t>(-1), data); err != 0) {
    return make_unexpected(StoreError::file_system(err));
  }
  return data;
}

RegularRead read_regular_within(const fs::path& path, std::size_t budget) {
  RegularRead out;
  // The file is opened first, without following a final link and without
  // waiting for the writer of a FIFO, and its type and size are taken from
  // the open file: nothing can take its place between the check and the read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    out.error = errno;
    // Sorts the errno into what callers act on, while out.error keeps the raw value. Anything not
    // listed, such as ENOTDIR, becomes QueryFailed.
    switch (errno) {
      case ENOENT:
        out.state = RegularRead::State::Missing;
        break;
      case ELOOP:  // a symbolic link
        out.state = RegularRead::State::Refused;
        break;
      case EACCES:
      case EPERM:
        out.state = RegularRead::State::ReadFailed;
        break;
      default:
        out.state = RegularRead::State::QueryFailed;
        break;
    }
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.error = errno;
    out.state = RegularRead::State::QueryFailed;
    return out;
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > budget) {
    out.state = RegularRead::State::Refused;
    return out;
  }
  // A file that grows while it is read is still held to its budget.
  if (int err = read_up_to(fd.get(), budget + 1, out.bytes); err != 0) {
    // Partial content is discarded, so bytes is filled only when the state is Read.
    out.bytes.clear();
    out.error = err;
    out.state = RegularRead::State::ReadFailed;
    return out;
  }
  if (out.bytes.size() > budget) {
    out.bytes.clear();
    out.state = RegularRead::State::Refused;
    return out;
  }
  out.state = RegularRead::State::Read;
  return out;
}

bool is_regular_file_nofollow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_file_quietly(const fs::path& path) {
  ::unlink(path.c_str());
}

RefreshOutcome refresh_builtin_document(const fs::path& path, std::string_view bytes) {
  RefreshOutcome out;
  // Equal content ends here without touching the disk. A failed read is not an error yet: it goes
  // on to the write, which covers a missing file.
  if (auto current = read_whole_file(path); current && *current == bytes) {
    return out;
  }
  struct stat st {};
  expected<void, StoreError> written;
  // If lstat finds nothing, the file is created directly. If anything has the name, even a
  // dangling link, an exclusive create would fail, so the content goes through a temporary file
  // and a rename that replaces the entry itself.
  if (::lstat(path.c_str(), &st) != 0) {
    written = write_identity_file(path, as_bytes(bytes));
  } else {
    fs::path fresh = path;
    // Appends to the full name, so a.json becomes a.json.new instead of losing its extension.
    fresh += ".new";
    written = replace_private_file_via(path, fresh, as_bytes(bytes), false);
  }
  if (written) {
    out.kind = RefreshOutcome::Kind::Written;
    return out;
  }
  out.kind = RefreshOutcome::Kind::Failed;
  // Tells the caller whether a regular file is still there to fall back on after the failed
  // update.
  out.old_file_present = is_regular_file_nofollow(path);
  out.error = written.error();
  return out;
}

}  // namespace ostrel::local_stores
