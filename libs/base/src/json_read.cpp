// The strict reader: nlohmann-json's SAX parser does the lexing (grammar,
// UTF-8, surrogate pairs, trailing data); the handler here drives the tables
// with an explicit stack of frames, so nesting costs heap, never C++ stack.

#include "ostrel/base/json_read.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace ostrel::base::json {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::TooLarge:
      return "TooLarge";
    case ErrorKind::ByteOrderMark:
      return "ByteOrderMark";
    case ErrorKind::Syntax:
      return "Syntax";
    case ErrorKind::TrailingData:
      return "TrailingData";
    case ErrorKind::TooDeep:
      return "TooDeep";
    case ErrorKind::Type:
      return "Type";
    case ErrorKind::Range:
      return "Range";
    case ErrorKind::Overflow:
      return "Overflow";
    case ErrorKind::NotInteger:
      return "NotInteger";
    case ErrorKind::Duplicate:
      return "Duplicate";
    case ErrorKind::Unknown:
      return "Unknown";
    case ErrorKind::Missing:
      return "Missing";
    case ErrorKind::Invalid:
      return "Invalid";
  }
  return "?";
}

// Leaves out the kind and the offset. With path "$.items[2]" and message "expected string, found
// null" the result is "$.items[2]: expected string, found null".
std::string Error::text() const {
  std::string s = path;
  s += ": ";
  s += message;
  return s;
}

namespace detail {
namespace {

// Stands for "no table row" in Frame::member and "no recorded key" in Frame::key_span. Zero could
// not serve, since it is a valid index for both.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Member names and keys in messages: at most 64 bytes, control bytes shown
// as "?", so a hostile name cannot forge lines in a log.
void append_name(std::string& out, std::string_view name) {
  const std::size_t n = std::min<std::size_t>(name.size(), 64);
  for (std::size_t i = 0; i < n; ++i) {
    // Through the unsigned cast, bytes from 0x80 up compare as large values, so UTF-8 text passes
    // unchanged. As signed chars they would be negative and turn into "?".
    const auto c = static_cast<unsigned char>(name[i]);
    out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  }
  if (name.size() > n) {
    out += "...";
  }
}

std::string quoted_name(std::string_view name) {
  std::string s = "`";
  append_name(s, name);
  s += '`';
  return s;
}

// Words what a node accepts, for the "expected ..." part of messages. Nullable and convert steps
// take the words of their child, so a nullable 8-bit reader is described as "unsigned 8-bit
// integer" without any mention of null.
std::string describe(const Node& n) {
  switch (n.kind) {
    case NodeKind::Boolean:
      return "boolean";
    case NodeKind::Unsigned:
      return "unsigned " + std::to_string(n.bits) + "-bit integer";
    case NodeKind::Signed:
      return std::to_string(n.bits) + "-bit integer";
    case NodeKind::Double:
    case NodeKind::NumberText:
      return "number";
    case NodeKind::String:
      return "string";
    case NodeKind::Enum: {
      std::string s = "one of ";
      // At most 12 names are listed, so a large table cannot blow up the message; a table of 13
      // shows 12 and then ", ...".
      for (std::size_t i = 0; i < n.names.size() && i < 12; ++i) {
        s += (i == 0 ? "" : ", ") + quoted_name(n.names[i]);
      }
      if (n.names.size() > 12) {
        s += ", ...";
      }
      return s;
    }
    case NodeKind::Array:
      return "array";
    case NodeKind::Map:
    case NodeKind::Object:
      return "object";
    case NodeKind::Nullable:
    case NodeKind::Convert:
      return n.child ? describe(*n.child) : n.what;
    case NodeKind::Raw:
    case NodeKind::Skip:
    case NodeKind::Value:
      return "value";
  }
  return n.what;
}

const Node& skip_node() {
  // Frames and slots keep the address of this node, so it must outlive them; the static gives one
  // shared constant node for the whole program.
  static const Node node{NodeKind::Skip};
  return node;
}

// The length of the JSON number at the start of t, matched greedily by the
// number grammar as the lexer matches it: for a number the lexer accepted,
// exactly its token.
std::size_t number_length(std::string_view t) {
  // For "-12.5e+3," the result is 8: sign, two digits, point, one digit, then "e+3". The comma is
  // left out.
  std::size_t i = 0;
  auto digits = [&] {
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ++i;
    }
  };
  if (i < t.size() && t[i] == '-') {
    ++i;
  }
  // A leading zero is the whole integer part, so "012" gives 1.
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else {
    digits();
  }
  // The point belongs to the number only if a digit follows it; "1.x" gives 1.
  if (i + 1 < t.size() && t[i] == '.' && t[i + 1] >= '0' && t[i + 1] <= '9') {
    ++i;
    digits();
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    // j looks ahead while i stays put. Only when a digit follows the optional sign does i move, so
    // for "1e+" the length stays 1.
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) {
      ++j;
    }
    if (j < t.size() && t[j] >= '0' && t[j] <= '9') {
      i = j;
      digits();
    }
  }
  return i;
}

// One input event, as far as a reader needs it.
// Stores an integer already checked against the range of its field, in the
// field's width (8, 16, 32 or 64 bits).
template <class T8, class T16, class T32, class T64, class V>
void store_sized(unsigned bits, void* target, V v) {
  // Any width other than 8, 16 or 32 takes the 64-bit branch. The target must really have the
  // width given by bits, because the pointer carries no type to check against.
  switch (bits) {
    case 8:
      *static_cast<T8*>(target) = static_cast<T8>(v);
      break;
    case 16:
      *static_cast<T16*>(target) = static_cast<T16>(v);
      break;
    case 32:
      *static_cast<T32*>(target) = static_cast<T32>(v);
      break;
    default:
      *static_cast<T64*>(target) = static_cast<T64>(v);
      break;
  }
}

// A parser callback turned into a plain record, so that all first events of a value go through
// deliver() alike. The type says which of the payload fields counts. The string is borrowed from
// the parser, and the node that takes it may move it out.
struct Event {
  enum Type : std::uint8_t {
    Null,
    Bool,
    Unsigned,
    Negative,
    Float,
    Wide,  // a number beyond the range of a double, masked for the lexer
    String,
    StartObject,
    StartArray
  };
  Type type = Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  std::string* s = nullptr;
  const std::string* float_text = nullptr;

