#pragma once

// The strict JSON reader. Every document the program reads (replies of the
// service, stored files, token payloads) is described by a small table and
// read in one pass, without a DOM in between:
//
//   struct Offer { std::uint16_t version; std::string id; std::vector<Cap> caps;
//                  std::optional<std::string> note; std::uint64_t expires_at; };
//
//   const json::Reader<Offer> kOffer = json::object<Offer>(json::UnknownMembers::Refuse,
//       json::member("protocol_version", &Offer::version),           // u16 from the field type
//       json::member("session_id", &Offer::id),
//       json::member("requested_capabilities", &Offer::caps, json::array_of(kCapability)),
//       json::optional_member("note", &Offer::note),                 // absent or null: nullopt
//       json::member("expires_at", &Offer::expires_at));
//
//   ostrel::expected<Offer, json::Error> offer = json::read(text, kOffer);
//
// Rules that hold for every document:
// - the text is exactly one JSON value; only JSON white space (space, tab,
//   line feed, carriage return) may surround it; a leading UTF-8 byte-order
//   mark is refused; invalid UTF-8, lone surrogate escapes and NUL bytes
//   (which nlohmann would take for the end of the text) are refused;
// - a member name that occurs twice in one object is an error, also inside
//   values that are skipped, captured raw or read as a generic Value (maps
//   read with RepeatedKeys::LaterWins are the one stated exception);
// - integers are read at the width of the field: no fraction, no exponent
//   ("1.0" and "1e3" are not integers), nothing out of range, no minus sign
//   for an unsigned field (not even "-0");
// - a number of any size is JSON: one beyond the range of a double (1e400, a
//   400-digit integer) is read exactly by number_text(), raw() and value(),
//   is refused by number() with Overflow, and by the integer readers as any
//   other number out of their range (Range, or NotInteger for an exponent);
// - null is refused unless the member is optional or its reader nullable;
// - nesting deeper than Limits::max_depth arrays and objects is an error;
// - reading stops at the first error and yields no value.
//
// Tables are built once (keep them as static const objects) and are
// immutable afterwards, so any number of threads may read with one table.
// Readers are cheap handles; composing them copies a shared pointer. A
// reader that other files build their tables from is best handed out by a
// function returning a function-local static, e.g.
//   const json::Reader<Capability>& capability_reader();
// so that no table is built from one that is not built yet (that would throw
// std::logic_error while the program starts).
//
// Errors carry a diagnostic (kind, path such as "$.offers[3].expires_at",
// message naming the member); callers map every failure to their own error
// and never show the text to users.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_value.hpp"

namespace ostrel::base::json {

// ---------------------------------------------------------------------------
// Errors

enum class ErrorKind : std::uint8_t {
  TooLarge,       // the text is longer than Limits::max_bytes
  ByteOrderMark,  // the text starts with a UTF-8 byte-order mark
  Syntax,         // not JSON: bad token, invalid UTF-8, lone surrogate, NUL byte, empty text
  TrailingData,   // something other than white space after the value
  TooDeep,        // nesting beyond Limits::max_depth
  Type,           // a value of another JSON type than the reader's (null included)
  Range,          // an integer out of the field's range, or negative for unsigned
  Overflow,       // a number beyond the range of a double where a double is read
  NotInteger,     // a number with a fraction or an exponent where an integer is read
  Duplicate,      // a member name given twice in one object
  Unknown,        // a member that the table does not list, in a refusing table
  Missing,        // a required member is absent
  Invalid,        // an enumeration name not in its table, or a custom check failed
};

std::string_view to_string(ErrorKind kind);

// Why a document was refused. For diagnostics only; never shown to users.
struct Error {
  ErrorKind kind = ErrorKind::Syntax;
  std::string path;        // where: "$" is the document, then ".name" and "[index]"
  std::string message;     // what, e.g. "duplicate member `session_id`"
  std::size_t offset = 0;  // byte offset in the text at which reading stopped

