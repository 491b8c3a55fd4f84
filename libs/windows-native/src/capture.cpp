#include "ostrel/windows-native/capture.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "ostrel/platform/seat.hpp"
#include "ostrel/platform/secure_desktop.hpp"
#include "ostrel/windows-native/secure_desktop.hpp"

namespace ostrel::windows_native {

namespace {

using K = NativeError::Kind;

std::atomic<bool> g_following{false};

// The loop thread's connection for the desktop and cursor queries.
std::mutex g_conn_mutex;
std::unique_ptr<platform::XConnection> g_conn;

template <typename F>
auto with_connection(F f) -> decltype(f(std::declval<platform::XConnection&>())) {
  std::lock_guard<std::mutex> lock(g_conn_mutex);
  if (!g_conn) {
    g_conn = platform::XConnection::open();
    if (!g_conn) {
      return {};
    }
  }
  return f(*g_conn);
}

bool policy_height(std::uint32_t h) {
  return std::find(media_policy::kHeights.begin(), media_policy::kHeights.end(), h) !=
         media_policy::kHeights.end();
}

// Composites the cursor image (premultiplied ARGB), scaled to dw x dh
// pixels (nearest sample), over BGRA pixels with its top left at (x0, y0).
void draw_cursor_into(const platform::XConnection::CursorImage& c, std::int64_t x0, std::int64_t y0,
                      std::uint32_t dw, std::uint32_t dh, std::uint8_t* px, std::uint32_t w,
                      std::uint32_t h) {
  if (c.width == 0 || c.height == 0 || c.argb.size() < std::size_t{c.width} * c.height) {
    return;
  }
  for (std::uint32_t ty = 0; ty < dh; ++ty) {
    const std::int64_t y = y0 + ty;
    if (y < 0 || y >= h) {
      continue;
    }
    const std::uint32_t cy = static_cast<std::uint32_t>(std::uint64_t{ty} * c.height / dh);
    for (std::uint32_t tx = 0; tx < dw; ++tx) {
      const std::int64_t x = x0 + tx;
      if (x < 0 || x >= w) {
        continue;
      }
      const std::uint32_t cx = static_cast<std::uint32_t>(std::uint64_t{tx} * c.width / dw);
      const std::uint32_t s = c.argb[std::size_t{cy} * c.width + cx];
      const std::uint32_t a = s >> 24;
      std::uint8_t* d = px + (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4;
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t sc = (s >> (8 * k)) & 0xff;
        d[k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, sc + d[k] * (255 - a) / 255));
      }
    }
  }
}

}  // namespace

void enable_input_desktop_following() {
  g_following = true;
}

void disable_input_desktop_following() {
  g_following = false;
}

void reset_desktop_connection() {
  std::lock_guard<std::mutex> lock(g_conn_mutex);
  g_conn.reset();
}

bool input_desktop_following() {
  return g_following.load();
}

bool capture_desktop_ready() {
  const bool following = g_following.load();
  // With a seat layer the secure helper's thread follows the input desktop
  // and captures only while it sits on the secure one; the user's helper
  // captures only while the input desktop is the user's.
  if (auto seat = platform::read_seat_record()) {
    if (following) {
      return follow_input_desktop_is_secure();
    }
    // The user's desktop is not shown while the seat's input is elsewhere.
    // The name is compared exactly: the record holds only the two names as
    // they are spelled ("Default", "Winlogon"), whatever the spelling it
    // was set with, and a record with any other is not read, so this and
    // the secure side's case-blind rule never disagree.
    if (seat->input_desktop != platform::kDefaultDesktop) {
      return false;
    }
  }
  // The check runs every 500 ms whatever the loop does: the cursor-change
  // reports are taken here too, so that they do not pile up while the
  // cursor is not forwarded.
  auto state = with_connection([](platform::XConnection& c) -> std::optional<bool> {
    c.take_reports();
    return c.screen_saver_active();
  });
  if (!state) {
    return false;
  }
  return following ? *state : !*state;
}

expected<DisplayRect, NativeError> display_rect(std::uint32_t index) {
  auto r = with_connection([index](platform::XConnection& c) { return c.screen_rect(index); });
  if (!r || r->width == 0 || r->height == 0) {
    return unexpected(NativeError::unit(K::Desktop));
  }
  return DisplayRect{r->x, r->y, r->width, r->height};
}

std::vector<CaptureDisplay> list_capture_displays() {
  std::vector<CaptureDisplay> out;
  for (std::uint32_t i = 1; i <= 32; ++i) {
    if (auto r = display_rect(i)) {
      out.push_back({i, r->width, r->height});
    }
  }
  return out;
}