  bool is_number() const {
    return type == Unsigned || type == Negative || type == Float || type == Wide;
  }
  // The four number types all read as "number", so a message does not show how the lexer happened
  // to classify the token.
  const char* found() const {
    switch (type) {
      case Null:
        return "null";
      case Bool:
        return "boolean";
      case Unsigned:
      case Negative:
      case Float:
      case Wide:
        return "number";
      case String:
        return "string";
      case StartObject:
        return "object";
      case StartArray:
        return "array";
    }
    return "value";
  }
};

// An open object or array, or a convert step waiting for the container inside it to end. deliver()
// creates frames, on_key() and next_slot() update the top one, and on_end() or complete_one()
// removes it. Nodes and targets are borrowed; temp is the one thing a frame owns.
struct Frame {
  const Node* node = nullptr;
  void* target = nullptr;
  // One bit for each table row, which is why make_object() refuses tables of more than 64 members.
  std::uint64_t seen = 0;        // object: members seen so far
  // Raised before the element is read, so it is 1 while element 0 is being read; path() subtracts
  // 1 to get the index.
  std::size_t count = 0;         // arrays: elements begun so far
  std::size_t member = kNone;    // object: row of the current member
  std::size_t key_span = kNone;  // current unlisted or skipped key
  std::size_t spans_begin = 0;   // this object's first recorded key
  // Length of keys_ when the object or array opened; on_end() cuts keys_ back to it.
  std::size_t bytes_begin = 0;
  std::size_t start = 0;  // raw: offset of the value's first byte
  // Points to the key as the map stores it; path() uses it to name the current member.
  const std::string* map_key = nullptr;
  // Set by on_key() and taken by next_slot() when the member's value arrives.
  const Node* pending_node = nullptr;
  void* pending_target = nullptr;
  void* temp = nullptr;  // convert: the value being read
  bool is_array = false;
  bool transparent = false;  // a convert step around its child's frame
};

// The input iterator handed to nlohmann: it publishes how far the lexer has
// read, which gives the byte offsets of raw values.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The parser works on its own copies of the iterator, so the position is published through a
  // pointer that all copies share. After each step it points just past the last byte consumed.
  TrackingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    *cursor_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
    return a.p_ == b.p_;
  }

 private:
  const char* p_;
  const char** cursor_;
};

// Takes the parser's events in text order and writes values straight into the target. For each
// value next_slot() finds node and address, deliver() checks and stores it or opens a frame, and
// complete() finishes the convert steps around it. Each event ends with mark(), from which
// value_start() finds the next value. The first failure is kept, and returning false stops the
// parser; the target may by then be partly written.
class Handler {
 public:
  using json_t = nlohmann::json;

  // text is the document; lexed is what the lexer reads: the same bytes, or
  // (for a second reading) a copy with the numbers beyond a double's range
  // masked, which begin at the offsets in wide.
  Handler(std::string_view text, std::string_view lexed, std::span<const std::size_t> wide,
          const Node& root, void* target, const Limits& limits)
      : text_(text),
        lexed_(lexed),
        wide_(wide),
        cursor_(lexed.data()),
        root_(&root),
        root_target_(target),
        limits_(limits) {}

  // The frames own raw temp pointers, and the iterators hold the address of cursor_. A copy would
  // destroy the same temps twice.
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  ~Handler() {
    // After a failure in mid-document, convert steps may still be open and own their temps.
    // complete_one() clears the pointer when it takes a temp over, so none is destroyed twice.
    for (auto& f : frames_) {
      if (f.transparent && f.temp != nullptr) {
        static_cast<const ConvertOps&>(*f.node->ops).destroy(f.temp);
      }
    }
  }

  const char** cursor() { return &cursor_; }
  std::optional<Error>& error() { return error_; }
  // The lexer stopped at a number beyond the range of a double.
  bool met_wide_number() const { return met_wide_; }

  // --- nlohmann SAX interface
  bool null() { return scalar(Event{Event::Null}); }
  bool boolean(bool v) {
    Event e{Event::Bool};
    e.b = v;
    return scalar(e);
  }
  bool number_integer(json_t::number_integer_t v) {
    // nlohmann reports only numbers written with a minus sign here ("-0"
    // included); the others come as number_unsigned or number_float.
    Event e{Event::Negative};
    e.i = v;
    return scalar(e);
  }
  bool number_unsigned(json_t::number_unsigned_t v) {
    Event e{Event::Unsigned};
    e.u = v;
    return scalar(e);
  }
  bool number_float(json_t::number_float_t v, const json_t::string_t& s) {
    Event e{Event::Float};
    e.d = v;
    e.float_text = &s;
    return scalar(e);
  }
  bool string(json_t::string_t& v) {
    Event e{Event::String};
    e.s = &v;
    return scalar(e);
  }
  bool binary(json_t::binary_t&) { return fail(ErrorKind::Syntax, "binary value", true); }
  // The size argument is ignored, since for JSON text the parser does not know the number of
  // members or elements in advance. The same holds for arrays.
  bool start_object(std::size_t) {
    Event e{Event::StartObject};
    return begin(e);
  }
  bool start_array(std::size_t) {
    Event e{Event::StartArray};
    return begin(e);
  }
  // mark() comes after on_key() and puts the end just behind the closing quote, so value_start()
  // next meets the colon.
  bool key(json_t::string_t& k) {
    const bool ok = on_key(k);
    mark();
    return ok;
  }
  bool end_object() {
    const bool ok = on_end();
    mark();
    return ok;
  }
  bool end_array() {
    const bool ok = on_end();
    mark();
    return ok;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    // nlohmann's "number overflow" (out_of_range 406): the lexer cannot hold
    // the number; a second reading masks it (run()). That reading masks
    // every such number, so meeting one there is the double reader's limit.
    constexpr int kNumberOverflow = 406;
    if (ex.id == kNumberOverflow) {
      met_wide_ = true;
      return fail(ErrorKind::Overflow, "number beyond the range of a double", true);
    }
    Error err;
    // Once the root value is complete, whatever the parser still objects to stands after it: "{}
    // x" gives TrailingData, "{x" gives Syntax.
    err.kind = (root_done_ && frames_.empty()) ? ErrorKind::TrailingData : ErrorKind::Syntax;
    err.path = path(true);
    err.message = ex.what();
    // position counts the bytes read, the offending one included.
    err.offset = std::min(position == 0 ? 0 : position - 1, text_.size());
    error_ = std::move(err);
    return false;
  }

