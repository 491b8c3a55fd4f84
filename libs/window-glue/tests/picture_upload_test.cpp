// A picture that changes every frame (the remote screen) goes into its
// texture in place: the window shows each new picture, at a new size too,
// and an image shows its texture's pixels wherever its coordinates fall
// (Xvfb + openbox, the window's pixels read back before they are shown).
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <vector>

#include "ostrel/testing/desktop.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/window_glue/runner.hpp"

namespace ostrel::window_glue {
namespace {

struct Solid {
  int width;
  int height;
  ui::Color32 colour;
};

std::vector<std::uint8_t> solid(const Solid& s) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(s.width) * s.height * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = s.colour.r;
    px[i + 1] = s.colour.g;
    px[i + 2] = s.colour.b;
    px[i + 3] = 255;
  }
  return px;
}

// The screenshot's pixel at (x, y), as RGB.
std::array<int, 3> at(const ui::ColorImage& img, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * img.width + x) * 4;
  return {img.rgba[i], img.rgba[i + 1], img.rgba[i + 2]};
}

std::array<int, 3> rgb(ui::Color32 c) {
  return {c.r, c.g, c.b};
}

TEST(PictureUpload, EachNewPictureIsShownFromTheSameTextureAndAnImageShowsItsOwnPixels) {
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    GTEST_SKIP() << "no Xvfb/openbox desktop available";
  }
  auto ctx = ui::Context::create();
  RunnerOptions opts;
  opts.root.with_title("ostrel").with_inner_size({320, 240});
  auto runner = Runner::create(opts, ctx);
  ASSERT_TRUE(runner) << runner.error();
  auto textures = ctx->tex_manager();
  const ui::TextureId id = textures->alloc("picture", nullptr, ui::TextureOptions::nearest());
  // Where the image samples its texture: the whole of it, or only the point
  // of the font atlas's white pixel (shapes take their colour there).
  ui::Rect uv = ui::Rect::from_min_max({0, 0}, {1, 1});
  Runner::AppUi app = [&](ui::Context& c) {
    ui::CentralPanel().frame(ui::Frame::none()).show(c, [&](ui::Ui& u) {
      u.painter().image(id, ui::Rect::from_min_size({20, 20}, {200, 150}), uv,
                        ui::Color32::white());
    });
  };
  const std::size_t before = textures->count();
  const Solid frames[] = {
      {64, 48, ui::Color32::from_rgb(0xD0, 0x20, 0x20)},
      {64, 48, ui::Color32::from_rgb(0x20, 0xB0, 0x30)},
      {64, 48, ui::Color32::from_rgb(0x20, 0x40, 0xD0)},
      {96, 54, ui::Color32::from_rgb(0xE0, 0xC0, 0x10)},  // a new size
      {96, 54, ui::Color32::from_rgb(0x10, 0xC0, 0xC0)},
  };
  for (const Solid& f : frames) {
    const auto px = solid(f);
    textures->update_pixels(id, f.width, f.height, px.data(),
                            static_cast<std::size_t>(f.width) * 4);
    const auto shot = (*runner)->screenshot(ui::root_viewport_id(), app);
    ASSERT_TRUE(shot);
    EXPECT_EQ(at(*shot, 120, 95), rgb(f.colour)) << f.width << "x" << f.height;
    EXPECT_EQ(at(*shot, 25, 25), rgb(f.colour));
    EXPECT_EQ(at(*shot, 215, 165), rgb(f.colour));
    EXPECT_EQ(textures->count(), before);
  }
  // Sampled only at the atlas's white pixel's coordinates, the image is
  // still its own colour, not the tint.
  const ImVec2 white = ctx->fonts().atlas()->TexUvWhitePixel;
  uv = ui::Rect::from_min_max({white.x, white.y}, {white.x, white.y});
  const auto shot = (*runner)->screenshot(ui::root_viewport_id(), app);
  ASSERT_TRUE(shot);
  EXPECT_EQ(at(*shot, 120, 95), rgb(frames[4].colour));
}

