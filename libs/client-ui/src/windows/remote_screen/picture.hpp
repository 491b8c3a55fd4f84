#pragma once

// The remote picture: the decoded frame into the "remote-screen" texture
// (in place, once per new frame), and where the window draws it.

#include <cstdint>
#include <optional>

#include "ostrel/client_ui/app_backend.hpp"
#include "remote_screen_state.hpp"

namespace ostrel::ui {
class Context;
}

namespace ostrel::client_ui::remote_screen {

// The size the texture holds a frame at: the frame's own, or the display
// target when the picture is shown at less than half its size on an axis
// (and not in actual-size mode).
std::pair<std::uint64_t, std::uint64_t> upload_target(
    std::uint64_t frame_width, std::uint64_t frame_height,
    std::optional<std::pair<std::uint64_t, std::uint64_t>> display_target, bool actual_size);

// Makes the picture texture hold the frame; true when it uploaded (a frame
// already held at the same size and filter costs only the comparison).
bool upload_remote_screen(RemoteScreenState& state, ui::Context& ctx, const RemotePicture& frame);

// Where the picture goes in fit mode.
struct PicturePlacement {
  ui::Rect rect;  // points
  bool nearest_filter = false;
  // The drawn size in physical pixels when the picture is shown smaller
  // than its size, else the picture's own size.
  std::pair<std::uint64_t, std::uint64_t> display_size{0, 0};
};

// The picture of width x height pixels fitted into the area (points) at
// pixels_per_point: an integer magnification above 1 within 0.03 snaps
// down and draws with nearest filtering; none without a picture.
std::optional<PicturePlacement> fit_picture(ui::Rect area, std::uint64_t width,
                                            std::uint64_t height, float pixels_per_point);

}  // namespace ostrel::client_ui::remote_screen
