#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/output.hpp"

namespace ostrel::ui {

class Context;

// A texture of the renderer: 0 is the font atlas, every other id one image.
struct TextureId {
  std::uint64_t value = 0;
  static constexpr TextureId font_atlas() { return {0}; }
  friend constexpr bool operator==(TextureId, TextureId) = default;
  friend constexpr auto operator<=>(TextureId, TextureId) = default;
};

enum class TextureFilter : std::uint8_t { Nearest, Linear };
enum class TextureWrapMode : std::uint8_t { ClampToEdge, Repeat, MirroredRepeat };

struct TextureOptions {
  TextureFilter magnification = TextureFilter::Linear;
  TextureFilter minification = TextureFilter::Linear;
  TextureWrapMode wrap_mode = TextureWrapMode::ClampToEdge;
  std::optional<TextureFilter> mipmap_mode;
  // The pixels are opaque (a screen's picture): drawn with the white tint,
  // the image replaces what lies under it, its alpha unread, with no
  // blending (the software rasteriser's cheapest way to draw a picture).
  bool opaque = false;
  // The pixels lie in memory as blue, green, red, alpha (a decoded video
  // picture): the renderer keeps them in that order, which the software
  // rasteriser uploads with a plain copy and draws on its fastest path. An
  // opaque one is drawn as it is, alpha included: its alpha bytes are 255.
  bool bgra = false;
  static constexpr TextureOptions linear() { return {}; }
  static constexpr TextureOptions nearest() {
    return {TextureFilter::Nearest,
            TextureFilter::Nearest,
            TextureWrapMode::ClampToEdge,
            {},
            false,
            false};
  }
  constexpr TextureOptions with_opaque(bool on) const {
    TextureOptions o = *this;
    o.opaque = on;
    return o;
  }
  constexpr TextureOptions with_bgra(bool on) const {
    TextureOptions o = *this;
    o.bgra = on;
    return o;
  }
  friend constexpr bool operator==(const TextureOptions&, const TextureOptions&) = default;
};

// One change of the renderer's textures, applied before the next paint.
struct TextureDelta {
  TextureId id;
  // Whole image, or a patch at `pos` when present.
  std::shared_ptr<const ColorImage> image;
  std::optional<std::pair<int, int>> pos;
  TextureOptions options;
};
struct TexturesDelta {
  std::vector<TextureDelta> set;
  std::vector<TextureId> free;
  bool empty() const { return set.empty() && free.empty(); }
};

// The textures of a context; thread-safe.
class TextureManager {
 public:
  struct Meta {
    std::string name;
    int width = 0;
    int height = 0;
    int bytes_per_pixel = 4;
    TextureOptions options;
  };
  // A texture; `image` may be null for one that update_pixels fills.
  TextureId alloc(std::string name, std::shared_ptr<const ColorImage> image,
                  TextureOptions options);
  // Replaces the whole image, or a patch of it.
  void set(TextureId id, std::shared_ptr<const ColorImage> image,
           std::optional<std::pair<int, int>> pos = {});
  void free(TextureId id);
  std::optional<Meta> meta(TextureId id) const;
  std::size_t count() const;
  TexturesDelta take_delta();

  // Straight RGBA pixels (BGRA for a texture whose options say `bgra`),
  // rows `stride` bytes apart, that replace a
  // texture's picture in place: a picture that changes every frame. On the
  // GUI thread, while the renderer's uploader is installed, they go into the
  // texture at once from the caller's memory; elsewhere they are copied into
  // a buffer kept with the texture (reused while the size stays) and uploaded
  // before the next paint. Neither path allocates while the size stays.
  void update_pixels(TextureId id, int width, int height, const std::uint8_t* rgba,
                     std::size_t stride);
  // The renderer's upload of pixels into a texture, with a GL context
  // current; called on the thread that installs it.
  using Uploader = std::function<void(TextureId, const TextureOptions&, int width, int height,
                                      const std::uint8_t* rgba, std::size_t stride)>;
  void set_uploader(Uploader uploader);
  // Uploads the buffered pixel updates (the renderer, before it paints);
  // whether there were any.
  bool upload_pending_pixels();

