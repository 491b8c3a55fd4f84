#pragma once

// The machine-wide places of the service host (the seat record, the host's
// socket folder, the machine registry, the installed host) all lie under one
// root folder: "/" on a real system; a test points it at a temporary tree with
// OSTREL_SYSTEM_ROOT.
//
// The variable is read only from an environment the process may trust: never
// when the kernel marks the start as secure (a set-user-id start, AT_SECURE),
// and for a process running as root only when the folder it names is owned by
// root, not a symbolic link and writable by nobody else, so that no ordinary
// user can move the files a privileged process reads and writes. A variable
// that fails these rules gives no root at all (callers then fail), not "/".
//
// LocalSystem on this platform is a process whose real and effective user
// ids are both 0.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

inline constexpr std::string_view kSystemRootVariable = "OSTREL_SYSTEM_ROOT";

// The root folder, or nothing when OSTREL_SYSTEM_ROOT is set but refused.
std::optional<std::filesystem::path> system_root();
// A path below the root ("run/ostrel/seat0.json"); nothing without a root.
std::optional<std::filesystem::path> system_path(std::string_view relative);

// Makes a folder below the root (and its missing parents below the root)
// owned by root with mode 0755; an existing folder must be a real folder of
// root's that nobody else may write. The errno value on failure.
expected<void, int> ensure_root_folder(const std::filesystem::path& folder);

// Writes a small file below the root (mode 0644, its folder made as
// ensure_root_folder does) through a temporary file beside it, synced and
// renamed over it; false when the file held that text already. The errno
// value of the failing step otherwise (the temporary file is then gone).
// With `folder_owner`, the file's own folder may also belong to that user (a
// system service's folder such as polkit's rules folder, mode 0700) when
// nobody else may write it; its parents are root's as above.
expected<bool, int> write_root_file(const std::filesystem::path& file, std::string_view text,
                                    std::optional<uid_t> folder_owner = std::nullopt);

// The real and the effective user id are both 0.
bool is_local_system_account();

// Whether the environment of this process is its own (no set-user-id start).
bool environment_is_trusted();

}  // namespace ostrel::platform
