#pragma once

#include <SDL.h>

#include <optional>
#include <string>

#include "ostrel/window_glue/window_events.hpp"

namespace ostrel::window_glue {

// The UI Events code value of an SDL scancode; none when it has none.
std::optional<std::string> sdl_scancode_code(SDL_Scancode sc);
// The logical key of an SDL key code (a named key value or a character).
LogicalKey sdl_logical_key(SDL_Keycode kc);

}  // namespace ostrel::window_glue
