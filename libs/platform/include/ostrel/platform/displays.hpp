#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::platform {

struct DisplayInfo {
  std::uint32_t number = 0;  // 1..32; 0 stands for the primary screen
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const DisplayInfo&) const = default;
};

// One record per display (RandR monitor) with a non-zero size, numbered from
// 1 in ascending order; empty when there is no X display.
std::vector<DisplayInfo> list_displays(const std::string& display_name = {});
// The size of one display: number 0 is the primary display (the monitor of
// the primary output, else the one at (0, 0), else the whole default
// screen), 1..32 the monitors.
std::optional<DisplayInfo> display_size(std::uint32_t number, const std::string& display_name = {});

}  // namespace ostrel::platform