  // "<path>: <message>"
  std::string text() const;
};

struct Limits {
  // Texts longer than this are refused before any reading (TooLarge).
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  // Arrays and objects nested deeper than this are refused (TooDeep): with
  // 128, "[[...]]" with 128 brackets is read and one with 129 is not.
  std::size_t max_depth = 128;
};

// What a table does with a member that it does not list. A skipped value
// must still be valid JSON and is checked for repeated members like any other.
enum class UnknownMembers : std::uint8_t { Refuse, Skip };

// What a map (an object of free-form keys read with map_of) or a lenient
// generic value (value(), parse()) does with a key given twice. Records read
// by a table always refuse it.
enum class RepeatedKeys : std::uint8_t { Refuse, LaterWins };

// ---------------------------------------------------------------------------
// Internals that the templates below need. Not for direct use.

namespace detail {

enum class NodeKind : std::uint8_t {
  Boolean,
  Unsigned,  // width in Node::bits
  Signed,    // width in Node::bits
  Double,
  String,
  NumberText,  // std::string with a number's exact text
  Raw,         // std::string with any value's exact text
  Skip,        // no target
  Value,       // json::Value
  Enum,
  Array,
  Map,
  Nullable,
  Convert,
  Object,
};

struct Ops {
  virtual ~Ops() = default;
};
struct ArrayOps : Ops {
  // Appends a default element to the container and returns it.
  virtual void* append(void* container) const = 0;
};
struct MapOps : Ops {
  // The value slot of key in the map, reset to a default value; nullptr when
  // the key is present and replace is false. *stored gets the key as stored.
  virtual void* slot(void* map, std::string&& key, bool replace,
                     const std::string** stored) const = 0;
};
struct NullableOps : Ops {
  virtual void* engage(void* optional) const = 0;
  virtual void reset(void* optional) const = 0;
};
struct ConvertOps : Ops {
  virtual void* make() const = 0;
  virtual void destroy(void* temp) const = 0;
  // Moves the finished temporary into the target; false with *why set when
  // the value is refused.
  virtual bool finish(void* temp, void* target, std::string& why) const = 0;
};
struct EnumOps : Ops {
  virtual void set(void* target, std::size_t index) const = 0;
};
struct MemberOps : Ops {
  virtual void* field(void* object) const = 0;
  // The member was absent: set the default or reset the optional.
  virtual void absent(void* object) const = 0;
};

enum class Presence : std::uint8_t { Required, Defaulted, Optional };

struct Node;

struct MemberEntry {
  std::string name;
  Presence presence = Presence::Required;
  std::shared_ptr<const Node> node;
  std::shared_ptr<const MemberOps> ops;
};

struct Node {
  NodeKind kind = NodeKind::Skip;
  std::uint8_t bits = 0;
  UnknownMembers unknown = UnknownMembers::Refuse;
  RepeatedKeys repeated = RepeatedKeys::Refuse;
  std::shared_ptr<const Node> child;
  std::shared_ptr<const Ops> ops;
  std::vector<std::string> names;    // enumeration names
  std::vector<MemberEntry> members;  // object members
  std::string what;                  // description for messages
};

std::shared_ptr<const Node> make_scalar(NodeKind kind, std::uint8_t bits = 0);
// Checks the member list (unique names, at most 64 members) and builds the
// node; a faulty table is a programming error and throws std::logic_error.
std::shared_ptr<const Node> make_object(UnknownMembers unknown, std::vector<MemberEntry> members,
                                        std::string what);
std::shared_ptr<const Node> make_node(NodeKind kind, std::shared_ptr<const Node> child,
                                      std::shared_ptr<const Ops> ops, std::string what);
std::shared_ptr<const Node> make_enum(std::vector<std::string> names,
                                      std::shared_ptr<const Ops> ops);
std::shared_ptr<const Node> make_map(std::shared_ptr<const Node> child,
                                     std::shared_ptr<const Ops> ops, RepeatedKeys repeated);

// Reads text with the node into target (a default-constructed value of the
// node's type). The lexer cannot take a number beyond the range of a double
// as it stands: a first reading (wide_numbers false) that meets one stops
// and sets *again, and the caller reads once more into a fresh target with
// wide_numbers set, which masks such numbers for the lexer and reads them
// from the text. Documents without them are read once, at no extra cost.
expected<void, Error> run(std::string_view text, const Node& node, void* target,
                          const Limits& limits, bool wide_numbers, bool* again);

struct ReaderAccess;

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class>
inline constexpr bool kAlwaysFalse = false;

}  // namespace detail

// ---------------------------------------------------------------------------
// Readers

// Reads one JSON value into a T. Obtain readers from the functions below.
template <class T>
class Reader {
 public:
  using value_type = T;

