/*
 * Decides whether a file or folder is open to its owner alone, and creates folders that are. The
 * check opens the path once and judges type, owner and ACLs through that one descriptor, so a
 * rename in between cannot switch the object being tested. Where ACLs are not supported, the mode
 * bits are judged instead. Errors carry a phase string for the step that failed, with errno when a
 * system call caused it. Creation sets the mode first and then replaces the inherited ACLs,
 * working on an open descriptor as well.
 */
#include "ostrel/platform/private_files.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ostrel::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Owns a libacl handle, which has to be released with acl_free. A null handle means the call that
// produced it failed, so callers look at errno straight after construction.
class Acl {
 public:
  explicit Acl(acl_t a) : acl_(a) {}
  ~Acl() {
    if (acl_ != nullptr) {
      acl_free(acl_);
    }
  }
  Acl(const Acl&) = delete;
  Acl& operator=(const Acl&) = delete;
  acl_t get() const { return acl_; }

 private:
  acl_t acl_;
};

std::string proc_fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Separates a filesystem or kernel without ACLs, where callers carry on with mode bits, from a
// real failure that they must return.
bool acl_unsupported(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

// Permission bits of one entry as rwx in the low three bits.
unsigned entry_perms(acl_entry_t entry) {
  acl_permset_t perms = nullptr;
  if (acl_get_permset(entry, &perms) != 0) {
    return 7;  // unreadable counts as granting everything
  }
  unsigned bits = 0;
  if (acl_get_perm(perms, ACL_READ) == 1) {
    bits |= 4;
  }
  if (acl_get_perm(perms, ACL_WRITE) == 1) {
    bits |= 2;
  }
  if (acl_get_perm(perms, ACL_EXECUTE) == 1) {
    bits |= 1;
  }
  return bits;
}

// Walks an access or default ACL. Returns the phase of the first broken rule,
// or an empty view.
std::string_view check_acl_entries(acl_t acl, uid_t owner, unsigned owner_needs,
                                   std::string_view others_phase) {
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (acl_get_tag_type(entry, &tag) != 0) {
      return others_phase;
    }
    const unsigned perms = entry_perms(entry);
    switch (tag) {
      case ACL_USER_OBJ:
        // All needed bits must be present. With owner_needs 6, perms 6 or 7 pass, while 4 gives 4
        // & 6 = 4 and fails. With owner_needs 0, as for a default ACL, this test cannot fail.
        if ((perms & owner_needs) != owner_needs) {
          return "win_acl_mask";
        }
        break;
      case ACL_USER: {
        void* q = acl_get_qualifier(entry);
        const bool is_owner = q != nullptr && *static_cast<uid_t*>(q) == owner;
        if (q != nullptr) {
          acl_free(q);
        }
        // An entry naming the owner lets nobody else in, so its bits are ignored. A null qualifier
        // leaves the user unknown and counts as somebody else.
        if (!is_owner && perms != 0) {
          return others_phase;
        }
        break;
      }
      case ACL_MASK:
        break;  // the mask grants nothing by itself
      default:  // ACL_GROUP_OBJ, ACL_GROUP, ACL_OTHER
        // The raw bits are judged without applying the mask: a group entry r-- under an empty mask
        // is still refused, because widening the mask later would bring it into force.
        if (perms != 0) {
          return others_phase;
        }
        break;
    }
  }
  return {};
}

}  // namespace