 private:
  // The node that reads the next value and the address it writes to. The address is null for
  // values below a skip or raw frame.
  struct Slot {
    const Node* node;
    void* target;
  };

  // Measured in the lexed bytes but used for the text as well, which works because a masked copy
  // has the same length.
  std::size_t offset() const { return static_cast<std::size_t>(cursor_ - lexed_.data()); }
  void mark() { last_end_ = offset(); }

  // The offset of the first byte of the value whose first event is being
  // handled: after the previous event's end, past white space and one ":"
  // or "," (which may already have been read as a number's look-ahead).
  // (The bytes the lexer read: a masked number is followed by spaces.)
  std::size_t value_start() const {
    // In {"a": 12} the key ends at offset 4. There the colon is stepped over, then the space, and
    // the result is 6, where 12 begins. In [1,2] the comma was already read as look-ahead after
    // the 1, so the search starts directly at the 2.
    std::size_t p = last_end_;
    auto skip_ws = [&] {
      while (p < lexed_.size() &&
             (lexed_[p] == ' ' || lexed_[p] == '\t' || lexed_[p] == '\n' || lexed_[p] == '\r')) {
        ++p;
      }
    };
    skip_ws();
    if (p < lexed_.size() && (lexed_[p] == ':' || lexed_[p] == ',')) {
      ++p;
      skip_ws();
    }
    return p;
  }

  // A scalar's exact text. The lexer has read one byte beyond a number, so
  // a number's end comes from its grammar, not from the read position.
  std::string_view scalar_text(const Event& e) const {
    // Works only while the value's event is being handled: after mark() the search would begin
    // behind this value.
    const std::size_t start = value_start();
    if (e.is_number()) {
      // Cut from text_ and not from lexed_, so a masked number yields its original digits.
      return text_.substr(start, number_length(text_.substr(start)));
    }
    // For a string the result includes the quotes and escapes as written. The max keeps the
    // unsigned subtraction from wrapping.
    return text_.substr(start, std::max(start, offset()) - start);
  }

  // Keeps the first error and ignores later ones, so a failure met on the way out cannot hide its
  // cause. It returns false in each case, which lets callers write "return fail(...)". With
  // include_child the path names the member or element being read; without it the path ends at the
  // container itself.
  bool fail(ErrorKind kind, std::string message, bool include_child) {
    if (!error_) {
      Error err;
      err.kind = kind;
      err.path = path(include_child);
      err.message = std::move(message);
      err.offset = offset();
      error_ = std::move(err);
    }
    return false;
  }

  std::string_view span_text(std::size_t span) const {
    // Spans hold offsets and lengths instead of views, because keys_ may move its bytes when it
    // grows.
    const auto& [off, len] = spans_[span];
    return std::string_view(keys_).substr(off, len);
  }

