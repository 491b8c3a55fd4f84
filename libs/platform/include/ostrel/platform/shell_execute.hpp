#pragma once

// Opening or printing a file with the desktop's programs for its type.
//
//   verb "" or "open": `xdg-open <absolute path>`, started without a shell
//     (an argument vector; the path is one argument, made absolute so that
//     it never reads as an option) and not waited for;
//   verb "print": the file is queued on the default printer through the
//     printing facility (printing.hpp), with its file name as the job name;
//   any other verb: false.
//
// Web links are not opened through here: open_url_in_browser
// (web_browser.hpp) takes only http and https addresses and refuses the
// rest before anything is started.

#include <string_view>

namespace ostrel::platform {

// True when the file's program could be started ("open") or the job was
// queued ("print"); false for an empty path, a path with a NUL byte, a file
// that does not exist, an unknown verb, or when nothing could be started or
// queued. "print" blocks for a round trip to the print server.
bool shell_execute(std::string_view file, std::string_view verb);

}  // namespace ostrel::platform
