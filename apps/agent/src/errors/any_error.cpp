#include "errors/any_error.hpp"

#include <cstdio>
#include <ostream>

namespace ostrel::agent {

std::ostream& operator<<(std::ostream& os, const AnyError& e) {
  return os << e.display();
}

void PrintTo(const AnyError& e, std::ostream* os) {
  *os << e.debug();
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string ErrorForms<TextError>::debug(const TextError& e) {
  return debug_quoted(e.text);
}

}  // namespace ostrel::agent
