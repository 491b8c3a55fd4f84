/*
 * Ties a peer's identifier to the first device key accepted for it and refuses a different key
 * later. lookup_peer_pin compares without writing, pin_peer_identity compares and adds a pin for
 * an unknown peer, and unpin_peer_key removes one so that the next key can be accepted. The two
 * that write hold peer_pins_lock from load to save, so that one change does not overwrite another.
 * A refusal is either Changed or Unreadable, and report_pin_problem is called before it is
 * returned.
 */
#include "ostrel/local_stores/peer_pins.hpp"

#include "codec.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/local_stores/json_pretty.hpp"
#include "ostrel/local_stores/services.hpp"

namespace ostrel::local_stores {
namespace json = base::json;
namespace fs = std::filesystem;

std::string_view pin_refusal_text(PinRefusal r) {
  if (r == PinRefusal::Changed) {
    return "Bu cihazın güvenlik anahtarı değişti. Cihaz yeniden kurulmuş olabilir ya da araya "
           "biri girmiş olabilir. Güvenlik için bağlantı kurulmadı. Cihazı tanıyorsanız Ayarlar › "
           "Tanınan cihazlar'dan kaydını unutup yeniden bağlanın.";
  }
  return "Cihaz kimlik kayıtları okunamadı; güvenlik için bağlantı kurulmadı.";
}

// The load and save functions do not take this mutex; their caller must hold it across both when
// changing pins.
std::mutex& peer_pins_lock() {
  static std::mutex m;
  return m;
}

// A single invalid pin makes the whole file unreadable. Dropping just that pin would make its peer
// look unknown, and pin_peer_identity would then accept a new key for it.
std::optional<Pins> load_peer_pins(const fs::path& path) {
  static const auto reader =
      json::object<Pins>(json::UnknownMembers::Refuse, json::member("version", &Pins::version),
                         json::member("devices", &Pins::devices,
                                      json::map_of(json::string(), json::RepeatedKeys::LaterWins)));
  auto pins = read_private_json(path, kPinsBudget, reader);
  if (!pins || pins->version != 1) {
    return std::nullopt;
  }
  for (const auto& [id, key] : pins->devices) {
    if (id.empty() || id.size() > 2200 || !detail::is_key_text(key)) {
      return std::nullopt;
    }
  }
  return std::move(*pins);
}

expected<void, std::string> save_peer_pins(const fs::path& path, const Pins& pins) {
  json::Writer w;
  w.begin_object();
  w.member("version", pins.version);
  w.key("devices").begin_object();
  for (const auto& [id, key] : pins.devices) {
    w.member(id, key);
  }
  w.end_object();
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) {
    return make_unexpected(std::string(json::to_string(text.error())));
  }
  const std::string pretty = pretty_json(*text);
  if (auto r = replace_private_file(path, as_bytes(pretty)); !r) {
    return make_unexpected(r.error().text());
  }
  return {};
}

// check_known_device builds the same text with "host " in front, so a pin and a known host entry
// for one device differ by that prefix.
std::string pin_identifier(const PeerContext& context) {
  return context.origin + " " + context.device_id;
}

void report_pin_problem(bool unreadable) {
  const auto text = pin_refusal_text(unreadable ? PinRefusal::Unreadable : PinRefusal::Changed);
  classify_error_code("peer_identity", text);
  if (!unreadable) {
    record_usage_event("device_key", "key_changed");
  }
}

// No path means pinning is off and the lookup succeeds. An unknown peer succeeds as well, since
// storing its key is left to pin_peer_identity.
expected<void, PinRefusal> lookup_peer_pin(const std::optional<fs::path>& path,
                                           const PeerContext& context) {
  if (!path) {
    return {};
  }
  auto pins = load_peer_pins(*path);
  if (!pins) {
    report_pin_problem(true);
    return make_unexpected(PinRefusal::Unreadable);
  }
  auto it = pins->devices.find(pin_identifier(context));
  if (it == pins->devices.end() || it->second == context.device_key) {
    return {};
  }
  report_pin_problem(false);
  return make_unexpected(PinRefusal::Changed);
}

expected<void, PinRefusal> pin_peer_identity(const std::optional<fs::path>& path,
                                             const PeerContext& context) {
  if (!path) {
    return {};
  }
  // A malformed key is refused before the file is touched, because load_peer_pins would reject the
  // whole store once it was saved. It is reported as Changed.
  if (!detail::is_key_text(context.device_key)) {
    report_pin_problem(false);
    return make_unexpected(PinRefusal::Changed);
  }
  std::lock_guard lock(peer_pins_lock());
  auto pins = load_peer_pins(*path);
  if (!pins) {
    report_pin_problem(true);
    return make_unexpected(PinRefusal::Unreadable);
  }
  const std::string id = pin_identifier(context);
  if (auto it = pins->devices.find(id); it != pins->devices.end()) {
    if (it->second == context.device_key) {
      return {};
    }
    report_pin_problem(false);
    return make_unexpected(PinRefusal::Changed);
  }
  pins->devices.emplace(id, context.device_key);
  // A failed save does not refuse the connection. The event is recorded and the peer stays
  // unpinned in the file, so a later call treats it as new again.
  if (!save_peer_pins(*path, *pins)) {
    record_usage_event("peer_identity", "pin_not_saved");
  }
  return {};
}

expected<void, std::string> unpin_peer_key(const fs::path& path, std::string_view identifier) {
  std::lock_guard lock(peer_pins_lock());
  auto pins = load_peer_pins(path);
  if (!pins) {
    return make_unexpected(std::string(pin_refusal_text(PinRefusal::Unreadable)));
  }
  // Removing an identifier that is not pinned succeeds without rewriting the file.
  if (pins->devices.erase(std::string(identifier)) == 0) {
    return {};
  }
  return save_peer_pins(path, *pins);
}

}  // namespace ostrel::local_stores
