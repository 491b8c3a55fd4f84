/*
 * Cursor movement and editing for text fields over UTF-8 strings. Positions are byte offsets, and
 * the movement functions first snap the offset they are given back to a character boundary, then
 * step one code point at a time. The edit functions clamp the selection, change the caller's
 * string in place and leave cursor and anchor together at the edit point. Inserted text goes
 * through sanitize first, so an edit does not bring broken UTF-8 or stray control characters into
 * the field.
 */
#include "ostrel/ui/text_editing.hpp"

#include <algorithm>
#include <cstdint>

#include "ostrel/base/utf8.hpp"

namespace ostrel::ui::text_editing {

namespace {

// True for bytes of the form 10xxxxxx. In é, stored as C3 A9, the first byte masks to C0 and
// starts the character, while the second masks to 80 and continues it.
bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The code point at a boundary (U+FFFD for bytes a field never holds).
char32_t code_point_at(std::string_view text, std::size_t i) {
  const base::Utf8Sequence s = base::decode_utf8_at(text, i);
  return s.length == 0 ? U'\uFFFD' : static_cast<char32_t>(s.code_point);
}

enum class Kind : std::uint8_t { Space, Word, Other };

Kind kind_of(char32_t c) {
  // Tested before the word range, because U+00A0 and U+3000 are above 0x7F and would otherwise
  // count as word characters.
  if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\u00A0' || c == U'\u3000') {
    return Kind::Space;
  }
  if ((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
      c == U'_' || c >= 0x80) {
    // Letters of other scripts and every character above ASCII count as word
    // characters, except the punctuation below.
    if (c == U'\u2026' || c == U'\u00AB' || c == U'\u00BB' || (c >= U'\u2010' && c <= U'\u201F')) {
      return Kind::Other;
    }
    return Kind::Word;
  }
  return Kind::Other;
}

}  // namespace

// An offset past the end becomes the size, which is itself a boundary and is not read. In "aé" (3
// bytes), 2 lies inside the é and becomes 1, and 9 becomes 3.
std::size_t floor_boundary(std::string_view text, std::size_t i) {
  i = std::min(i, text.size());
  while (i > 0 && i < text.size() && is_continuation(text[i])) {
    --i;
  }
  return i;
}

std::size_t prev_char(std::string_view text, std::size_t i) {
  i = floor_boundary(text, i);
  if (i == 0) {
    return 0;
  }
  --i;
  while (i > 0 && is_continuation(text[i])) {
    --i;
  }
  return i;
}

std::size_t next_char(std::string_view text, std::size_t i) {
  i = floor_boundary(text, i);
  if (i >= text.size()) {
    return text.size();
  }
  ++i;
  while (i < text.size() && is_continuation(text[i])) {
    ++i;
  }
  return i;
}

// From the end of "foo, bar" (8) this gives 5, and from 5 it passes the space and the comma and
// gives 0.
std::size_t prev_word(std::string_view text, std::size_t i) {
  i = floor_boundary(text, i);
  // Skip what is not a word, then the word.
  while (i > 0 && kind_of(code_point_at(text, prev_char(text, i))) != Kind::Word) {
    i = prev_char(text, i);
  }
  while (i > 0 && kind_of(code_point_at(text, prev_char(text, i))) == Kind::Word) {
    i = prev_char(text, i);
  }
  return i;
}

// Stops at the end of a word, not at the start of the next: in "foo bar", 0 gives 3 and 3 gives 7.
std::size_t next_word(std::string_view text, std::size_t i) {
  i = floor_boundary(text, i);
  while (i < text.size() && kind_of(code_point_at(text, i)) != Kind::Word) {
    i = next_char(text, i);
  }
  while (i < text.size() && kind_of(code_point_at(text, i)) == Kind::Word) {
    i = next_char(text, i);
  }
  return i;
}

// Selects the run of one kind around the offset, with the cursor at its end and the anchor at its
// start. In "foo bar", offset 3 is the space after a word, so the probe moves to 2 and the result
// covers 0 to 3. A run of spaces or punctuation is selected in the same way.
TextSelection word_at(std::string_view text, std::size_t i) {
  i = floor_boundary(text, i);
  if (text.empty()) {
    return {};
  }
  // At the end (or after a word) the character before decides.
  std::size_t probe = i;
  // The end is tested first, as there is no character to decode there.
  if (probe == text.size() ||
      (probe > 0 && kind_of(code_point_at(text, probe)) != Kind::Word &&
       kind_of(code_point_at(text, prev_char(text, probe))) == Kind::Word)) {
    probe = prev_char(text, probe);
  }
  const Kind k = kind_of(code_point_at(text, probe));
  std::size_t b = probe;
  while (b > 0 && kind_of(code_point_at(text, prev_char(text, b))) == k) {
    b = prev_char(text, b);
  }
  std::size_t e = next_char(text, probe);
  while (e < text.size() && kind_of(code_point_at(text, e)) == k) {
    e = next_char(text, e);
  }
  return {e, b};
}

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// A count beyond the text gives its size, so the result can be used directly as a cut position.
std::size_t byte_of_char(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  while (n > 0 && i < text.size()) {
    i = next_char(text, i);
    --n;
  }
  return i;
}

std::string sanitize(std::string_view text, bool multiline) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const base::Utf8Sequence s = base::decode_utf8_at(text, i);
    char32_t c = U'\uFFFD';
    // A byte that does not decode becomes one U+FFFD, and stepping over just that byte keeps the
    // loop moving.
    if (s.length == 0) {
      ++i;
    } else {
      c = static_cast<char32_t>(s.code_point);
      i += s.length;
    }
    // Both CR LF and a lone CR become one line break, so "a\r\nb" turns into "a b" in a
    // single-line field.
    if (c == U'\r') {
      if (i < text.size() && text[i] == '\n') {
        ++i;
      }
      c = U'\n';
    }
    if (c == U'\n' || c == U'\t') {
      if (!multiline) {
        c = U' ';
      }
    } else if (c < 0x20 || c == 0x7F) {
      continue;
    }
    base::append_utf8(out, c);
  }
  return out;
}

