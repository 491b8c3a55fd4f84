#include "ostrel/client_ui/windows/transfer/file_kind.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ostrel::client_ui::transfer {

namespace {

struct KindExtensions {
  FileKind kind;
  std::array<std::string_view, 22> extensions;
};

// clang-format off
constexpr std::array<KindExtensions, 10> kExtensions = {{
  {FileKind::Image, {"png", "jpg", "gif", "bmp", "svg", "tif", "ico", "jpeg", "webp", "heic", "heif", "tiff"}},
  {FileKind::Video, {"mp4", "mov", "mkv", "avi", "m4v", "wmv", "webm"}},
  {FileKind::Audio, {"mp3", "wav", "m4a", "ogg", "aac", "flac", "opus"}},
  {FileKind::Pdf, {"pdf"}},
  {FileKind::Document, {"md", "doc", "odt", "rtf", "txt", "docx", "pages"}},
  {FileKind::Spreadsheet, {"xls", "csv", "ods", "xlsx", "numbers"}},
  {FileKind::Presentation, {"ppt", "odp", "key", "pptx"}},
  {FileKind::Archive, {"7z", "gz", "xz", "zip", "rar", "tar", "tgz", "bz2"}},
  {FileKind::Code, {"c", "h", "rs", "js", "ts", "py", "go", "cs", "sh", "cpp", "xml", "css", "ps1",
                    "bat", "yml", "log", "ini", "java", "json", "html", "yaml", "toml"}},
  {FileKind::Executable, {"exe", "msi", "dmg", "pkg", "app", "deb", "rpm", "apk"}},
}};
// clang-format on

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::uint8_t toward_white(std::uint8_t c) {
  const double v = std::round(static_cast<double>(c) * 0.68 + 255.0 * 0.32);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

std::string_view file_extension_of(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) {
    return {};
  }
  return last.substr(dot + 1);
}

FileKind file_kind_of(std::string_view path, bool is_folder) {
  if (is_folder) {
    return FileKind::Folder;
  }
  const std::string_view ext = file_extension_of(path);
  if (ext.empty()) {
    return FileKind::Other;
  }
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  for (const auto& entry : kExtensions) {
    for (const auto candidate : entry.extensions) {
      if (!candidate.empty() && candidate == lower) {
        return entry.kind;
      }
    }
  }
  return FileKind::Other;
}

std::string file_extension_label(std::string_view path) {
  const std::string_view ext = file_extension_of(path);
  if (ext.empty() || ext.size() > 4 || !std::all_of(ext.begin(), ext.end(), ascii_alnum)) {
    return {};
  }
  std::string label(ext);
  for (char& c : label) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return label;
}

TileColour file_tile_colour(FileKind kind, TileColour accent, bool dark) {
  TileColour c;
  switch (kind) {
    case FileKind::Image:
      c = {0x8B, 0x5C, 0xF6};
      break;
    case FileKind::Video:
      c = {0xDB, 0x27, 0x77};
      break;
    case FileKind::Audio:
      c = {0xEA, 0x58, 0x0C};
      break;
    case FileKind::Pdf:
      c = {0xDC, 0x26, 0x26};
      break;
    case FileKind::Document:
    case FileKind::Folder:
      c = accent;
      break;
    case FileKind::Spreadsheet:
      c = {0x16, 0xA3, 0x4A};
      break;
    case FileKind::Presentation:
      c = {0xF5, 0x9E, 0x0B};
      break;
    case FileKind::Archive:
      c = {0xA1, 0x62, 0x07};
      break;
    case FileKind::Code:
      c = {0x0D, 0x94, 0x88};
      break;
    case FileKind::Executable:
      c = {0x47, 0x55, 0x69};
      break;
    case FileKind::Other:
      c = {0x64, 0x74, 0x8B};
      break;
  }
  if (dark) {
    c = {toward_white(c.r), toward_white(c.g), toward_white(c.b)};
  }
  return c;
}

}  // namespace ostrel::client_ui::transfer
