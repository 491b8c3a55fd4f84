#pragma once

// Records, tagged unions and enumerations in the JSON forms the file
// channels and the transfer documents accept, read on the strict reader of
// base (ostrel/base/json_read.hpp):
//
// - a record is an object of its fields (any order, no other member, none
//   twice, every required one present) or an array of its field values in
//   declaration order (trailing fields that may be absent may be left out);
// - a tagged union is a record under the member "op", which may stand
//   anywhere in the object, or an array whose first element is the tag;
// - a unit enumeration is its name as a string or an object whose only
//   member is the name with the value null (for the failure codes of the
//   file channels also an empty object);
// - a struct enumeration is an object whose only member is the variant name
//   with the variant's record as its value.
//
// A record is described once, as a table of its fields:
//
//   const Record<Entry> kEntry({required("name", &Entry::name),
//                               required("directory", &Entry::directory),
//                               required("size", &Entry::size)});
//   std::optional<Entry> e = kEntry.read(text);
//
// Every value must also meet the strict reader's own rules (one value, only
// JSON white space around it, no byte-order mark, valid UTF-8, integers at
// the field's width without fraction, exponent or sign, null only where a
// field may be absent) and nest at most 127 levels deep, the top-level value
// being the first. A refusal carries no reason.
//
// A record in object form is read in one pass by base's own table of its
// fields; a nested record, the array form and the members of a tagged
// message are read from the exact text of each value, a second pass over
// those bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/base/json_read.hpp"

namespace ostrel::file_protocol::json_forms {

namespace json = base::json;

// The top-level value is the first level; 127 levels are read, 128 are not.
inline constexpr std::size_t kMaxDepth = 127;
inline json::Limits limits() {
  json::Limits l;
  l.max_depth = kMaxDepth;
  return l;
}

enum class Form : std::uint8_t { Object, Array, Other };
// By the first byte that is not JSON white space (an empty text is Other).
Form form_of(std::string_view text);

// The members of an object with the exact text of each value (names
// decoded, none given twice), or nothing when the text is not one strict
// JSON object.
std::optional<std::map<std::string, std::string>> read_members(std::string_view text);
// The elements of an array with the exact text of each, or nothing when the
// text is not one strict JSON array.
std::optional<std::vector<std::string>> read_elements(std::string_view text);
// The text of a JSON string value, or nothing for any other value.
std::optional<std::string> read_string(std::string_view text);
// Whether the text is the literal null, or an object without members.
bool is_null(std::string_view raw);
bool is_empty_object(std::string_view raw);

// Reads one whole value with a reader of base under the nesting limit.
template <class T>
std::optional<T> read_value(std::string_view text, const json::Reader<T>& reader) {
  auto v = json::read(text, reader, limits());
  if (!v) {
    return std::nullopt;
  }
  return std::move(*v);
}

// ---------------------------------------------------------------------------
// Fields and records

enum class Presence : std::uint8_t {
  Required,   // must be given; null is refused
  Defaulted,  // may be left out (then its default); null is refused
  Optional,   // may be left out or null (then nothing)
};

template <class S>
class Field {
 public:
  using ReadFn = std::function<bool(std::string_view raw, S& out)>;
  using AbsentFn = std::function<void(S& out)>;

  Field(std::string_view name, Presence presence, ReadFn read, AbsentFn absent, json::Member<S> row)
      : name_(name),
        presence_(presence),
        read_(std::move(read)),
        absent_(std::move(absent)),
        row_(std::move(row)) {}

  const std::string& name() const { return name_; }
  // The same field as a row of base's record table (the object form).
  const json::Member<S>& row() const { return row_; }
  Presence presence() const { return presence_; }
  // Reads the field from the exact text of its value.
  bool read(std::string_view raw, S& out) const { return read_(raw, out); }
  // The field was left out.
  void absent(S& out) const {
    if (absent_) {
      absent_(out);
    }
  }

