/*
 * Draws the remote computer's pointer over the picture and decides whether it sits at the remote
 * position or takes the place of the local pointer. A valid shape is first put into a texture kept
 * in the window's state, then the local pointer is tested against the visible picture and whatever
 * lies over it. While the local pointer moves, the shape follows it; once it rests, the shape
 * returns to the remote position.
 */
#include "remote_cursor.hpp"

#include "ostrel/ui/context.hpp"
#include "ostrel/ui/painter.hpp"

namespace ostrel::client_ui::remote_screen {

namespace {

bool inside(ui::Rect r, ui::Pos2 p) {
  return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
}

}  // namespace

// The scale is a percentage: at 200 the factor is 0.5, so a shape 64 pixels wide covers 32 points
// and a hotspot at pixel 10 lies 5 points in.
ui::Rect cursor_rect(const RemoteCursor& cursor, ui::Pos2 at) {
  const float factor = 100.0f / static_cast<float>(cursor.scale == 0 ? 1 : cursor.scale);
  const ui::Vec2 size{cursor.width * factor, cursor.height * factor};
  const ui::Vec2 hot{cursor.hot_x * factor, cursor.hot_y * factor};
  return ui::Rect::from_min_size(at - hot, size);
}

void draw_remote_cursor(RemoteScreenState& state, ui::Context& ctx, const ui::Painter& painter,
                        const std::optional<RemoteCursor>& cursor, ui::Rect picture,
                        ui::Rect visible_area, std::optional<ui::Rect> excluded,
                        bool input_enabled) {
  // The upload reads width x height x 4 bytes, so a buffer of another length must not reach it; a
  // 32 x 32 shape needs 4096.
  if (!cursor || !cursor->rgba || cursor->width == 0 || cursor->height == 0 ||
      cursor->rgba->size() != static_cast<std::size_t>(cursor->width) * cursor->height * 4) {
    return;
  }
  if (!state.cursor_texture.valid() || state.cursor_image_id != cursor->image_id) {
    auto textures = ctx.tex_manager();
    const ui::TextureId id =
        textures->alloc("remote-cursor", nullptr, ui::TextureOptions::linear());
    textures->update_pixels(id, cursor->width, cursor->height, cursor->rgba->data(),
                            static_cast<std::size_t>(cursor->width) * 4);
    state.cursor_texture = ui::TextureHandle(
        textures, id, {static_cast<float>(cursor->width), static_cast<float>(cursor->height)});
    state.cursor_image_id = cursor->image_id;
  }
  // The cursor's position is a fraction of the picture: x = 0.5 on a picture 800 points wide that
  // starts at 100 gives 500.
  const ui::Pos2 remote{picture.min.x + picture.width() * cursor->x,
                        picture.min.y + picture.height() * cursor->y};
  const ui::Rect visible = picture.intersect(visible_area);
  const ui::Painter clipped = painter.with_clip_rect(visible);
  auto draw_at = [&](ui::Pos2 at) {
    clipped.image(state.cursor_texture.id(), cursor_rect(*cursor, at),
                  ui::Rect::from_min_max({0, 0}, {1, 1}), ui::Color32::white());
  };
  const auto& input = ctx.input();
  std::optional<ui::Pos2> local = input.hover_pos;
  bool over = local && inside(visible, *local) && !(excluded && inside(*excluded, *local));
  // A menu or popup above the background layer takes the pointer, even where the picture lies
  // beneath it.
  if (over) {
    const auto layer = ctx.layer_id_at(*local);
    over = !layer || *layer == ui::LayerId::background();
  }
  if (!over || !input_enabled) {
    // Forgetting the position makes the pointer count as moving when it comes back.
    state.pointer_tracking.reset();
    if (cursor->visible) {
      draw_at(remote);
    }
    return;
  }
  const double now = input.time;
  bool moving = true;
  // The stored time is that of the last change of position; a frame at the same position must not
  // renew it, or the pointer would never rest.
  if (!state.pointer_tracking || state.pointer_tracking->first != *local) {
    state.pointer_tracking = std::pair{*local, now};
  } else {
    moving = now - state.pointer_tracking->second < kPointerRestSeconds;
  }
  if (moving) {
    // Ask for the frame in which the pointer counts as resting.
    ctx.request_repaint_after(kPointerRestSeconds);
  }
  const float dx = local->x - remote.x;
  const float dy = local->y - remote.y;
  // Compares squared distances, so 4 means 2 points: offsets of 1 and 1 give 2 and the two
  // pointers still count as one.
  if (moving || dx * dx + dy * dy < 4.0f) {
    if (input.focused) {
      // The system pointer is hidden only where the remote shape is drawn in its place.
      ctx.set_cursor_icon(ui::CursorIcon::None);
      draw_at(*local);
    }
    return;
  }
  if (cursor->visible) {
    draw_at(remote);
  }
}

}  // namespace ostrel::client_ui::remote_screen
