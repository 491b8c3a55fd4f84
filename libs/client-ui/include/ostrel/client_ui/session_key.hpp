#pragma once

#include <compare>
#include <cstdint>

namespace ostrel::client_ui {

// A session this program shows windows for: side 0 is the session this
// computer hosts, side 1 a viewer session; ordered by side, then number.
struct SessionKey {
  std::uint8_t side = 0;
  std::uint64_t number = 0;
  friend constexpr auto operator<=>(const SessionKey&, const SessionKey&) = default;
  friend constexpr bool operator==(const SessionKey&, const SessionKey&) = default;
};

}  // namespace ostrel::client_ui
