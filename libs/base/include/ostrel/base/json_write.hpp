#pragma once

// The exact JSON writer. Output is compact (no white space between tokens),
// members stand in the order the caller writes them, and strings are escaped
// in one fixed way:
//   - quotation mark and reverse solidus as \" and \\;
//   - backspace, tab, line feed, form feed, carriage return as \b \t \n \f \r;
//   - every other byte below 0x20 as \u00XX with lower-case hex digits;
//   - everything else as it is (UTF-8, "/" and DEL included).
// Strings and member names must be valid UTF-8. Whatever the writer
// produces, the strict reader reads back: it refuses invalid UTF-8, a member
// name given twice in one object, raw insertions that are not exactly one
// strict JSON value, and nesting deeper than the reader's default limit (128).
//
// Errors do not throw: the first one is kept, later calls do nothing, and
// finish() reports it.
//
//   json::Writer w;
//   w.begin_object();
//   w.member("alg", "Ed25519");
//   w.member("count", std::uint64_t{5});
//   w.key("list").begin_array().value(1).value(true).value(nullptr).end_array();
//   w.end_object();
//   ostrel::expected<std::string, json::WriteError> text = std::move(w).finish();
//
// Device request bodies are objects whose members stand in ascending byte
// order of their names, whatever order they are added in: SortedObject.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_value.hpp"

namespace ostrel::base::json {

enum class WriteError : std::uint8_t {
  InvalidUtf8,  // a string or member name is not valid UTF-8
  InvalidRaw,   // a raw insertion is not exactly one strict JSON value
  NotFinite,    // a double that is infinite or NaN
  Duplicate,    // a member name added twice to a SortedObject
  TooDeep,      // nesting beyond 128 arrays and objects
  Misuse,       // a value where a name is due, a name outside an object,
                // unbalanced containers, a second top-level value, nothing written
};

std::string_view to_string(WriteError e);

class SortedObject;

namespace detail {
template <class T>
concept WritableInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                          !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                          !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;
}  // namespace detail

class Writer {
 public:
  Writer() = default;

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The name of the next member of the current object.
  Writer& key(std::string_view name);

  Writer& value(std::string_view s);
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  // A char is neither a number nor a text here: write a string_view.
  Writer& value(char) = delete;
  template <class B>
  requires std::same_as<B, bool> Writer& value(B b) { return write_bool(b); }
  template <detail::WritableInteger I>
  Writer& value(I n) {
    if constexpr (std::is_signed_v<I>) {
      return write_signed(static_cast<std::int64_t>(n));
    } else {
      return write_unsigned(static_cast<std::uint64_t>(n));
    }
  }
  // Shortest text that reads back as the same double; infinities and NaN
  // are refused (NotFinite).
  Writer& value(double d);
  Writer& value(std::nullptr_t);
  Writer& value(const Value& v);
  Writer& value(const SortedObject& o);
  // Pre-serialised JSON inserted as it stands; it must be exactly one strict
  // JSON value with no white space around it (InvalidRaw otherwise).
  Writer& raw(std::string_view json_text);

  // key(name) then value(v).
  template <class V>
  Writer& member(std::string_view name, V&& v) {
    key(name);
    return value(std::forward<V>(v));
  }
  Writer& raw_member(std::string_view name, std::string_view json_text) {
    key(name);
    return raw(json_text);
  }

  bool ok() const { return !failed_; }
  // The text, once exactly one complete value has been written.
  expected<std::string, WriteError> finish() &&;

 private:
  friend class SortedObject;
  Writer& write_bool(bool b);
  Writer& write_signed(std::int64_t n);
  Writer& write_unsigned(std::uint64_t n);
  bool before_value();
  void after_value();
  // Opens an object ('{', state 'o') or an array ('[', state 'a').
  Writer& open_level(char bracket, char state);
  void fail(WriteError e);
  void write_value_at(const Value& v);
  void append_raw_unchecked(std::string_view json_text);

  std::string out_;
  // One entry per open container: 'o' object awaiting a name, 'v' object
  // awaiting the value of a written name, 'a' array; whether anything was
  // written in it yet; where its member names start in keys_/spans_.
  struct Level {
    char state;
    bool first;
    std::size_t spans_begin;
    std::size_t keys_begin;
  };
  std::vector<Level> levels_;
  std::string keys_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  bool done_ = false;
  bool failed_ = false;
  WriteError error_ = WriteError::Misuse;
};

// An object whose members are written in ascending byte order of their
// names, however they were added. Adding a name twice is an error
// (Duplicate, reported when the object is written).
class SortedObject {
 public:
  template <class V>
  SortedObject& add(std::string_view name, V&& v) {
    Writer w;
    w.value(std::forward<V>(v));
    return add_written(name, std::move(w));
  }
  SortedObject& add_raw(std::string_view name, std::string_view json_text);
  // Writes the member's value with a function of Writer&, for nested
  // arrays and fixed-order objects.
  template <class F>
  requires std::invocable<F&, Writer&> SortedObject& add_with(std::string_view name, F&& fn) {
    Writer w;
    fn(w);
    return add_written(name, std::move(w));
  }

  bool empty() const { return members_.empty(); }
  // The object as compact JSON text.
  expected<std::string, WriteError> write() const;

 private:
  friend class Writer;
  SortedObject& add_written(std::string_view name, Writer&& w);
  struct Entry {
    std::string name;
    std::string json;
  };
  std::vector<Entry> members_;
  bool failed_ = false;
  WriteError error_ = WriteError::Misuse;
};

// A generic value as compact text (members in their stored order).
expected<std::string, WriteError> write(const Value& v);

// Appends s as a JSON string (quotation marks included) with the escaping
// above; false (and nothing appended) when s is not valid UTF-8.
bool append_quoted(std::string& out, std::string_view s);

}  // namespace ostrel::base::json
