#include "ostrel/client_ui/theme/svg.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>

#include "ostrel/ui/context.hpp"

namespace ostrel::client_ui {

namespace {

constexpr int kMaxSide = 4096;

struct HandleDeleter {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

std::string take_error(GError* e, std::string_view fallback) {
  std::string text = e != nullptr && e->message != nullptr ? e->message : std::string(fallback);
  if (e != nullptr) {
    g_error_free(e);
  }
  return text;
}

std::unique_ptr<RsvgHandle, HandleDeleter> open_document(std::span<const std::uint8_t> document,
                                                         std::string& error) {
  GError* e = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(document.data(), document.size(), &e);
  if (h == nullptr) {
    error = take_error(e, "the SVG document does not parse");
    return nullptr;
  }
  if (e != nullptr) {
    g_error_free(e);
  }
  return std::unique_ptr<RsvgHandle, HandleDeleter>(h);
}

ui::Vec2 intrinsic_size(RsvgHandle* h) {
  gdouble w = 0.0;
  gdouble hh = 0.0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hh) && w > 0.0 && hh > 0.0) {
    return {static_cast<float>(w), static_cast<float>(hh)};
  }
  RsvgRectangle viewbox{};
  gboolean has_viewbox = FALSE;
  rsvg_handle_get_intrinsic_dimensions(h, nullptr, nullptr, nullptr, nullptr, &has_viewbox,
                                       &viewbox);
  if (has_viewbox && viewbox.width > 0.0 && viewbox.height > 0.0) {
    return {static_cast<float>(viewbox.width), static_cast<float>(viewbox.height)};
  }
  return {24.0f, 24.0f};
}

bool ends_with(std::string_view s, std::string_view e) {
  return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

}  // namespace

std::pair<int, int> svg_pixel_size(ui::SizeHint hint, ui::Vec2 intrinsic) {
  const float iw = std::max(intrinsic.x, 1.0f);
  const float ih = std::max(intrinsic.y, 1.0f);
  float w = iw;
  float h = ih;
  switch (hint.kind) {
    case ui::SizeHint::Kind::Size:
      w = hint.a;
      h = hint.b;
      break;
    case ui::SizeHint::Kind::Width:
      w = hint.a;
      h = hint.a * ih / iw;
      break;
    case ui::SizeHint::Kind::Height:
      h = hint.a;
      w = hint.a * iw / ih;
      break;
    case ui::SizeHint::Kind::Scale:
      w = iw * hint.a;
      h = ih * hint.a;
      break;
  }
  auto side = [](float v) {
    if (!std::isfinite(v)) {
      return 1;
    }
    return static_cast<int>(std::clamp(std::lround(v), 1L, static_cast<long>(kMaxSide)));
  };
  return {side(w), side(h)};
}

expected<ui::ColorImage, std::string> rasterise_svg(std::span<const std::uint8_t> document,
                                                    int width, int height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    return unexpected(std::string("image size out of range"));
  }
  std::string error;
  auto handle = open_document(document, error);
  if (!handle) {
    return unexpected(std::move(error));
  }
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return unexpected(std::string("no image surface"));
  }
  {
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
    const RsvgRectangle viewport{0.0, 0.0, static_cast<double>(width), static_cast<double>(height)};
    GError* e = nullptr;
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &e)) {
      return unexpected(take_error(e, "the SVG document does not render"));
    }
  }
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  ui::ColorImage image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    std::uint8_t* out = image.rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      // Cairo's ARGB32: premultiplied, alpha in the top byte of a native word.
      const std::uint32_t p = row[x];
      out[x * 4 + 0] = static_cast<std::uint8_t>(p >> 16);
      out[x * 4 + 1] = static_cast<std::uint8_t>(p >> 8);
      out[x * 4 + 2] = static_cast<std::uint8_t>(p);
      out[x * 4 + 3] = static_cast<std::uint8_t>(p >> 24);
    }
  }
  return image;
}

std::variant<ui::ImagePoll, ui::LoadFailure> SvgLoader::load(ui::Context& ctx, std::string_view uri,
                                                             ui::SizeHint hint) {
  if (!ends_with(uri, ".svg")) {
    return ui::LoadFailure{ui::LoadError::NotSupported, "not an SVG address"};
  }
  auto bytes = ctx.try_load_bytes(uri);
  if (auto* f = std::get_if<ui::LoadFailure>(&bytes)) {
    return *f;
  }
  const ui::BytesPoll& b = std::get<ui::BytesPoll>(bytes);
  if (!b.ready || !b.bytes) {
    return ui::ImagePoll{};
  }
  // Views ask for exact sizes; only other hints need the document's own size.
  ui::Vec2 intrinsic{24.0f, 24.0f};
  if (hint.kind != ui::SizeHint::Kind::Size) {
    std::string error;
    auto handle = open_document(*b.bytes, error);
    if (!handle) {
      return ui::LoadFailure{ui::LoadError::Loading, std::move(error)};
    }
    intrinsic = intrinsic_size(handle.get());
  }
  const auto [w, h] = svg_pixel_size(hint, intrinsic);
  auto key = std::make_tuple(std::string(uri), w, h);
  {
    std::lock_guard lock(mutex_);
    if (const auto it = cache_.find(key); it != cache_.end()) {
      return ui::ImagePoll{true, ui::Vec2(static_cast<float>(w), static_cast<float>(h)),
                           it->second};
    }
  }
  auto image = rasterise_svg(*b.bytes, w, h);
  if (!image) {
    return ui::LoadFailure{ui::LoadError::Loading, image.error()};
  }
  auto shared = std::make_shared<const ui::ColorImage>(std::move(*image));
  std::lock_guard lock(mutex_);
  cache_.insert_or_assign(std::move(key), shared);
  return ui::ImagePoll{true, ui::Vec2(static_cast<float>(w), static_cast<float>(h)), shared};
}

void SvgLoader::forget(std::string_view uri) {
  std::lock_guard lock(mutex_);
  std::erase_if(cache_, [&](const auto& kv) { return std::get<0>(kv.first) == uri; });
}

void SvgLoader::forget_all() {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

std::size_t SvgLoader::byte_size() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [key, image] : cache_) {
    n += image->rgba.size();
  }
  return n;
}

}  // namespace ostrel::client_ui
