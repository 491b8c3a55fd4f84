/*
 * Turns Dear ImGui draw lists into OpenGL draws, one command at a time, with the plainest shader
 * and blend state that gives the same pixels. One set of programs, textures and a sampler serves
 * all windows, so init comes first, and update_textures then runs before paint to bring in the
 * atlas, its white point and the frame's images. Images also arrive through upload_pixels; both
 * routes store them by id and give them a fresh version number, so a caller can tell whether a
 * picture changed. paint looks the ids up again and skips commands whose texture is gone. Calls
 * into OpenGL act on whichever context is current.
 */
#include "gl_renderer.hpp"

// Has to stand before the GL headers: glext.h declares functions such as glCreateShader only when
// this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ostrel/window_glue/log.hpp"

namespace ostrel::window_glue {

namespace {

// Vertex colours are straight; textures are premultiplied (the font atlas
// is coverage, read as (a, a, a, a)). The output is premultiplied.
const char* kVertex = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
uniform mat4 u_proj;
out vec2 v_uv;
out vec4 v_color;
void main() {
  v_uv = a_uv;
  v_color = vec4(a_color.rgb * a_color.a, a_color.a);
  gl_Position = u_proj * vec4(a_pos, 0.0, 1.0);
}
)";

// The exact comparison of coordinates only decides whether a fetch is made. Should interpolation
// miss the match by a hair, the fetch reads the white pixel and the colour comes out the same.
const char* kFragment = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_tex;
uniform vec2 u_white;
out vec4 o_color;
void main() {
  // Shapes use the atlas's white pixel: no texture fetch for them (the
  // software rasteriser pays for every fetch).
  if (v_uv == u_white) {
    o_color = v_color;
  } else {
    o_color = v_color * texture(u_tex, v_uv);
  }
}
)";

// Images (pictures, icons) take their texture as it is: the test for the
// atlas's white pixel would show the tint wherever an image's coordinates
// fall on that point, and costs a comparison per pixel. An opaque texture's
// alpha is not read (`u_opaque`).
const char* kImageFragment = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_tex;
uniform float u_opaque;
out vec4 o_color;
void main() {
  vec4 t = texture(u_tex, v_uv);
  o_color = v_color * vec4(t.rgb, max(t.a, u_opaque));
}
)";

// An opaque image with no tint (the remote picture), drawn without
// blending: nothing but the texture's colour. With no blending (and no depth
// buffer) Mesa's software rasteriser drops what lay under the image in the
// tiles it covers and runs a shorter shader, about half the CPU of the
// blended draw of a 1080p picture.
const char* kOpaqueFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_tex;
out vec4 o_color;
void main() {
  o_color = vec4(texture(u_tex, v_uv).rgb, 1.0);
}
)";

// The same for a blue-first picture (`TextureOptions::bgra`), whose alpha
// is 255: the texel as it is. Mesa 22's rasteriser takes such a texture on
// its fastest path, where the program above comes out with red and blue
// swapped; this one keeps them.
const char* kBlitFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_tex;
out vec4 o_color;
void main() {
  o_color = texture(u_tex, v_uv);
}
)";

// Returns the shader's name, or 0 on failure, which OpenGL never gives to a real shader. The
// caller may pass a null error to do without the driver's message.
unsigned compile(GLenum kind, const char* src, std::string* error) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (ok == 0) {
    // A longer log is cut to 1023 characters and a terminator, so it can always be read as a C
    // string.
    char log[1024];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    if (error) {
      *error = log;
    }
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Neither result uses mipmaps. OpenGL's default minifying filter does, and a texture with a single
// level would then be incomplete and sample as black, so every new texture needs its filter set.
GLint filter(ui::TextureFilter f) {
  return f == ui::TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR;
}

// The switch has no default, which lets the compiler warn when a mode is added; clamping leaves
// the switch and shares the final return.
GLint wrap(ui::TextureWrapMode w) {
  switch (w) {
    case ui::TextureWrapMode::Repeat:
      return GL_REPEAT;
    case ui::TextureWrapMode::MirroredRepeat:
      return GL_MIRRORED_REPEAT;
    case ui::TextureWrapMode::ClampToEdge:
      break;
  }
  return GL_CLAMP_TO_EDGE;
}

}  // namespace

