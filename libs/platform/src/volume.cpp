/*
 * Reports the free space and the file system name of the volume that holds a path. The name comes
 * first from the statfs magic number, which settles the FAT, exFAT and NTFS kernel drivers. Other
 * values are looked up in /proc/self/mountinfo, where known FUSE subtypes are mapped to the same
 * three names. If no mount matches, the magic number itself is returned as hex text.
 */
#include "ostrel/platform/volume.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

namespace ostrel::platform {
namespace {

constexpr unsigned long kMsdosMagic = 0x4d44;      // vfat, msdos
constexpr unsigned long kExfatMagic = 0x2011bab0;  // exfat
constexpr unsigned long kNtfs3Magic = 0x7366746e;  // ntfs3
constexpr unsigned long kNtfsMagic = 0x5346544e;   // the old ntfs driver
constexpr unsigned long kFuseMagic = 0x65735546;   // fuse and fuseblk

// Decodes the octal escapes (\040 and the like) of a mountinfo field.
std::string unescape(std::string_view s) {
  const auto digit = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Three octal digits make one byte: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash
    // without three such digits after it is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && digit(s[i + 1]) && digit(s[i + 2]) && digit(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

struct Mount {
  std::uint64_t id = 0;
  std::string point;
  std::string type;
};

std::vector<Mount> read_mounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Mount m;
    std::string parent, devices, root, point;
    if (!(fields >> m.id >> parent >> devices >> root >> point)) {
      continue;
    }
    std::string word;
    // The number of optional fields varies from line to line, so the type can only be found as the
    // word after the lone "-".
    while (fields >> word && word != "-") {
    }
    if (!(fields >> m.type)) {
      continue;
    }
    m.point = unescape(point);
    m.type = unescape(m.type);
    mounts.push_back(std::move(m));
  }
  return mounts;
}

// The mountinfo type of the mount that holds the path: by the mount id that
// statx reports, else by the longest mount point that is a prefix of the
// path's canonical form.
std::optional<std::string> mount_type_of(const std::filesystem::path& path) {
  const std::vector<Mount> mounts = read_mounts();
  struct statx sx {};
  // A kernel that does not know STATX_MNT_ID can still return success, so the mask has to be
  // checked before stx_mnt_id means anything.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) {
    for (const Mount& m : mounts) {
      if (m.id == sx.stx_mnt_id) {
        return m.type;
      }
    }
  }
  std::error_code ec;
  const std::string canonical = std::filesystem::canonical(path, ec).string();
  if (ec) {
    return std::nullopt;
  }
  const Mount* best = nullptr;
  for (const Mount& m : mounts) {
    // The character after the prefix must be a slash: /media/usb2/a is not under /media/usb. The
    // root mount is tested apart because its point already ends in that slash.
    const bool under =
        canonical == m.point || m.point == "/" ||
        (canonical.size() > m.point.size() && canonical.compare(0, m.point.size(), m.point) == 0 &&
         canonical[m.point.size()] == '/');
    // With >=, the later line wins among mounts on the same point, which is the one stacked on
    // top.
    if (under && (best == nullptr || m.point.size() >= best->point.size())) {
      best = &m;
    }
  }
  if (best == nullptr) {
    return std::nullopt;
  }
  return best->type;
}

// The Windows name of a FUSE file system, by its subtype.
std::string fuse_name(const std::string& type) {
  // For fuse.ntfs-3g the subtype is ntfs-3g, which gives NTFS. A type without a dot, such as
  // fuseblk, has an empty subtype and is returned unchanged.
  const std::size_t dot = type.find('.');
  const std::string subtype = dot == std::string::npos ? std::string() : type.substr(dot + 1);
  if (subtype == "fusefat") {
    return "FAT";
  }
  if (subtype == "exfat" || subtype == "exfat-fuse") {
    return "exFAT";
  }
  if (subtype == "ntfs" || subtype == "ntfs-3g" || subtype == "ntfs3") {
    return "NTFS";
  }
  return type;
}

}  // namespace

std::optional<std::uint64_t> disk_free_bytes(const std::filesystem::path& path) {
  struct statvfs st {};
  if (path.empty() || ::statvfs(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  const std::uint64_t blocks = st.f_bavail;
  // Dividing first detects an overflow before the product is formed; the result is then capped at
  // the largest value.
  if (unit != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / unit) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * unit;
}

std::optional<std::string> volume_file_system_name(const std::filesystem::path& path) {
  if (!path.is_absolute()) {
    return std::nullopt;
  }
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  const auto magic = static_cast<unsigned long>(st.f_type);
  switch (magic) {
    case kMsdosMagic:
      return std::string("FAT");
    case kExfatMagic:
      return std::string("exFAT");
    case kNtfs3Magic:
    case kNtfsMagic:
      return std::string("NTFS");
    default:
      break;
  }
  if (auto type = mount_type_of(path)) {
    if (magic == kFuseMagic) {
      return fuse_name(*type);
    }
    return *type;
  }
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%lx", magic);
  return std::string(hex);
}

}  // namespace ostrel::platform