 private:
  std::string name_;
  Presence presence_;
  ReadFn read_;
  AbsentFn absent_;
  json::Member<S> row_;
};

template <class S, class F>
Field<S> required(std::string_view name, F S::*field, json::Reader<F> reader) {
  return Field<S>(
      name, Presence::Required,
      [field, reader](std::string_view raw, S& out) {
        auto v = read_value(raw, reader);
        if (!v) {
          return false;
        }
        out.*field = std::move(*v);
        return true;
      },
      {}, json::member(name, field, reader));
}
template <class S, class F>
Field<S> required(std::string_view name, F S::*field) {
  return required(name, field, json::reader_for<F>());
}

template <class S, class F>
Field<S> defaulted(std::string_view name, F S::*field, F fallback, json::Reader<F> reader) {
  Field<S> f = required(name, field, reader);
  return Field<S>(
      name, Presence::Defaulted, [f](std::string_view raw, S& out) { return f.read(raw, out); },
      [field, fallback](S& out) { out.*field = fallback; },
      json::member_or(name, field, fallback, reader));
}
template <class S, class F>
Field<S> defaulted(std::string_view name, F S::*field, F fallback) {
  return defaulted(name, field, std::move(fallback), json::reader_for<F>());
}

template <class S, class T>
Field<S> optional(std::string_view name, std::optional<T> S::*field, json::Reader<T> reader) {
  return Field<S>(
      name, Presence::Optional,
      [field, nullable = json::nullable(reader)](std::string_view raw, S& out) {
        auto v = read_value(raw, nullable);
        if (!v) {
          return false;
        }
        out.*field = std::move(*v);
        return true;
      },
      [field](S& out) { (out.*field).reset(); }, json::optional_member(name, field, reader));
}
template <class S, class T>
Field<S> optional(std::string_view name, std::optional<T> S::*field) {
  return optional(name, field, json::reader_for<T>());
}

namespace detail {

inline constexpr std::size_t kMaxFields = 16;

template <class S, std::size_t... I>
json::Reader<S> object_from(const std::vector<Field<S>>& fields, std::index_sequence<I...>) {
  return json::object<S>(json::UnknownMembers::Refuse, fields[I].row()...);
}

// base's record table of the fields (its rows are given as a pack, so the
// run-time count picks the instance).
template <class S, std::size_t N = 0>
json::Reader<S> object_table(const std::vector<Field<S>>& fields) {
  if constexpr (N > kMaxFields) {
    throw std::logic_error("a record of more than 16 fields");
  } else {
    if (fields.size() == N) {
      return object_from<S>(fields, std::make_index_sequence<N>{});
    }
    return object_table<S, N + 1>(fields);
  }
}

}  // namespace detail

// A record type S (default-constructible) and its fields in declaration
// order. Tables are built once and are read-only afterwards, so any number
// of threads may read with one.
template <class S>
class Record {
 public:
  explicit Record(std::vector<Field<S>> fields)
      : fields_(std::move(fields)), object_(detail::object_table<S>(fields_)) {}

  std::size_t size() const { return fields_.size(); }

  // The object form, from its members; `tag` names a member that is not a
  // field (the "op" of a message) and is passed over.
  bool from_members(const std::map<std::string, std::string>& members, S& out,
                    std::string_view tag = {}) const {
    std::vector<bool> seen(fields_.size(), false);
    for (const auto& [name, raw] : members) {
      if (!tag.empty() && name == tag) {
        continue;
      }
      std::size_t i = 0;
      while (i < fields_.size() && fields_[i].name() != name) {
        ++i;
      }
      if (i == fields_.size() || !fields_[i].read(raw, out)) {
        return false;
      }
      seen[i] = true;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i]) {
        if (fields_[i].presence() == Presence::Required) {
          return false;
        }
        fields_[i].absent(out);
      }
    }
    return true;
  }

  // The array form, from its elements.
  bool from_elements(std::span<const std::string> elements, S& out) const {
    if (elements.size() > fields_.size()) {
      return false;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i < elements.size()) {
        if (!fields_[i].read(elements[i], out)) {
          return false;
        }
      } else if (fields_[i].presence() == Presence::Required) {
        return false;
      } else {
        fields_[i].absent(out);
      }
    }
    return true;
  }

  // Either form, from the exact text of one value. The object form is read
  // in one pass by base's table of the same fields.
  std::optional<S> read(std::string_view text) const {
    S out{};
    switch (form_of(text)) {
      case Form::Object:
        return read_value(text, object_);
      case Form::Array: {
        auto elements = read_elements(text);
        if (!elements || !from_elements(*elements, out)) {
          return std::nullopt;
        }
        return out;
      }
      case Form::Other:
        break;
    }
    return std::nullopt;
  }

  // A reader of base for a record inside another value (a list element, a
  // field).
  json::Reader<S> reader() const {
    return json::convert(json::raw(), [self = *this](std::string text) -> expected<S, std::string> {
      auto v = self.read(text);
      if (!v) {
        return make_unexpected(std::string("not a valid record"));
      }
      return std::move(*v);
    });
  }

 private:
  std::vector<Field<S>> fields_;
  json::Reader<S> object_;
};

// ---------------------------------------------------------------------------
// Enumerations

enum class UnitForm : std::uint8_t {
  NameOrNullObject,         // "name" or {"name": null}
  NameOrNullOrEmptyObject,  // also {"name": {}}
};

template <class E>
std::optional<E> find_name(std::span<const std::pair<std::string_view, E>> table,
                           std::string_view name) {
  for (const auto& [n, v] : table) {
    if (n == name) {
      return v;
    }
  }
  return std::nullopt;
}

// A unit enumeration (names compared exactly, case included).
template <class E, std::size_t N>
json::Reader<E> unit_enumeration(const std::pair<std::string_view, E> (&table)[N], UnitForm form) {
  const std::vector<std::pair<std::string_view, E>> names(table, table + N);
  return json::convert(json::raw(), [names, form](std::string text) -> expected<E, std::string> {
    const std::span<const std::pair<std::string_view, E>> t(names);
    std::optional<E> v;
    if (auto s = read_string(text)) {
      v = find_name(t, *s);
    } else if (auto members = read_members(text); members && members->size() == 1) {
      const auto& [name, raw] = *members->begin();
      if (is_null(raw) || (form == UnitForm::NameOrNullOrEmptyObject && is_empty_object(raw))) {
        v = find_name(t, name);
      }
    }
    if (!v) {
      return make_unexpected(std::string("not one of the names"));
    }
    return *v;
  });
}

