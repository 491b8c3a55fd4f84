#pragma once

// Window sizes of the remote-screen window: the top bar's height, the size a
// new window opens at and the size that fits the remote picture.

#include <cstdint>
#include <optional>

namespace ostrel::client_ui::remote_screen {

struct SizePoints {
  float width = 0.0f;
  float height = 0.0f;
  friend bool operator==(const SizePoints&, const SizePoints&) = default;
};

// Below this width the top bar takes two rows.
inline constexpr float kTwoRowWidth = 820.0f;
inline constexpr SizePoints kMinimumInnerSize{480.0f, 300.0f};

// 48 points on one row, 74 when the window is narrower than 820 points.
float toolbar_height(float window_width);

// 92 % of the monitor, at most 1920 x 1080 per axis; 1280 x 760 without a
// known monitor.
SizePoints initial_inner_size(std::optional<SizePoints> monitor);

// The inner size that fits a picture of picture_width x picture_height
// remote pixels, or none when the window should stay as it is (no picture,
// or a change of at most 2 points on both axes). fits_to_view forbids the
// snap to one remote pixel per physical pixel.
std::optional<SizePoints> fit_window_to_picture(float current_width, float current_height,
                                                std::uint64_t picture_width,
                                                std::uint64_t picture_height,
                                                float pixels_per_point,
                                                std::optional<SizePoints> monitor,
                                                bool fits_to_view);

}  // namespace ostrel::client_ui::remote_screen