expected<std::uint32_t, NativeError> parse_capture_display(const char* value) {
  if (value == nullptr) {
    return 0u;
  }
  std::string_view v(value);
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
  }
  if (v.empty()) {
    return unexpected(NativeError::unit(K::Format));
  }
  std::uint64_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') {
      return unexpected(NativeError::unit(K::Format));
    }
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    if (n > 0xFFFFFFFFull) {
      return unexpected(NativeError::unit(K::Format));
    }
  }
  return static_cast<std::uint32_t>(n);
}

expected<std::uint32_t, NativeError> read_capture_display() {
  return parse_capture_display(std::getenv("OSTREL_CAPTURE_DISPLAY"));
}

void scale_bgra(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst,
                std::uint32_t dw, std::uint32_t dh) {
  std::vector<std::uint32_t> xs(dw);
  for (std::uint32_t x = 0; x < dw; ++x) {
    xs[x] = static_cast<std::uint32_t>((std::uint64_t{x} * 2 + 1) * sw / (std::uint64_t{dw} * 2));
  }
  const auto* s32 = reinterpret_cast<const std::uint32_t*>(src);
  auto* d32 = reinterpret_cast<std::uint32_t*>(dst);
  for (std::uint32_t y = 0; y < dh; ++y) {
    const auto sy =
        static_cast<std::uint32_t>((std::uint64_t{y} * 2 + 1) * sh / (std::uint64_t{dh} * 2));
    const std::uint32_t* row = s32 + std::size_t{sy} * sw;
    std::uint32_t* out = d32 + std::size_t{y} * dw;
    for (std::uint32_t x = 0; x < dw; ++x) {
      out[x] = row[xs[x]];
    }
  }
}

expected<std::unique_ptr<DesktopDuplication>, NativeError> DesktopDuplication::create(
    std::uint32_t index, std::uint32_t height, std::optional<ViewSize> viewer, bool detail) {
  if (!policy_height(height)) {
    return unexpected(NativeError::unit(K::Format));
  }
  auto conn = platform::XConnection::open();
  if (!conn) {
    return unexpected(NativeError::unit(K::Desktop));
  }
  auto rect = conn->screen_rect(index);
  if (!rect) {
    return unexpected(NativeError::unit(K::Desktop));
  }
  if (rect->rotated || rect->width < 2 || rect->height < 2 || rect->width > 16384 ||
      rect->height > 16384) {
    return unexpected(NativeError::unit(K::Format));
  }
  std::unique_ptr<DesktopDuplication> d(new DesktopDuplication());
  d->grabber_ = platform::ShmGrabber::open(*rect);
  if (!d->grabber_) {
    return unexpected(NativeError::unit(K::Desktop));
  }
  d->rect_ = DisplayRect{rect->x, rect->y, rect->width, rect->height};
  d->index_ = index;
  const auto size = media_policy::fit_capture_size(
      rect->width, rect->height, static_cast<std::uint16_t>(height), viewer, detail);
  d->out_w_ = size.width;
  d->out_h_ = size.height;
  d->frame_.assign(std::size_t{d->out_w_} * d->out_h_ * 3 / 2, 0);
  return d;
}

bool DesktopDuplication::change_pending() {
  return !has_frame_ || grabber_->damaged();
}

int DesktopDuplication::change_fd() const {
  return grabber_->connection().fd();
}

void DesktopDuplication::set_frame_format(InputFormat f) {
  if (f != format_) {
    format_ = f;
    has_frame_ = false;
  }
}

void DesktopDuplication::warm_up() {
  (void)acquire_frame();
  has_frame_ = false;
  small_change_ = false;
}

