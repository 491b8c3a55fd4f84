/*
 * Cuts the list into lines through a shrinking view and keeps the paths that
 * platform::path_from_file_uri can give.
 */
#include "uri_list.hpp"

#include "ostrel/platform/file_picker.hpp"

namespace ostrel::window_glue {

std::vector<std::string> uri_list_paths(std::string_view uri_list) {
  std::vector<std::string> out;
  while (!uri_list.empty() && out.size() < kMaxHoveredFiles) {
    const std::size_t end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    // Without a final newline the view is emptied; `npos + 1` would wrap to 0 and take the same
    // line again.
    uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (const auto path = platform::path_from_file_uri(line)) {
      out.push_back(path->string());
    }
  }
  return out;
}

}  // namespace ostrel::window_glue
