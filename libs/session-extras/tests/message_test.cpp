// The extras channel's messages, sender rules and the chat rule.
#include "ostrel/session-extras/message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::session_extras {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) {
    s.push_back(static_cast<char>(v));
  }
  return s;
}

TEST(ExtrasMessage, EveryKindRoundTripsWithItsExactBytes) {
  struct Case {
    ExtrasMessage message;
    std::string wire;
  } cases[] = {
      {ChatText{"hi"}, bytes({1, 'h', 'i'})},
      {TerminalOpen{2, 500, 300}, bytes({2, 2, 0x01, 0xF4, 0x01, 0x2C})},
      {TerminalOpenResult{3}, bytes({3, 3})},
      {TerminalInput{"ls"}, bytes({4, 'l', 's'})},
      {TerminalOutput{"x"}, bytes({5, 'x'})},
      {TerminalResize{10, 3}, bytes({6, 0, 10, 0, 3})},
      {TerminalClose{}, bytes({7})},
      {TunnelOpen{5, 8080, "a.b"}, bytes({8, 0, 5, 0x1F, 0x90, 'a', '.', 'b'})},
      {TunnelOpenResult{0xABCD, 1}, bytes({9, 0xAB, 0xCD, 1})},
      {TunnelClose{7}, bytes({10, 0, 7})},
      {StreamOpen{0x01020304, 9}, bytes({11, 1, 2, 3, 4, 0, 9})},
      {StreamOpenResult{1, 1}, bytes({12, 0, 0, 0, 1, 1})},
      {StreamData{2, "z"}, bytes({13, 0, 0, 0, 2, 'z'})},
      {StreamCredit{3, 0x10000}, bytes({14, 0, 0, 0, 3, 0, 1, 0, 0})},
      {StreamClose{4, 0}, bytes({15, 0, 0, 0, 4, 0})},
  };
  for (const auto& c : cases) {
    auto encoded = encode_extras_message(c.message);
    ASSERT_TRUE(encoded) << c.message.index();
    EXPECT_EQ(*encoded, c.wire) << c.message.index();
    EXPECT_EQ(extras_message_size(c.message), c.wire.size());
    auto decoded = decode_extras_message(c.wire);
    ASSERT_TRUE(decoded) << c.message.index();
    EXPECT_EQ(*decoded, c.message);
    EXPECT_EQ(static_cast<std::size_t>(extras_kind(*decoded)), c.wire[0] - 1u);
  }
}