  // Walks the frames from the root outwards. An object at member "items" holding an array with
  // count 3 gives "$.items[2]"; without include_child the array adds nothing and the path is
  // "$.items". Convert frames are passed over, since they have no place of their own in the
  // document.
  std::string path(bool include_child) const {
    std::string p = "$";
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (f.transparent) {
        continue;
      }
      if (i + 1 == frames_.size() && !include_child) {
        break;
      }
      auto index = [&](std::size_t n) {
        // n counts the elements begun, so 0 means that none has been reached and no index is
        // printed.
        if (n > 0) {
          p += '[';
          p += std::to_string(n - 1);
          p += ']';
        }
      };
      auto name = [&](std::string_view k) {
        p += '.';
        append_name(p, k);
      };
      switch (f.node->kind) {
        case NodeKind::Object:
          if (f.member != kNone) {
            name(f.node->members[f.member].name);
          } else if (f.key_span != kNone) {
            name(span_text(f.key_span));
          }
          break;
        case NodeKind::Map:
          if (f.map_key != nullptr) {
            name(*f.map_key);
          }
          break;
        case NodeKind::Array:
          index(f.count);
          break;
        case NodeKind::Value: {
          const auto* v = static_cast<const Value*>(f.target);
          if (f.is_array) {
            // next_slot() appends the element before it is read, so the size already counts the
            // current one.
            index(v->as_array()->size());
          } else if (!v->as_object()->empty()) {
            // on_key() appends each member as it meets the name, so the last one is the current
            // one.
            name(v->as_object()->back().name);
          }
          break;
        }
        default:  // skip, raw
          if (f.is_array) {
            index(f.count);
          } else if (f.key_span != kNone) {
            name(span_text(f.key_span));
          }
          break;
      }
    }
    return p;
  }

  // Where the next value goes.
  Slot next_slot() {
    // With no frame open, the next value is the document's root.
    if (frames_.empty()) {
      return Slot{root_, root_target_};
    }
    Frame& f = frames_.back();
    switch (f.node->kind) {
      case NodeKind::Array:
        // Counts and appends, so next_slot() must run exactly once for each value; a second call
        // would leave an extra element behind.
        ++f.count;
        return Slot{f.node->child.get(),
                    static_cast<const ArrayOps&>(*f.node->ops).append(f.target)};
      case NodeKind::Value:
        if (f.is_array) {
          // Growing the array may move its elements. That does no harm here, because the previous
          // element is complete and no open frame points to it any more.
          return Slot{f.node, &static_cast<Value*>(f.target)->as_array()->emplace_back()};
        }
        return Slot{f.pending_node, f.pending_target};
      case NodeKind::Skip:
      case NodeKind::Raw:
        if (f.is_array) {
          ++f.count;
        }
        // A raw frame also hands its contents to the skip node: they are checked but not stored,
        // and on_end() cuts the whole text out at once.
        return Slot{&skip_node(), nullptr};
      default:  // object, map: set by the key
        return Slot{f.pending_node, f.pending_target};
    }
  }

  bool scalar(Event e) {
    // wide_ is empty on a first reading, so ordinary documents pay only for this comparison.
    if (next_wide_ < wide_.size() && e.is_number()) {
      // Numbers arrive in text order, as do the masked ones.
      const std::size_t start = value_start();
      while (next_wide_ < wide_.size() && wide_[next_wide_] < start) {
        ++next_wide_;
      }
      if (next_wide_ < wide_.size() && wide_[next_wide_] == start) {
        // In the masked copy 1e400 arrives as an unsigned 0. Changing the type keeps that
        // placeholder from being stored as the number's value.
        e.type = Event::Wide;
        ++next_wide_;
      }
    }
    const Slot s = next_slot();
    const bool ok = deliver(s.node, s.target, e);
    if (ok) {
      // A scalar is finished at once. Inside a container the container's frame is on top and this
      // changes nothing; at the root it sets root_done_.
      complete();
    }
    mark();
    return ok;
  }

  bool begin(const Event& e) {
    // No complete() here, as the container has only just opened; on_end() calls it when the
    // container closes.
    const Slot s = next_slot();
    const bool ok = deliver(s.node, s.target, e);
    mark();
    return ok;
  }

  // Finishes the convert steps whose child value has just ended.
  void complete_one(Frame& f, bool& ok) {
    std::string why;
    const auto& ops = static_cast<const ConvertOps&>(*f.node->ops);
    // Taken out of the frame first, so the handler's destructor will not destroy it again.
    void* temp = std::exchange(f.temp, nullptr);
    // finish gets the completed temp and the real target. It may refuse without giving a reason,
    // in which case the message is "value refused".
    const bool good = ops.finish(temp, f.target, why);
    ops.destroy(temp);
    if (!good) {
      frames_.pop_back();
      ok = fail(ErrorKind::Invalid, why.empty() ? "value refused" : why, true);
      return;
    }
    frames_.pop_back();
  }

  bool complete() {
    bool ok = true;
    // Convert steps around one container lie directly below its frame, so they finish from the
    // inside out. The target of the inner step is the temp of the outer one, which is therefore
    // complete when its own turn comes.
    while (ok && !frames_.empty() && frames_.back().transparent) {
      complete_one(frames_.back(), ok);
    }
    if (ok && frames_.empty()) {
      root_done_ = true;
    }
    return ok;
  }

  bool push(Frame f) {
    if (!f.transparent) {
      // With a limit of 2, "[[" is accepted and a third bracket is refused. Convert frames do not
      // count, so wrapping a reader does not use up levels of the document.
      if (depth_ >= limits_.max_depth) {
        return fail(ErrorKind::TooDeep,
                    "nesting deeper than " + std::to_string(limits_.max_depth) + " levels", true);
      }
      ++depth_;
      // Notes where the shared key buffers end now; what is added from here on belongs to this
      // frame until on_end() cuts it off.
      f.spans_begin = spans_.size();
      f.bytes_begin = keys_.size();
    }
    // This may move all frames, so no reference to a frame may be used after a push.
    frames_.push_back(f);
    return true;
  }

  bool type_error(const Node& n, const Event& e) {
    return fail(ErrorKind::Type, "expected " + describe(n) + ", found " + e.found(), true);
  }

  bool not_integer_or_range(const Node& n, const Event& e) {
    // Decides by spelling, not by value. "1.0" and "1e2" are NotInteger although they are whole
    // numbers. 18446744073709551616 has no point or exponent and comes as a float just because it
    // does not fit 64 bits, so it is a Range error.
    const std::string_view t = scalar_text(e);
    if (t.find_first_of(".eE") != std::string_view::npos) {
      return fail(ErrorKind::NotInteger,
                  "expected " + describe(n) + ", found a number with " + "fraction or exponent",
                  true);
    }
    return fail(ErrorKind::Range, "number out of range of " + describe(n), true);
  }

  bool read_unsigned(const Node& n, void* t, const Event& e) {
    // This refuses "-0" too, since the parser reports it with the negative numbers.
    if (e.type == Event::Negative) {
      return fail(ErrorKind::Range, "negative number where " + describe(n) + " expected", true);
    }
    if (e.type == Event::Float || e.type == Event::Wide) {
      return not_integer_or_range(n, e);
    }
    if (e.type != Event::Unsigned) {
      return type_error(n, e);
    }
    // A shift by 64 would be undefined, so the full width is handled apart. For 8 bits the result
    // is 256 - 1 = 255.
    const std::uint64_t max =
        n.bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << n.bits) - 1;
    if (e.u > max) {
      return fail(ErrorKind::Range, "number out of range of " + describe(n), true);
    }
    store_sized<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t>(n.bits, t, e.u);
    return true;
  }

  bool read_signed(const Node& n, void* t, const Event& e) {
    if (e.type == Event::Float || e.type == Event::Wide) {
      return not_integer_or_range(n, e);
    }
    if (e.type != Event::Unsigned && e.type != Event::Negative) {
      return type_error(n, e);
    }
    // For 8 bits this gives 127, and the next line gives -128. Deriving the minimum as -max - 1
    // stays in range even for 64 bits.
    const std::int64_t max = n.bits >= 64 ? std::numeric_limits<std::int64_t>::max()
                                          : (std::int64_t{1} << (n.bits - 1)) - 1;
    const std::int64_t min = -max - 1;
    std::int64_t v = 0;
    if (e.type == Event::Unsigned) {
      // Compared as unsigned before the cast: 9223372036854775808 is one above the 64-bit maximum
      // and is refused here instead of turning negative.
      if (e.u > static_cast<std::uint64_t>(max)) {
        return fail(ErrorKind::Range, "number out of range of " + describe(n), true);
      }
      v = static_cast<std::int64_t>(e.u);
    } else {
      if (e.i < min) {
        return fail(ErrorKind::Range, "number out of range of " + describe(n), true);
      }
      v = e.i;
    }
    store_sized<std::int8_t, std::int16_t, std::int32_t, std::int64_t>(n.bits, t, v);
    return true;
  }

  bool read_value_scalar(Value& v, const Event& e) {
    switch (e.type) {
      case Event::Null:
        v = Value();
        return true;
      case Event::Bool:
        v = Value::boolean(e.b);
        return true;
      case Event::String:
        v = Value::string(std::move(*e.s));
        return true;
      default: {
        // Built from the number's text and not from the parsed double, so numbers beyond a
        // double's range can be read as generic values.
        auto n = Value::number(scalar_text(e));
        if (!n) {
          return fail(ErrorKind::Syntax, "malformed number", true);
        }
        v = std::move(*n);
        return true;
      }
    }
  }

  // Hands one value's first event to the node that reads it.
  bool deliver(const Node* n, void* t, const Event& e) {
    // A nullable step goes round the loop with its child, while the other cases return. Convert
    // steps recurse, but only as deep as the reader was built, not as deep as the document is
    // nested.
    for (;;) {
      switch (n->kind) {
        case NodeKind::Nullable: {
          const auto& ops = static_cast<const NullableOps&>(*n->ops);
          if (e.type == Event::Null) {
            ops.reset(t);
            return true;
          }
          // The inner value is created before it is read, and the child then writes into it.
          t = ops.engage(t);
          n = n->child.get();
          continue;
        }
        case NodeKind::Convert: {
          const auto& ops = static_cast<const ConvertOps&>(*n->ops);
          // A container ends many events later, so its temp must live in a frame until
          // complete_one() runs. A scalar is read within this call, so a local guard is enough for
          // it.
          if (e.type == Event::StartObject || e.type == Event::StartArray) {
            Frame f;
            f.node = n;
            f.target = t;
            f.temp = ops.make();
            f.transparent = true;
            // The result can be ignored: a transparent frame skips the depth check, so this push
            // does not report failure. If the child then refuses the value, the destructor
            // releases temp.
            push(f);
            return deliver(n->child.get(), f.temp, e);
          }
          void* raw_temp = ops.make();
          struct Guard {
            const ConvertOps& ops;
            void* p;
            // Runs on each way out below, whether the child fails, finish refuses or the value is
            // accepted.
            ~Guard() { ops.destroy(p); }
          } guard{ops, raw_temp};
          if (!deliver(n->child.get(), raw_temp, e)) {
            return false;
          }
          std::string why;
          if (!ops.finish(raw_temp, t, why)) {
            return fail(ErrorKind::Invalid, why.empty() ? "value refused" : why, true);
          }
          return true;
        }
        case NodeKind::Boolean:
          if (e.type != Event::Bool) {
            return type_error(*n, e);
          }
          *static_cast<bool*>(t) = e.b;
          return true;
        case NodeKind::Unsigned:
          return read_unsigned(*n, t, e);
        case NodeKind::Signed:
          return read_signed(*n, t, e);
        case NodeKind::Double:
          switch (e.type) {
            // An integer is accepted for a double. Beyond 2^53 it may be rounded: 9007199254740993
            // becomes 9007199254740992.
            case Event::Unsigned:
              *static_cast<double*>(t) = static_cast<double>(e.u);
              return true;
            case Event::Negative:
              *static_cast<double*>(t) = static_cast<double>(e.i);
              return true;
            case Event::Float:
              *static_cast<double*>(t) = e.d;
              return true;
            // The lexer has only seen a placeholder here, so there is no value that could be
            // stored.
            case Event::Wide:
              return fail(ErrorKind::Overflow, "number beyond the range of a double", true);
            default:
              return type_error(*n, e);
          }
        case NodeKind::String:
          if (e.type != Event::String) {
            return type_error(*n, e);
          }
          *static_cast<std::string*>(t) = std::move(*e.s);
          return true;
        case NodeKind::NumberText:
          if (!e.is_number()) {
            return type_error(*n, e);
          }
          // Keeps the spelling, so "1.50" stays "1.50".
          static_cast<std::string*>(t)->assign(scalar_text(e));
          return true;
        case NodeKind::Enum: {
          if (e.type != Event::String) {
            return type_error(*n, e);
          }
          for (std::size_t i = 0; i < n->names.size(); ++i) {
            if (n->names[i] == *e.s) {
              // The ops get the position, not the name, so their values must stand in the same
              // order as the names.
              static_cast<const EnumOps&>(*n->ops).set(t, i);
              return true;
            }
          }
          return fail(ErrorKind::Invalid,
                      "expected " + describe(*n) + ", found " + quoted_name(*e.s), true);
        }
        case NodeKind::Skip:
        case NodeKind::Raw: {
          if (e.type == Event::StartObject || e.type == Event::StartArray) {
            Frame f;
            f.node = n;
            f.target = t;
            f.is_array = e.type == Event::StartArray;
            // Must be taken before begin() calls mark(), which moves the end behind the opening
            // bracket.
            f.start = value_start();
            return push(f);
          }
          if (n->kind == NodeKind::Raw) {
            static_cast<std::string*>(t)->assign(scalar_text(e));
          }
          return true;
        }
        case NodeKind::Value: {
          auto& v = *static_cast<Value*>(t);
          if (e.type == Event::StartObject || e.type == Event::StartArray) {
            // The empty container must exist before the frame is pushed, because next_slot(),
            // on_key() and path() use it through the frame without checking its kind.
            v = e.type == Event::StartObject ? Value::object() : Value::array();
            Frame f;
            f.node = n;
            f.target = t;
            f.is_array = e.type == Event::StartArray;
            return push(f);
          }
          return read_value_scalar(v, e);
        }
        case NodeKind::Array:
          if (e.type != Event::StartArray) {
            return type_error(*n, e);
          }
          {
            Frame f;
            f.node = n;
            f.target = t;
            f.is_array = true;
            return push(f);
          }
        case NodeKind::Map:
        case NodeKind::Object:
          if (e.type != Event::StartObject) {
            return type_error(*n, e);
          }
          {
            Frame f;
            f.node = n;
            f.target = t;
            return push(f);
          }
      }
      return fail(ErrorKind::Syntax, "unreadable value", true);
    }
  }

  void record_key(Frame& f, std::string_view k) {
    // The key serves two purposes: key_span lets path() name the current member, and the span
    // stays for check_recorded() when the object ends.
    f.key_span = spans_.size();
    spans_.emplace_back(keys_.size(), k.size());
    keys_.append(k);
  }

  bool on_key(std::string& k) {
    Frame& f = frames_.back();
    switch (f.node->kind) {
      case NodeKind::Object: {
        const auto& rows = f.node->members;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          if (rows[i].name == k) {
            f.member = i;
            f.key_span = kNone;
            // Bit i belongs to row i: after rows 0 and 2 have been met seen is 5, and meeting row
            // 2 again is refused.
            if ((f.seen >> i) & 1u) {
              return fail(ErrorKind::Duplicate, "duplicate member " + quoted_name(k), false);
            }
            f.seen |= std::uint64_t{1} << i;
            f.pending_node = rows[i].node.get();
            f.pending_target = rows[i].ops->field(f.target);
            return true;
          }
        }
        // path() looks at member before key_span, so a row left over from the previous key would
        // put the wrong name in the path.
        f.member = kNone;
        if (f.node->unknown == UnknownMembers::Refuse) {
          std::string msg = "unknown member " + quoted_name(k) + ", expected ";
          if (rows.empty()) {
            msg += "no members";
          } else {
            msg += "one of ";
            for (std::size_t i = 0; i < rows.size(); ++i) {
              msg += (i == 0 ? "" : ", ") + quoted_name(rows[i].name);
            }
          }
          return fail(ErrorKind::Unknown, std::move(msg), false);
        }
        record_key(f, k);
        // The value of an ignored member is still walked, so its syntax, depth and repeated names
        // are checked although nothing is stored.
        f.pending_node = &skip_node();
        f.pending_target = nullptr;
        return true;
      }
      case NodeKind::Map: {
        const std::string* stored = nullptr;
        void* slot =
            static_cast<const MapOps&>(*f.node->ops)
                .slot(f.target, std::move(k), f.node->repeated == RepeatedKeys::LaterWins, &stored);
        if (slot == nullptr) {
          f.map_key = nullptr;
          // k was handed over by move, so the message takes the name from the key the map stores.
          return fail(ErrorKind::Duplicate, "duplicate member " + quoted_name(*stored), false);
        }
        f.map_key = stored;
        f.pending_node = f.node->child.get();
        f.pending_target = slot;
        return true;
      }
      case NodeKind::Value: {
        auto& members = *static_cast<Value*>(f.target)->as_object();
        // Appended without a look at earlier names; check_value_members() deals with repetitions
        // when the object ends.
        members.push_back(Value::Member{std::move(k), Value()});
        // The same node reads the nested values, so its choice for repeated keys holds at all
        // depths.
        f.pending_node = f.node;
        // This address stays good until the next key, and that arrives only after the member's
        // value is complete.
        f.pending_target = &members.back().value;
        return true;
      }
      default:  // skip, raw
        record_key(f, k);
        return true;
    }
  }

  // Refuses a name recorded twice among this object's recorded keys.
  bool check_recorded(const Frame& f) {
    // The tail from spans_begin holds just this object's names, since nested objects have cut
    // theirs off when they ended.
    const std::size_t b = f.spans_begin;
    const std::size_t e = spans_.size();
    if (e - b < 2) {
      return true;
    }
    auto first = spans_.begin() + static_cast<std::ptrdiff_t>(b);
    auto last = spans_.end();
    auto view = [this](const std::pair<std::size_t, std::size_t>& s) {
      return std::string_view(keys_).substr(s.first, s.second);
    };
    // Sorting brings equal names together, so large objects need no comparison of every pair. It
    // also reorders the spans that key_span refers to, which does not matter: the object is
    // ending, and the error path below leaves this frame out.
    std::sort(first, last, [&](const auto& x, const auto& y) { return view(x) < view(y); });
    auto dup = std::adjacent_find(first, last,
                                  [&](const auto& x, const auto& y) { return view(x) == view(y); });
    if (dup != last) {
      return fail(ErrorKind::Duplicate, "duplicate member " + quoted_name(view(*dup)), false);
    }
    return true;
  }

  // Refuses a repeated member of a generic object, or with LaterWins folds
  // each repetition into the member's first place.
  bool check_value_members(Value& v, RepeatedKeys repeated) {
    auto& members = *v.as_object();
    if (members.size() < 2) {
      return true;
    }
    // Positions are sorted instead of the members, which keeps the members in document order.
    order_.resize(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      order_[i] = i;
    }
    // Must be stable: among equal names the earlier position has to come first, since the loop
    // below treats it as the place to keep.
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      return members[a].name < members[b].name;
    });
    removed_.clear();
    // For a=1, b=2, a=3 the order is 0, 2, 1. At i = 1 member 0 takes the value 3 and position 2
    // is marked for removal, which leaves a=3, b=2.
    for (std::size_t i = 1; i < order_.size(); ++i) {
      const std::size_t first = order_[i - 1];
      const std::size_t later = order_[i];
      if (members[first].name != members[later].name) {
        continue;
      }
      if (repeated == RepeatedKeys::Refuse) {
        return fail(ErrorKind::Duplicate, "duplicate member " + quoted_name(members[later].name),
                    false);
      }
      // The first place takes the later value and stays the run's first.
      members[first].value = std::move(members[later].value);
      // A third repetition is then compared with the first place again, not with the one just
      // emptied.
      order_[i] = first;
      removed_.push_back(later);
    }
    if (!removed_.empty()) {
      // Positions were collected in name order; the single pass below needs them ascending.
      std::sort(removed_.begin(), removed_.end());
      std::size_t out = 0;
      std::size_t r = 0;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (r < removed_.size() && removed_[r] == i) {
          ++r;
          continue;
        }
        // Avoids moving a member onto itself while nothing has been removed yet.
        if (out != i) {
          members[out] = std::move(members[i]);
        }
        ++out;
      }
      members.resize(out);
    }
    return true;
  }

  bool on_end() {
    Frame& f = frames_.back();
    switch (f.node->kind) {
      case NodeKind::Object: {
        const auto& rows = f.node->members;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          if ((f.seen >> i) & 1u) {
            continue;
          }
          // The first missing row in table order is the one reported. Rows that are not required
          // are left to their absent() operation.
          if (rows[i].presence == Presence::Required) {
            return fail(ErrorKind::Missing, "missing member " + quoted_name(rows[i].name), false);
          }
          rows[i].ops->absent(f.target);
        }
        // Only unlisted names were recorded for this object; listed ones were already checked
        // through seen.
        if (!check_recorded(f)) {
          return false;
        }
        break;
      }
      case NodeKind::Value:
        if (!f.is_array && !check_value_members(*static_cast<Value*>(f.target), f.node->repeated)) {
          return false;
        }
        break;
      case NodeKind::Skip:
      case NodeKind::Raw:
        if (!f.is_array && !check_recorded(f)) {
          return false;
        }
        if (f.node->kind == NodeKind::Raw) {
          // The read position is just behind the closing bracket here. The cut comes from text_,
          // so masked numbers inside keep their digits.
          static_cast<std::string*>(f.target)->assign(text_.substr(f.start, offset() - f.start));
        }
        break;
      default:
        break;
    }
    // Both cuts must come before pop_back(), because f refers to the frame that it removes.
    // Afterwards the buffers hold only the keys of the objects still open.
    spans_.resize(f.spans_begin);
    keys_.resize(f.bytes_begin);
    frames_.pop_back();
    --depth_;
    // Called after the pop, when a convert step around this container has become the top frame.
    return complete();
  }

  // The views, the nodes and the limits are borrowed. run() and its caller must keep them alive
  // until parsing has ended.
  std::string_view text_;
  std::string_view lexed_;
  std::span<const std::size_t> wide_;
  std::size_t next_wide_ = 0;
  bool met_wide_ = false;
  const char* cursor_;
  const Node* root_;
  void* root_target_;
  const Limits& limits_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::size_t last_end_ = 0;
  bool root_done_ = false;
  // Keys recorded for repeated-member checks where no table row holds them:
  // each open object owns the tail from its spans_begin.
  std::string keys_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  // These two are scratch space for check_value_members(), kept as members so that their memory is
  // reused from one object to the next.
  std::vector<std::size_t> order_;
  std::vector<std::size_t> removed_;
  std::optional<Error> error_;
};

