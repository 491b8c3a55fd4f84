#include "ostrel/session-extras/print_names.hpp"

#include <array>
#include <string>

namespace ostrel::session_extras {

bool is_printable_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return false;
  }
  // The listed extensions are ASCII: lower-casing other letters could not
  // make one of them.
  std::string ext;
  for (char c : name.substr(dot + 1)) {
    ext.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  static constexpr std::array<std::string_view, 9> kPrintable = {"pdf", "png", "jpg",  "gif", "bmp",
                                                                 "tif", "txt", "jpeg", "tiff"};
  for (auto p : kPrintable) {
    if (ext == p) {
      return true;
    }
  }
  return false;
}

}  // namespace ostrel::session_extras
