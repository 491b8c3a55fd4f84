#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>

namespace ostrel::ui {

// A 64-bit identity of a widget, a layer, a record of the data store or a
// viewport: the hash of a source value, optionally chained with salts.
class Id {
 public:
  constexpr Id() = default;
  static constexpr Id from_raw(std::uint64_t v) { return Id(v); }
  // The id of the root of every hierarchy.
  static Id root() { return Id::new_(std::string_view("ostrel-ui-root")); }

  static Id new_(std::string_view text) { return Id(hash_bytes(0x243F6A8885A308D3ull, text)); }
  template <typename T>
  requires std::is_integral_v<T> || std::is_enum_v<T>
  static Id new_(T value) {
    return Id(mix(0x13198A2E03707344ull ^ static_cast<std::uint64_t>(value)));
  }

  // This id chained with a salt (a text or a number).
  Id with(std::string_view text) const {
    return Id(hash_bytes(value_ ^ 0xA4093822299F31D0ull, text));
  }
  template <typename T>
  requires std::is_integral_v<T> || std::is_enum_v<T> Id with(T value)
  const { return Id(mix(value_ ^ mix(static_cast<std::uint64_t>(value) + 0x082EFA98EC4E6C89ull))); }
  Id with(Id other) const { return Id(mix(value_ ^ mix(other.value_ + 0x452821E638D01377ull))); }

  constexpr std::uint64_t value() const { return value_; }
  // The 32-bit form the drawing core keys its items by.
  constexpr std::uint32_t short_value() const {
    const auto v = static_cast<std::uint32_t>(value_ ^ (value_ >> 32));
    return v == 0 ? 1u : v;
  }
  constexpr bool is_null() const { return value_ == 0; }
  friend constexpr bool operator==(Id, Id) = default;
  friend constexpr auto operator<=>(Id, Id) = default;

 private:
  constexpr explicit Id(std::uint64_t v) : value_(v) {}
  // A strong 64-bit finaliser (good avalanche, cheap).
  static constexpr std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x == 0 ? 0x9E3779B97F4A7C15ull : x;
  }
  static std::uint64_t hash_bytes(std::uint64_t seed, std::string_view bytes) {
    std::uint64_t h = seed ^ (bytes.size() * 0x9E3779B97F4A7C15ull);
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, bytes.data() + i, 8);
      h = mix(h ^ w) + 0x9E3779B97F4A7C15ull;
    }
    std::uint64_t tail = 0;
    if (i < bytes.size()) {
      std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    }
    return mix(h ^ tail ^ 0xFF51AFD7ED558CCDull);
  }
  std::uint64_t value_ = 0;
};

}  // namespace ostrel::ui

template <>
struct std::hash<ostrel::ui::Id> {
  std::size_t operator()(ostrel::ui::Id id) const noexcept { return id.value(); }
};
