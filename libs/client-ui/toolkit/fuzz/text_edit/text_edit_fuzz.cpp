// The text fields' editing model on arbitrary bytes (typed, pasted or
// composed text from the window system, valid UTF-8 or not): after any
// sequence of edits the text is valid UTF-8, the cursor and anchor sit on
// character boundaries and the character limit holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ostrel/base/utf8.hpp"
#include "ostrel/ui/text_editing.hpp"

namespace {

namespace te = ostrel::ui::text_editing;

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto seq = ostrel::base::decode_utf8_at(s, i);
    if (seq.length == 0) {
      return false;
    }
    i += seq.length;
  }
  return true;
}

bool on_boundary(std::string_view s, std::size_t i) {
  return i <= s.size() && (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const bool multiline = (data[0] & 1) != 0;
  const std::size_t limit = data[0] >> 1 == 0 ? static_cast<std::size_t>(-1) : data[0] >> 1;
  std::string text;
  ostrel::ui::TextSelection sel;
  // Chunks: an operation byte, then up to 8 bytes of text.
  std::size_t i = 1;
  while (i < size) {
    const std::uint8_t op = data[i++];
    const std::size_t n = std::min<std::size_t>(op & 7, size - i);
    const std::string_view chunk(reinterpret_cast<const char*>(data + i), n);
    i += n;
    switch ((op >> 3) % 8) {
      case 0:
      case 1:
        te::insert(text, sel, chunk, multiline, limit);
        break;
      case 2:
        te::erase_backward(text, sel, (op & 0x80) != 0);
        break;
      case 3:
        te::erase_forward(text, sel, (op & 0x80) != 0);
        break;
      case 4:
        sel.cursor =
            (op & 0x80) != 0 ? te::prev_word(text, sel.cursor) : te::prev_char(text, sel.cursor);
        break;
      case 5:
        sel.cursor =
            (op & 0x80) != 0 ? te::next_word(text, sel.cursor) : te::next_char(text, sel.cursor);
        break;
      case 6:
        sel = te::word_at(text, n * 3);
        break;
      default:
        // A selection from outside, anywhere: clamped before use.
        sel = te::clamp(text, {n * 5, static_cast<std::size_t>(op)});
        break;
    }
    if (!valid_utf8(text) || !on_boundary(text, sel.cursor) || !on_boundary(text, sel.anchor)) {
      std::abort();
    }
    if (limit != static_cast<std::size_t>(-1) && te::char_count(text) > limit) {
      std::abort();
    }
    if (!multiline && text.find('\n') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
