#pragma once

// A generic JSON value for the few places that inspect a document freely
// (the settings merge, diagnostics, tests). Documents with a known shape are
// read with a table (json_read.hpp) instead.
//
// Objects keep their members in document order; numbers keep their exact
// text, so that a value read and written again comes out with the same
// digits and big numbers lose nothing (also those beyond the range of a
// double, such as 1e400, which the reader takes and the writer writes as
// they stand). Two numbers are equal when their texts are equal ("1" and
// "1.0" differ).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::base::json {

class Value {
 public:
  enum class Type : std::uint8_t { Null, Boolean, Number, String, Array, Object };
  struct Member;
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // null
  Value() noexcept;
  Value(std::nullptr_t) noexcept;  // NOLINT: null converts implicitly

  static Value boolean(bool b);
  static Value integer(std::uint64_t n);
  static Value integer(std::int64_t n);
  // A number from its JSON text; nothing when the text is not a JSON number
  // (RFC 8259 grammar: no "+", no leading zeros, no bare ".", no inf/nan).
  static std::optional<Value> number(std::string_view json_text);
  static Value string(std::string s);
  // An empty array or object, or one with these items or members. (Plain
  // overloads rather than default arguments: a default argument would need
  // Member complete here, which only GCC lets pass.)
  static Value array();
  static Value array(Array items);
  static Value object();
  static Value object(Object members);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_boolean() const { return type_ == Type::Boolean; }
  bool is_number() const { return type_ == Type::Number; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }

  std::optional<bool> as_boolean() const;
  // The string's decoded text, or nullptr for another type.
  const std::string* as_string() const;
  // The number's exact JSON text, or nullptr for another type.
  const std::string* number_text() const;
  // The number when it is an integer (no fraction, no exponent) in range.
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  // The nearest double, as json::number() reads it (a tiny number gives
  // zero); nothing for a number beyond the range of a double.
  std::optional<double> as_double() const;

  const Array* as_array() const;
  Array* as_array();
  const Object* as_object() const;
  Object* as_object();

  // The first member of that name in an object; nullptr when absent or when
  // this is not an object.
  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);
  // Sets a member of an object: replaces the value of an existing member in
  // its place, or appends. Returns false (and changes nothing) when this is
  // not an object.
  bool set(std::string_view name, Value v);
  // Removes every member of that name; returns how many went.
  std::size_t erase(std::string_view name);

  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  Type type_ = Type::Null;
  bool bool_ = false;
  std::string text_;  // string value or number text
  Array items_;
  Object members_;
};

struct Value::Member {
  std::string name;
  Value value;
  friend bool operator==(const Member& a, const Member& b) {
    return a.name == b.name && a.value == b.value;
  }
};

// Whether the text is a number by the JSON grammar (RFC 8259, section 6).
bool is_json_number(std::string_view text);

// Whether a JSON number (its text, by the grammar above) is beyond the range
// of a double: its nearest double would be infinite (1e309, -1e400, an
// integer of 310 digits). Numbers too small for a double are not: they are
// read as zero or a subnormal.
bool is_beyond_double(std::string_view json_number);

// Whether the bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace ostrel::base::json
