#include "ostrel/client_ui/windows/remote_screen/window_size.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::client_ui::remote_screen {

float toolbar_height(float window_width) {
  return window_width >= kTwoRowWidth ? 48.0f : 74.0f;
}

SizePoints initial_inner_size(std::optional<SizePoints> monitor) {
  if (!monitor) {
    return {1280.0f, 760.0f};
  }
  return {std::min(monitor->width * 0.92f, 1920.0f), std::min(monitor->height * 0.92f, 1080.0f)};
}

namespace {

// A window of the given width showing the whole picture below the bar.
SizePoints with_bar(float width, float aspect) {
  return {width, width * aspect + toolbar_height(width)};
}

}  // namespace

std::optional<SizePoints> fit_window_to_picture(float current_width, float current_height,
                                                std::uint64_t picture_width,
                                                std::uint64_t picture_height,
                                                float pixels_per_point,
                                                std::optional<SizePoints> monitor,
                                                bool fits_to_view) {
  if (picture_width == 0 || picture_height == 0 || !(current_width > 0.0f)) {
    return std::nullopt;
  }
  const float aspect = static_cast<float>(picture_height) / static_cast<float>(picture_width);
  const float ppp = std::max(pixels_per_point, 0.5f);
  const float natural_width = static_cast<float>(picture_width) / ppp;
  const SizePoints natural = with_bar(natural_width, aspect);
  const float ratio = current_width / natural_width;
  const bool near_one_to_one = ratio >= 0.85f && ratio <= 1.2f;
  const bool natural_fits_minimum =
      natural.width >= kMinimumInnerSize.width && natural.height >= kMinimumInnerSize.height;

  SizePoints proposal;
  bool raise_to_minimum = true;
  if (monitor) {
    const float max_height = 0.94f * monitor->height;
    if (!fits_to_view && 0.94f * monitor->width >= natural.width && near_one_to_one &&
        natural_fits_minimum && natural.height <= max_height) {
      proposal = natural;
      raise_to_minimum = false;
    } else {
      proposal = with_bar(current_width, aspect);
      if (proposal.height > max_height) {
        // The width is chosen with the one-row bar in mind; a width below 820
        // brings the taller bar, so the height left for the picture shrinks
        // by its extra rows and the proposal stays within max_height.
        float w = std::max((max_height - toolbar_height(kTwoRowWidth)) / aspect, 480.0f);
        if (toolbar_height(w) > toolbar_height(kTwoRowWidth)) {
          w = std::max((max_height - toolbar_height(w)) / aspect, 480.0f);
        }
        proposal = with_bar(w, aspect);
      }
    }
  } else if (!fits_to_view && natural_fits_minimum && near_one_to_one) {
    proposal = natural;
    raise_to_minimum = false;
  } else {
    proposal = with_bar(current_width, aspect);
  }
  if (raise_to_minimum) {
    proposal.width = std::max(proposal.width, kMinimumInnerSize.width);
    proposal.height = std::max(proposal.height, kMinimumInnerSize.height);
  }
  if (std::abs(proposal.width - current_width) > 2.0f ||
      std::abs(proposal.height - current_height) > 2.0f) {
    return proposal;
  }
  return std::nullopt;
}

}  // namespace ostrel::client_ui::remote_screen