 private:
  friend struct detail::ReaderAccess;
  explicit Reader(std::shared_ptr<const detail::Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const detail::Node> node_;
};

namespace detail {
struct ReaderAccess {
  template <class T>
  static Reader<T> make(std::shared_ptr<const Node> node) {
    return Reader<T>(std::move(node));
  }
  template <class T>
  static const std::shared_ptr<const Node>& node(const Reader<T>& r) {
    return r.node_;
  }
};
}  // namespace detail

// true or false.
Reader<bool> boolean();
// Non-negative integers of a width: no fraction, no exponent, no minus sign.
Reader<std::uint8_t> u8();
Reader<std::uint16_t> u16();
Reader<std::uint32_t> u32();
Reader<std::uint64_t> u64();
// Integers of a width, negative ones included; no fraction, no exponent.
Reader<std::int8_t> i8();
Reader<std::int16_t> i16();
Reader<std::int32_t> i32();
Reader<std::int64_t> i64();
// Any JSON number as a double: the nearest double (a tiny number underflows
// to zero); a number beyond the range of a double is refused (Overflow).
Reader<double> number();
// A JSON string, escapes decoded (may hold U+0000).
Reader<std::string> string();
// A JSON number kept as its exact text, e.g. for numbers beyond 64 bits.
Reader<std::string> number_text();
// Any JSON value kept as its exact text in the document, from its first to
// its last byte (e.g. a payload whose bytes are signed). Repeated members
// inside it are refused all the same.
Reader<std::string> raw();
// Any JSON value as a generic Value. With RepeatedKeys::LaterWins (for the
// few lenient readings, such as keeping a stored document's unknown members
// through a rewrite) a member name given twice in one object is no error: the
// member keeps its first place and takes the later value.
Reader<Value> value(RepeatedKeys repeated = RepeatedKeys::Refuse);

// A JSON array whose every element is read with element.
template <class T>
Reader<std::vector<T>> array_of(Reader<T> element) {
  struct VecOps final : detail::ArrayOps {
    void* append(void* c) const override {
      return &static_cast<std::vector<T>*>(c)->emplace_back();
    }
  };
  return detail::ReaderAccess::make<std::vector<T>>(
      detail::make_node(detail::NodeKind::Array, detail::ReaderAccess::node(element),
                        std::make_shared<VecOps>(), "array"));
}

// A JSON object of free-form keys (a map from text to values), every value
// read with element. Whether a key may repeat is stated with each document.
template <class T>
Reader<std::map<std::string, T>> map_of(Reader<T> element,
                                        RepeatedKeys repeated = RepeatedKeys::Refuse) {
  struct Ops final : detail::MapOps {
    void* slot(void* m, std::string&& key, bool replace,
               const std::string** stored) const override {
      auto& map = *static_cast<std::map<std::string, T>*>(m);
      auto [it, inserted] = map.try_emplace(std::move(key));
      if (!inserted) {
        if (!replace) {
          *stored = &it->first;
          return nullptr;
        }
        it->second = T{};
      }
      *stored = &it->first;
      return &it->second;
    }
  };
  return detail::ReaderAccess::make<std::map<std::string, T>>(
      detail::make_map(detail::ReaderAccess::node(element), std::make_shared<Ops>(), repeated));
}

// null, read as nullopt, or a value read with inner.
template <class T>
Reader<std::optional<T>> nullable(Reader<T> inner) {
  struct Ops final : detail::NullableOps {
    void* engage(void* o) const override { return &static_cast<std::optional<T>*>(o)->emplace(); }
    void reset(void* o) const override { static_cast<std::optional<T>*>(o)->reset(); }
  };
  return detail::ReaderAccess::make<std::optional<T>>(
      detail::make_node(detail::NodeKind::Nullable, detail::ReaderAccess::node(inner),
                        std::make_shared<Ops>(), "nullable"));
}

// A JSON string that must be one of the names, read as the enumerator paired
// with it (compared byte for byte, so case matters).
template <class E>
Reader<E> enumeration(std::span<const std::pair<std::string_view, E>> table) {
  struct Ops final : detail::EnumOps {
    std::vector<E> values;
    void set(void* target, std::size_t index) const override {
      *static_cast<E*>(target) = values[index];
    }
  };
  auto ops = std::make_shared<Ops>();
  std::vector<std::string> names;
  for (const auto& [name, v] : table) {
    names.emplace_back(name);
    ops->values.push_back(v);
  }
  return detail::ReaderAccess::make<E>(detail::make_enum(std::move(names), std::move(ops)));
}
template <class E>
Reader<E> enumeration(std::initializer_list<std::pair<std::string_view, E>> table) {
  return enumeration<E>(
      std::span<const std::pair<std::string_view, E>>(table.begin(), table.size()));
}
template <class E, std::size_t N>
Reader<E> enumeration(const std::pair<std::string_view, E> (&table)[N]) {
  return enumeration<E>(std::span<const std::pair<std::string_view, E>>(table, N));
}

// The name of an enumerator in the same table, for writing; empty when the
// table does not hold it.
template <class E, std::size_t N>
constexpr std::string_view name_of(const std::pair<std::string_view, E> (&table)[N], E value) {
  for (const auto& [name, v] : table) {
    if (v == value) {
      return name;
    }
  }
  return {};
}

// A value read with inner and then turned into a T by fn, which returns
// expected<T, std::string> (the string says why the value is refused; the
// error is then ErrorKind::Invalid). For values whose content the caller
// checks, e.g. a base64url text decoded to bytes:
//   json::convert(json::string(), [](std::string s) -> expected<Bytes, std::string> {...})
template <class U, class F>
auto convert(Reader<U> inner, F fn) {
  using R = std::invoke_result_t<const F&, U&&>;
  using T = typename R::value_type;
  struct Ops final : detail::ConvertOps {
    explicit Ops(F f) : fn(std::move(f)) {}
    F fn;
    void* make() const override { return new U(); }
    void destroy(void* t) const override { delete static_cast<U*>(t); }
    bool finish(void* t, void* target, std::string& why) const override {
      R r = fn(std::move(*static_cast<U*>(t)));
      if (!r) {
        why = std::move(r.error());
        return false;
      }
      *static_cast<T*>(target) = std::move(*r);
      return true;
    }
  };
  return detail::ReaderAccess::make<T>(
      detail::make_node(detail::NodeKind::Convert, detail::ReaderAccess::node(inner),
                        std::make_shared<Ops>(std::move(fn)), "converted value"));
}

// A value read with inner that must also pass pred (a function of const T&
// returning bool); otherwise ErrorKind::Invalid with the message what.
template <class T, class P>
Reader<T> checked(Reader<T> inner, P pred, std::string what) {
  return convert(
      std::move(inner),
      [pred = std::move(pred), what = std::move(what)](T&& v) -> expected<T, std::string> {
        if (!pred(static_cast<const T&>(v))) {
          return make_unexpected(what);
        }
        return std::move(v);
      });
}

// The reader that a member of this field type gets when none is given:
// bool, the fixed-width integers, double, std::string, json::Value, and
// std::vector / std::optional (nullable) / std::map<std::string, _> of those.
// Enumerations and records need their own reader.
template <class F>
Reader<F> reader_for() {
  if constexpr (std::is_same_v<F, bool>) {
    return boolean();
  } else if constexpr (std::is_same_v<F, std::uint8_t>) {
    return u8();
  } else if constexpr (std::is_same_v<F, std::uint16_t>) {
    return u16();
  } else if constexpr (std::is_same_v<F, std::uint32_t>) {
    return u32();
  } else if constexpr (std::is_same_v<F, std::uint64_t>) {
    return u64();
  } else if constexpr (std::is_same_v<F, std::int8_t>) {
    return i8();
  } else if constexpr (std::is_same_v<F, std::int16_t>) {
    return i16();
  } else if constexpr (std::is_same_v<F, std::int32_t>) {
    return i32();
  } else if constexpr (std::is_same_v<F, std::int64_t>) {
    return i64();
  } else if constexpr (std::is_same_v<F, double>) {
    return number();
  } else if constexpr (std::is_same_v<F, std::string>) {
    return string();
  } else if constexpr (std::is_same_v<F, Value>) {
    return value();
  } else if constexpr (detail::IsVector<F>::value) {
    return array_of(reader_for<typename F::value_type>());
  } else if constexpr (detail::IsOptional<F>::value) {
    return nullable(reader_for<typename F::value_type>());
  } else if constexpr (detail::IsStringMap<F>::value) {
    return map_of(reader_for<typename F::mapped_type>());
  } else {
    static_assert(detail::kAlwaysFalse<F>,
                  "no default JSON reader for this field type: pass a reader to member()");
  }
}

// ---------------------------------------------------------------------------
// Records

// One row of a record's table. Make rows with member, member_or and
// optional_member.
template <class S>
class Member {
 public:
  // Internal: rows come from member(), member_or() and optional_member().
  explicit Member(detail::MemberEntry entry) : entry_(std::move(entry)) {}
  detail::MemberEntry&& take() && { return std::move(entry_); }

