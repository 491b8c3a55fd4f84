// Reads arbitrary input with representative tables and as a generic value.
// Nothing may crash, and whatever is read must survive the round trip: the
// writer takes every value the reader gives, its text reads back to the same
// value, and writing that again gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json.hpp"

namespace json = ostrel::base::json;

namespace {

enum class Cap : std::uint8_t { ViewScreen, ControlInput, ReadFiles };
constexpr std::pair<std::string_view, Cap> kCapNames[] = {{"view_screen", Cap::ViewScreen},
                                                          {"control_input", Cap::ControlInput},
                                                          {"read_files", Cap::ReadFiles}};

struct Offer {
  std::uint16_t protocol_version = 0;
  std::string session_id;
  std::vector<Cap> caps;
  std::uint64_t expires_at = 0;
  friend bool operator==(const Offer&, const Offer&) = default;
};

struct Item {
  std::int32_t n = 0;
  std::optional<std::string> label;
  std::vector<std::uint8_t> bytes;
};

struct Doc {
  std::uint8_t version = 0;
  std::vector<Item> items;
  std::map<std::string, bool> flags;
  std::string payload;
  json::Value extra;
  std::optional<std::string> big;
  double ratio = 0;
};

const json::Reader<Offer> kOffer = json::object<Offer>(
    json::UnknownMembers::Refuse, json::member("protocol_version", &Offer::protocol_version),
    json::member("session_id", &Offer::session_id),
    json::member("requested_capabilities", &Offer::caps,
                 json::array_of(json::enumeration(kCapNames))),
    json::member("expires_at", &Offer::expires_at));

const json::Reader<Item> kItem = json::object<Item>(
    json::UnknownMembers::Skip, json::member("n", &Item::n),
    json::optional_member("label", &Item::label),
    json::member_or(
        "bytes", &Item::bytes, std::vector<std::uint8_t>{},
        json::convert(
            json::string(),
            [](std::string s) -> ostrel::expected<std::vector<std::uint8_t>, std::string> {
              if (s.size() > 8) {
                return ostrel::make_unexpected(std::string("too long"));
              }
              return std::vector<std::uint8_t>(s.begin(), s.end());
            })));

const json::Reader<Doc> kDoc = json::object<Doc>(
    json::UnknownMembers::Skip, json::member("version", &Doc::version),
    json::member_or("items", &Doc::items, std::vector<Item>{}, json::array_of(kItem)),
    json::member_or("flags", &Doc::flags, std::map<std::string, bool>{},
                    json::map_of(json::boolean(), json::RepeatedKeys::LaterWins)),
    json::member_or("payload", &Doc::payload, std::string("null"), json::raw()),
    json::member_or("extra", &Doc::extra, json::Value()),
    json::optional_member("big", &Doc::big, json::number_text()),
    json::member_or("ratio", &Doc::ratio, 0.0));

// A broken property: the fuzzer keeps the input, as for a crash.
[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "json fuzz: %s\n", what);
  std::abort();
}

// Whether a value holds a number beyond the range of a double, which
// nlohmann cannot read; each number's double agrees with that test.
bool holds_wide_number(const json::Value& v) {
  if (const std::string* t = v.number_text()) {
    const bool wide = json::is_beyond_double(*t);
    if (wide == v.as_double().has_value()) {
      fault("as_double and is_beyond_double disagree");
    }
    return wide;
  }
  bool wide = false;
  if (const auto* items = v.as_array()) {
    for (const auto& item : *items) {
      wide = holds_wide_number(item) || wide;
    }
  } else if (const auto* members = v.as_object()) {
    for (const auto& m : *members) {
      wide = holds_wide_number(m.value) || wide;
    }
  }
  return wide;
}

std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) {
    return {};
  }
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)json::read(text, kDoc);
  json::Limits small;
  small.max_depth = 4;
  small.max_bytes = 512;
  (void)json::read(text, kDoc, small);

  // A record read by its table and written back reads back the same.
  if (const auto offer = json::read(text, kOffer)) {
    json::Writer w;
    w.begin_object();
    w.member("protocol_version", offer->protocol_version);
    w.member("session_id", offer->session_id);
    w.key("requested_capabilities").begin_array();
    for (const Cap c : offer->caps) {
      w.value(json::name_of(kCapNames, c));
    }
    w.end_array();
    w.member("expires_at", offer->expires_at);
    w.end_object();
    const auto out = std::move(w).finish();
    if (!out) {
      fault("offer not writable");
    }
    const auto again = json::read(*out, kOffer);
    if (!again || !(*again == *offer)) {
      fault("offer round trip differs");
    }
  }

  // The lenient generic reading folds repeated members; what it gives is
  // free of them, so its text reads back strictly.
  const auto lenient = json::parse(text, {}, json::RepeatedKeys::LaterWins);
  if (lenient) {
    const auto out = json::write(*lenient);
    if (!out || !json::parse(*out)) {
      fault("lenient value does not write strictly");
    }
  }

  const auto v = json::parse(text);
  if (v && (!lenient || !(*lenient == *v))) {
    fault("lenient reading differs on a strict document");
  }
  const auto checked = json::validate(text);
  const auto raw = json::read(text, json::raw());
  if (v.has_value() != checked.has_value() || raw.has_value() != checked.has_value()) {
    fault("parse, validate and raw disagree");
  }
  if (!v) {
    if (v.error().kind != checked.error().kind) {
      fault("parse and validate refuse differently");
    }
    return 0;
  }
  if (*raw != trim(text)) {
    fault("raw capture of the document is not its text");
  }
  // nlohmann's own reading agrees, except that it cannot hold a number
  // beyond the range of a double.
  if (holds_wide_number(*v) == nlohmann::json::accept(text)) {
    fault(nlohmann::json::accept(text) ? "nlohmann reads a number beyond a double"
                                       : "accepted what nlohmann does not");
  }
  // Every element or member captured raw is exactly the text of that value.
  if (v->is_array()) {
    const auto parts = json::read(text, json::array_of(json::raw()));
    if (!parts || parts->size() != v->as_array()->size()) {
      fault("array read raw differs");
    }
    for (std::size_t i = 0; i < parts->size(); ++i) {
      const auto part = json::parse((*parts)[i]);
      if (!part || !(*part == (*v->as_array())[i]) || (*parts)[i] != trim((*parts)[i])) {
        fault("raw element is not the element's text");
      }
    }
  } else if (v->is_object()) {
    const auto parts = json::read(text, json::map_of(json::raw()));
    if (!parts || parts->size() != v->as_object()->size()) {
      fault("object read raw differs");
    }
    for (const auto& m : *v->as_object()) {
      const auto part = json::parse(parts->at(m.name));
      if (!part || !(*part == m.value)) {
        fault("raw member is not the member's text");
      }
    }
  }
  const auto written = json::write(*v);
  if (!written) {
    fault("value read but not writable");
  }
  const auto reread = json::parse(*written);
  if (!reread || !(*reread == *v)) {
    fault("written text reads back differently");
  }
  const auto rewritten = json::write(*reread);
  if (!rewritten || *rewritten != *written) {
    fault("writing is not stable");
  }
  return 0;
}