expected<bool, NativeError> DesktopDuplication::acquire_frame() {
  const auto damage = grabber_->take_damage();
  if (has_frame_ && !damage.any) {
    return false;
  }
  small_change_ = false;
  if (has_frame_) {
    const std::uint64_t total = std::uint64_t{rect_.width} * rect_.height;
    const std::uint64_t scaled = damage.area > UINT64_MAX / 200 ? UINT64_MAX : damage.area * 200;
    small_change_ = scaled < total;
  }
  // A frame taken at full size needs only its damaged part again: the rest
  // of the screen is what the frame already shows. The part is widened to
  // whole runs of 16 columns (as the conversion's vectors take them) and to
  // whole row pairs.
  const std::uint32_t w = rect_.width, h = rect_.height;
  if (has_frame_ && out_w_ == w && out_h_ == h && w % 2 == 0 && h % 2 == 0) {
    const std::uint32_t x0 = damage.x0 & ~15u, y0 = damage.y0 & ~1u;
    const std::uint32_t x1 = std::min(w, (damage.x1 + 15) & ~15u);
    const std::uint32_t y1 = std::min(h, (damage.y1 + 1) & ~1u);
    if (x1 > x0 && y1 > y0 && (x1 - x0 < w || y1 - y0 < h)) {
      const std::uint32_t bw = x1 - x0, bh = y1 - y0;
      if (!grabber_->grab_area(x0, y0, bw, bh)) {
        return unexpected(NativeError::unit(K::Desktop));
      }
      const std::size_t stride = std::size_t{bw} * 4;
      if (!bgra_area_to_planar_420_into(ByteView(grabber_->pixels(), stride * bh), stride, x0, y0,
                                        bw, bh, w, h, format_ == InputFormat::NV12, frame_,
                                        conversion_workers())) {
        // Nothing was written: the frame is as it was.
        return unexpected(NativeError::unit(K::System));
      }
      return true;
    }
  }
  if (!grabber_->grab()) {
    return unexpected(NativeError::unit(K::Desktop));
  }
  const std::uint8_t* px = grabber_->pixels();
  ByteView source(px, std::size_t{rect_.width} * rect_.height * 4);
  if (out_w_ != rect_.width || out_h_ != rect_.height) {
    scaled_.resize(std::size_t{out_w_} * out_h_ * 4);
    scale_bgra(px, rect_.width, rect_.height, scaled_.data(), out_w_, out_h_);
    source = scaled_;
  }
  // Into the second buffer, so that a failed conversion leaves the last frame.
  next_.resize(frame_.size());
  if (!bgra_to_planar_420_into(source, out_w_, out_h_, format_ == InputFormat::NV12, next_,
                               conversion_workers())) {
    return unexpected(NativeError::unit(K::System));
  }
  frame_.swap(next_);
  has_frame_ = true;
  return true;
}

expected<std::unique_ptr<GdiCapture>, NativeError> GdiCapture::open(std::uint32_t height,
                                                                    std::optional<ViewSize> viewer,
                                                                    bool detail) {
  if (!capture_desktop_ready() || !policy_height(height)) {
    return unexpected(NativeError::unit(K::Desktop));
  }
  auto index = read_capture_display();
  if (!index) {
    return unexpected(index.error());
  }
  auto rect = display_rect(*index);
  if (!rect) {
    return unexpected(rect.error());
  }
  if (rect->width < 1 || rect->height < 1 || rect->width > 32768 || rect->height > 32768) {
    return unexpected(NativeError::unit(K::Format));
  }
  std::unique_ptr<GdiCapture> g(new GdiCapture());
  g->conn_ = platform::XConnection::open();
  if (!g->conn_) {
    return unexpected(NativeError::unit(K::Desktop));
  }
  g->rect_ = *rect;
  g->index_ = *index;
  const auto size = media_policy::fit_capture_size(
      rect->width, rect->height, static_cast<std::uint16_t>(height), viewer, detail);
  g->out_w_ = size.width;
  g->out_h_ = size.height;
  g->frame_.assign(std::size_t{g->out_w_} * g->out_h_ * 4, 0);
  return g;
}

expected<ByteView, NativeError> GdiCapture::grab(bool draw_cursor) {
  if (!capture_desktop_ready()) {
    return unexpected(NativeError::unit(K::Desktop));
  }
  auto rect = display_rect(index_);
  if (!rect) {
    return unexpected(rect.error());
  }
  if (*rect != rect_) {
    return unexpected(NativeError::unit(K::Format));
  }
  platform::ScreenRect sr{rect_.x, rect_.y, rect_.width, rect_.height, false};
  if (!conn_->get_image(sr, raw_)) {
    return unexpected(NativeError::unit(K::Desktop));
  }
  if (out_w_ == rect_.width && out_h_ == rect_.height) {
    frame_.swap(raw_);
  } else {
    scale_bgra(raw_.data(), rect_.width, rect_.height, frame_.data(), out_w_, out_h_);
  }
  if (draw_cursor) {
    auto img = conn_->cursor_image();
    auto ptr = conn_->pointer();
    if (img && ptr) {
      const std::int64_t x = std::int64_t{out_w_} *
                             (ptr->first - rect_.x - static_cast<std::int64_t>(img->hot_x)) /
                             rect_.width;
      const std::int64_t y = std::int64_t{out_h_} *
                             (ptr->second - rect_.y - static_cast<std::int64_t>(img->hot_y)) /
                             rect_.height;
      // The cursor shrinks or grows with the picture, at least one pixel.
      const auto dw = static_cast<std::uint32_t>(
          std::max<std::uint64_t>(1, std::uint64_t{out_w_} * img->width / rect_.width));
      const auto dh = static_cast<std::uint32_t>(
          std::max<std::uint64_t>(1, std::uint64_t{out_h_} * img->height / rect_.height));
      draw_cursor_into(*img, x, y, dw, dh, frame_.data(), out_w_, out_h_);
    }
  }
  return ByteView(frame_);
}