// Makes no OpenGL call, so no context need be current here. The programs and textures last until
// the contexts that share them are gone.
GlRenderer::~GlRenderer() = default;

namespace {

unsigned link(const char* vertex, const char* fragment, std::string* error) {
  const unsigned vs = compile(GL_VERTEX_SHADER, vertex, error);
  // Both shaders are compiled before either result is looked at; when both fail, the fragment
  // shader's log is the one left in the error.
  const unsigned fs = compile(GL_FRAGMENT_SHADER, fragment, error);
  if (vs == 0 || fs == 0) {
    return 0;
  }
  const unsigned program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // An attached shader is only marked for deletion and goes away with its program, so deleting the
  // program later is enough.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok == 0) {
    if (error) {
      *error = "the shader program did not link";
    }
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

}  // namespace

// Succeeds only when all the programs link, since paint may switch to any of them. A uniform that
// a driver drops gets location -1, which the glUniform calls ignore.
bool GlRenderer::init(std::string* error) {
  program_ = link(kVertex, kFragment, error);
  image_program_ = link(kVertex, kImageFragment, error);
  opaque_program_ = link(kVertex, kOpaqueFragment, error);
  blit_program_ = link(kVertex, kBlitFragment, error);
  if (program_ == 0 || image_program_ == 0 || opaque_program_ == 0 || blit_program_ == 0) {
    return false;
  }
  loc_proj_ = glGetUniformLocation(program_, "u_proj");
  loc_tex_ = glGetUniformLocation(program_, "u_tex");
  loc_white_ = glGetUniformLocation(program_, "u_white");
  image_loc_proj_ = glGetUniformLocation(image_program_, "u_proj");
  image_loc_tex_ = glGetUniformLocation(image_program_, "u_tex");
  image_loc_opaque_ = glGetUniformLocation(image_program_, "u_opaque");
  opaque_loc_proj_ = glGetUniformLocation(opaque_program_, "u_proj");
  opaque_loc_tex_ = glGetUniformLocation(opaque_program_, "u_tex");
  blit_loc_proj_ = glGetUniformLocation(blit_program_, "u_proj");
  blit_loc_tex_ = glGetUniformLocation(blit_program_, "u_tex");
  // A sampler object bound to a texture unit overrides the filter and wrap stored in the texture.
  // One image can thus be drawn nearest in one place and linear in another without its parameters
  // being rewritten between draws.
  glGenSamplers(1, &nearest_sampler_);
  glSamplerParameteri(nearest_sampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(nearest_sampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glSamplerParameteri(nearest_sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(nearest_sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return true;
}

// Draw lists name the font atlas 1 and an image by its id plus one: texture 8 is looked up here
// under key 7. paint undoes the same shift.
std::uint64_t GlRenderer::texture_version(std::uint64_t texture) const {
  if (texture == 1) {
    return font_version_;
  }
  const auto it = textures_.find(texture - 1);
  return it == textures_.end() ? 0 : it->second.version;
}

// Equal inputs give equal values, so a caller can compare frames by one number. The white point is
// hashed by its bits, so even the smallest move counts as a change.
std::uint64_t GlRenderer::frame_state(ui::Color32 clear) const {
  std::uint64_t h = 0;
  std::uint32_t white[2];
  static_assert(sizeof white == sizeof white_);
  std::memcpy(white, &white_, sizeof white);
  for (const std::uint64_t v :
       {static_cast<std::uint64_t>(clear.r) << 24 | static_cast<std::uint64_t>(clear.g) << 16 |
            static_cast<std::uint64_t>(clear.b) << 8 | clear.a,
        static_cast<std::uint64_t>(white[0]) << 32 | white[1]}) {
    // Multiplying carries changes towards the high bits and the shift folds them back down. A
    // clear colour of (16, 32, 48, 255) enters the loop as 0x102030FF.
    h = (h ^ v) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  return h;
}

// Returns whether any texture content changed since the last call, direct uploads included, so an
// unchanged frame can be told apart. Images are set before ids are freed.
bool GlRenderer::update_textures(ui::Context& ctx, const ui::TexturesDelta& delta) {
  bool changed = false;
  const ImVec2 w = ctx.fonts().atlas()->TexUvWhitePixel;
  white_ = {w.x, w.y};
  // The first upload sends the whole atlas whatever rows are marked; later ones send only the rows
  // from y0 up to y1. With a width of 512 and rows 64 to 96, 32 rows go up from byte 32768.
  if (auto dirty = ctx.fonts().take_dirty()) {
    changed = true;
    font_version_ = ++versions_;
    // The atlas has one byte a texel, so a row's length need not be a multiple of four; the
    // default alignment of 4 would then skip bytes between rows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (font_tex_ == 0) {
      glGenTextures(1, &font_tex_);
      glBindTexture(GL_TEXTURE_2D, font_tex_);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      // The single stored channel is read as all four, which makes coverage look like
      // premultiplied white. Text and images can then share one blend function.
      const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_RED};
      glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, dirty->width, dirty->height, 0, GL_RED,
                   GL_UNSIGNED_BYTE, dirty->alpha);
    } else if (dirty->y1 > dirty->y0) {
      glBindTexture(GL_TEXTURE_2D, font_tex_);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, dirty->y0, dirty->width, dirty->y1 - dirty->y0, GL_RED,
                      GL_UNSIGNED_BYTE,
                      dirty->alpha + static_cast<std::size_t>(dirty->y0) * dirty->width);
    }
  }
  // Comes before uploaded_ is read and cleared, so that an upload_pixels made during this call
  // counts for this frame and not the next.
  ctx.tex_manager()->upload_pending_pixels();
  changed = changed || !delta.empty() || uploaded_;
  uploaded_ = false;
  for (const auto& set : delta.set) {
    if (!set.image) {
      continue;
    }
    Texture& t = textures_[set.id.value];
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (t.gl == 0) {
      glGenTextures(1, &t.gl);
    }
    t.opaque = set.options.opaque;
    t.version = ++versions_;
    glBindTexture(GL_TEXTURE_2D, t.gl);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(set.options.minification));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(set.options.magnification));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(set.options.wrap_mode));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(set.options.wrap_mode));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // A partial update needs storage from an earlier whole image. It goes by the pixel order
    // recorded with that storage, and leaves the recorded size alone.
    if (set.pos) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, set.pos->first, set.pos->second, set.image->width,
                      set.image->height, t.bgra ? GL_BGRA : GL_RGBA, GL_UNSIGNED_BYTE,
                      set.image->rgba.data());
    } else {
      put_image(t, set.image->width, set.image->height, set.options.bgra, set.image->rgba.data());
    }
  }
  // An id both set and freed in one delta ends up gone. Ids that are not known are passed over.
  for (const auto& id : delta.free) {
    const auto it = textures_.find(id.value);
    if (it != textures_.end()) {
      glDeleteTextures(1, &it->second.gl);
      textures_.erase(it);
    }
  }
  return changed;
}

