/*
 * Searches the PATH folders in order for an executable and returns the first match, or nullopt.
 */
#include "program_path.hpp"

#include <unistd.h>

#include <cstdlib>

namespace ostrel::platform::detail {

std::optional<std::filesystem::path> find_program_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Empty entries are skipped, although execvp would read them as the current folder; ":/bin"
    // therefore searches /bin alone.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    rest = rest.substr(colon + 1);
  }
}

}  // namespace ostrel::platform::detail