// An opaque picture replaces what lies under it whatever its alpha bytes,
// drawn with a tint it is blended as an opaque image, and what is drawn over
// it blends again; an ordinary image keeps its premultiplied blending. Each
// colour has red and blue apart, so a swapped channel shows.
TEST(PictureUpload, OpaquePicturesReplaceWhatLiesUnderThemAndImagesStillBlend) {
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    GTEST_SKIP() << "no Xvfb/openbox desktop available";
  }
  auto ctx = ui::Context::create();
  RunnerOptions opts;
  opts.root.with_title("ostrel").with_inner_size({320, 240});
  auto runner = Runner::create(opts, ctx);
  ASSERT_TRUE(runner) << runner.error();
  auto textures = ctx->tex_manager();
  const ui::Color32 under = ui::Color32::from_rgb(0x20, 0x30, 0xC0);
  const ui::Color32 half_white = ui::Color32::from_rgba_premultiplied(128, 128, 128, 128);
  // A picture whose alpha bytes are 0: opaque, its alpha is not read.
  std::vector<std::uint8_t> picture(std::size_t{64} * 48 * 4);
  for (std::size_t i = 0; i < picture.size(); i += 4) {
    picture[i] = 0xD0;
    picture[i + 1] = 0x40;
    picture[i + 2] = 0x10;
    picture[i + 3] = 0;
  }
  struct Case {
    const char* name;
    bool opaque;
    ui::Color32 tint;
    bool overlay;  // a translucent rectangle drawn over the image's middle
    std::array<int, 3> middle;
  };
  // Half of the picture and half of what lies under it, rounded either way.
  const std::array<int, 3> half_picture = {(0xD0 + 0x20) / 2, (0x40 + 0x30) / 2, (0x10 + 0xC0) / 2};
  const Case cases[] = {
      {"opaque", true, ui::Color32::white(), false, {0xD0, 0x40, 0x10}},
      {"opaque with a tint", true, half_white, false, half_picture},
      {"opaque under an overlay",
       true,
       ui::Color32::white(),
       true,
       {(0xD0 + 0x10) / 2, (0x40 + 0xE0) / 2, (0x10 + 0x20) / 2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const ui::TextureId id =
        textures->alloc("picture", nullptr, ui::TextureOptions::nearest().with_opaque(k.opaque));
    textures->update_pixels(id, 64, 48, picture.data(), 64 * 4);
    const ui::Rect place = ui::Rect::from_min_size({20, 20}, {200, 150});
    Runner::AppUi app = [&](ui::Context& c) {
      ui::CentralPanel().frame(ui::Frame::none()).show(c, [&](ui::Ui& u) {
        u.painter().rect_filled(place, 0, under);
        u.painter().image(id, place, ui::Rect::from_min_max({0, 0}, {1, 1}), k.tint);
        if (k.overlay) {
          u.painter().rect_filled(ui::Rect::from_min_size({100, 80}, {40, 30}), 0,
                                  ui::Color32::from_rgba_premultiplied(0x08, 0x70, 0x10, 128));
        }
      });
    };
    const auto shot = (*runner)->screenshot(ui::root_viewport_id(), app);
    ASSERT_TRUE(shot);
    const auto got = at(*shot, 120, 95);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(got[c], k.middle[c], 2) << "channel " << c;
    }
    textures->free(id);
  }
  // An ordinary image of premultiplied pixels at half alpha over the same
  // colour: what lies under it shows through by half.
  ui::ColorImage translucent;
  translucent.width = 8;
  translucent.height = 8;
  translucent.rgba.resize(8 * 8 * 4);
  for (std::size_t i = 0; i < translucent.rgba.size(); i += 4) {
    translucent.rgba[i] = 0x60;
    translucent.rgba[i + 1] = 0x10;
    translucent.rgba[i + 2] = 0x00;
    translucent.rgba[i + 3] = 0x80;
  }
  const ui::TextureHandle image =
      ctx->load_texture("translucent", std::move(translucent), ui::TextureOptions::nearest());
  Runner::AppUi app = [&](ui::Context& c) {
    ui::CentralPanel().frame(ui::Frame::none()).show(c, [&](ui::Ui& u) {
      const ui::Rect place = ui::Rect::from_min_size({20, 20}, {200, 150});
      u.painter().rect_filled(place, 0, under);
      u.painter().image(image.id(), place, ui::Rect::from_min_max({0, 0}, {1, 1}),
                        ui::Color32::white());
    });
  };
  const auto shot = (*runner)->screenshot(ui::root_viewport_id(), app);
  ASSERT_TRUE(shot);
  const auto got = at(*shot, 120, 95);
  const std::array<int, 3> want = {0x60 + 0x20 / 2, 0x10 + 0x30 / 2, 0xC0 / 2};
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(got[c], want[c], 2) << "channel " << c;
  }
}

