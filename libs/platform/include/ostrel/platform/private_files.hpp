#pragma once

// Private folders and files: a folder or file that only the current user may
// touch. The Linux checks stand in for the Windows owner and access-list
// checks and report the same phase names:
//
// | phase                   | Linux rule                                                  |
// |-------------------------|-------------------------------------------------------------|
// | "win_file_metadata"     | the path cannot be opened (PrivateIo, raw errno) or examined |
// |                         | (Api)                                                       |
// | "win_file_type"         | a symbolic link (never followed), a folder where a file is  |
// |                         | expected or the other way round, anything but a regular     |
// |                         | file or folder, a file with more than one hard link         |
// | "win_file_owner",       | the owner is not the effective user                         |
// | "win_directory_owner"   |                                                             |
// | "win_read_acl"          | the access list cannot be read (Api)                        |
// | "win_acl_principal"     | the group, others, or a named user or group other than the  |
// |                         | owner hold any permission (mode bits or extended ACL)       |
// | "win_acl_mask"          | the owner lacks full access (rw for a file, rwx for a folder)|
// | "win_acl_inheritance"   | a folder's default ACL passes permissions to anyone but the |
// |                         | owner on to new files                                       |
// | "win_path"              | create_private_dir: path not absolute, too long, or holding |
// |                         | a NUL character                                             |
// | "win_create_directory"  | create_private_dir: mkdir failed (also when it exists)      |
// | "win_descriptor"        | create_private_dir: the new folder's mode or ACL could not  |
// |                         | be set                                                      |
//
// There is no Administrators owner to take back on Linux: the reclaiming
// check is the plain check. Nothing is changed on disk by a check.

#include <filesystem>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"

namespace ostrel::platform {

expected<void, NativeError> check_private_acl_plain(const std::filesystem::path& path,
                                                    bool is_directory);
expected<void, NativeError> check_private_acl_reclaiming(const std::filesystem::path& path,
                                                         bool is_directory);

// Creates one folder (its parent must exist) with mode 0700 and no extended
// or default ACL, so that nothing is inherited from the parent.
expected<void, NativeError> create_private_dir(const std::filesystem::path& path);

}  // namespace ostrel::platform
