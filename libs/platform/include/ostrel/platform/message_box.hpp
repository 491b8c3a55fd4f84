#pragma once

// The information message box of the desktop program: a modal box with one
// "OK" button, shown without an owner window and returning when it is
// closed. On Linux it is SDL2's simple message box on the X display of the
// environment (DISPLAY); without a display nothing is shown and the call
// returns at once (the texts go to standard error instead, so that they are
// not lost).

#include <cstddef>
#include <string_view>

namespace ostrel::platform {

// The caption keeps at most 128 bytes of UTF-8, the text 2,048.
inline constexpr std::size_t kMessageBoxCaptionBytes = 128;
inline constexpr std::size_t kMessageBoxTextBytes = 2048;

// The longest head of `text` of at most `max_bytes` bytes that ends at a
// character boundary (a character that would only partly fit is dropped;
// an invalid byte counts as a character of its own).
std::string_view cut_utf8_to_bytes(std::string_view text, std::size_t max_bytes);

// Shows the box (caption and text cut to their limits; a NUL byte ends a
// text early) and returns when the person has closed it. Blocking: call it
// on the main thread before or after the GUI loop, not inside it.
void show_info_message_box(std::string_view caption, std::string_view text);

}  // namespace ostrel::platform