// An image drawn one texel to one pixel on whole pixels shows its texels
// exactly, and the same image half a pixel off is sampled between them, as
// linear sampling does (stripes of one texel, red and blue in turn).
TEST(PictureUpload, ImagesOneTexelAPixelShowTheirTexelsAndOffPixelsBlend) {
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    GTEST_SKIP() << "no Xvfb/openbox desktop available";
  }
  auto ctx = ui::Context::create();
  RunnerOptions opts;
  opts.root.with_title("ostrel").with_inner_size({320, 240});
  auto runner = Runner::create(opts, ctx);
  ASSERT_TRUE(runner) << runner.error();
  auto textures = ctx->tex_manager();
  const std::array<int, 3> red = {0xD0, 0x20, 0x20};
  const std::array<int, 3> blue = {0x20, 0x40, 0xD0};
  std::vector<std::uint8_t> stripes(std::size_t{16} * 16 * 4);
  for (std::size_t i = 0; i < stripes.size(); i += 4) {
    const auto& c = (i / 4) % 2 == 0 ? red : blue;
    stripes[i] = static_cast<std::uint8_t>(c[0]);
    stripes[i + 1] = static_cast<std::uint8_t>(c[1]);
    stripes[i + 2] = static_cast<std::uint8_t>(c[2]);
    stripes[i + 3] = 255;
  }
  const std::array<int, 3> between = {(red[0] + blue[0]) / 2, (red[1] + blue[1]) / 2,
                                      (red[2] + blue[2]) / 2};
  struct Case {
    const char* name;
    bool opaque;
    float left;
    std::array<int, 3> at45;
    std::array<int, 3> at46;
  };
  const Case cases[] = {
      {"whole pixels", false, 40.0f, blue, red},
      {"whole pixels, opaque", true, 40.0f, blue, red},
      {"half a pixel off", false, 40.5f, between, between},
      {"half a pixel off, opaque", true, 40.5f, between, between},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const ui::TextureId id =
        textures->alloc("stripes", nullptr, ui::TextureOptions::linear().with_opaque(k.opaque));
    textures->update_pixels(id, 16, 16, stripes.data(), 16 * 4);
    Runner::AppUi app = [&](ui::Context& c) {
      ui::CentralPanel().frame(ui::Frame::none()).show(c, [&](ui::Ui& u) {
        u.painter().image(id, ui::Rect::from_min_size({k.left, 40}, {16, 16}),
                          ui::Rect::from_min_max({0, 0}, {1, 1}), ui::Color32::white());
      });
    };
    const auto shot = (*runner)->screenshot(ui::root_viewport_id(), app);
    ASSERT_TRUE(shot);
    const auto a = at(*shot, 45, 48);
    const auto b = at(*shot, 46, 48);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(a[c], k.at45[c], 2) << "x 45, channel " << c;
      EXPECT_NEAR(b[c], k.at46[c], 2) << "x 46, channel " << c;
    }
    textures->free(id);
  }
}

