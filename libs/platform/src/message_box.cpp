#include "ostrel/platform/message_box.hpp"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ostrel/base/utf8.hpp"

namespace ostrel::platform {

std::string_view cut_utf8_to_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return text;
  }
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = base::decode_utf8_at(text, end).length;
    const std::size_t step = length == 0 ? 1 : length;
    if (end + step > max_bytes) {
      break;
    }
    end += step;
  }
  return text.substr(0, end);
}

namespace {

// The text up to its first NUL byte, cut to the limit.
std::string box_text(std::string_view text, std::size_t max_bytes) {
  return std::string(cut_utf8_to_bytes(text.substr(0, text.find('\0')), max_bytes));
}

}  // namespace

void show_info_message_box(std::string_view caption, std::string_view text) {
  const std::string c = box_text(caption, kMessageBoxCaptionBytes);
  const std::string t = box_text(text, kMessageBoxTextBytes);
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
    return;
  }
  // SDL's box needs no SDL_Init; it opens its own connection to the display.
  // When SDL was not running before, what the box set up is let go after it.
  const bool sdl_was_running = SDL_WasInit(0) != 0;
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, c.c_str(), t.c_str(), nullptr) != 0) {
    std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
  }
  if (!sdl_was_running) {
    SDL_Quit();
  }
}

}  // namespace ostrel::platform