// ---------------------------------------------------------------------------
// Tagged unions and struct enumerations over std::variant<A...>

template <class... A>
class Union {
 public:
  using Variant = std::variant<A...>;
  static constexpr std::size_t kCount = sizeof...(A);

  // The tags and records of the alternatives, in the variant's order.
  Union(std::array<std::string_view, kCount> tags, Record<A>... records)
      : records_(std::move(records)...) {
    for (std::size_t i = 0; i < kCount; ++i) {
      tags_[i] = std::string(tags[i]);
    }
  }

  std::string_view tag_of(const Variant& v) const { return tags_[v.index()]; }
  std::optional<std::size_t> index_of(std::string_view tag) const {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (tags_[i] == tag) {
        return i;
      }
    }
    return std::nullopt;
  }

  // A message: the record of one alternative under the tag member `tag_key`
  // (object form) or the tag first (array form).
  std::optional<Variant> decode_message(std::string_view text, std::string_view tag_key) const {
    switch (form_of(text)) {
      case Form::Object: {
        auto members = read_members(text);
        if (!members) {
          return std::nullopt;
        }
        auto tag = members->find(std::string(tag_key));
        if (tag == members->end()) {
          return std::nullopt;
        }
        auto name = read_string(tag->second);
        auto index = name ? index_of(*name) : std::nullopt;
        if (!index) {
          return std::nullopt;
        }
        return from_members(*index, *members, tag_key);
      }
      case Form::Array: {
        auto elements = read_elements(text);
        if (!elements || elements->empty()) {
          return std::nullopt;
        }
        auto name = read_string(elements->front());
        auto index = name ? index_of(*name) : std::nullopt;
        if (!index) {
          return std::nullopt;
        }
        return from_elements(*index, std::span<const std::string>(*elements).subspan(1));
      }
      case Form::Other:
        break;
    }
    return std::nullopt;
  }

  // A struct enumeration: an object with one member, the tag, whose value is
  // the alternative's record in either form.
  std::optional<Variant> decode_struct_enumeration(std::string_view text) const {
    auto members = read_members(text);
    if (!members || members->size() != 1) {
      return std::nullopt;
    }
    const auto& [name, raw] = *members->begin();
    auto index = index_of(name);
    if (!index) {
      return std::nullopt;
    }
    return read_alternative(*index, raw);
  }

 private:
  template <std::size_t I>
  std::optional<Variant> members_at(const std::map<std::string, std::string>& members,
                                    std::string_view tag_key) const {
    std::variant_alternative_t<I, Variant> out{};
    if (!std::get<I>(records_).from_members(members, out, tag_key)) {
      return std::nullopt;
    }
    return Variant(std::in_place_index<I>, std::move(out));
  }
  template <std::size_t I>
  std::optional<Variant> elements_at(std::span<const std::string> elements) const {
    std::variant_alternative_t<I, Variant> out{};
    if (!std::get<I>(records_).from_elements(elements, out)) {
      return std::nullopt;
    }
    return Variant(std::in_place_index<I>, std::move(out));
  }
  template <std::size_t I>
  std::optional<Variant> raw_at(std::string_view raw) const {
    auto v = std::get<I>(records_).read(raw);
    if (!v) {
      return std::nullopt;
    }
    return Variant(std::in_place_index<I>, std::move(*v));
  }

  std::optional<Variant> from_members(std::size_t index,
                                      const std::map<std::string, std::string>& members,
                                      std::string_view tag_key) const {
    return dispatch(index, [&]<std::size_t I>() { return members_at<I>(members, tag_key); });
  }
  std::optional<Variant> from_elements(std::size_t index,
                                       std::span<const std::string> elements) const {
    return dispatch(index, [&]<std::size_t I>() { return elements_at<I>(elements); });
  }
  std::optional<Variant> read_alternative(std::size_t index, std::string_view raw) const {
    return dispatch(index, [&]<std::size_t I>() { return raw_at<I>(raw); });
  }

  // Calls fn.template operator()<I>() for the run-time index.
  template <class Fn>
  static std::optional<Variant> dispatch(std::size_t index, Fn&& fn) {
    return dispatch_from<0>(index, fn);
  }
  template <std::size_t I, class Fn>
  static std::optional<Variant> dispatch_from(std::size_t index, Fn& fn) {
    if constexpr (I == kCount) {
      return std::nullopt;
    } else {
      if (index == I) {
        return fn.template operator()<I>();
      }
      return dispatch_from<I + 1>(index, fn);
    }
  }

  std::array<std::string, kCount> tags_;
  std::tuple<Record<A>...> records_;
};

}  // namespace ostrel::file_protocol::json_forms
