#pragma once

// Which files remote printing takes: the host offers only these to the
// supporter's printer, the supporter's print receiver and its views accept
// only these.

#include <string_view>

namespace ostrel::session_extras {

// True when the lower-cased extension after the last dot (a dot that is not
// the first character) is pdf, png, jpg, jpeg, gif, bmp, tif, tiff or txt.
bool is_printable_file_name(std::string_view name);

}  // namespace ostrel::session_extras
