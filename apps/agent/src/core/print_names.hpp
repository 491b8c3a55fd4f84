#pragma once

// Which files may be offered to the supporter's printer.

#include <string_view>

namespace ostrel::agent {

// True when the lower-cased extension after the last dot (a dot that is not
// the first character) is pdf, png, jpg, jpeg, gif, bmp, tif, tiff or txt.
bool is_printable_file_name(std::string_view name);

}  // namespace ostrel::agent