// A copy of the text in which every number beyond the range of a double
// (outside strings) is replaced by "0" and spaces, so that the lexer takes
// it; starts gets the offset of each. The copy has the same length, so
// offsets into it are offsets into the text. Where the text is not JSON the
// lexer stops at the same place or earlier in the copy as in the text.
std::string mask_wide_numbers(std::string_view text, std::vector<std::size_t>& starts) {
  std::string out(text);
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the backslash and the byte after it, so an escaped quote does not end the
        // string. This may pass the end of the text, where the loop stops.
        i += 2;
        continue;
      }
      in_string = c != '"';
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      // At least 1, so the scan is sure to move on.
      const std::size_t len = std::max<std::size_t>(1, number_length(text.substr(i)));
      // The shortest such number, "1e309", has five bytes. Only a number
      // of the grammar is masked: a token the lexer refuses ("-.5e999")
      // must stay refused in the copy, and so must one after a lone minus
      // ("--1e999" would read as "-0").
      if (len >= 5 && (i == 0 || text[i - 1] != '-') && is_json_number(text.substr(i, len)) &&
          is_beyond_double(text.substr(i, len))) {
        // [1e400,2] becomes "[0    ,2]" with offset 1 recorded; the 2 keeps its place.
        out[i] = '0';
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(i + 1),
                  out.begin() + static_cast<std::ptrdiff_t>(i + len), ' ');
        starts.push_back(i);
      }
      // Jumps over the whole token, so digits in its middle are not taken for the start of another
      // number.
      i += len;
      continue;
    }
    ++i;
  }
  return out;
}

}  // namespace

