/*
 * Holds a JSON value as a type tag plus the field that the tag selects, and supplies the text
 * checks for numbers and UTF-8. Numbers are kept as JSON text, so no digits are lost, and are
 * converted only when as_u64, as_i64 or as_double is called. The factories set tag and field
 * together; the accessors test the tag first and give nullptr or nullopt on a mismatch.
 * is_json_number guards number text on its way in, which lets the conversions assume well-formed,
 * non-empty text.
 */
#include "ostrel/base/json_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace ostrel::base::json {

Value::Value() noexcept = default;
Value::Value(std::nullptr_t) noexcept {}

Value Value::boolean(bool b) {
  Value v;
  v.type_ = Type::Boolean;
  v.bool_ = b;
  return v;
}

Value Value::integer(std::uint64_t n) {
  Value v;
  v.type_ = Type::Number;
  v.text_ = std::to_string(n);
  return v;
}

Value Value::integer(std::int64_t n) {
  Value v;
  v.type_ = Type::Number;
  v.text_ = std::to_string(n);
  return v;
}

// The text is stored exactly as given, so "1.50" stays "1.50" and a number too large for a double
// is still accepted.
std::optional<Value> Value::number(std::string_view json_text) {
  if (!is_json_number(json_text)) {
    return std::nullopt;
  }
  Value v;
  v.type_ = Type::Number;
  v.text_.assign(json_text);
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.type_ = Type::String;
  v.text_ = std::move(s);
  return v;
}

Value Value::array() {
  return array(Array{});
}

Value Value::array(Array items) {
  Value v;
  v.type_ = Type::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object() {
  return object(Object{});
}

// Duplicate member names are not looked for here: find then returns the first of them, erase
// removes them all, and Writer reports Duplicate when the object closes.
Value Value::object(Object members) {
  Value v;
  v.type_ = Type::Object;
  v.members_ = std::move(members);
  return v;
}

std::optional<bool> Value::as_boolean() const {
  if (type_ != Type::Boolean) {
    return std::nullopt;
  }
  return bool_;
}

const std::string* Value::as_string() const {
  return type_ == Type::String ? &text_ : nullptr;
}
const std::string* Value::number_text() const {
  return type_ == Type::Number ? &text_ : nullptr;
}

namespace {
// Goes by spelling, not by value: "1e3" and "2.0" are not integer text although both are whole
// numbers.
bool integer_text(const std::string& t) {
  return t.find_first_of(".eE") == std::string::npos;
}
}  // namespace

std::optional<std::uint64_t> Value::as_u64() const {
  // front() needs non-empty text, which is_json_number and std::to_string both guarantee. The sign
  // test refuses "-0" too, which as_i64 reads as 0.
  if (type_ != Type::Number || !integer_text(text_) || text_.front() == '-') {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), n);
  // ec catches overflow, such as 18446744073709551616, one more than the largest uint64_t; p
  // catches text left over after the digits.
  if (ec != std::errc() || p != text_.data() + text_.size()) {
    return std::nullopt;
  }
  return n;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (type_ != Type::Number || !integer_text(text_)) {
    return std::nullopt;
  }
  std::int64_t n = 0;
  const auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), n);
  if (ec != std::errc() || p != text_.data() + text_.size()) {
    return std::nullopt;
  }
  return n;
}

std::optional<double> Value::as_double() const {
  if (type_ != Type::Number) {
    return std::nullopt;
  }
  double d = 0;
  const auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), d);
  if (ec == std::errc::result_out_of_range && p == text_.data() + text_.size()) {
    // Out of range one way or the other: too small gives zero, as the
    // reader gives it; too large has no double.
    if (is_beyond_double(text_)) {
      return std::nullopt;
    }
    return text_.front() == '-' ? -0.0 : 0.0;
  }
  if (ec != std::errc() || p != text_.data() + text_.size() || !std::isfinite(d)) {
    return std::nullopt;
  }
  return d;
}

const Value::Array* Value::as_array() const {
  return type_ == Type::Array ? &items_ : nullptr;
}
Value::Array* Value::as_array() {
  return type_ == Type::Array ? &items_ : nullptr;
}
const Value::Object* Value::as_object() const {
  return type_ == Type::Object ? &members_ : nullptr;
}
Value::Object* Value::as_object() {
  return type_ == Type::Object ? &members_ : nullptr;
}

const Value* Value::find(std::string_view name) const {
  if (type_ != Type::Object) {
    return nullptr;
  }
  for (const auto& m : members_) {
    if (m.name == name) {
      return &m.value;
    }
  }
  return nullptr;
}

Value* Value::find(std::string_view name) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(name));
}

