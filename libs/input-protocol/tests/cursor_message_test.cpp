#include "ostrel/input-protocol/cursor_message.hpp"

#include <gtest/gtest.h>

namespace ostrel::input_protocol {
namespace {

CursorImage image(std::uint16_t w, std::uint16_t h) {
  CursorImage m;
  m.id = 7;
  m.width = w;
  m.height = h;
  m.hot_x = w - 1;
  m.hot_y = h - 1;
  m.scale = 100;
  m.rgba.assign(std::size_t{w} * h * 4, 0xab);
  return m;
}

Bytes encoded_image(std::uint32_t id, std::uint16_t w, std::uint16_t h, std::uint16_t hx,
                    std::uint16_t hy, std::uint16_t scale, std::size_t pixels) {
  Bytes b = {1,
             static_cast<std::uint8_t>(id >> 24),
             static_cast<std::uint8_t>(id >> 16),
             static_cast<std::uint8_t>(id >> 8),
             static_cast<std::uint8_t>(id),
             static_cast<std::uint8_t>(w >> 8),
             static_cast<std::uint8_t>(w),
             static_cast<std::uint8_t>(h >> 8),
             static_cast<std::uint8_t>(h),
             static_cast<std::uint8_t>(hx >> 8),
             static_cast<std::uint8_t>(hx),
             static_cast<std::uint8_t>(hy >> 8),
             static_cast<std::uint8_t>(hy),
             static_cast<std::uint8_t>(scale >> 8),
             static_cast<std::uint8_t>(scale)};
  b.resize(b.size() + pixels, 0x11);
  return b;
}

TEST(CursorMessage, ImageBounds) {
  struct C {
    const char* name;
    Bytes bytes;
    bool ok;
  };
  const std::vector<C> cases = {
      {"96 x 96", encoded_image(1, 96, 96, 0, 0, 100, 96 * 96 * 4), true},
      {"1 x 1", encoded_image(1, 1, 1, 0, 0, 50, 4), true},
      {"97 x 96", encoded_image(1, 97, 96, 0, 0, 100, 97 * 96 * 4), false},
      {"hot x = width", encoded_image(1, 8, 8, 8, 0, 100, 256), false},
      {"hot y = height", encoded_image(1, 8, 8, 0, 8, 100, 256), false},
      {"scale 49", encoded_image(1, 8, 8, 0, 0, 49, 256), false},
      {"scale 400", encoded_image(1, 8, 8, 0, 0, 400, 256), true},
      {"scale 401", encoded_image(1, 8, 8, 0, 0, 401, 256), false},
      {"id 0", encoded_image(0, 8, 8, 0, 0, 100, 256), false},
      {"short pixels", encoded_image(1, 8, 8, 0, 0, 100, 255), false},
      {"width 0", encoded_image(1, 0, 8, 0, 0, 100, 0), false},
      {"header only", encoded_image(1, 8, 8, 0, 0, 100, 0), false},
      {"cut header", Bytes{1, 0, 0, 0, 1, 0, 8}, false},
  };
  for (const C& c : cases) {
    EXPECT_EQ(decode_cursor_channel_message(c.bytes).has_value(), c.ok) << c.name;
  }
  EXPECT_EQ(encoded_image(1, 96, 96, 0, 0, 100, 96 * 96 * 4).size(), kMaxCursorChannelMessage);
}

TEST(CursorMessage, RoundTrips) {
  const std::vector<HostMessage> cases = {
      image(96, 96),
      image(3, 5),
      CursorPosition{9, 100, 200, true},
      ViewSizeMessage{0, 0},
      ViewSizeMessage{64, 8192},
      ViewSizeMessage{8192, 8192},
      HevcFallbackRequest{},
      VideoPaused{true},
      Notice{255},
      HostLabel{"a.b"},
      HostLabel{std::string(255, 'x')},
      SaverFlag{false},
  };
  for (const auto& m : cases) {
    auto enc = encode_cursor_channel_message(m);
    ASSERT_TRUE(enc) << m.index();
    auto dec = decode_cursor_channel_message(*enc);
    ASSERT_TRUE(dec) << m.index();
    EXPECT_EQ(*dec, m);
  }
}

TEST(CursorMessage, DecoderRefuses) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"size 0 x 64", {3, 0, 0, 0, 64}},
      {"size 63 x 64", {3, 0, 63, 0, 64}},
      {"size 8193", {3, 0x20, 0x01, 0, 64}},
      {"paused 2", {5, 2}},
      {"saver 2", {10, 2}},
      {"visible 2", {2, 0, 0, 0, 1, 0, 0, 0, 0, 2}},
      {"position short", {2, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"hevc with byte", {4, 0}},
      {"clipboard chunk type", {6, 3, 0, 0, 0, 1, 'a'}},
      {"clipboard id type", {7, 0, 0, 0, 1}},
      {"unknown", {11, 0}},
      {"empty label", {9}},
      {"two full stops", {9, '.', '.'}},
      {"slash", {9, 'a', '/', 'b'}},
      {"colon", {9, 'a', ':'}},
      {"backslash", {9, '\\'}},
      {"tab", {9, 'a', '\t'}},
      {"C1 control", {9, 0xc2, 0x85}},
      {"bad utf8", {9, 0xc3}},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(decode_cursor_channel_message(bytes)) << name;
  }
  Bytes long_label(257, 'a');
  long_label[0] = 9;
  EXPECT_FALSE(decode_cursor_channel_message(long_label));
}