// These nodes get neither child nor ops: deliver() handles their kinds by casting the target
// directly.
std::shared_ptr<const Node> make_scalar(NodeKind kind, std::uint8_t bits) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->bits = bits;
  return n;
}

std::shared_ptr<const Node> make_object(UnknownMembers unknown, std::vector<MemberEntry> members,
                                        std::string what) {
  // Mistakes in a table are programming errors and throw while the reader is built, unlike faults
  // in a document, which come back as Error. The limit is the number of bits in Frame::seen.
  if (members.size() > 64) {
    throw std::logic_error("JSON record table with more than 64 members");
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    // on_key() and on_end() use node and ops of a row without testing them.
    if (!members[i].node || !members[i].ops) {
      throw std::logic_error("JSON record table with an empty row");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (members[i].name == members[j].name) {
        throw std::logic_error("JSON record table names a member twice: " + members[i].name);
      }
    }
  }
  auto n = std::make_shared<Node>();
  n->kind = NodeKind::Object;
  n->unknown = unknown;
  n->members = std::move(members);
  n->what = std::move(what);
  return n;
}

std::shared_ptr<const Node> make_node(NodeKind kind, std::shared_ptr<const Node> child,
                                      std::shared_ptr<const Ops> ops, std::string what) {
  // deliver() and next_slot() follow child and ops without testing them, so a null one is refused
  // here.
  if (!child || !ops) {
    throw std::logic_error("JSON reader built from an empty reader");
  }
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->child = std::move(child);
  n->ops = std::move(ops);
  n->what = std::move(what);
  return n;
}

