#pragma once

// The share folder of the desktop program: "ostrel Paylaşım" in the user's
// home folder. Received files are saved in it, and the peer may list and
// fetch the files in it.

#include <filesystem>
#include <string>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/confined_files.hpp"

namespace ostrel::file_transfer {

inline constexpr std::string_view kShareFolderName = "ostrel Paylaşım";
// At most this many names are listed for the GUI.
inline constexpr std::size_t kMaxSharedNames = 200;

// $HOME joined with "ostrel Paylaşım"; InvalidInput when HOME is not set or
// not absolute.
expected<std::filesystem::path, platform::IoError> build_shared_folder_path();
// The share folder, created with its missing parents when it does not
// exist; an error when it cannot be made or the existing object is not a
// plain folder (a link to one included).
expected<std::filesystem::path, platform::IoError> ensure_share_folder();
// The same for a given path (tests).
expected<void, platform::IoError> ensure_folder(const std::filesystem::path& path);

// The names of the share folder's files a peer may see: plain files (no
// folders, no links) whose names are valid received names not starting with
// ".", the first 200 the folder yields, sorted by their lower-case form
// (names equal in it keep their order). Empty on any failure.
std::vector<std::string> list_shared_folder();
std::vector<std::string> list_folder_names(const std::filesystem::path& folder);

// Makes sure the share folder exists and opens it in the file manager
// (xdg-open with the path as its only argument, no shell, not waited for).
expected<void, platform::IoError> open_shared_folder();
expected<void, platform::IoError> open_in_file_manager(const std::filesystem::path& folder);

}  // namespace ostrel::file_transfer
