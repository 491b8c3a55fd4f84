#pragma once

// Pinned host keys ("peer-keys.json"): the supporter trusts each host's key
// on first use and refuses a host whose key changed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/local_stores/peer_context.hpp"

namespace ostrel::local_stores {

inline constexpr std::size_t kPinsBudget = 1048576;

struct Pins {
  std::uint32_t version = 1;
  std::map<std::string, std::string> devices;
};

enum class PinRefusal : std::uint8_t { Changed, Unreadable };
std::string_view pin_refusal_text(PinRefusal r);

std::optional<Pins> load_peer_pins(const std::filesystem::path& path);  // nullopt: unreadable
expected<void, std::string> save_peer_pins(const std::filesystem::path& path, const Pins& pins);

// "origin device_id".
std::string pin_identifier(const PeerContext& context);

expected<void, PinRefusal> lookup_peer_pin(const std::optional<std::filesystem::path>& path,
                                           const PeerContext& context);
expected<void, PinRefusal> pin_peer_identity(const std::optional<std::filesystem::path>& path,
                                             const PeerContext& context);
// Error text: the Unreadable text or the write error.
expected<void, std::string> unpin_peer_key(const std::filesystem::path& path,
                                           std::string_view identifier);
void report_pin_problem(bool unreadable);

std::mutex& peer_pins_lock();

}  // namespace ostrel::local_stores