std::shared_ptr<const Node> make_enum(std::vector<std::string> names,
                                      std::shared_ptr<const Ops> ops) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // deliver() takes the first match, so a second equal name could never be reached.
      if (names[i] == names[j]) {
        throw std::logic_error("JSON enumeration table names a value twice: " + names[i]);
      }
    }
  }
  auto n = std::make_shared<Node>();
  n->kind = NodeKind::Enum;
  n->names = std::move(names);
  n->ops = std::move(ops);
  return n;
}

std::shared_ptr<const Node> make_map(std::shared_ptr<const Node> child,
                                     std::shared_ptr<const Ops> ops, RepeatedKeys repeated) {
  auto n =
      std::make_shared<Node>(*make_node(NodeKind::Map, std::move(child), std::move(ops), "map"));
  n->repeated = repeated;
  return n;
}

expected<void, Error> run(std::string_view text, const Node& node, void* target,
                          const Limits& limits, bool wide_numbers, bool* again) {
  // The size is tested first, so an oversized document is refused before any byte of it is scanned
  // or copied.
  if (text.size() > limits.max_bytes) {
    return make_unexpected(Error{ErrorKind::TooLarge, "$",
                                 "document of " + std::to_string(text.size()) +
                                     " bytes exceeds the limit of " +
                                     std::to_string(limits.max_bytes),
                                 0});
  }
  // nlohmann skips a byte-order mark by itself; documents must not have one.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    return make_unexpected(Error{ErrorKind::ByteOrderMark, "$", "byte-order mark", 0});
  }
  // nlohmann takes a NUL byte for the end of the input and would accept
  // "{}\0anything". A raw NUL is never valid JSON (in a string it must be
  // escaped), so it is refused wherever it stands.
  if (const void* nul = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size())) {
    const auto at = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    return make_unexpected(
        Error{ErrorKind::Syntax, "$", "NUL byte at offset " + std::to_string(at), at});
  }
  std::string masked;
  std::vector<std::size_t> wide;
  // Masking copies and scans the whole text, so it is done only when the caller asks for it.
  if (wide_numbers) {
    masked = mask_wide_numbers(text, wide);
  }
  const std::string_view lexed = wide_numbers ? std::string_view(masked) : text;
  // The handler keeps views of masked and wide, so both are declared before it and live longer.
  Handler h(text, lexed, wide, node, target, limits);
  // Both iterators publish to the handler's cursor, which ties the offsets to what the lexer has
  // consumed.
  TrackingIterator first(lexed.data(), h.cursor());
  TrackingIterator last(lexed.data() + lexed.size(), h.cursor());
  const bool ok = nlohmann::json::sax_parse(first, last, &h, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || h.error()) {
    // The flag is only set here, not cleared, so the caller must start with false. It says that
    // another reading with wide_numbers may succeed.
    if (again != nullptr && h.met_wide_number()) {
      *again = true;
    }
    // Covers a parser that stops without having reported an error through the handler.
    if (!h.error()) {
      return make_unexpected(Error{ErrorKind::Syntax, "$", "unreadable document", 0});
    }
    return make_unexpected(std::move(*h.error()));
  }
  return {};
}

}  // namespace detail