 private:
  detail::MemberEntry entry_;
};

namespace detail {
template <class S, class F>
struct FieldOps : MemberOps {
  explicit FieldOps(F S::*f) : field_ptr(f) {}
  F S::*field_ptr;
  void* field(void* object) const override { return &(static_cast<S*>(object)->*field_ptr); }
  void absent(void*) const override {}
};
template <class S, class F>
struct DefaultOps final : FieldOps<S, F> {
  DefaultOps(F S::*f, F d) : FieldOps<S, F>(f), def(std::move(d)) {}
  F def;
  void absent(void* object) const override { static_cast<S*>(object)->*this->field_ptr = def; }
};
template <class S, class F>
struct OptionalOps final : FieldOps<S, F> {
  using FieldOps<S, F>::FieldOps;
  void absent(void* object) const override { (static_cast<S*>(object)->*this->field_ptr).reset(); }
};
}  // namespace detail

// A required member: absent is an error (Missing).
template <class S, class F>
Member<S> member(std::string_view name, F S::*field, Reader<F> reader) {
  return Member<S>(detail::MemberEntry{std::string(name), detail::Presence::Required,
                                       detail::ReaderAccess::node(reader),
                                       std::make_shared<detail::FieldOps<S, F>>(field)});
}
template <class S, class F>
Member<S> member(std::string_view name, F S::*field) {
  return member(name, field, reader_for<F>());
}

// A member with a default: absent takes the default; null is still refused
// unless the reader is nullable.
template <class S, class F, class D>
Member<S> member_or(std::string_view name, F S::*field, D&& def, Reader<F> reader) {
  return Member<S>(detail::MemberEntry{
      std::string(name), detail::Presence::Defaulted, detail::ReaderAccess::node(reader),
      std::make_shared<detail::DefaultOps<S, F>>(field, F(std::forward<D>(def)))});
}
template <class S, class F, class D>
Member<S> member_or(std::string_view name, F S::*field, D&& def) {
  return member_or(name, field, std::forward<D>(def), reader_for<F>());
}

// An optional member of a std::optional<T> field: absent and null both read
// as nullopt; otherwise the value is read with reader (a reader of T).
template <class S, class T>
Member<S> optional_member(std::string_view name, std::optional<T> S::*field, Reader<T> reader) {
  return Member<S>(
      detail::MemberEntry{std::string(name), detail::Presence::Optional,
                          detail::ReaderAccess::node(nullable(std::move(reader))),
                          std::make_shared<detail::OptionalOps<S, std::optional<T>>>(field)});
}
template <class S, class T>
Member<S> optional_member(std::string_view name, std::optional<T> S::*field) {
  return optional_member(name, field, reader_for<T>());
}

// A JSON object read into a record S (default-constructible) by its table.
// Members are found by name, in any order; unknown decides what happens to
// members that the table does not list. At most 64 rows; names must differ.
template <class S, class... M>
Reader<S> object(UnknownMembers unknown, M... members) {
  static_assert((std::is_same_v<M, Member<S>> && ...),
                "every row of object<S> must be a member of S (json::member(\"name\", &S::field))");
  static_assert(std::is_default_constructible_v<S>, "records are read into a default value");
  std::vector<detail::MemberEntry> rows;
  rows.reserve(sizeof...(M));
  (rows.push_back(std::move(members).take()), ...);
  return detail::ReaderAccess::make<S>(detail::make_object(unknown, std::move(rows), "object"));
}

// ---------------------------------------------------------------------------
// Reading

// Reads the whole text as one value with the reader.
template <class T>
expected<T, Error> read(std::string_view text, const Reader<T>& reader, const Limits& limits = {}) {
  static_assert(std::is_default_constructible_v<T>, "values are read into a default value");
  const detail::Node& node = *detail::ReaderAccess::node(reader);
  bool again = false;
  {
    T out{};
    auto r = detail::run(text, node, &out, limits, false, &again);
    if (r) {
      return out;
    }
    if (!again) {
      return make_unexpected(std::move(r.error()));
    }
  }
  T out{};
  auto r = detail::run(text, node, &out, limits, true, nullptr);
  if (!r) {
    return make_unexpected(std::move(r.error()));
  }
  return out;
}
template <class T>
expected<T, Error> read(std::span<const std::uint8_t> bytes, const Reader<T>& reader,
                        const Limits& limits = {}) {
  return read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), reader,
              limits);
}

// Reads the whole text as a generic Value (read(text, value(repeated))).
expected<Value, Error> parse(std::string_view text, const Limits& limits = {},
                             RepeatedKeys repeated = RepeatedKeys::Refuse);

// Checks that the text is one strict JSON value (all rules above) without
// keeping anything.
expected<void, Error> validate(std::string_view text, const Limits& limits = {});

}  // namespace ostrel::base::json
