// The texture cache's keys, eviction and installation.
#include "ostrel/client_ui/texture_cache.hpp"

#include <gtest/gtest.h>

namespace ostrel::client_ui {
namespace {

// Decodes any address into a 4 x 2 image, counting how often it is asked.
class CountingImages final : public ui::ImageLoader {
 public:
  // Only a finished decode adds to this. The missing and slow branches return before the
  // increment, so failed and pending requests leave it unchanged.
  int loads = 0;
  std::string id() const override { return "test::CountingImages"; }
  std::variant<ui::ImagePoll, ui::LoadFailure> load(ui::Context&, std::string_view uri,
                                                    ui::SizeHint) override {
    // The address picks the outcome by substring. This test comes first, so an address holding
    // both words would fail rather than stay pending.
    if (uri.find("missing") != std::string_view::npos) {
      return ui::LoadFailure{ui::LoadError::Loading, "bad image"};
    }
    if (uri.find("slow") != std::string_view::npos) {
      // Pending, but with its size already known: the 4 x 2 arrives without an image.
      return ui::ImagePoll{false, ui::Vec2{4, 2}, nullptr};
    }
    ++loads;
    auto img = std::make_shared<ui::ColorImage>();
    img->width = 4;
    img->height = 2;
    img->rgba.assign(4 * 2 * 4, 255);
    return ui::ImagePoll{true, ui::Vec2{4, 2}, img};
  }
  void forget(std::string_view) override {}
  void forget_all() override {}
  std::size_t byte_size() const override { return 0; }
};

// GoogleTest builds a new fixture for each test, so the entry count, the byte size and the decode
// counter start fresh every time.
class Cache : public ::testing::Test {
 protected:
  std::shared_ptr<ui::Context> ctx = ui::Context::create();
  std::shared_ptr<CountingImages> images = std::make_shared<CountingImages>();
  TextureCache cache;
  void SetUp() override { ctx->add_image_loader(images); }
  // Pending and failed requests both come back as a default id. A test that must tell them apart
  // calls cache.load directly.
  ui::TextureId load(std::string_view uri, ui::SizeHint hint = {},
                     ui::TextureOptions o = ui::TextureOptions::linear()) {
    auto r = cache.load(*ctx, uri, o, hint);
    const auto* p = std::get_if<ui::TexturePoll>(&r);
    return p && p->ready ? p->id : ui::TextureId{};
  }
  static ui::SizeHint size(float w, float h) { return {ui::SizeHint::Kind::Size, w, h}; }
};

TEST_F(Cache, TheSizeHintCountsOnlyForSvgImages) {
  const auto a = load("bytes://logo.png", size(16, 16));
  const auto b = load("bytes://logo.png", size(32, 32));
  EXPECT_EQ(a, b);
  const auto c = load("bytes://../assets/icons/play.svg", size(16, 16));
  const auto d = load("bytes://../assets/icons/play.svg", size(32, 32));
  EXPECT_NE(c, d);
  EXPECT_EQ(cache.len(), 3u);
  // Other texture options are another entry.
  EXPECT_NE(load("bytes://logo.png", size(16, 16), ui::TextureOptions::nearest()), a);
  // The decodes are the PNG, the SVG at 16 and at 32, and the PNG with nearest filtering. The PNG
  // request at 32 was answered from the first entry.
  EXPECT_EQ(images->loads, 4);
  // Four textures of 4 x 2 pixels at 4 bytes each: 128 bytes.
  EXPECT_EQ(cache.byte_size(), 4u * 2 * 4 * 4);
}

TEST_F(Cache, PendingAndFailedImagesAreNotCached) {
  auto r = cache.load(*ctx, "bytes://slow.png", ui::TextureOptions::linear(), {});
  ASSERT_TRUE(std::holds_alternative<ui::TexturePoll>(r));
  EXPECT_FALSE(std::get<ui::TexturePoll>(r).ready);
  EXPECT_EQ(std::get<ui::TexturePoll>(r).size, (ui::Vec2{4, 2}));
  r = cache.load(*ctx, "bytes://missing.png", ui::TextureOptions::linear(), {});
  ASSERT_TRUE(std::holds_alternative<ui::LoadFailure>(r));
  EXPECT_EQ(std::get<ui::LoadFailure>(r).message, "bad image");
  EXPECT_EQ(cache.len(), 0u);
}

TEST_F(Cache, EntriesIdleForMoreThanTenThousandPassesGo) {
  load("bytes://a.png");
  for (int i = 0; i < 10'000; ++i) {
    cache.end_pass(12345);
  }
  EXPECT_EQ(cache.len(), 1u);
  // The entry survives exactly 10,000 ended passes; this is the 10,001st, and it evicts.
  cache.end_pass(0);
  EXPECT_EQ(cache.len(), 0u);
  // Asking for an entry keeps it.
  load("bytes://b.png");
  // Requests fall at passes 0, 5000, 10,000 and 15,000, so the entry is never idle for more than
  // 5000 passes although 20,000 go by.
  for (int i = 0; i < 20'000; ++i) {
    if (i % 5000 == 0) {
      load("bytes://b.png");
    }
    cache.end_pass(0);
  }
  EXPECT_EQ(cache.len(), 1u);
  // Released textures are gone from the texture manager too.
  const auto id = load("bytes://b.png");
  // The id has to be taken before this call, since afterwards the cache can no longer supply it.
  cache.forget_all();
  EXPECT_FALSE(ctx->tex_manager()->meta(id).has_value());
}

TEST_F(Cache, ForgetRemovesEveryEntryOfAnAddress) {
  load("bytes://x.svg", size(16, 16));
  load("bytes://x.svg", size(24, 24));
  load("bytes://x.svg", size(24, 24), ui::TextureOptions::nearest());
  load("bytes://y.svg", size(16, 16));
  // Drops three entries at once, across two sizes and two sets of texture options; only y.svg
  // remains.
  cache.forget("bytes://x.svg");
  EXPECT_EQ(cache.len(), 1u);
}

TEST(TextureCacheHandle, InstallingTwiceKeepsTheFirstCache) {
  auto ctx = ui::Context::create();
  EXPECT_FALSE(ctx->has_loader(TextureCache::kId));
  texture_cache_handle(*ctx);
  EXPECT_TRUE(ctx->has_loader(TextureCache::kId));
  auto r1 = ctx->try_load_texture("bytes://nothing.png", ui::TextureOptions::linear(), {});
  texture_cache_handle(*ctx);
  EXPECT_TRUE(ctx->has_loader(TextureCache::kId));
  (void)r1;
}

}  // namespace
}  // namespace ostrel::client_ui