// The caller must have bound the texture and set the unpack state to suit the rows. Sizes start at
// -1, so a first image always makes storage; a second 1920x1080 picture in the same order is then
// copied in place. A change of order alone makes it again, as the internal format differs.
void GlRenderer::put_image(Texture& t, int width, int height, bool bgra, const std::uint8_t* rgba) {
  const GLenum format = bgra ? GL_BGRA : GL_RGBA;
  if (t.width == width && t.height == height && t.bgra == bgra) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, rgba);
  } else {
    // Blue-first pixels go into an unsized RGBA texture: Mesa's software
    // rasteriser then keeps them as they are (the upload a plain copy) and
    // samples them on its fastest path.
    glTexImage2D(GL_TEXTURE_2D, 0, bgra ? GL_RGBA : GL_RGBA8, width, height, 0, format,
                 GL_UNSIGNED_BYTE, rgba);
    t.width = width;
    t.height = height;
    t.bgra = bgra;
  }
}

// Filter and wrap are taken from the options only when the texture is new; later calls replace the
// pixels and the opaque flag but keep the first sampling parameters.
void GlRenderer::upload_pixels(ui::TextureId id, const ui::TextureOptions& options, int width,
                               int height, const std::uint8_t* rgba, std::size_t stride) {
  Texture& t = textures_[id.value];
  const bool fresh = t.gl == 0;
  if (fresh) {
    glGenTextures(1, &t.gl);
  }
  t.opaque = options.opaque;
  glBindTexture(GL_TEXTURE_2D, t.gl);
  if (fresh) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(options.minification));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(options.magnification));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(options.wrap_mode));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(options.wrap_mode));
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, stride % 4 == 0 ? 4 : 1);
  // The stride is in bytes but OpenGL counts a row in pixels of four bytes: an image 100 pixels
  // wide with a stride of 512 gives 128, and the last 28 of each row are skipped.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
  put_image(t, width, height, options.bgra, rgba);
  // Row length belongs to the context, not the texture. Left set, it would make a later upload of
  // tightly packed rows read from the wrong places.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // The new version marks this one texture as changed; the flag makes the next update_textures
  // return true even when its delta is empty.
  t.version = ++versions_;
  uploaded_ = true;
}