TEST(ExtrasMessage, InvalidMessagesAreRefused) {
  const std::string max_payload(16384, 'p');
  struct Case {
    std::string wire;
    ExtrasCodecError error;
  } cases[] = {
      {"", ExtrasCodecError::Empty},
      {bytes({0}), ExtrasCodecError::UnknownType},
      {bytes({16}), ExtrasCodecError::UnknownType},
      {bytes({1}), ExtrasCodecError::Length},                           // empty chat
      {bytes({1}) + std::string(4097, 'a'), ExtrasCodecError::Length},  // 4,097 bytes of chat
      {bytes({1, 0xC3}), ExtrasCodecError::Utf8},
      {bytes({1, 0xED, 0xA0, 0x80}), ExtrasCodecError::Utf8},
      {bytes({2, 0, 0, 9, 0, 30}), ExtrasCodecError::Range},        // 9 columns
      {bytes({2, 0, 0x01, 0xF5, 0, 30}), ExtrasCodecError::Range},  // 501 columns
      {bytes({2, 0, 0, 80, 0, 2}), ExtrasCodecError::Range},        // 2 rows
      {bytes({2, 0, 0, 80, 0x01, 0x2D}), ExtrasCodecError::Range},  // 301 rows
      {bytes({2, 3, 0, 80, 0, 24}), ExtrasCodecError::Range},       // shell 3
      {bytes({2, 0, 0, 80, 0}), ExtrasCodecError::Length},
      {bytes({3, 4}), ExtrasCodecError::Range},
      {bytes({3}), ExtrasCodecError::Length},
      {bytes({4}), ExtrasCodecError::Length},
      {bytes({5}) + max_payload + "p", ExtrasCodecError::Length},
      {bytes({6, 0, 80, 0, 2}), ExtrasCodecError::Range},
      {bytes({7, 0}), ExtrasCodecError::Length},                     // a 2-byte TerminalClose
      {bytes({8, 0, 1, 0, 0, 'a'}), ExtrasCodecError::Range},        // port 0
      {bytes({8, 0, 1, 0, 80, '.', 'a'}), ExtrasCodecError::Range},  // starts with a dot
      {bytes({8, 0, 1, 0, 80, '-', 'a'}), ExtrasCodecError::Range},
      {bytes({8, 0, 1, 0, 80, 'a', ' ', 'b'}), ExtrasCodecError::Range},
      {bytes({8, 0, 1, 0, 80}), ExtrasCodecError::Length},  // no host
      {bytes({8, 0, 1, 0, 80}) + std::string(254, 'a'), ExtrasCodecError::Length},
      {bytes({9, 0, 1, 4}), ExtrasCodecError::Range},
      {bytes({10, 0}), ExtrasCodecError::Length},
      {bytes({11, 0, 0, 0, 1, 0}), ExtrasCodecError::Length},
      {bytes({12, 0, 0, 0, 1, 2}), ExtrasCodecError::Range},
      {bytes({13, 0, 0, 0, 1}), ExtrasCodecError::Length},  // no data
      {bytes({13, 0, 0, 0, 1}) + max_payload + "p", ExtrasCodecError::Length},
      {bytes({14, 0, 0, 0, 1, 0, 0, 0, 0}), ExtrasCodecError::Range},  // credit 0
      {bytes({15, 0, 0, 0, 1, 2}), ExtrasCodecError::Range},
  };
  for (const auto& c : cases) {
    auto decoded = decode_extras_message(c.wire);
    ASSERT_FALSE(decoded) << ::testing::PrintToString(c.wire.substr(0, 12));
    EXPECT_EQ(decoded.error(), c.error) << ::testing::PrintToString(c.wire.substr(0, 12));
  }
  // The largest message of each payload kind is accepted: 16,389 bytes in all.
  EXPECT_TRUE(decode_extras_message(bytes({13, 0, 0, 0, 1}) + max_payload));
  EXPECT_TRUE(decode_extras_message(bytes({1}) + std::string(4096, 'a')));
  EXPECT_TRUE(decode_extras_message(bytes({8, 0, 1, 0, 80}) + std::string(253, 'a')));
}

TEST(ExtrasMessage, TheEncoderRefusesWhatTheDecoderRefuses) {
  const ExtrasMessage bad[] = {
      ChatText{""},
      ChatText{std::string(4097, 'a')},
      ChatText{"\xFF"},
      TerminalOpen{0, 9, 30},
      TerminalOpen{3, 80, 24},
      TerminalResize{80, 301},
      TerminalInput{""},
      TerminalOutput{std::string(16385, 'o')},
      TunnelOpen{1, 0, "a"},
      TunnelOpen{1, 80, ".a"},
      StreamData{1, ""},
      StreamCredit{1, 0},
  };
  for (const auto& m : bad) {
    EXPECT_FALSE(encode_extras_message(m)) << m.index();
  }
  // Status and flag bytes are not checked when sending.
  EXPECT_TRUE(encode_extras_message(TerminalOpenResult{9}));
}