Reader<bool> boolean() {
  // The node is built on the first call and is constant, so later calls can hand out the same
  // reader.
  static const auto r =
      detail::ReaderAccess::make<bool>(detail::make_scalar(detail::NodeKind::Boolean));
  return r;
}

// Defines a function for one integer type. The type and the bit count must agree, because
// store_sized() writes by the bit count alone; each function has its own static reader.
#define OSTREL_JSON_INT_READER(fn, type, kind, bits)                                         \
  Reader<type> fn() {                                                                        \
    static const auto r = detail::ReaderAccess::make<type>(detail::make_scalar(kind, bits)); \
    return r;                                                                                \
  }
OSTREL_JSON_INT_READER(u8, std::uint8_t, detail::NodeKind::Unsigned, 8)
OSTREL_JSON_INT_READER(u16, std::uint16_t, detail::NodeKind::Unsigned, 16)
OSTREL_JSON_INT_READER(u32, std::uint32_t, detail::NodeKind::Unsigned, 32)
OSTREL_JSON_INT_READER(u64, std::uint64_t, detail::NodeKind::Unsigned, 64)
OSTREL_JSON_INT_READER(i8, std::int8_t, detail::NodeKind::Signed, 8)
OSTREL_JSON_INT_READER(i16, std::int16_t, detail::NodeKind::Signed, 16)
OSTREL_JSON_INT_READER(i32, std::int32_t, detail::NodeKind::Signed, 32)
OSTREL_JSON_INT_READER(i64, std::int64_t, detail::NodeKind::Signed, 64)
#undef OSTREL_JSON_INT_READER

Reader<double> number() {
  static const auto r =
      detail::ReaderAccess::make<double>(detail::make_scalar(detail::NodeKind::Double));
  return r;
}
Reader<std::string> string() {
  static const auto r =
      detail::ReaderAccess::make<std::string>(detail::make_scalar(detail::NodeKind::String));
  return r;
}
Reader<std::string> number_text() {
  static const auto r =
      detail::ReaderAccess::make<std::string>(detail::make_scalar(detail::NodeKind::NumberText));
  return r;
}
Reader<std::string> raw() {
  static const auto r =
      detail::ReaderAccess::make<std::string>(detail::make_scalar(detail::NodeKind::Raw));
  return r;
}
Reader<Value> value(RepeatedKeys repeated) {
  // make_scalar() does not touch repeated, so this reader uses the node's default; the other one
  // needs a node built by hand to change it.
  static const auto strict =
      detail::ReaderAccess::make<Value>(detail::make_scalar(detail::NodeKind::Value));
  static const auto later_wins = [] {
    auto n = std::make_shared<detail::Node>();
    n->kind = detail::NodeKind::Value;
    n->repeated = RepeatedKeys::LaterWins;
    return detail::ReaderAccess::make<Value>(std::move(n));
  }();
  return repeated == RepeatedKeys::LaterWins ? later_wins : strict;
}

expected<Value, Error> parse(std::string_view text, const Limits& limits, RepeatedKeys repeated) {
  return read(text, value(repeated), limits);
}

expected<void, Error> validate(std::string_view text, const Limits& limits) {
  bool again = false;
  // A null target is fine because the skip node stores nothing. The first reading works on the
  // text itself, without a copy.
  auto r = detail::run(text, detail::skip_node(), nullptr, limits, false, &again);
  if (!r && again) {
    // For the document 1e400 the first reading fails with Overflow and sets again; the second
    // masks the number and succeeds, since a skipped number need not fit a double. Passing null
    // for the flag means that no third reading is asked for.
    r = detail::run(text, detail::skip_node(), nullptr, limits, true, nullptr);
  }
  return r;
}

}  // namespace ostrel::base::json