// The window's own context must be current, because vertex array names mean nothing in another.
// paint makes all three objects together, so one test covers them; zeroing makes a second call do
// nothing and lets paint build them anew.
void GlRenderer::destroy_window_objects(WindowObjects& o) {
  if (o.vao != 0) {
    glDeleteVertexArrays(1, &o.vao);
    glDeleteBuffers(1, &o.vbo);
    glDeleteBuffers(1, &o.ebo);
  }
  o = {};
}

namespace {

// Whether every vertex a command draws has the white tint (an image drawn
// as it is).
bool untinted(const ImDrawList& list, const ImDrawCmd& cmd) {
  // Added as size_t so that two large 32-bit values cannot wrap round and pass. A range past the
  // buffer answers false, which leaves the command on the blended path.
  if (static_cast<std::size_t>(cmd.IdxOffset) + cmd.ElemCount >
      static_cast<std::size_t>(list.IdxBuffer.Size)) {
    return false;
  }
  const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
  const auto vertices = static_cast<unsigned>(list.VtxBuffer.Size);
  for (unsigned i = 0; i < cmd.ElemCount; ++i) {
    // Indices count from the command's first vertex, so VtxOffset is added before the check
    // against the list's size.
    const unsigned v = cmd.VtxOffset + idx[i];
    if (v >= vertices || list.VtxBuffer.Data[v].col != 0xFFFFFFFFu) {
      return false;
    }
  }
  return true;
}

// Whether a command draws its texture one texel to one pixel: a single
// axis-aligned rectangle on whole pixels whose texture coordinates, inside
// the texture, step one texel a pixel from a texel's edge. Linear sampling
// then reads every texel at its centre, which is what nearest sampling
// reads, and the software rasteriser samples nearest at a third less CPU.
bool one_to_one(const ImDrawList& list, const ImDrawCmd& cmd, ImVec2 origin, ImVec2 scale,
                int width, int height) {
  // Six indices are the two triangles of a rectangle. The size test also turns away a texture that
  // has no storage yet, whose width and height are still -1.
  if (cmd.ElemCount != 6 || width <= 0 || height <= 0 ||
      static_cast<std::size_t>(cmd.IdxOffset) + 6 > static_cast<std::size_t>(list.IdxBuffer.Size)) {
    return false;
  }
  // Allows for float rounding: 19.9995 counts as a whole pixel, 19.99 does not.
  constexpr float kEps = 1e-3f;
  auto whole = [](float v) { return std::fabs(v - std::round(v)) < kEps; };
  const ImDrawVert* first = nullptr;
  for (unsigned i = 0; i < 6; ++i) {
    const unsigned v = cmd.VtxOffset + list.IdxBuffer.Data[cmd.IdxOffset + i];
    if (v >= static_cast<unsigned>(list.VtxBuffer.Size)) {
      return false;
    }
    const ImDrawVert& d = list.VtxBuffer.Data[v];
    const float x = (d.pos.x - origin.x) * scale.x;
    const float y = (d.pos.y - origin.y) * scale.y;
    const float tx = d.uv.x * static_cast<float>(width);
    const float ty = d.uv.y * static_cast<float>(height);
    // Coordinates outside the texture are refused because the nearest sampler clamps to the edge,
    // while the texture itself may repeat or mirror there.
    if (!whole(x) || !whole(y) || !whole(tx) || !whole(ty) || d.uv.x < -kEps || d.uv.y < -kEps ||
        d.uv.x > 1.0f + kEps || d.uv.y > 1.0f + kEps) {
      return false;
    }
    // The first vertex is the reference for the others' distances. For a texture 64 texels wide
    // drawn from x 10 to 74, both distances are 64 and it passes; drawn 128 pixels wide it is 64
    // against 128, and mirrored it is -64 against 64, so both fail.
    if (first == nullptr) {
      first = &d;
      continue;
    }
    const float fx = (first->pos.x - origin.x) * scale.x;
    const float fy = (first->pos.y - origin.y) * scale.y;
    // One texel a pixel, the same way round, along each axis.
    if (std::fabs((tx - first->uv.x * static_cast<float>(width)) - (x - fx)) > kEps ||
        std::fabs((ty - first->uv.y * static_cast<float>(height)) - (y - fy)) > kEps) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// Boxes that do not touch give an inside-out result: x 0 to 10 with x 20 to 30 comes out as 20 to
// 10. It must be tested with empty() before use, as glScissor rejects a negative width.
PixelBox meet(const PixelBox& a, const PixelBox& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// A box of the window's pixels (from the top) as OpenGL's scissor.
void scissor(const PixelBox& b, PixelSize fb) {
  // OpenGL counts rows from the bottom: in a window 600 high, a box from y 100 to 150 starts at
  // 450 and is 50 high.
  glScissor(b.x0, fb.height - b.y1, b.x1 - b.x0, b.y1 - b.y0);
}

}  // namespace

// Clears first, then draws the lists in order, since later commands blend over earlier ones. The
// window's own context must be current. Without draw data the window still gets its clear colour.
void GlRenderer::paint(ImDrawData* data, WindowObjects& o, PixelSize fb, ui::Color32 clear,
                       const Part* part) {
  glViewport(0, 0, fb.width, fb.height);
  const float a = clear.a / 255.0f;
  glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, a);
  // The parts painted: the whole window, or the boxes given.
  const PixelBox window{0, 0, fb.width, fb.height};
  const PixelBox* parts = &window;
  std::size_t part_count = 1;
  if (part != nullptr && part->boxes != nullptr) {
    parts = part->boxes->data();
    part_count = part->boxes->size();
    glEnable(GL_SCISSOR_TEST);
    for (std::size_t i = 0; i < part_count; ++i) {
      // glClear ignores the viewport but heeds the scissor, which is what keeps the pixels outside
      // the boxes.
      scissor(parts[i], fb);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
  } else {
    // A part without boxes means the whole window; clearing the pointer lets the code below ask
    // just one question.
    part = nullptr;
    glClear(GL_COLOR_BUFFER_BIT);
  }
  if (data == nullptr || fb.width <= 0 || fb.height <= 0 || part_count == 0) {
    return;
  }
  // Whether a command (by its place in the lists) meets a painted part.
  std::size_t command = 0;
  // Answers true when there is no box for a command. That costs only time, as the drawing is still
  // clipped to the parts.
  const auto wanted_command = [&](std::size_t k) {
    if (part == nullptr) {
      return true;
    }
    if (part->command_boxes == nullptr || k >= part->command_boxes->size()) {
      return true;
    }
    const PixelBox& box = (*part->command_boxes)[k];
    for (std::size_t i = 0; i < part_count; ++i) {
      if (!meet(box, parts[i]).empty()) {
        return true;
      }
    }
    return false;
  };
  // Made at the window's first paint, when its context is current. The vertex array remembers the
  // attribute layout and the index buffer, so later paints only bind it.
  if (o.vao == 0) {
    glGenVertexArrays(1, &o.vao);
    glGenBuffers(1, &o.vbo);
    glGenBuffers(1, &o.ebo);
    glBindVertexArray(o.vao);
    glBindBuffer(GL_ARRAY_BUFFER, o.vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, o.ebo);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
  }
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Source colours already carry their alpha, hence the factor of one. Alpha builds up the same
  // way: 0.5 over 0.5 gives 0.5 * 0.5 + 0.5 = 0.75.
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_SCISSOR_TEST);
  const float l = data->DisplayPos.x;
  const float r = data->DisplayPos.x + data->DisplaySize.x;
  const float t = data->DisplayPos.y;
  const float b = data->DisplayPos.y + data->DisplaySize.y;
  // Written column by column, with y turned over. For a display of 800 by 600 at the origin, x 0
  // and 800 become -1 and 1, and y 0 and 600 become 1 and -1.
  const float proj[16] = {
      2.0f / (r - l),    0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, -1, 0, (r + l) / (l - r),
      (t + b) / (b - t), 0, 1};
  // Uniforms are kept by each program, and the programs are shared by windows of different sizes,
  // so every paint sends the projection to each of them.
  glUseProgram(image_program_);
  glUniformMatrix4fv(image_loc_proj_, 1, GL_FALSE, proj);
  glUniform1i(image_loc_tex_, 0);
  glUniform1f(image_loc_opaque_, 0.0f);
  bool image_opaque = false;
  glUseProgram(opaque_program_);
  glUniformMatrix4fv(opaque_loc_proj_, 1, GL_FALSE, proj);
  glUniform1i(opaque_loc_tex_, 0);
  glUseProgram(blit_program_);
  glUniformMatrix4fv(blit_loc_proj_, 1, GL_FALSE, proj);
  glUniform1i(blit_loc_tex_, 0);
  glUseProgram(program_);
  glUniformMatrix4fv(loc_proj_, 1, GL_FALSE, proj);
  glUniform1i(loc_tex_, 0);
  glUniform2f(loc_white_, white_.x, white_.y);
  // This and the flags beside it mirror the OpenGL state set above, so that the loop makes a call
  // only on a change. Their first values must match that state.
  unsigned current = program_;
  bool blending = true;
  bool nearest = false;  // the sampler of one-to-one images is bound
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(o.vao);
  // The vertex array does not record this binding, yet glBufferData below writes to whatever is
  // bound here.
  glBindBuffer(GL_ARRAY_BUFFER, o.vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, o.ebo);
  const ImVec2 scale = data->FramebufferScale;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    const std::size_t list_first = command;
    // Moves on before a list can be skipped, because command boxes are numbered across all lists,
    // undrawn commands included.
    command += static_cast<std::size_t>(list->CmdBuffer.Size);
    bool any = false;
    for (std::size_t k = list_first; k < command && !any; ++k) {
      any = wanted_command(k);
    }
    if (!any) {
      continue;  // nothing of this list lies in the parts painted
    }
    // The whole list goes up even if few commands are wanted, as their offsets count from its
    // start.
    glBufferData(GL_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(list->VtxBuffer.Size) * sizeof(ImDrawVert),
                 list->VtxBuffer.Data, GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(list->IdxBuffer.Size) * sizeof(ImDrawIdx),
                 list->IdxBuffer.Data, GL_STREAM_DRAW);
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list->CmdBuffer[c];
      if (cmd.UserCallback != nullptr || cmd.ElemCount == 0 ||
          !wanted_command(list_first + static_cast<std::size_t>(c))) {
        continue;
      }
      const float cx0 = (cmd.ClipRect.x - data->DisplayPos.x) * scale.x;
      const float cy0 = (cmd.ClipRect.y - data->DisplayPos.y) * scale.y;
      const float cx1 = (cmd.ClipRect.z - data->DisplayPos.x) * scale.x;
      const float cy1 = (cmd.ClipRect.w - data->DisplayPos.y) * scale.y;
      // Written as a negation so that a clip rectangle holding NaN is skipped too.
      if (!(cx1 > cx0) || !(cy1 > cy0)) {
        continue;
      }
      // The clip rectangle on whole pixels, from the top (the same pixels
      // whether the whole window or a part of it is painted).
      const auto sx = static_cast<int>(std::clamp(cx0, -1.0e8f, 1.0e8f));
      // Clamped while still a float, because converting one out of int's range is undefined. The
      // limits also leave room for adding position and width: at most 3.0e8.
      const auto sw = static_cast<int>(std::clamp(cx1 - cx0, 0.0f, 2.0e8f));
      const auto sb = static_cast<int>(std::clamp(fb.height - cy1, -1.0e8f, 1.0e8f));
      const auto sh = static_cast<int>(std::clamp(cy1 - cy0, 0.0f, 2.0e8f));
      // The bottom edge is rounded first and the top follows from the height. In a window 600
      // high, a clip from 10.5 to 20.5 gives sb 579 and sh 10, so rows 11 to 21.
      const PixelBox clip{sx, fb.height - sb - sh, sx + sw, fb.height - sb};
      const auto tex = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
      unsigned gl_tex = font_tex_;
      unsigned wanted = program_;  // shapes and text test for the atlas's white pixel
      bool opaque = false;
      bool one = false;
      if (tex != 1) {
        const auto it = textures_.find(tex - 1);
        if (it == textures_.end()) {
          continue;  // not uploaded (or freed): nothing to draw
        }
        gl_tex = it->second.gl;
        opaque = it->second.opaque;
        // Looking for a tint walks every index of the command, so it is done only for opaque
        // textures.
        if (opaque && untinted(*list, cmd)) {
          wanted = it->second.bgra ? blit_program_ : opaque_program_;
        } else {
          wanted = image_program_;
        }
        one = one_to_one(*list, cmd, data->DisplayPos, scale, it->second.width, it->second.height);
      }
      if (one != nearest) {
        // Binding 0 hands sampling back to the texture's own filter and wrap.
        glBindSampler(0, one ? nearest_sampler_ : 0);
        nearest = one;
      }
      if (wanted != current) {
        glUseProgram(wanted);
        current = wanted;
      }
      // glUniform writes to the program in use, so this has to follow the switch above. The value
      // stays in the program while others are used, hence the flag outlives the command.
      if (wanted == image_program_ && image_opaque != opaque) {
        image_opaque = !image_opaque;
        glUniform1f(image_loc_opaque_, image_opaque ? 1.0f : 0.0f);
      }
      // Blending can be off for these two because they cover what lies below completely: one
      // writes an alpha of 1, the other takes a picture whose alpha is 255.
      if (const bool blend = wanted != opaque_program_ && wanted != blit_program_;
          blend != blending) {
        if (blend) {
          glEnable(GL_BLEND);
        } else {
          glDisable(GL_BLEND);
        }
        blending = blend;
      }
      glBindTexture(GL_TEXTURE_2D, gl_tex);
      // The command is drawn once for each box it meets. The boxes must not overlap, or a
      // translucent shape would be blended twice where they do.
      for (std::size_t i = 0; i < part_count; ++i) {
        const PixelBox box = part == nullptr ? clip : meet(clip, parts[i]);
        if (box.empty()) {
          continue;
        }
        scissor(box, fb);
        // The base vertex is added to each index by OpenGL, which lets 16-bit indices reach
        // vertices beyond the first 65536 of a list.
        glDrawElementsBaseVertex(
            GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount),
            sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(cmd.IdxOffset * sizeof(ImDrawIdx))),
            static_cast<GLint>(cmd.VtxOffset));
      }
    }
  }
  // The binding outlives this call, while the next paint starts by assuming there is none; left
  // bound, it would draw that frame's text with nearest sampling.
  if (nearest) {
    glBindSampler(0, 0);
  }
  // Left on, the test would confine the next clear of a whole window to the last box drawn.
  glDisable(GL_SCISSOR_TEST);
}

ui::ColorImage GlRenderer::read_pixels(PixelSize fb) {
  ui::ColorImage img;
  img.width = fb.width;
  img.height = fb.height;
  img.rgba.resize(static_cast<std::size_t>(fb.width) * fb.height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  std::vector<std::uint8_t> rows(img.rgba.size());
  glReadPixels(0, 0, fb.width, fb.height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  const std::size_t stride = static_cast<std::size_t>(fb.width) * 4;
  // glReadPixels gives the bottom row first, so the rows are turned over: with a height of 3, row
  // 0 comes from row 2.
  for (int y = 0; y < fb.height; ++y) {
    std::memcpy(img.rgba.data() + static_cast<std::size_t>(y) * stride,
                rows.data() + static_cast<std::size_t>(fb.height - 1 - y) * stride, stride);
  }
  // The window shows opaque on the screen.
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) {
    img.rgba[i] = 255;
  }
  return img;
}

}  // namespace ostrel::window_glue
