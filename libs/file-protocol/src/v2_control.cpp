#include <algorithm>
#include <type_traits>

#include "ostrel/base/json_write.hpp"
#include "ostrel/file-protocol/json_forms.hpp"
#include "ostrel/file-protocol/names.hpp"
#include "ostrel/file-protocol/v2/control.hpp"
#include "ostrel/file-protocol/v2/data_frames.hpp"  // kFrameMagic

namespace ostrel::file_protocol::v2 {
namespace {

namespace jf = json_forms;
namespace json = base::json;

constexpr std::pair<std::string_view, FailureCode> kFailureCodes[] = {
    {"denied", FailureCode::Denied},
    {"invalid", FailureCode::Invalid},
    {"not_found", FailureCode::NotFound},
    {"no_space", FailureCode::NoSpace},
    {"too_large_for_fs", FailureCode::TooLargeForFs},
    {"integrity", FailureCode::Integrity},
    {"source_changed", FailureCode::SourceChanged},
    {"io", FailureCode::Io},
    {"busy", FailureCode::Busy},
    {"limit", FailureCode::Limit},
};

json::Reader<FailureCode> failure_code_reader() {
  return jf::unit_enumeration(kFailureCodes, jf::UnitForm::NameOrNullOrEmptyObject);
}

using ControlUnion = jf::Union<Hello, List, Listed, Refused, Get, Offer, Want, Credit, Done, Failed,
                               Restart, Pause, Paused, Resume, Cancel, Cancelled>;

const jf::Record<Check>& check_record() {
  static const jf::Record<Check> record(
      {jf::required("index", &Check::index), jf::required("sha256", &Check::sha256)});
  return record;
}

const ControlUnion& control_union() {
  static const ControlUnion u(
      {"hello", "list", "listed", "refused", "get", "offer", "want", "credit", "done", "failed",
       "restart", "pause", "paused", "resume", "cancel", "cancelled"},
      jf::Record<Hello>({jf::required("v", &Hello::v), jf::required("send", &Hello::send),
                         jf::required("receive", &Hello::receive)}),
      jf::Record<List>({jf::required("rid", &List::rid), jf::required("path", &List::path),
                        jf::required("after", &List::after)}),
      jf::Record<Listed>(
          {jf::required("rid", &Listed::rid),
           jf::required("entries", &Listed::entries, json::array_of(entry_record().reader())),
           jf::required("next", &Listed::next)}),
      jf::Record<Refused>({jf::required("rid", &Refused::rid),
                           jf::required("code", &Refused::code, failure_code_reader())}),
      jf::Record<Get>({jf::required("rid", &Get::rid), jf::required("path", &Get::path)}),
      jf::Record<Offer>({jf::required("tid", &Offer::tid), jf::required("key", &Offer::key),
                         jf::required("name", &Offer::name), jf::required("size", &Offer::size),
                         jf::required("mtime_ns", &Offer::mtime_ns),
                         jf::required("hold", &Offer::hold)}),
      jf::Record<Want>(
          {jf::required("tid", &Want::tid), jf::required("from", &Want::from),
           jf::required("check", &Want::check, json::array_of(check_record().reader())),
           jf::required("upto", &Want::upto)}),
      jf::Record<Credit>({jf::required("tid", &Credit::tid), jf::required("upto", &Credit::upto)}),
      jf::Record<Done>(
          {jf::required("tid", &Done::tid), jf::required("saved_as", &Done::saved_as)}),
      jf::Record<Failed>({jf::required("tid", &Failed::tid),
                          jf::required("code", &Failed::code, failure_code_reader())}),
      jf::Record<Restart>({jf::required("tid", &Restart::tid),
                           jf::required("reason", &Restart::reason, failure_code_reader())}),
      jf::Record<Pause>({jf::required("key", &Pause::key)}),
      jf::Record<Paused>({jf::required("key", &Paused::key), jf::required("at", &Paused::at)}),
      jf::Record<Resume>({jf::required("key", &Resume::key)}),
      jf::Record<Cancel>({jf::required("key", &Cancel::key)}),
      jf::Record<Cancelled>({jf::required("key", &Cancelled::key)}));
  return u;
}

void write_fields(json::Writer& w, const Hello& m) {
  w.member("v", m.v).member("send", m.send).member("receive", m.receive);
}
void write_fields(json::Writer& w, const List& m) {
  w.member("rid", m.rid).member("path", m.path).member("after", m.after);
}
void write_fields(json::Writer& w, const Listed& m) {
  w.member("rid", m.rid);
  w.key("entries").begin_array();
  for (const Entry& e : m.entries) {
    write_entry(w, e);
  }
  w.end_array();
  w.member("next", m.next);
}
void write_fields(json::Writer& w, const Refused& m) {
  w.member("rid", m.rid).member("code", wire_name(m.code));
}
void write_fields(json::Writer& w, const Get& m) {
  w.member("rid", m.rid).member("path", m.path);
}
void write_fields(json::Writer& w, const Offer& m) {
  w.member("tid", m.tid)
      .member("key", m.key)
      .member("name", m.name)
      .member("size", m.size)
      .member("mtime_ns", m.mtime_ns)
      .member("hold", m.hold);
}
void write_fields(json::Writer& w, const Want& m) {
  w.member("tid", m.tid).member("from", m.from);
  w.key("check").begin_array();
  for (const Check& c : m.check) {
    w.begin_object().member("index", c.index).member("sha256", c.sha256).end_object();
  }
  w.end_array();
  w.member("upto", m.upto);
}
void write_fields(json::Writer& w, const Credit& m) {
  w.member("tid", m.tid).member("upto", m.upto);
}
void write_fields(json::Writer& w, const Done& m) {
  w.member("tid", m.tid).member("saved_as", m.saved_as);
}
void write_fields(json::Writer& w, const Failed& m) {
  w.member("tid", m.tid).member("code", wire_name(m.code));
}
void write_fields(json::Writer& w, const Restart& m) {
  w.member("tid", m.tid).member("reason", wire_name(m.reason));
}
void write_fields(json::Writer& w, const Pause& m) {
  w.member("key", m.key);
}
void write_fields(json::Writer& w, const Paused& m) {
  w.member("key", m.key).member("at", m.at);
}
void write_fields(json::Writer& w, const Resume& m) {
  w.member("key", m.key);
}
void write_fields(json::Writer& w, const Cancel& m) {
  w.member("key", m.key);
}
void write_fields(json::Writer& w, const Cancelled& m) {
  w.member("key", m.key);
}

bool valid_rid(std::uint64_t rid) {
  return rid >= 1 && rid <= kMaxWireValue;
}

bool valid_code(FailureCode c) {
  return static_cast<std::size_t>(c) < kFailureCodeCount;
}

// The JSON of a message, without validation.
std::optional<std::string> control_json(const Control& m) {
  json::Writer w;
  w.begin_object();
  w.member("op", control_union().tag_of(m));
  std::visit([&](const auto& v) { write_fields(w, v); }, m);
  w.end_object();
  return finish_text(std::move(w));
}

// The length of s written as a JSON string, quotation marks included.
std::size_t quoted_length(std::string_view s) {
  std::string out;
  if (!json::append_quoted(out, s)) {
    return kMaxControlFrame + 1;
  }
  return out.size();
}

std::size_t entry_length(const Entry& e) {
  json::Writer w;
  write_entry(w, e);
  auto text = finish_text(std::move(w));
  return text ? text->size() : kMaxControlFrame + 1;
}

}  // namespace

std::string_view wire_name(FailureCode code) {
  return json::name_of(kFailureCodes, code);
}

std::optional<FailureCode> failure_code_from_wire(std::string_view name) {
  return jf::find_name(std::span<const std::pair<std::string_view, FailureCode>>(kFailureCodes),
                       name);
}

bool validate_control(const Control& message) {
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Hello>) {
          return m.v >= 2;
        } else if constexpr (std::is_same_v<T, List>) {
          return valid_rid(m.rid) && is_valid_relative_path(m.path, true) &&
                 (m.after.empty() || is_valid_received_name(m.after));
        } else if constexpr (std::is_same_v<T, Listed>) {
          return valid_rid(m.rid) && m.entries.size() <= kMaxListedEntries &&
                 (m.next.empty() || is_valid_received_name(m.next)) &&
                 valid_listing_entries(m.entries);
        } else if constexpr (std::is_same_v<T, Refused>) {
          return valid_rid(m.rid) && valid_code(m.code);
        } else if constexpr (std::is_same_v<T, Get>) {
          return valid_rid(m.rid) && is_valid_relative_path(m.path, false);
        } else if constexpr (std::is_same_v<T, Offer>) {
          return m.tid != 0 && is_valid_transfer_key(m.key) &&
                 is_valid_relative_path(m.name, false) && m.size <= kMaxWireValue;
        } else if constexpr (std::is_same_v<T, Want>) {
          if (m.tid == 0 || m.from > kMaxWireValue || m.upto > kMaxWireValue || m.upto < m.from ||
              m.check.size() > kMaxWantChecks) {
            return false;
          }
          return std::all_of(m.check.begin(), m.check.end(), [](const Check& c) {
            return c.index <= kMaxCheckIndex && is_valid_sha256_hex(c.sha256);
          });
        } else if constexpr (std::is_same_v<T, Credit>) {
          return m.tid != 0 && m.upto <= kMaxWireValue;
        } else if constexpr (std::is_same_v<T, Done>) {
          return m.tid != 0 && is_valid_relative_path(m.saved_as, false);
        } else if constexpr (std::is_same_v<T, Failed>) {
          return m.tid != 0 && valid_code(m.code);
        } else if constexpr (std::is_same_v<T, Restart>) {
          return m.tid != 0 && valid_code(m.reason);
        } else if constexpr (std::is_same_v<T, Paused>) {
          return is_valid_transfer_key(m.key) && m.at <= kMaxWireValue;
        } else {
          return is_valid_transfer_key(m.key);
        }
      },
      message);
}