// A picture whose bytes lie blue first (the viewer's decoded pictures) shows
// its exact colours, drawn one texel a pixel and magnified, opaque or not,
// with each new picture and at a new size; an ordinary RGBA image of the
// same colours beside it is unchanged.
TEST(PictureUpload, BlueFirstPicturesShowTheirExactColours) {
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    GTEST_SKIP() << "no Xvfb/openbox desktop available";
  }
  auto ctx = ui::Context::create();
  RunnerOptions opts;
  opts.root.with_title("ostrel").with_inner_size({320, 240});
  auto runner = Runner::create(opts, ctx);
  ASSERT_TRUE(runner) << runner.error();
  auto textures = ctx->tex_manager();
  const std::array<ui::Color32, 4> colours = {
      ui::Color32::from_rgb(0xFF, 0x00, 0x00), ui::Color32::from_rgb(0x00, 0xFF, 0x00),
      ui::Color32::from_rgb(0x00, 0x00, 0xFF), ui::Color32::from_rgb(0xC8, 0x5A, 0x1E)};
  // Four quadrants of `side` x `side` pixels, the colours in turn from
  // `first`: top left, top right, bottom left, bottom right.
  const auto quadrants = [&](int side, std::size_t first, bool bgra) {
    const int w = side * 2;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * w * 4);
    for (int y = 0; y < w; ++y) {
      for (int x = 0; x < w; ++x) {
        const ui::Color32 c = colours[(first + (y / side) * 2 + x / side) % colours.size()];
        std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
        p[0] = bgra ? c.b : c.r;
        p[1] = c.g;
        p[2] = bgra ? c.r : c.b;
        p[3] = 255;
      }
    }
    return px;
  };
  struct Case {
    const char* name;
    ui::TextureOptions options;
  };
  const Case cases[] = {
      {"linear, opaque", ui::TextureOptions::linear().with_opaque(true).with_bgra(true)},
      {"nearest, opaque", ui::TextureOptions::nearest().with_opaque(true).with_bgra(true)},
      {"linear", ui::TextureOptions::linear().with_bgra(true)},
  };
  const auto reference = quadrants(8, 0, false);
  const ui::TextureId rgba_id = textures->alloc("reference", nullptr, ui::TextureOptions::linear());
  textures->update_pixels(rgba_id, 16, 16, reference.data(), 16 * 4);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const ui::TextureId id = textures->alloc("picture", nullptr, k.options);
    // Two pictures in turn at one size, then one at a new size.
    struct Picture {
      int side;
      std::size_t first;
    };
    for (const Picture pic : {Picture{8, 0}, Picture{8, 1}, Picture{12, 3}}) {
      SCOPED_TRACE(pic.side * 2);
      const int w = pic.side * 2;
      const auto px = quadrants(pic.side, pic.first, true);
      textures->update_pixels(id, w, w, px.data(), static_cast<std::size_t>(w) * 4);
      const float wf = static_cast<float>(w);
      Runner::AppUi app = [&](ui::Context& c) {
        ui::CentralPanel().frame(ui::Frame::none()).show(c, [&](ui::Ui& u) {
          const ui::Rect full = ui::Rect::from_min_max({0, 0}, {1, 1});
          u.painter().image(id, ui::Rect::from_min_size({10, 10}, {wf, wf}), full,
                            ui::Color32::white());
          u.painter().image(id, ui::Rect::from_min_size({60, 10}, {wf * 6, wf * 6}), full,
                            ui::Color32::white());
          u.painter().image(rgba_id, ui::Rect::from_min_size({10, 200}, {16, 16}), full,
                            ui::Color32::white());
        });
      };
      const auto shot = (*runner)->screenshot(ui::root_viewport_id(), app);
      ASSERT_TRUE(shot);
      for (int q = 0; q < 4; ++q) {
        const ui::Color32 want = colours[(pic.first + q) % colours.size()];
        const int qx = q % 2;
        const int qy = q / 2;
        const int half = pic.side / 2;
        EXPECT_EQ(at(*shot, 10 + qx * pic.side + half, 10 + qy * pic.side + half), rgb(want))
            << "one texel a pixel, quadrant " << q;
        EXPECT_EQ(at(*shot, 60 + (qx * pic.side + half) * 6, 10 + (qy * pic.side + half) * 6),
                  rgb(want))
            << "magnified, quadrant " << q;
        EXPECT_EQ(at(*shot, 10 + qx * 8 + 4, 200 + qy * 8 + 4), rgb(colours[q]))
            << "the RGBA image, quadrant " << q;
      }
    }
    textures->free(id);
  }
}

}  // namespace
}  // namespace ostrel::window_glue
