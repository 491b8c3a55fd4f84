#include "ostrel/file-protocol/names.hpp"

#include "ostrel/base/utf8.hpp"

namespace ostrel::file_protocol {
namespace {

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) {
    return false;
  }
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool refused_character(std::uint32_t cp) {
  if (cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f)) {
    return true;
  }
  switch (cp) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      break;
  }
  return (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

bool has_reserved_prefix(std::string_view name) {
  if (name.size() < kReservedPrefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kReservedPrefix.size(); ++i) {
    if (ascii_lower(name[i]) != kReservedPrefix[i]) {
      return false;
    }
  }
  return true;
}

// The device names of the Windows file system, which no file may carry
// whatever its extension.
bool is_reserved_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') {
    stem.remove_suffix(1);
  }
  if (stem.size() < 3) {
    return false;
  }
  char head[3] = {ascii_upper(stem[0]), ascii_upper(stem[1]), ascii_upper(stem[2])};
  const std::string_view prefix(head, 3);
  if (stem.size() == 3) {
    return prefix == "CON" || prefix == "PRN" || prefix == "AUX" || prefix == "NUL";
  }
  if (prefix != "COM" && prefix != "LPT") {
    return false;
  }
  const std::string_view last = stem.substr(3);
  if (last.size() == 1) {
    return last[0] >= '0' && last[0] <= '9';
  }
  // The superscript digits one, two and three: U+00B9, U+00B2, U+00B3.
  return last == "\xc2\xb9" || last == "\xc2\xb2" || last == "\xc2\xb3";
}

}  // namespace

bool is_valid_received_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) {
    return false;
  }
  if (name == "." || name == "..") {
    return false;
  }
  if (name.back() == ' ' || name.back() == '.') {
    return false;
  }
  if (has_reserved_prefix(name)) {
    return false;
  }
  for (std::size_t at = 0; at < name.size();) {
    const base::Utf8Sequence seq = base::decode_utf8_at(name, at);
    if (seq.length == 0 || refused_character(seq.code_point)) {
      return false;
    }
    at += seq.length;
  }
  return !is_reserved_device_name(name);
}

bool is_valid_relative_path(std::string_view path, bool allow_empty) {
  if (path.empty()) {
    return allow_empty;
  }
  if (path.size() > kMaxPathBytes) {
    return false;
  }
  std::size_t components = 1;
  for (const char c : path) {
    components += c == '/' ? 1 : 0;
  }
  if (components > kMaxPathComponents) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_valid_received_name(component)) {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    start = slash + 1;
  }
}

bool is_valid_sha256_hex(std::string_view text) {
  return is_lower_hex(text, 64);
}

bool is_valid_transfer_key(std::string_view text) {
  return is_lower_hex(text, 32);
}

}  // namespace ostrel::file_protocol
