#pragma once

#include <string>

namespace ostrel::window_glue {

// Sends an event to a window this connection has just destroyed and waits
// for the server's answer (BadWindow); false when the display did not open.
bool send_to_a_destroyed_window(const std::string& display);

}  // namespace ostrel::window_glue
