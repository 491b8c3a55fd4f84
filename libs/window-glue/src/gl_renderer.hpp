#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/ui/context.hpp"
#include "ostrel/window_glue/native_window.hpp"

struct ImDrawData;

namespace ostrel::window_glue {

// Draws the drawing core's lists with OpenGL 3.3. Programs and textures
// live in the shared object space of all windows; the vertex arrays are
// per window (they are not shared between contexts).
class GlRenderer {
 public:
  struct WindowObjects {
    unsigned vao = 0;
    unsigned vbo = 0;
    unsigned ebo = 0;
  };
  GlRenderer() = default;
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  // In the first context.
  bool init(std::string* error);
  // Uploads the font atlas's changed rows and a frame's texture changes (the
  // context hands these out with the frame's output).
  bool update_textures(ui::Context& ctx, const ui::TexturesDelta& delta);
  // A texture's content version, new with every upload into it (0 for none;
  // texture 1 is the font atlas).
  std::uint64_t texture_version(std::uint64_t texture) const;
  // What every pixel a frame paints depends on besides its lists: the clear
  // colour and the atlas's white point.
  std::uint64_t frame_state(ui::Color32 clear) const;
  // Only part of the window: these disjoint boxes are cleared and painted
  // again (each command clipped to them), and a command whose box
  // (`command_boxes`, one a command in the lists' order) meets none of them
  // is not drawn; the rest of the back buffer keeps the last frame.
  struct Part {
    const std::vector<PixelBox>* boxes = nullptr;
    const std::vector<PixelBox>* command_boxes = nullptr;
  };
  // The whole window when `part` is null.
  void paint(ImDrawData* data, WindowObjects& objects, PixelSize framebuffer, ui::Color32 clear,
             const Part* part = nullptr);
  void destroy_window_objects(WindowObjects& objects);
  // The current framebuffer as straight RGBA rows from the top.
  ui::ColorImage read_pixels(PixelSize framebuffer);
  std::size_t texture_count() const { return textures_.size(); }
  // Puts pixels into a texture in place (glTexSubImage2D straight from the
  // caller's rows; storage is made again only when the size changes). Any
  // context of the shared object space may be current.
  void upload_pixels(ui::TextureId id, const ui::TextureOptions& options, int width, int height,
                     const std::uint8_t* rgba, std::size_t stride);

 private:
  struct Texture {
    unsigned gl = 0;
    int width = -1;
    int height = -1;
    // Drawn without blending when untinted (`TextureOptions::opaque`).
    bool opaque = false;
    // Pixels in blue, green, red, alpha order (`TextureOptions::bgra`).
    bool bgra = false;
    std::uint64_t version = 0;
  };
  // The bound texture's whole image: in place while its size and pixel
  // order stay.
  static void put_image(Texture& t, int width, int height, bool bgra, const std::uint8_t* rgba);

  unsigned program_ = 0;
  int loc_proj_ = -1;
  int loc_tex_ = -1;
  int loc_white_ = -1;
  // The program of images (every texture but the font atlas).
  unsigned image_program_ = 0;
  int image_loc_proj_ = -1;
  int image_loc_tex_ = -1;
  int image_loc_opaque_ = -1;
  // The program of untinted opaque images, drawn without blending.
  unsigned opaque_program_ = 0;
  int opaque_loc_proj_ = -1;
  int opaque_loc_tex_ = -1;
  unsigned blit_program_ = 0;  // an opaque blue-first picture
  int blit_loc_proj_ = -1;
  int blit_loc_tex_ = -1;
  // Nearest sampling for images drawn one texel to one pixel.
  unsigned nearest_sampler_ = 0;
  ui::Vec2 white_;
  unsigned font_tex_ = 0;
  std::uint64_t font_version_ = 0;
  std::uint64_t versions_ = 0;  // the last version given out
  std::map<std::uint64_t, Texture> textures_;
  // Pixels went into a texture since the last paint.
  bool uploaded_ = false;
};

}  // namespace ostrel::window_glue