// The limit counts characters, not bytes, and the largest size_t value means no limit. With
// "hello", "ell" selected and a limit of 5, two characters stay and up to three of the new ones
// fit; the rest is cut from the end.
bool insert(std::string& text, TextSelection& sel, std::string_view ins, bool multiline,
            std::size_t limit) {
  sel = clamp(text, sel);
  std::string clean = sanitize(ins, multiline);
  const std::size_t b = sel.begin();
  const std::size_t e = sel.end();
  if (limit != static_cast<std::size_t>(-1)) {
    const std::size_t kept = char_count(std::string_view(text).substr(0, b)) +
                             char_count(std::string_view(text).substr(e));
    // The kept text may already exceed the limit, and the unsigned subtraction would then wrap to
    // a huge room.
    const std::size_t room = kept >= limit ? 0 : limit - kept;
    clean.resize(byte_of_char(clean, room));
  }
  // An empty insertion still counts as an edit when there is a selection to delete.
  if (clean.empty() && b == e) {
    return false;
  }
  text.replace(b, e - b, clean);
  sel.cursor = sel.anchor = b + clean.size();
  return true;
}

bool erase_backward(std::string& text, TextSelection& sel, bool word) {
  sel = clamp(text, sel);
  if (sel.empty()) {
    if (sel.cursor == 0) {
      return false;
    }
    // Turns the bare cursor into a selection, so that both cases share the removal below.
    sel.anchor = word ? prev_word(text, sel.cursor) : prev_char(text, sel.cursor);
  }
  const std::size_t b = sel.begin();
  text.erase(b, sel.end() - b);
  sel.cursor = sel.anchor = b;
  return true;
}

bool erase_forward(std::string& text, TextSelection& sel, bool word) {
  sel = clamp(text, sel);
  if (sel.empty()) {
    if (sel.cursor >= text.size()) {
      return false;
    }
    // The anchor moves forward, so the start of the selection is still the cursor and the cursor
    // stays where it was after the removal.
    sel.anchor = word ? next_word(text, sel.cursor) : next_char(text, sel.cursor);
  }
  const std::size_t b = sel.begin();
  text.erase(b, sel.end() - b);
  sel.cursor = sel.anchor = b;
  return true;
}

// Snaps the two ends separately and does not reorder them, so a selection made backwards stays
// backwards.
TextSelection clamp(std::string_view text, TextSelection sel) {
  return {floor_boundary(text, sel.cursor), floor_boundary(text, sel.anchor)};
}

}  // namespace ostrel::ui::text_editing
