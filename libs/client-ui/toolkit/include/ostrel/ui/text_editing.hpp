#pragma once

// The editing model of text fields: UTF-8 text with a cursor and a selection
// anchor, both byte offsets that always sit on character boundaries. Every
// edit keeps whole code points; bytes that are not valid UTF-8 become U+FFFD
// when they enter a field, so a field never holds a broken character.
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::ui {

struct TextSelection {
  std::size_t cursor = 0;
  std::size_t anchor = 0;
  bool empty() const { return cursor == anchor; }
  std::size_t begin() const { return cursor < anchor ? cursor : anchor; }
  std::size_t end() const { return cursor < anchor ? anchor : cursor; }
  friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

namespace text_editing {

// The boundary before / after the character at byte offset i (clamped).
std::size_t prev_char(std::string_view text, std::size_t i);
std::size_t next_char(std::string_view text, std::size_t i);
// The start of the word before i / the end of the word after i (words are
// runs of letters and digits; other characters are skipped over).
std::size_t prev_word(std::string_view text, std::size_t i);
std::size_t next_word(std::string_view text, std::size_t i);
// The word around i (the characters of the same kind), as [begin, end).
TextSelection word_at(std::string_view text, std::size_t i);
// Number of characters in text.
std::size_t char_count(std::string_view text);
// Byte offset of the n-th character (the end when n is past it).
std::size_t byte_of_char(std::string_view text, std::size_t n);
// Moves a byte offset onto the character boundary at or before it.
std::size_t floor_boundary(std::string_view text, std::size_t i);

// The text as a field takes it: invalid UTF-8 becomes U+FFFD, CR LF and CR
// become LF, other ASCII controls but tab are dropped; on one line, line
// breaks and tabs become spaces.
std::string sanitize(std::string_view text, bool multiline);

// Replaces the selection with `insert` (sanitised), keeping at most `limit`
// characters in the text: characters that do not fit are left out. The
// cursor ends after the inserted text. Whether the text changed.
bool insert(std::string& text, TextSelection& sel, std::string_view insert, bool multiline,
            std::size_t limit = static_cast<std::size_t>(-1));
// Deletes the selection, or when it is empty the character (or word) before
// or after the cursor. Whether the text changed.
bool erase_backward(std::string& text, TextSelection& sel, bool word);
bool erase_forward(std::string& text, TextSelection& sel, bool word);
// Clamps a selection into a text that may have changed from outside.
TextSelection clamp(std::string_view text, TextSelection sel);

}  // namespace text_editing
}  // namespace ostrel::ui
