/*
 * Finds the share folder under the user's home, makes it when needed, lists the file names in it
 * and opens it in the desktop's file manager. The path is built first; making, listing and opening
 * then work on that path. Failures come back as IoError, except from the listing, which returns
 * whatever names it has, possibly none. Apart from a locale object made once, nothing is kept
 * between calls.
 */
#include "ostrel/file-transfer/share_folder.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <system_error>
#include <thread>

#include "ostrel/base/thread.hpp"
#include "ostrel/file-protocol/names.hpp"

extern char** environ;

namespace ostrel::file_transfer {
namespace {

using platform::IoError;
using platform::IoKind;

// Unicode's simple lower-case mapping through the C.UTF-8 locale (ASCII
// alone when the locale is missing).
std::string lower_form(std::string_view name) {
  // Made on the first call and kept for the life of the process. A null result is kept too and
  // selects the ASCII branch below.
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const auto b = static_cast<unsigned char>(name[i]);
    // The lead byte gives the sequence length, and the clamp keeps a truncated tail from being
    // read past the end. For the bytes C3 89, n is 2, the mask 0x1F leaves 3, and the loop gives
    // 0xC9; its lower form 0xE9 goes out as C3 A9.
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    n = std::min(n, name.size() - i);
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    }
    i += n;
    if (locale != static_cast<locale_t>(0)) {
      c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale));
    } else if (c >= 'A' && c <= 'Z') {
      c = c - 'A' + 'a';
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

expected<std::filesystem::path, IoError> build_shared_folder_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return make_unexpected(IoError::of(IoKind::InvalidInput));
  }
  std::filesystem::path path = std::filesystem::path(home) / std::string(kShareFolderName);
  // A relative HOME would make the folder depend on the current working directory, so it is
  // refused.
  if (!path.is_absolute()) {
    return make_unexpected(IoError::of(IoKind::InvalidInput));
  }
  return path;
}

expected<void, IoError> ensure_folder(const std::filesystem::path& path) {
  auto folder = platform::Folder::create_and_open_path(path);
  if (!folder) {
    return make_unexpected(folder.error());
  }
  return {};
}

expected<std::filesystem::path, IoError> ensure_share_folder() {
  auto path = build_shared_folder_path();
  if (!path) {
    return path;
  }
  if (auto made = ensure_folder(*path); !made) {
    return make_unexpected(made.error());
  }
  return path;
}

std::vector<std::string> list_folder_names(const std::filesystem::path& path) {
  std::vector<std::string> names;
  auto folder = platform::Folder::create_and_open_path(path);
  if (!folder) {
    return names;
  }
  auto listing = folder->list();
  if (!listing) {
    return names;
  }
  // The cap counts accepted names and applies before sorting, so a larger folder yields the first
  // names in listing order, not in sorted order. A read error ends the loop like the end of the
  // listing, and the names so far are kept.
  while (names.size() < kMaxSharedNames) {
    auto e = listing->next();
    if (!e || !*e) {
      break;
    }
    const platform::ListedEntry& entry = **e;
    if (!entry.info || entry.info->type != platform::EntryType::File ||
        entry.name.starts_with('.') || !file_protocol::is_valid_received_name(entry.name)) {
      continue;
    }
    names.push_back(entry.name);
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& n : names) {
    // std::move is only a cast here: the pair takes over n after lower_form has already read it.
    keyed.emplace_back(lower_form(n), std::move(n));
  }
  // Names are compared by lower-case key, so "b.txt" comes before "C.txt". Names with equal keys,
  // such as "A.txt" and "a.txt", keep their listing order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  names.clear();
  for (auto& [key, name] : keyed) {
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> list_shared_folder() {
  auto path = build_shared_folder_path();
  if (!path) {
    return {};
  }
  return list_folder_names(*path);
}

expected<void, IoError> open_in_file_manager(const std::filesystem::path& folder) {
  if (auto made = ensure_folder(folder); !made) {
    return made;
  }
  const std::string program = "xdg-open";
  const std::string argument = folder.string();
  // No shell is involved, so spaces in the path need no quoting. Both strings must stay alive
  // until the spawn returns.
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, so rc is what gets converted.
  if (const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
      rc != 0) {
    return make_unexpected(IoError::from_errno(rc));
  }
  // Nobody waits for the file manager; this thread only reaps the opener.
  try {
    // The thread outlives this call, so pid is captured by value. The opener has already been
    // started by now, so a thread that can't be created doesn't turn the result into an error.
    base::spawn_named("xfer-open", [pid] {
      int status = 0;
      (void)::waitpid(pid, &status, 0);
    }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

expected<void, IoError> open_shared_folder() {
  auto path = ensure_share_folder();
  if (!path) {
    return make_unexpected(path.error());
  }
  return open_in_file_manager(*path);
}

}  // namespace ostrel::file_transfer
