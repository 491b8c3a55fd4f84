#pragma once

// Questions about the volume that holds a path: its free space and the name
// of its file system, as the transfer limits need them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::platform {

// The bytes available to unprivileged users on the path's volume (statvfs:
// f_bavail blocks of f_frsize bytes), or nothing when the query fails.
std::optional<std::uint64_t> disk_free_bytes(const std::filesystem::path& path);

// The file-system name of the path's volume, or nothing when the query
// fails (a missing or relative path). The names of the Windows program for
// the volumes it names: "FAT" (vfat, msdos, and FUSE's fusefat), "exFAT"
// (the kernel's and FUSE's exfat), "NTFS" (ntfs3, ntfs, ntfs-3g); other file
// systems by their type in /proc/self/mountinfo ("tmpfs", "ext4",
// "fuse.sshfs", ...), else the statfs magic number in hexadecimal ("0x...").
// FUSE mounts are told apart by their subtype in /proc/self/mountinfo.
std::optional<std::string> volume_file_system_name(const std::filesystem::path& path);

}  // namespace ostrel::platform
