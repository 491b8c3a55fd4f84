#pragma once

// The file paths of a dragged text/uri-list (another program's data, read
// while it drags files over a window).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::window_glue {

inline constexpr std::size_t kMaxHoveredFiles = 10000;

// The local paths of a text/uri-list: one URI a line (CR LF, or LF alone),
// comment lines ("#") and URIs that name no local file left out, at most
// kMaxHoveredFiles of them.
std::vector<std::string> uri_list_paths(std::string_view uri_list);

}  // namespace ostrel::window_glue
