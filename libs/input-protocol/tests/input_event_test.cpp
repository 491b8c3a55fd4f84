#include "ostrel/input-protocol/input_event.hpp"

#include <gtest/gtest.h>

namespace ostrel::input_protocol {
namespace {

TEST(InputEvent, RoundTrips) {
  const std::vector<std::pair<InputEvent, Bytes>> cases = {
      {PointerMove{0x1234, 0xfffe}, {1, 0x12, 0x34, 0xff, 0xfe}},
      {PointerButton{4, true, 1, 2}, {2, 4, 1, 0, 1, 0, 2}},
      {Wheel{-2400, 2400}, {3, 0xf6, 0xa0, 0x09, 0x60}},
      {KeyEvent{true, 104}, {4, 1, 104}},
      {ReleaseAll{}, {5}},
      {TextEvent{0, 0x10ffff}, {6, 0, 0x10, 0xff, 0xff}},
      {TextEvent{52, 0x20}, {6, 52, 0, 0, 0x20}},
      {SecureAttention{}, {7}},
      {PowerRequest{2}, {8, 2}},
  };
  for (const auto& [event, bytes] : cases) {
    auto enc = encode_input_event(event);
    ASSERT_TRUE(enc) << bytes[0];
    EXPECT_EQ(*enc, bytes);
    auto dec = decode_input_event(bytes);
    ASSERT_TRUE(dec) << bytes[0];
    EXPECT_EQ(*dec, event);
  }
}

TEST(InputEvent, DecoderRefuses) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"length 4", {1, 0, 0, 0}},
      {"length 6", {2, 0, 1, 0, 0, 0}},
      {"wheel 0 0", {3, 0, 0, 0, 0}},
      {"wheel dx 2401", {3, 0x09, 0x61, 0, 0}},
      {"wheel dy -2401", {3, 0, 0, 0xf6, 0x9f}},
      {"button 5", {2, 5, 1, 0, 0, 0, 0}},
      {"pressed 2", {2, 0, 2, 0, 0, 0, 0}},
      {"key 105", {4, 1, 105}},
      {"key pressed 2", {4, 2, 0}},
      {"text on ShiftLeft", {6, 66, 0, 0, 'a'}},
      {"text 9F", {6, 0, 0, 0, 0x9f}},
      {"text 7F", {6, 0, 0, 0, 0x7f}},
      {"text 1F", {6, 0, 0, 0, 0x1f}},
      {"text surrogate", {6, 0, 0, 0xd8, 0x00}},
      {"text above 10FFFF", {6, 0, 0x11, 0, 0}},
      {"power 3", {8, 3}},
      {"type 5 with a byte", {5, 0}},
      {"unknown length 1", {9}},
      {"type 1 at length 7", {1, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(decode_input_event(bytes)) << name;
  }
}

TEST(InputEvent, EncoderRefusesWhatDecoderRefuses) {
  const std::vector<InputEvent> cases = {
      Wheel{0, 0},         Wheel{2401, 0},       Wheel{0, -2401},
      PointerButton{5},    KeyEvent{true, 105},  TextEvent{66, 'a'},
      TextEvent{0, 0x9f},  TextEvent{0, 0xdc00}, TextEvent{0, 0x110000},
      TextEvent{105, 'a'}, PowerRequest{3},
  };
  for (const auto& e : cases) {
    auto enc = encode_input_event(e);
    ASSERT_FALSE(enc) << e.index();
    EXPECT_EQ(to_string(enc.error()), "message field out of bounds");
  }
}

}  // namespace
}  // namespace ostrel::input_protocol