std::optional<Bytes> encode_xfer_control_frame(const Control& message) {
  if (!validate_control(message)) {
    return std::nullopt;
  }
  auto json_text = control_json(message);
  if (!json_text || json_text->size() > kMaxControlJson) {
    return std::nullopt;
  }
  Bytes frame;
  frame.reserve(json_text->size() + 2);
  frame.push_back(kFrameMagic);
  frame.push_back(kControlKind);
  frame.insert(frame.end(), json_text->begin(), json_text->end());
  return frame;
}

std::optional<Control> parse_xfer_control_frame(std::span<const std::uint8_t> frame) {
  if (frame.size() < 3 || frame.size() > kMaxControlFrame || frame[0] != kFrameMagic ||
      frame[1] != kControlKind) {
    return std::nullopt;
  }
  const std::string_view text(reinterpret_cast<const char*>(frame.data()) + 2, frame.size() - 2);
  auto m = control_union().decode_message(text, "op");
  if (!m || !validate_control(*m)) {
    return std::nullopt;
  }
  return m;
}

std::optional<Listed> listed_page(std::uint64_t rid, std::span<const Entry> entries) {
  Listed page;
  page.rid = rid;
  auto empty_json = control_json(page);
  if (!empty_json) {
    return std::nullopt;
  }
  // The frame of the empty page, then per entry its text and a comma, and
  // the name in `next` when entries remain after the page.
  const std::size_t base = 2 + empty_json->size();
  const std::size_t most = std::min(entries.size(), kMaxListedEntries);
  std::size_t taken = 0;
  std::size_t sum = 0;
  for (std::size_t n = 1; n <= most; ++n) {
    sum += entry_length(entries[n - 1]) + (n > 1 ? 1 : 0);
    if (base + sum > kMaxControlFrame) {
      break;
    }
    const std::size_t next = n < entries.size() ? quoted_length(entries[n - 1].name) - 2 : 0;
    if (base + sum + next <= kMaxControlFrame) {
      taken = n;
    }
  }
  if (entries.empty()) {
    if (encode_xfer_control_frame(page)) {
      return page;
    }
    return std::nullopt;
  }
  for (; taken > 0; --taken) {
    page.entries.assign(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(taken));
    page.next = taken < entries.size() ? entries[taken - 1].name : std::string();
    if (encode_xfer_control_frame(page)) {
      return page;
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::file_protocol::v2
