#pragma once

// The pretty form of the stored documents that are written indented: two
// spaces per level, ": " after a member name, every member and element on a
// line of its own, "{}" and "[]" for empty containers, no final line feed.

#include <string>
#include <string_view>

namespace ostrel::local_stores {

// Re-indents compact JSON text (as the exact writer produces it).
std::string pretty_json(std::string_view compact);

}  // namespace ostrel::local_stores
