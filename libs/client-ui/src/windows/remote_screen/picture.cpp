#include "picture.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/client_ui/windows/remote_screen/downscale.hpp"
#include "ostrel/ui/context.hpp"

namespace ostrel::client_ui::remote_screen {

std::pair<std::uint64_t, std::uint64_t> upload_target(
    std::uint64_t frame_width, std::uint64_t frame_height,
    std::optional<std::pair<std::uint64_t, std::uint64_t>> display_target, bool actual_size) {
  if (display_target && !actual_size && display_target->first != 0 && display_target->second != 0 &&
      (display_target->first * 2 < frame_width || display_target->second * 2 < frame_height)) {
    return {std::min(frame_width, display_target->first),
            std::min(frame_height, display_target->second)};
  }
  return {frame_width, frame_height};
}

bool upload_remote_screen(RemoteScreenState& state, ui::Context& ctx, const RemotePicture& frame) {
  const std::uint64_t fw = frame.width;
  const std::uint64_t fh = frame.height;
  if (!frame.rgba || fw == 0 || fh == 0 || frame.rgba->size() != fw * fh * 4) {
    return false;  // not a whole picture: keep what is shown
  }
  const auto [tw, th] = upload_target(fw, fh, state.display_target, state.actual_size);
  // The host's screen is opaque: drawn without blending. The texture keeps
  // the picture's byte order (the downscale keeps it too).
  const ui::TextureOptions options =
      (state.nearest_filter && !state.actual_size ? ui::TextureOptions::nearest()
                                                  : ui::TextureOptions::linear())
          .with_opaque(true)
          .with_bgra(frame.bgra);
  UploadedFrame& up = state.uploaded;
  if (state.picture_texture.valid() && up.sequence == frame.sequence && up.width == tw &&
      up.height == th && up.options == options) {
    return false;
  }
  const std::uint8_t* pixels = frame.rgba->data();
  if (tw != fw || th != fh) {
    state.downscaled = downscale_rgba_area(*frame.rgba, fw, fh, tw, th);
    pixels = state.downscaled.data();
  } else if (!state.downscaled.empty()) {
    state.downscaled = {};
  }
  auto textures = ctx.tex_manager();
  // The filter is a property of the texture: a new filter takes a new one
  // (rare: the picture's magnification became or stopped being a whole
  // number); a new frame replaces the pixels of the one there is.
  if (!state.picture_texture.valid() || up.options != options) {
    const ui::TextureId id = textures->alloc("remote-screen", nullptr, options);
    state.picture_texture =
        ui::TextureHandle(textures, id, {static_cast<float>(tw), static_cast<float>(th)});
  }
  textures->update_pixels(state.picture_texture.id(), static_cast<int>(tw), static_cast<int>(th),
                          pixels, static_cast<std::size_t>(tw) * 4);
  up = UploadedFrame{frame.sequence, fw, fh, tw, th, options};
  return true;
}

std::optional<PicturePlacement> fit_picture(ui::Rect area, std::uint64_t width,
                                            std::uint64_t height, float pixels_per_point) {
  if (width == 0 || height == 0 || !(pixels_per_point > 0.0f)) {
    return std::nullopt;
  }
  const double p = pixels_per_point;
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  double s = std::min(std::max(0.0, static_cast<double>(area.width())) * p / w,
                      std::max(0.0, static_cast<double>(area.height())) * p / h);
  PicturePlacement out;
  // Sizes that are whole numbers in points stay whole despite the float
  // steps above (205 points for 100 pixels at 2.05 is 205, not 204).
  constexpr double kEpsilon = 1e-6;
  double dw = 0.0;
  double dh = 0.0;
  if (s >= 1.0) {
    const double f = std::floor(s);
    if (s - f < 0.03) {
      s = f;
    }
    dw = std::floor(w * s + kEpsilon);
    dh = std::floor(h * s + kEpsilon);
    out.nearest_filter = s == std::floor(s) && s > 1.0;
    out.display_size = {width, height};
  } else {
    dw = std::max(1.0, std::floor(w * s + kEpsilon));
    dh = std::max(1.0, std::floor(h * s + kEpsilon));
    out.display_size = {static_cast<std::uint64_t>(dw), static_cast<std::uint64_t>(dh)};
  }
  const ui::Pos2 c = area.center();
  const double left = std::round(c.x * p - dw / 2.0);
  const double top = std::round(c.y * p - dh / 2.0);
  out.rect = ui::Rect::from_min_size({static_cast<float>(left / p), static_cast<float>(top / p)},
                                     {static_cast<float>(dw / p), static_cast<float>(dh / p)});
  return out;
}

}  // namespace ostrel::client_ui::remote_screen