expected<void, NativeError> check_private_acl_plain(const std::filesystem::path& path,
                                                    bool is_directory) {
  // O_PATH needs no read permission on the object and does not block on a FIFO. Combined with
  // O_NOFOLLOW it opens a symlink itself, which the type test below then refuses.
  const int raw = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) {
    return make_unexpected(NativeError::private_io("win_file_metadata", errno));
  }
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return make_unexpected(NativeError::api_errno("win_file_metadata", errno));
  }
  const bool is_dir = S_ISDIR(st.st_mode);
  const bool is_reg = S_ISREG(st.st_mode);
  // A regular file must have exactly one hard link, as a second one would make the same content
  // reachable under another name.
  if (is_directory ? !is_dir : (!is_reg || st.st_nlink != 1)) {
    return make_unexpected(NativeError::private_check("win_file_type"));
  }
  const uid_t me = ::geteuid();
  if (st.st_uid != me) {
    return make_unexpected(
        NativeError::private_check(is_directory ? "win_directory_owner" : "win_file_owner"));
  }
  const unsigned owner_needs = is_directory ? 7u : 6u;
  // Descriptor-based ACL calls do not work on an O_PATH descriptor, so the ACL is read by this
  // path, which still leads to the opened object.
  const std::string fd_path = proc_fd_path(fd.get());

  Acl access(acl_get_file(fd_path.c_str(), ACL_TYPE_ACCESS));
  if (access.get() == nullptr) {
    if (!acl_unsupported(errno)) {
      return make_unexpected(NativeError::api_errno("win_read_acl", errno));
    }
    // No ACL support: the mode bits are the whole access list.
    if ((st.st_mode & 077) != 0) {
      return make_unexpected(NativeError::private_check("win_acl_principal"));
    }
    // Mode 0600 shifted by 6 and masked with 6 gives 6 and passes for a file; 0400 gives 4 and
    // fails.
    if (((st.st_mode >> 6) & owner_needs) != owner_needs) {
      return make_unexpected(NativeError::private_check("win_acl_mask"));
    }
    return {};
  }
  if (auto phase = check_acl_entries(access.get(), me, owner_needs, "win_acl_principal");
      !phase.empty()) {
    return make_unexpected(NativeError::private_check(phase));
  }
  if (is_directory) {
    Acl def(acl_get_file(fd_path.c_str(), ACL_TYPE_DEFAULT));
    // A folder without a default ACL yields an empty list rather than null, and an empty list
    // breaks no rule.
    if (def.get() == nullptr) {
      if (!acl_unsupported(errno)) {
        return make_unexpected(NativeError::api_errno("win_read_acl", errno));
      }
    } else if (auto phase = check_acl_entries(def.get(), me, 0, "win_acl_inheritance");
               !phase.empty()) {
      return make_unexpected(NativeError::private_check(phase));
    }
  }
  return {};
}

expected<void, NativeError> check_private_acl_reclaiming(const std::filesystem::path& path,
                                                         bool is_directory) {
  return check_private_acl_plain(path, is_directory);
}

expected<void, NativeError> create_private_dir(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // An embedded NUL would end the C string early, so mkdir would act on a different path than the
  // caller named.
  if (!path.is_absolute() || text.find('\0') != std::string::npos || text.size() > 32766) {
    return make_unexpected(NativeError::private_check("win_path"));
  }
  // An existing folder makes mkdir fail, so this never takes over one that was already there.
  if (::mkdir(text.c_str(), 0700) != 0) {
    return make_unexpected(NativeError::api_errno("win_create_directory", errno));
  }
  // Opened for reading rather than with O_PATH, because fchmod and acl_set_fd need a real
  // descriptor.
  const int raw = ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) {
    return make_unexpected(NativeError::api_errno("win_descriptor", errno));
  }
  Fd fd(raw);
  // The umask may have removed owner bits from the mkdir mode; fchmod is not subject to it.
  if (::fchmod(fd.get(), 0700) != 0) {
    return make_unexpected(NativeError::api_errno("win_descriptor", errno));
  }
  // A default ACL of the parent is copied into a new folder; drop it so that
  // nothing is inherited from above.
  const std::string fd_path = proc_fd_path(fd.get());
  if (acl_delete_def_file(fd_path.c_str()) != 0 && !acl_unsupported(errno)) {
    return make_unexpected(NativeError::api_errno("win_descriptor", errno));
  }
  // This ACL has just the owner, group and other entries, so setting it removes named entries that
  // the parent's default ACL put into the access list.
  Acl minimal(acl_from_mode(0700));
  if (minimal.get() == nullptr) {
    return make_unexpected(NativeError::api_errno("win_descriptor", errno));
  }
  if (acl_set_fd(fd.get(), minimal.get()) != 0 && !acl_unsupported(errno)) {
    return make_unexpected(NativeError::api_errno("win_descriptor", errno));
  }
  return {};
}

}  // namespace ostrel::platform