// An existing member keeps its position and a new one goes to the end. Adding may move the
// members, so a pointer from find should not be held across the call.
bool Value::set(std::string_view name, Value v) {
  if (type_ != Type::Object) {
    return false;
  }
  if (Value* existing = find(name)) {
    *existing = std::move(v);
  } else {
    members_.push_back(Member{std::string(name), std::move(v)});
  }
  return true;
}

std::size_t Value::erase(std::string_view name) {
  if (type_ != Type::Object) {
    return 0;
  }
  return std::erase_if(members_, [&](const Member& m) { return m.name == name; });
}

bool operator==(const Value& a, const Value& b) {
  if (a.type_ != b.type_) {
    return false;
  }
  switch (a.type_) {
    case Value::Type::Null:
      return true;
    case Value::Type::Boolean:
      return a.bool_ == b.bool_;
    case Value::Type::Number:
    case Value::Type::String:
      // Compares the text of numbers, not their numeric value: 1, 1.0 and 1e0 all differ from each
      // other.
      return a.text_ == b.text_;
    case Value::Type::Array:
      return a.items_ == b.items_;
    case Value::Type::Object:
      return a.members_ == b.members_;
  }
  return false;
}

// One index moves through sign, integer part, fraction and exponent, and the text is a number only
// if it ends exactly at the end. In "-0.5e+3" it stands at 2 after the zero, 4 after the fraction
// and 7, the length, after the exponent.
bool is_json_number(std::string_view t) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  auto digit = [&](std::size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && t[i] == '-') {
    ++i;
  }
  if (!digit(i)) {
    return false;
  }
  // A leading zero stands alone: for "01" the index stops at 1 while the length is 2, so the final
  // comparison fails.
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) {
      ++i;
    }
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (!digit(i)) {
      return false;
    }
    while (digit(i)) {
      ++i;
    }
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) {
      ++i;
    }
    if (!digit(i)) {
      return false;
    }
    while (digit(i)) {
      ++i;
    }
  }
  return i == n;
}

bool is_beyond_double(std::string_view t) {
  // Only a number that from_chars finds out of range can be; whether it is
  // too large or too small then shows in its decimal order of magnitude (the
  // place of its first significant digit plus its exponent), which is far
  // from zero either way.
  double d = 0;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec != std::errc::result_out_of_range) {
    return false;
  }
  std::size_t i = (!t.empty() && t.front() == '-') ? 1 : 0;
  const std::size_t int_begin = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    ++i;
  }
  const std::size_t int_end = i;
  constexpr std::int64_t kFar = std::int64_t{1} << 40;  // beyond any text's digit count
  std::int64_t order = 0;
  bool significant = false;
  for (std::size_t k = int_begin; k < int_end; ++k) {
    if (t[k] != '0') {
      // Counts the digits after the first significant one, so "1234" gives 3.
      order = static_cast<std::int64_t>(int_end - k) - 1;
      significant = true;
      break;
    }
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    const std::size_t frac_begin = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      if (!significant && t[i] != '0') {
        // In "0.001" the first non-zero digit is at offset 2 of the fraction, which gives -3.
        order = -static_cast<std::int64_t>(i - frac_begin) - 1;
        significant = true;
      }
      ++i;
    }
  }
  if (!significant) {
    return false;  // zero is never out of range
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      negative = t[i] == '-';
      ++i;
    }
    std::int64_t exponent = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      // Clamping at each step keeps the product within int64_t however many exponent digits
      // follow.
      exponent = std::min(exponent * 10 + (t[i] - '0'), kFar);
    }
    order += negative ? -exponent : exponent;
  }
  // "123e400" has order 2 + 400 = 402 and is too large; "0.001e-400" has -3 - 400 = -403 and is
  // too small.
  return order >= 0;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) {
        lo = 0xA0;  // no overlong forms
      } else if (c == 0xED) {
        hi = 0x9F;  // no surrogates
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) {
        lo = 0x90;
      } else if (c == 0xF4) {
        hi = 0x8F;  // nothing above U+10FFFF
      }
    } else {
      // Reached by stray continuation bytes, by 0xC0 and 0xC1, which could only begin overlong
      // forms, and by 0xF5 and above.
      return false;
    }
    // Must come before the reads below, which would otherwise run past the end on a sequence cut
    // short.
    if (n - i < len) {
      return false;
    }
    // Only the second byte can have a narrowed range; later ones take the full 0x80 to 0xBF.
    if (s[i + 1] < lo || s[i + 1] > hi) {
      return false;
    }
    for (std::size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) {
        return false;
      }
    }
    i += len;
  }
  return true;
}

}  // namespace ostrel::base::json
