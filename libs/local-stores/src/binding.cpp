/*
 * Turns a Binding into JSON text and back, with one shared strict reader behind both parse_binding
 * forms.
 */
#include "ostrel/local_stores/binding.hpp"

#include <ostream>

#include "ostrel/base/json_write.hpp"

namespace ostrel::local_stores {
namespace json = base::json;

std::ostream& operator<<(std::ostream& os, const Binding& b) {
  return os << "Binding{organization_id=" << b.organization_id << ", device_id=" << b.device_id
            << ", server_origin=" << b.server_origin << "}";
}

// Appends to out only once the whole text is finished, so a false return leaves out as the caller
// passed it, and earlier content is kept.
bool serialize_binding(const Binding& binding, std::string& out) {
  json::Writer w;
  w.begin_object();
  w.member("organization_id", binding.organization_id);
  w.member("device_id", binding.device_id);
  w.member("server_origin", binding.server_origin);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text)
    return false;
  out.append(*text);
  return true;
}

// Unknown members are refused, so a member added to serialize_binding must be added here too or
// the written text no longer parses.
json::Reader<Binding> binding_reader() {
  static const json::Reader<Binding> reader = json::object<Binding>(
      json::UnknownMembers::Refuse, json::member("organization_id", &Binding::organization_id),
      json::member("device_id", &Binding::device_id),
      json::member("server_origin", &Binding::server_origin));
  return reader;
}

expected<Binding, json::Error> parse_binding(std::string_view text) {
  return json::read(text, binding_reader());
}

expected<Binding, json::Error> parse_binding(std::span<const std::uint8_t> bytes) {
  return json::read(bytes, binding_reader());
}

}  // namespace ostrel::local_stores
