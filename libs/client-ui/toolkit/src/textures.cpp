/*
 * Keeps the table of textures, carries their pixel changes to the renderer and converts between
 * PNG data and pixels. Changes take one of two routes, both under the manager's lock. Allocations,
 * images and frees are queued until take_delta collects them, while update_pixels calls the
 * uploader directly on its own thread or leaves a buffer for upload_pending_pixels. A
 * TextureHandle shares ownership of an id, and the last copy to go frees the texture.
 */
#include "ostrel/ui/textures.hpp"

#include <png.h>

#include <cstring>

namespace ostrel::ui {

// A null image is accepted: the entry is recorded as 0 by 0 and a delta without pixels is still
// queued.
TextureId TextureManager::alloc(std::string name, std::shared_ptr<const ColorImage> image,
                                TextureOptions options) {
  std::lock_guard lock(mutex_);
  const TextureId id{next_++};
  Meta m;
  m.name = std::move(name);
  m.width = image ? image->width : 0;
  m.height = image ? image->height : 0;
  m.options = options;
  metas_[id] = std::move(m);
  delta_.set.push_back(TextureDelta{id, std::move(image), std::nullopt, options});
  return id;
}

void TextureManager::set(TextureId id, std::shared_ptr<const ColorImage> image,
                         std::optional<std::pair<int, int>> pos) {
  std::lock_guard lock(mutex_);
  const auto it = metas_.find(id);
  if (it == metas_.end() || !image) {
    return;
  }
  // With a position the image is a patch inside the texture, so the recorded size changes only for
  // a whole picture.
  if (!pos) {
    it->second.width = image->width;
    it->second.height = image->height;
  }
  delta_.set.push_back(TextureDelta{id, std::move(image), pos, it->second.options});
}

void TextureManager::free(TextureId id) {
  std::lock_guard lock(mutex_);
  // Waiting pixels go together with the entry, so a later upload does not come across a freed id.
  pixel_buffers_.erase(id);
  // Freeing an id a second time erases nothing and therefore queues nothing.
  if (metas_.erase(id) > 0) {
    delta_.free.push_back(id);
  }
}

// The stride is the distance in bytes between row starts and may exceed the row itself. A row 3
// pixels wide with a stride of 16 has 12 bytes of pixels and 4 of padding.
void TextureManager::update_pixels(TextureId id, int width, int height, const std::uint8_t* rgba,
                                   std::size_t stride) {
  if (rgba == nullptr || width <= 0 || height <= 0 ||
      stride < static_cast<std::size_t>(width) * 4) {
    return;
  }
  std::lock_guard lock(mutex_);
  const auto it = metas_.find(id);
  if (it == metas_.end()) {
    return;
  }
  it->second.width = width;
  it->second.height = height;
  // Whole pictures queued before are older than these pixels.
  std::erase_if(delta_.set, [&](const TextureDelta& d) { return d.id == id && !d.pos; });
  if (uploader_ && std::this_thread::get_id() == uploader_thread_) {
    // A buffer left by another thread is older than these pixels and would overwrite them at the
    // next upload_pending_pixels.
    pixel_buffers_.erase(id);
    uploader_(id, it->second.options, width, height, rgba, stride);
    return;
  }
  // There is one buffer per texture, so of several updates between two uploads only the latest is
  // sent.
  PixelBuffer& b = pixel_buffers_[id];
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  b.rgba.resize(row * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Rows are packed without padding, which is why upload_pending_pixels passes width * 4 as the
    // stride.
    std::memcpy(b.rgba.data() + row * static_cast<std::size_t>(y),
                rgba + stride * static_cast<std::size_t>(y), row);
  }
  b.width = width;
  b.height = height;
  b.pending = true;
}

// Call this on the thread that is to do the uploads, since the calling thread is the one recorded
// for the direct route in update_pixels.
void TextureManager::set_uploader(Uploader uploader) {
  std::lock_guard lock(mutex_);
  uploader_ = std::move(uploader);
  uploader_thread_ = std::this_thread::get_id();
}

bool TextureManager::upload_pending_pixels() {
  std::lock_guard lock(mutex_);
  bool any = false;
  if (!uploader_) {
    return false;
  }
  for (auto& [id, b] : pixel_buffers_) {
    if (!b.pending) {
      continue;
    }
    const auto m = metas_.find(id);
    if (m != metas_.end()) {
      uploader_(id, m->second.options, b.width, b.height, b.rgba.data(),
                static_cast<std::size_t>(b.width) * 4);
      any = true;
    }
    // Only the flag is cleared; the storage stays for the next update of this texture.
    b.pending = false;
  }
  return any;
}

std::optional<TextureManager::Meta> TextureManager::meta(TextureId id) const {
  std::lock_guard lock(mutex_);
  const auto it = metas_.find(id);
  if (it == metas_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::size_t TextureManager::count() const {
  std::lock_guard lock(mutex_);
  return metas_.size();
}

TexturesDelta TextureManager::take_delta() {
  std::lock_guard lock(mutex_);
  TexturesDelta d = std::move(delta_);
  // A moved-from value has unspecified contents, so the queue is reset explicitly and nothing is
  // handed out twice.
  delta_ = {};
  return d;
}

// The deleter of the shared id frees the texture. It holds its own share of the manager through
// the local copy, so the manager outlives the id and the deleter does not depend on this handle
// still existing.
TextureHandle::TextureHandle(std::shared_ptr<TextureManager> manager, TextureId id, Vec2 size)
    : manager_(std::move(manager)), size_(size) {
  auto m = manager_;
  id_ = std::shared_ptr<TextureId>(new TextureId(id), [m](TextureId* p) {
    m->free(*p);
    delete p;
  });
}

void TextureHandle::set(std::shared_ptr<const ColorImage> image) {
  if (id_ && image) {
    // The size is read before the image is moved away on the next line.
    size_ = {static_cast<float>(image->width), static_cast<float>(image->height)};
    manager_->set(*id_, std::move(image));
  }
}

namespace {

struct PngReadState {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void png_read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (s->size - s->at < n) {
    png_error(png, "truncated");
  }
  std::memcpy(out, s->data + s->at, n);
  s->at += n;
}

// libpng hands over the output in pieces, and the io pointer is the vector given to
// png_set_write_fn.
void png_write_fn(png_structp png, png_bytep data, png_size_t n) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  v->insert(v->end(), data, data + n);
}

// The output is a vector in memory, so there is nothing to flush.
void png_flush_fn(png_structp) {}

}  // namespace

// Returns premultiplied RGBA with packed rows. The error text is optional and is written only on
// failure.
std::optional<ColorImage> decode_png(const std::uint8_t* data, std::size_t size,
                                     std::string* error) {
  // The size comes first, because the signature check reads 8 bytes.
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    if (error) {
      *error = "not a PNG image";
    }
    return std::nullopt;
  }
  png_image image;
  // libpng's simplified API needs the structure zeroed and its version set before the read begins.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data, size) == 0) {
    if (error) {
      *error = image.message;
    }
    return std::nullopt;
  }
  // Bound the image before allocating for it.
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    if (error) {
      *error = "image size out of range";
    }
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  ColorImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  // At the largest size let through, 16384 by 16384, this is 2^30 bytes, or 1 GiB.
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    if (error) {
      *error = image.message;
    }
    png_image_free(&image);
    return std::nullopt;
  }
  // Premultiply.
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
    const unsigned a = out.rgba[i + 3];
    if (a != 255) {
      for (int c = 0; c < 3; ++c) {
        // Adding 127 rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100. At alpha
        // 255 the value would not change, so opaque pixels are skipped.
        out.rgba[i + c] = static_cast<std::uint8_t>((out.rgba[i + c] * a + 127) / 255);
      }
    }
  }
  (void)png_read_fn;
  return out;
}

// Expects packed rows of width * 4 bytes and writes them unchanged. PNG stores straight alpha, so
// premultiplied pixels have to be converted before they come here.
std::optional<std::vector<std::uint8_t>> encode_png(int width, int height,
                                                    const std::uint8_t* rgba) {
  if (width <= 0 || height <= 0 || rgba == nullptr) {
    return std::nullopt;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    return std::nullopt;
  }
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> out;
  std::vector<png_const_bytep> rows(static_cast<std::size_t>(height));
  // libpng reports errors by jumping back to this point. The vectors are built before it, so they
  // are still destroyed normally on the failure return.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, png_write_fn, png_flush_fn);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // A low zlib level, which gives up some file size for speed.
  png_set_compression_level(png, 3);
  for (int y = 0; y < height; ++y) {
    // The rows point into the caller's pixels rather than copying them.
    rows[static_cast<std::size_t>(y)] = rgba + static_cast<std::size_t>(y) * width * 4;
  }
  png_write_info(png, info);
  png_write_rows(png, const_cast<png_bytepp>(rows.data()), static_cast<png_uint_32>(height));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace ostrel::ui
