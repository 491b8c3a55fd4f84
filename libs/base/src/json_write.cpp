/*
 * Writes JSON text straight into one string while a stack of open levels checks that keys, values
 * and brackets come in a legal order. A value passes through before_value, which places commas and
 * checks that a value is due, and then after_value, which notes when the top-level value is
 * complete. The first error sticks: later calls do nothing, and finish returns that error instead
 * of the text. SortedObject collects members as finished JSON text and hands them to a Writer in
 * name order.
 */
#include "ostrel/base/json_write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ostrel/base/json_read.hpp"

namespace ostrel::base::json {

namespace {
// Limits how many levels may be open at once: the 128th opens, the 129th gives TooDeep.
constexpr std::size_t kMaxDepth = 128;

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
}  // namespace

std::string_view to_string(WriteError e) {
  switch (e) {
    case WriteError::InvalidUtf8:
      return "InvalidUtf8";
    case WriteError::InvalidRaw:
      return "InvalidRaw";
    case WriteError::NotFinite:
      return "NotFinite";
    case WriteError::Duplicate:
      return "Duplicate";
    case WriteError::TooDeep:
      return "TooDeep";
    case WriteError::Misuse:
      return "Misuse";
  }
  return "?";
}

bool append_quoted(std::string& out, std::string_view s) {
  // Checked before anything is appended, so out is unchanged when this returns false.
  if (!is_valid_utf8(s)) {
    return false;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
        break;
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
  return true;
}

// Keeps the first error only, so finish reports the cause and not what followed from it.
void Writer::fail(WriteError e) {
  if (!failed_) {
    failed_ = true;
    error_ = e;
  }
}

// The level's state says what may come next: 'o' a member name or the closing brace, 'v' the value
// of the name just written, 'a' an array item or the closing bracket. Taking a value turns 'v'
// back into 'o' before the value is written, so a nested container finds its parent ready for the
// next key once it closes.
bool Writer::before_value() {
  if (failed_) {
    return false;
  }
  if (levels_.empty()) {
    if (done_) {
      fail(WriteError::Misuse);
      return false;
    }
    return true;
  }
  Level& l = levels_.back();
  switch (l.state) {
    case 'v':
      l.state = 'o';
      return true;
    case 'a':
      if (!l.first) {
        out_ += ',';
      }
      l.first = false;
      return true;
    default:  // a value where a member name is due
      fail(WriteError::Misuse);
      return false;
  }
}

void Writer::after_value() {
  if (levels_.empty()) {
    done_ = true;
  }
}

Writer& Writer::open_level(char bracket, char state) {
  if (!before_value()) {
    return *this;
  }
  if (levels_.size() >= kMaxDepth) {
    fail(WriteError::TooDeep);
    return *this;
  }
  out_ += bracket;
  // The two sizes mark where this level's names begin in spans_ and keys_, which all open objects
  // share as stacks.
  levels_.push_back(Level{state, true, spans_.size(), keys_.size()});
  return *this;
}

Writer& Writer::begin_object() {
  return open_level('{', 'o');
}

Writer& Writer::end_object() {
  if (failed_) {
    return *this;
  }
  // State 'v' is refused as well, since a key is still waiting for its value.
  if (levels_.empty() || levels_.back().state != 'o') {
    fail(WriteError::Misuse);
    return *this;
  }
  const Level l = levels_.back();
  // Nested objects have already cut their names off, so the tail from spans_begin belongs to this
  // object alone. Sorting it brings equal names together: names "b", "a", "b" sort to "a", "b",
  // "b", and the adjacent pair gives Duplicate. The output keeps its order, as only the spans
  // move.
  if (spans_.size() - l.spans_begin >= 2) {
    auto view = [this](const std::pair<std::size_t, std::size_t>& s) {
      return std::string_view(keys_).substr(s.first, s.second);
    };
    auto first = spans_.begin() + static_cast<std::ptrdiff_t>(l.spans_begin);
    std::sort(first, spans_.end(), [&](const auto& a, const auto& b) { return view(a) < view(b); });
    if (std::adjacent_find(first, spans_.end(), [&](const auto& a, const auto& b) {
          return view(a) == view(b);
        }) != spans_.end()) {
      fail(WriteError::Duplicate);
      return *this;
    }
  }
  spans_.resize(l.spans_begin);
  keys_.resize(l.keys_begin);
  out_ += '}';
  levels_.pop_back();
  after_value();
  return *this;
}

Writer& Writer::begin_array() {
  return open_level('[', 'a');
}

Writer& Writer::end_array() {
  if (failed_) {
    return *this;
  }
  if (levels_.empty() || levels_.back().state != 'a') {
    fail(WriteError::Misuse);
    return *this;
  }
  out_ += ']';
  levels_.pop_back();
  after_value();
  return *this;
}

Writer& Writer::key(std::string_view name) {
  if (failed_) {
    return *this;
  }
  if (levels_.empty() || levels_.back().state != 'o') {
    fail(WriteError::Misuse);
    return *this;
  }
  Level& l = levels_.back();
  if (!l.first) {
    out_ += ',';
  }
  if (!append_quoted(out_, name)) {
    fail(WriteError::InvalidUtf8);
    return *this;
  }
  l.first = false;
  l.state = 'v';
  out_ += ':';
  // The span is taken before the append, so its offset is where the name will start. Offsets stay
  // valid when keys_ reallocates; views would not.
  spans_.emplace_back(keys_.size(), name.size());
  keys_.append(name);
  return *this;
}

Writer& Writer::value(std::string_view s) {
  if (!before_value()) {
    return *this;
  }
  if (!append_quoted(out_, s)) {
    fail(WriteError::InvalidUtf8);
    return *this;
  }
  after_value();
  return *this;
}

Writer& Writer::write_bool(bool b) {
  if (!before_value()) {
    return *this;
  }
  out_ += b ? "true" : "false";
  after_value();
  return *this;
}

Writer& Writer::write_signed(std::int64_t n) {
  if (!before_value()) {
    return *this;
  }
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
  after_value();
  return *this;
}

Writer& Writer::write_unsigned(std::uint64_t n) {
  if (!before_value()) {
    return *this;
  }
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
  after_value();
  return *this;
}

Writer& Writer::value(double d) {
  if (failed_) {
    return *this;
  }
  // JSON has no form for NaN or infinity. Testing this before before_value leaves the output and
  // level state untouched.
  if (!std::isfinite(d)) {
    fail(WriteError::NotFinite);
    return *this;
  }
  if (!before_value()) {
    return *this;
  }
  char buf[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, at
  // most 24 characters.
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  out_.append(buf, r.ptr);
  after_value();
  return *this;
}

Writer& Writer::value(std::nullptr_t) {
  if (!before_value()) {
    return *this;
  }
  out_ += "null";
  after_value();
  return *this;
}

// Recurses through containers. Once a level is refused as too deep, the calls for its items return
// at the failed_ test, which bounds the recursion.
void Writer::write_value_at(const Value& v) {
  if (failed_) {
    return;
  }
  switch (v.type()) {
    case Value::Type::Null:
      value(nullptr);
      return;
    case Value::Type::Boolean:
      write_bool(*v.as_boolean());
      return;
    case Value::Type::Number:
      // No validation is needed: the factories of Value admit only JSON number text, which is
      // copied digit for digit.
      append_raw_unchecked(*v.number_text());
      return;
    case Value::Type::String:
      value(std::string_view(*v.as_string()));
      return;
    case Value::Type::Array:
      begin_array();
      for (const auto& item : *v.as_array()) {
        write_value_at(item);
      }
      end_array();
      return;
    case Value::Type::Object:
      begin_object();
      for (const auto& m : *v.as_object()) {
        key(m.name);
        write_value_at(m.value);
      }
      end_object();
      return;
  }
}

Writer& Writer::value(const Value& v) {
  write_value_at(v);
  return *this;
}

void Writer::append_raw_unchecked(std::string_view json_text) {
  if (!before_value()) {
    return;
  }
  out_.append(json_text);
  after_value();
}

Writer& Writer::raw(std::string_view json_text) {
  if (failed_) {
    return *this;
  }
  // The empty test must come first, because front() and back() need at least one character. Outer
  // whitespace is refused because it would be copied into the output.
  if (json_text.empty() || is_ws(json_text.front()) || is_ws(json_text.back()) ||
      !validate(json_text)) {
    fail(WriteError::InvalidRaw);
    return *this;
  }
  append_raw_unchecked(json_text);
  return *this;
}

Writer& Writer::value(const SortedObject& o) {
  if (failed_) {
    return *this;
  }
  if (o.failed_) {
    fail(o.error_);
    return *this;
  }
  // Sorting pointers leaves the const members_ in the order they were added and copies no JSON
  // text.
  std::vector<const SortedObject::Entry*> order;
  order.reserve(o.members_.size());
  for (const auto& e : o.members_) {
    order.push_back(&e);
  }
  std::sort(order.begin(), order.end(),
            [](const auto* a, const auto* b) { return a->name < b->name; });
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (order[i - 1]->name == order[i]->name) {
      fail(WriteError::Duplicate);
      return *this;
    }
  }
  begin_object();
  for (const auto* e : order) {
    key(e->name);
    // The text came out of a finished Writer in add_written, so it is not validated again.
    append_raw_unchecked(e->json);
  }
  end_object();
  return *this;
}

expected<std::string, WriteError> Writer::finish() && {
  if (failed_) {
    return make_unexpected(error_);
  }
  // done_ is false if no value was written, and also while the outermost container is still open.
  if (!done_ || !levels_.empty()) {
    return make_unexpected(WriteError::Misuse);
  }
  return std::move(out_);
}

// Takes over the text of w, which must hold one complete value. Duplicate names are accepted here
// and reported when the object is written.
SortedObject& SortedObject::add_written(std::string_view name, Writer&& w) {
  if (failed_) {
    return *this;
  }
  if (!is_valid_utf8(name)) {
    failed_ = true;
    error_ = WriteError::InvalidUtf8;
    return *this;
  }
  auto text = std::move(w).finish();
  if (!text) {
    failed_ = true;
    error_ = text.error();
    return *this;
  }
  members_.push_back(Entry{std::string(name), std::move(*text)});
  return *this;
}

SortedObject& SortedObject::add_raw(std::string_view name, std::string_view json_text) {
  Writer w;
  // A failure here is kept in w and reaches this object through finish in add_written.
  w.raw(json_text);
  return add_written(name, std::move(w));
}

expected<std::string, WriteError> SortedObject::write() const {
  Writer w;
  w.value(*this);
  return std::move(w).finish();
}

expected<std::string, WriteError> write(const Value& v) {
  Writer w;
  w.value(v);
  return std::move(w).finish();
}

}  // namespace ostrel::base::json