TEST(CursorMessage, EncoderRefusesWhatDecoderRefuses) {
  CursorImage bad_pixels = image(4, 4);
  bad_pixels.rgba.pop_back();
  CursorImage hot = image(4, 4);
  hot.hot_x = 4;
  CursorImage zero_id = image(4, 4);
  zero_id.id = 0;
  const std::vector<HostMessage> cases = {
      image(97, 1),
      bad_pixels,
      hot,
      zero_id,
      ViewSizeMessage{0, 64},
      ViewSizeMessage{63, 64},
      HostLabel{""},
      HostLabel{".."},
      HostLabel{std::string(256, 'x')},
      HostLabel{"a:b"},
  };
  for (const auto& m : cases) {
    EXPECT_FALSE(encode_cursor_channel_message(m)) << m.index();
  }
}

TEST(WireLabel, Rules) {
  EXPECT_TRUE(is_valid_wire_label(std::string(255, 'a')));
  EXPECT_FALSE(is_valid_wire_label(std::string(256, 'a')));
  EXPECT_FALSE(is_valid_wire_label(""));
  EXPECT_FALSE(is_valid_wire_label("."));
  EXPECT_FALSE(is_valid_wire_label(".."));
  EXPECT_TRUE(is_valid_wire_label("..a"));
  EXPECT_TRUE(is_valid_wire_label("a.b"));
  EXPECT_TRUE(is_valid_wire_label("Bilgisayar Çağrı"));
  EXPECT_FALSE(is_valid_wire_label("a\x7f"));
}

TEST(ShapeHash, NeverZeroAndStable) {
  const Bytes px = {1, 2, 3, 4};
  const std::uint32_t a = fnv1a_shape_hash(1, 1, 0, 0, px);
  EXPECT_EQ(a, fnv1a_shape_hash(1, 1, 0, 0, px));
  EXPECT_NE(a, fnv1a_shape_hash(1, 1, 0, 1, px));
  EXPECT_NE(fnv1a_shape_hash(0, 0, 0, 0, {}), 0u);
  // FNV-1a of the eight zero bytes, as a fixed reference.
  std::uint32_t h = 0x811c9dc5u;
  for (int i = 0; i < 8; ++i) {
    h ^= 0;
    h *= 16777619u;
  }
  EXPECT_EQ(fnv1a_shape_hash(0, 0, 0, 0, {}), h == 0 ? 1 : h);
}

TEST(HostLabelSlot, SetTakeRestore) {
  set_host_label_enabled(false);
  EXPECT_FALSE(set_pending_host_label("pc"));
  set_host_label_enabled(true);
  EXPECT_TRUE(host_label_enabled());
  EXPECT_FALSE(set_pending_host_label("a/b"));
  EXPECT_TRUE(set_pending_host_label("first"));
  EXPECT_TRUE(set_pending_host_label("second"));
  auto taken = take_pending_host_label();
  EXPECT_EQ(taken, "second");
  EXPECT_FALSE(take_pending_host_label());
  restore_pending_host_label("second");
  EXPECT_EQ(take_pending_host_label(), "second");
  // A label set meanwhile wins over a restored one.
  EXPECT_TRUE(set_pending_host_label("newer"));
  restore_pending_host_label("older");
  EXPECT_EQ(take_pending_host_label(), "newer");
  EXPECT_TRUE(set_pending_host_label("dropped"));
  set_host_label_enabled(false);
  EXPECT_FALSE(take_pending_host_label());
}

}  // namespace
}  // namespace ostrel::input_protocol
