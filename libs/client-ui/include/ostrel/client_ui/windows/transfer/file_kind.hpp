#pragma once

// The kind of a file by its extension, the short label of its tile and the
// tile's colour.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::client_ui::transfer {

enum class FileKind : std::uint8_t {
  Image = 0,
  Video = 1,
  Audio = 2,
  Pdf = 3,
  Document = 4,
  Spreadsheet = 5,
  Presentation = 6,
  Archive = 7,
  Code = 8,
  Executable = 9,
  Folder = 10,
  Other = 11,
};

// The extension of the path's last component ("/" or "\\"): empty without a
// dot, for a leading dot alone (.profile) or a trailing one.
std::string_view file_extension_of(std::string_view path);
FileKind file_kind_of(std::string_view path, bool is_folder);
// Up to four ASCII letters or digits, upper-cased; else empty.
std::string file_extension_label(std::string_view path);

struct TileColour {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const TileColour&, const TileColour&) = default;
};
// The kind's colour; documents and folders take the given accent. In the
// dark palette every colour is mixed 32 % toward white.
TileColour file_tile_colour(FileKind kind, TileColour accent, bool dark);

}  // namespace ostrel::client_ui::transfer