 private:
  struct PixelBuffer {
    std::vector<std::uint8_t> rgba;
    int width = 0;
    int height = 0;
    bool pending = false;
  };
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<TextureId, Meta> metas_;
  std::map<TextureId, PixelBuffer> pixel_buffers_;
  TexturesDelta delta_;
  Uploader uploader_;
  std::thread::id uploader_thread_;
};

// A texture handle that frees its texture when the last copy goes.
class TextureHandle {
 public:
  TextureHandle() = default;
  TextureHandle(std::shared_ptr<TextureManager> manager, TextureId id, Vec2 size);
  TextureId id() const { return id_ ? *id_ : TextureId{}; }
  Vec2 size() const { return size_; }
  bool valid() const { return id_ != nullptr; }
  // Replaces the image (same id).
  void set(std::shared_ptr<const ColorImage> image);

 private:
  std::shared_ptr<TextureManager> manager_;
  std::shared_ptr<TextureId> id_;
  Vec2 size_;
};

// What a loader wants drawn: a size in points to fit, or none.
struct SizeHint {
  enum class Kind : std::uint8_t { Scale, Width, Height, Size };
  Kind kind = Kind::Scale;
  float a = 1.0f;
  float b = 1.0f;
  friend constexpr bool operator==(const SizeHint&, const SizeHint&) = default;
  friend constexpr auto operator<=>(const SizeHint&, const SizeHint&) = default;
};

enum class LoadError : std::uint8_t { NotSupported, Loading, Missing };
struct LoadFailure {
  LoadError kind = LoadError::Loading;
  std::string message;
};

// Bytes by address ("bytes://name", "file:///path").
struct BytesPoll {
  bool ready = false;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::optional<std::string> mime;
};
class BytesLoader {
 public:
  virtual ~BytesLoader() = default;
  virtual std::string id() const = 0;
  virtual std::variant<BytesPoll, LoadFailure> load(Context& ctx, std::string_view uri) = 0;
  virtual void forget(std::string_view uri) = 0;
  virtual void forget_all() = 0;
  virtual std::size_t byte_size() const = 0;
};

// Decoded images by address.
struct ImagePoll {
  bool ready = false;
  std::optional<Vec2> size;
  std::shared_ptr<const ColorImage> image;
};
class ImageLoader {
 public:
  virtual ~ImageLoader() = default;
  virtual std::string id() const = 0;
  virtual std::variant<ImagePoll, LoadFailure> load(Context& ctx, std::string_view uri,
                                                    SizeHint hint) = 0;
  virtual void forget(std::string_view uri) = 0;
  virtual void forget_all() = 0;
  virtual std::size_t byte_size() const = 0;
};

// Textures by address: the last step of the chain.
struct TexturePoll {
  bool ready = false;
  std::optional<Vec2> size;
  TextureId id;
};
class TextureLoader {
 public:
  virtual ~TextureLoader() = default;
  virtual std::string id() const = 0;
  virtual std::variant<TexturePoll, LoadFailure> load(Context& ctx, std::string_view uri,
                                                      TextureOptions options, SizeHint hint) = 0;
  virtual void forget(std::string_view uri) = 0;
  virtual void forget_all() = 0;
  virtual void end_pass(std::uint64_t pass_index) = 0;
  virtual std::size_t byte_size() const = 0;
};

// Decodes PNG bytes into a premultiplied RGBA image.
std::optional<ColorImage> decode_png(const std::uint8_t* data, std::size_t size,
                                     std::string* error = nullptr);
// Encodes straight RGBA rows as PNG.
std::optional<std::vector<std::uint8_t>> encode_png(int width, int height,
                                                    const std::uint8_t* rgba);

}  // namespace ostrel::ui