TEST(ExtrasMessage, WhoMaySendWhat) {
  const ExtrasFeatures all{true, true, true};
  const ExtrasFeatures none{};
  struct Case {
    ExtrasKind kind;
    bool viewer, host;
  } cases[] = {
      {ExtrasKind::ChatText, true, true},
      {ExtrasKind::TerminalOpen, true, false},
      {ExtrasKind::TerminalOpenResult, false, true},
      {ExtrasKind::TerminalInput, true, false},
      {ExtrasKind::TerminalOutput, false, true},
      {ExtrasKind::TerminalResize, true, false},
      {ExtrasKind::TerminalClose, true, true},
      {ExtrasKind::TunnelOpen, true, false},
      {ExtrasKind::TunnelOpenResult, false, true},
      {ExtrasKind::TunnelClose, true, true},
      {ExtrasKind::StreamOpen, true, false},
      {ExtrasKind::StreamOpenResult, false, true},
      {ExtrasKind::StreamData, true, true},
      {ExtrasKind::StreamCredit, true, true},
      {ExtrasKind::StreamClose, true, true},
  };
  for (const auto& c : cases) {
    const auto k = static_cast<int>(c.kind);
    EXPECT_EQ(extras_message_permitted(c.kind, ExtrasRole::Viewer, all), c.viewer) << k;
    EXPECT_EQ(extras_message_permitted(c.kind, ExtrasRole::Host, all), c.host) << k;
    EXPECT_FALSE(extras_message_permitted(c.kind, ExtrasRole::Viewer, none)) << k;
    EXPECT_FALSE(extras_message_permitted(c.kind, ExtrasRole::Host, none)) << k;
  }
  // Each kind needs its own feature.
  EXPECT_FALSE(
      extras_message_permitted(ExtrasKind::ChatText, ExtrasRole::Host, {false, true, true}));
  EXPECT_FALSE(
      extras_message_permitted(ExtrasKind::TerminalClose, ExtrasRole::Host, {true, false, true}));
  EXPECT_FALSE(
      extras_message_permitted(ExtrasKind::StreamData, ExtrasRole::Host, {true, true, false}));
}

TEST(ExtrasMessage, TunnelHostRule) {
  for (const char* ok : {"127.0.0.1", "db-1.example.org", "fe80::1", "::1", "my_host", "a"}) {
    EXPECT_TRUE(is_valid_tunnel_host(ok)) << ok;
  }
  for (const char* bad : {"", ".a", "-a", "a b", "h\xC3\xA9", "a/b", "a@b"}) {
    EXPECT_FALSE(is_valid_tunnel_host(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_tunnel_host(std::string(253, 'a')));
  EXPECT_FALSE(is_valid_tunnel_host(std::string(254, 'a')));
}

TEST(ExtrasMessage, ChatTextRule) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"hello", "hello"},
      {"  a\r\nb\rc  ", "a\nb\nc"},
      {" \r\n \t ", std::nullopt},
      {"a\x01\x7f\xC2\x85"
       "b\tc",
       "ab\tc"},
      {"\x01 x \x02", "x"},
      {std::string(4096, 'a'), std::string(4096, 'a')},
      {std::string(4097, 'a'), std::nullopt},
      {" " + std::string(4096, 'a') + " ", std::string(4096, 'a')},
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},  // ideographic spaces are white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_chat_text(c.in), c.out) << ::testing::PrintToString(c.in.substr(0, 20));
  }
}

TEST(ExtrasMessage, FeaturesFromTheDescriptionLines) {
  const std::string offer =
      "v=0\r\na=x-ostrel-tunnel:1\r\na=x-ostrel-terminal:1\r\na=x-ostrel-chat:2\r\nm=video 9\r\n";
  const auto f = extras_features_in_description(offer);
  EXPECT_FALSE(f.chat);  // another version number negotiates nothing
  EXPECT_TRUE(f.terminal);
  EXPECT_TRUE(f.tunnel);
  EXPECT_FALSE(extras_features_in_description("a=x-ostrel-chat:1 \r\n").chat);
  EXPECT_TRUE(extras_features_in_description("a=x-ostrel-chat:1").chat);
  EXPECT_EQ((ExtrasFeatures{true, false, true}).packed(), 0x10001u);
  EXPECT_EQ(ExtrasFeatures::from_packed(0x00100), (ExtrasFeatures{false, true, false}));
}

}  // namespace
}  // namespace ostrel::session_extras
