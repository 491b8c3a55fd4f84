/*
 * Re-indents JSON text in one pass, with two spaces per level, tracking just the nesting depth and
 * whether the scan is inside a string. It does not validate: brackets must balance, and whitespace
 * outside strings is copied through.
 */
#include "ostrel/local_stores/json_pretty.hpp"

namespace ostrel::local_stores {

std::string pretty_json(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  int depth = 0;
  bool in_string = false;
  auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (in_string) {
      out.push_back(c);
      // An escape is copied as a pair, so the quote in \" does not end the string.
      if (c == '\\' && i + 1 < in.size()) {
        out.push_back(in[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out.push_back(c);
        break;
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        // Empty containers stay on one line: {"a":[]} puts "a": [] on its own indented line.
        if (i + 1 < in.size() && in[i + 1] == close) {
          out.push_back(c);
          out.push_back(close);
          ++i;
          break;
        }
        out.push_back(c);
        ++depth;
        newline();
        break;
      }
      case '}':
      case ']':
        // Depth drops before the line break, so the closing bracket lines up with the line that
        // opened it.
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  return out;
}

}  // namespace ostrel::local_stores