Bytes cursor_to_rgba(ByteView black, ByteView white, std::uint32_t width) {
  const std::size_t pixels = std::min(black.size(), white.size()) / 4;
  Bytes out(pixels * 4, 0);
  std::vector<std::size_t> inverting;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t b = black[4 * i], g = black[4 * i + 1], r = black[4 * i + 2];
    const int d = int{white[4 * i + 1]} - int{g};
    std::uint8_t* o = &out[4 * i];
    if (d <= -17) {
      o[0] = o[1] = o[2] = 0;
      o[3] = 255;
      inverting.push_back(i);
    } else if (d == 255) {
      o[0] = o[1] = o[2] = o[3] = 0;
    } else {
      const int alpha = std::min(255 - d, 255);
      auto un = [alpha](int c) {
        return static_cast<std::uint8_t>(std::min(c * 255 / alpha, 255));
      };
      o[0] = un(r);
      o[1] = un(g);
      o[2] = un(b);
      o[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  if (width > 0) {
    const std::size_t h = pixels / width;
    for (std::size_t i : inverting) {
      const std::size_t x = i % width, y = i / width;
      for (std::size_t yy = y == 0 ? 0 : y - 1; yy <= y + 1 && yy < h; ++yy) {
        for (std::size_t xx = x == 0 ? 0 : x - 1; xx <= x + 1 && xx < width; ++xx) {
          std::uint8_t* o = &out[4 * (yy * width + xx)];
          if (o[3] == 0) {
            o[0] = o[1] = o[2] = o[3] = 255;
          }
        }
      }
    }
  }
  return out;
}

std::uint16_t cursor_scale(std::uint32_t width) {
  return static_cast<std::uint16_t>(std::max<std::uint32_t>(width * 100 / 32, 50));
}

std::optional<CursorShape> capture_cursor_shape() {
  auto img = with_connection([](platform::XConnection& c) { return c.cursor_image(); });
  if (!img || img->width == 0 || img->height == 0) {
    return std::nullopt;
  }
  const std::uint32_t w = std::clamp<std::uint32_t>(img->width, 1, 96);
  const std::uint32_t h = std::clamp<std::uint32_t>(img->height, 1, 96);
  Bytes black(std::size_t{w} * h * 4), white(black.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t s = img->argb[std::size_t{y} * img->width + x];
      const std::uint32_t a = s >> 24;
      const std::size_t o = (std::size_t{y} * w + x) * 4;
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t c = (s >> (8 * k)) & 0xff;
        black[o + k] = static_cast<std::uint8_t>(c);
        white[o + k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, c + 255 - a));
      }
      black[o + 3] = white[o + 3] = 255;
    }
  }
  CursorShape shape;
  shape.rgba = cursor_to_rgba(black, white, w);
  shape.width = static_cast<std::uint16_t>(w);
  shape.height = static_cast<std::uint16_t>(h);
  shape.hot_x = static_cast<std::uint16_t>(std::min(img->hot_x, w - 1));
  shape.hot_y = static_cast<std::uint16_t>(std::min(img->hot_y, h - 1));
  shape.scale = cursor_scale(w);
  return shape;
}

std::optional<std::uint64_t> current_cursor_handle() {
  return with_connection([](platform::XConnection& c) { return c.cursor_serial(); });
}

std::optional<CursorPos> cursor_position(std::uint32_t index) {
  // The pointer and the display's rectangle (as display_rect reads it) in
  // one round trip.
  auto both = with_connection(
      [index](platform::XConnection& c) -> std::optional<platform::XConnection::PointerAndRect> {
        return c.pointer_and_rect(index);
      });
  if (!both || !both->pointer) {
    return std::nullopt;
  }
  const auto& ptr = both->pointer;
  const auto& rect = both->rect;
  if (!rect || rect->width < 1 || rect->height < 1) {
    return std::nullopt;
  }
  const std::int64_t dx = ptr->first - std::int64_t{rect->x};
  const std::int64_t dy = ptr->second - std::int64_t{rect->y};
  CursorPos p;
  p.visible = dx >= 0 && dy >= 0 && dx < rect->width && dy < rect->height;
  p.x = static_cast<std::uint16_t>(std::clamp<std::int64_t>(dx, 0, rect->width) * 65535 /
                                   rect->width);
  p.y = static_cast<std::uint16_t>(std::clamp<std::int64_t>(dy, 0, rect->height) * 65535 /
                                   rect->height);
  return p;
}

}  // namespace ostrel::windows_native
