#pragma once

namespace ostrel::window_glue {

// Keeps a known harmless X error from ending the program. SDL wakes a
// waiting event loop from another thread with an event sent to one of its
// windows over a second connection to the X server; when that window is
// destroyed on the first connection (closing it as the program ends) and
// the server happens to read the first connection before the second, it
// answers the send with BadWindow. SDL reads that answer when it closes its
// connections at the end, after putting back the handler it found at its
// start, and Xlib's default handler prints it and exits with status 1. That
// one error is logged and dropped, and so are BadWindow answers to reading a
// property of a window that went away or selecting its events (a drag's
// source, followed by the drag watch); every other goes to the handler that
// was installed before.
// Installed once per process, before SDL starts.
void install_x_error_filter();

}  // namespace ostrel::window_glue
