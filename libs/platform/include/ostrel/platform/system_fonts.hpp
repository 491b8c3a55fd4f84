#pragma once

// The computer's own fonts, for characters the program's embedded fonts
// lack (Chinese, Japanese and Korean ideographs in the terminal). On Linux
// the font configuration (fontconfig) is asked for an installed font whose
// character set holds the character, a monospaced one first; the program
// depends on a Debian package with such a font (fonts-wqy-microhei).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel::platform {

struct SystemFontFile {
  std::filesystem::path path;
  // The face in a font collection (.ttc).
  int face_index = 0;
};

// The installed font that has the character, a monospaced face preferred;
// none when no installed font has it (or the font configuration cannot be
// read).
std::optional<SystemFontFile> find_system_font_for(char32_t c);

// The bytes of that font for the ideograph 文 (U+6587), read once per
// process; none when there is no such font or it cannot be read.
std::shared_ptr<const std::vector<std::uint8_t>> ideograph_font_bytes(int* face_index);

}  // namespace ostrel::platform
