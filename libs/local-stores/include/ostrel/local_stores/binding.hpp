#pragma once

// The device binding: to which organisation the device is enrolled, its
// identifier at the service, and the origin text of the server through which
// the binding was obtained (compared byte for byte with the device client's
// origin text). Stored as "binding.json" (or "guest-binding.json").

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_read.hpp"

namespace ostrel::local_stores {

struct Binding {
  std::string organization_id;
  std::string device_id;
  std::string server_origin;

  friend bool operator==(const Binding&, const Binding&) = default;
};

std::ostream& operator<<(std::ostream& os, const Binding& b);

// The stored document: one compact JSON object with the three members in the
// order organization_id, device_id, server_origin, standard escaping, no
// white space. Appended to out; false (out unchanged) only when a text is not
// valid UTF-8 and so cannot be written.
//   {"organization_id":"o","device_id":"d","server_origin":"s"}
bool serialize_binding(const Binding& binding, std::string& out);

// The reader of the stored document: all three members required, each a JSON
// string; an unknown or repeated member is an error. Nothing else is checked
// (the identifier rule and the origin comparison belong to the binding's users).
base::json::Reader<Binding> binding_reader();
expected<Binding, base::json::Error> parse_binding(std::span<const std::uint8_t> bytes);
expected<Binding, base::json::Error> parse_binding(std::string_view text);

}  // namespace ostrel::local_stores
