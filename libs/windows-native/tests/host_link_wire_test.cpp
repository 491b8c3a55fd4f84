#include "ostrel/windows-native/host_link_wire.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "host_support.hpp"

namespace ostrel::windows_native {
namespace {

using test::bytes;
using test::MemoryStream;

std::vector<std::uint8_t> frame(std::uint8_t type, std::size_t length, std::size_t payload) {
  std::vector<std::uint8_t> f = {type, static_cast<std::uint8_t>(length),
                                 static_cast<std::uint8_t>(length >> 8)};
  f.resize(3 + payload, 0x5A);
  return f;
}

TEST(HostLinkFrames, LimitIsCheckedOnBothSides) {
  MemoryStream out;
  ASSERT_TRUE(write_pipe_message(out, 7, std::vector<std::uint8_t>(kMaxPipePayload, 1)));
  EXPECT_EQ(out.written.size(), 3 + kMaxPipePayload);
  EXPECT_EQ(out.written[1], 0x00);
  EXPECT_EQ(out.written[2], 0x24);

  MemoryStream in(out.written);
  auto read = read_pipe_message(in);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->type, 7);
  EXPECT_EQ(read->payload.size(), kMaxPipePayload);

  MemoryStream refused;
  auto big = write_pipe_message(refused, 7, std::vector<std::uint8_t>(kMaxPipePayload + 1));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), NativeError::bound("pipe_message", 9217));
  EXPECT_TRUE(refused.written.empty());

  // A header announcing 9217 fails after the three header bytes.
  MemoryStream oversize(frame(1, 9217, 9217));
  auto r = read_pipe_message(oversize);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NativeError::bound("pipe_message", 9217));
  EXPECT_EQ(oversize.consumed(), 3u);
}

TEST(HostLinkFrames, EmptyPartialAndSplitFrames) {
  MemoryStream empty(frame(4, 0, 0));
  auto r = read_pipe_message(empty);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (PipeMessage{4, {}}));
  EXPECT_EQ(empty.reads, 1);

  // Bytes arriving one at a time still make one frame.
  MemoryStream trickle(frame(2, 5, 5), 1);
  r = read_pipe_message(trickle);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload.size(), 5u);

  // End of stream inside the header or the payload is System; nothing partial.
  for (std::size_t cut : {0u, 2u, 3u, 6u}) {
    auto bytes_in = frame(2, 5, 5);
    bytes_in.resize(cut);
    MemoryStream cut_stream(bytes_in);
    auto failed = read_pipe_message(cut_stream);
    ASSERT_FALSE(failed) << cut;
    EXPECT_EQ(failed.error(), NativeError::unit(NativeError::Kind::System)) << cut;
  }

  // Writes of a stream that takes 2 bytes at a time still send the whole frame.
  MemoryStream slow({}, 2);
  ASSERT_TRUE(write_pipe_message(slow, 9, bytes("abcde")));
  EXPECT_EQ(slow.written, (std::vector<std::uint8_t>{9, 5, 0, 'a', 'b', 'c', 'd', 'e'}));
}

TEST(HostLinkFrames, TimedReadOnASilentPipeEndsAtTheDeadline) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  PipeConnection reader(platform::UniqueFd{fds[0]}, true);
  PipeConnection writer(platform::UniqueFd{fds[1]}, false);
  const auto start = std::chrono::steady_clock::now();
  auto r = read_pipe_message_within(reader, std::chrono::milliseconds(150));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NativeError::api("pipe_read", kPipeReadAborted));
  EXPECT_GE(took, std::chrono::milliseconds(150));
  EXPECT_LT(took, std::chrono::milliseconds(1000));

  // A frame that comes in time is read; closing the host's end gives the
  // client end of stream.
  ASSERT_TRUE(write_pipe_message(writer, 1, bytes("\x04")));
  r = read_pipe_message_within(reader, std::chrono::seconds(2));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, bytes("\x04"));
  reader.close();
  auto eof = read_pipe_message(writer);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error(), NativeError::unit(NativeError::Kind::System));
}

TEST(HostLinkReplyText, TaggedAndPlainForms) {
  struct Case {
    std::vector<std::uint8_t> payload;
    std::optional<ReplyText> want;
  };
  std::vector<std::uint8_t> tagged7 = {7, 0, 'a', 'b', 'c'};
  std::vector<std::uint8_t> long_tag = {2, 33};
  long_tag.resize(2 + 33 + 1, 'x');
  const Case cases[] = {
      {{2, 0, 'a', 'b', 'c'}, ReplyText{2, "", "abc"}},
      {tagged7, ReplyText{1, "", "abc"}},
      {{4, 3, 'v', '1', '2', 'n', 'o'}, ReplyText{4, "v12", "no"}},
      {bytes("abc"), ReplyText{1, "", "abc"}},
      {bytes(" abc"), std::nullopt},
      {{}, std::nullopt},
      {{0, 0, 'a'}, std::nullopt},
      {{1, 0, 'a'}, std::nullopt},
      {{2}, std::nullopt},
      {long_tag, std::nullopt},
      {{2, 4, 'a', 'b'}, std::nullopt},
      {{2, 1, ' ', 'a'}, std::nullopt},
      {{2, 0}, std::nullopt},
      {bytes(std::string(129, 'a')), std::nullopt},
      {bytes("ab c"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_host_message(c.payload), c.want)
        << std::string(c.payload.begin(), c.payload.end());
  }
  EXPECT_EQ(parse_reply_line(bytes(std::string(128, '~'))), std::string(128, '~'));

  EXPECT_EQ(encode_host_message(1, "nonce", "0.2.21"), bytes("nonce"));
  auto four = encode_host_message(4, "n", std::string(40, 't'));
  ASSERT_EQ(four.size(), 2u + 32u + 1u);
  EXPECT_EQ(four[0], 4);
  EXPECT_EQ(four[1], 32);
  EXPECT_EQ(decode_host_message(four), (ReplyText{4, std::string(32, 't'), "n"}));
}

TEST(HostLinkReplyText, ClientLevel) {
  EXPECT_EQ(client_protocol_level({}), 1);
  EXPECT_EQ(client_protocol_level(bytes(std::string(1, '\0'))), 1);
  const std::uint8_t three[] = {3};
  const std::uint8_t big[] = {200, 1};
  EXPECT_EQ(client_protocol_level(three), 3);
  EXPECT_EQ(client_protocol_level(big), 4);
}

TEST(HostLinkInput, RequestsDecodeOnlyWithExactLengthsAndBounds) {
  using P = std::vector<std::uint8_t>;
  struct Case {
    std::uint8_t type;
    P payload;
    std::optional<InputRequest> want;
  };
  const Case cases[] = {
      {3, {1, 0, 0, 0, 0xFF, 0xFF, 0x34, 0x12}, PointerMoveRequest{1, 0xFFFF, 0x1234}},
      {3, {1, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {4, {4, 1}, ButtonRequest{4, true}},
      {4, {5, 1}, std::nullopt},
      {4, {0}, std::nullopt},
      {5, {0xFF, 0xFF, 0x78, 0x00}, WheelRequest{-1, 120}},
      {6, {0x1E, 0, 1, 0x41, 0, 9}, KeyRequest{0x1E, true, 0x41, true}},
      {6, {0x1E, 0, 1, 0x41, 0}, std::nullopt},
      {7, {0xFF, 0xFF, 0x10, 0, 0, 1}, CharacterRequest{0x10FFFF, false, true}},
      {7, {0x00, 0xD8, 0, 0, 1, 0}, std::nullopt},
      {7, {0x00, 0x00, 0x11, 0, 1, 0}, std::nullopt},
      {8, {15}, ReleaseRequest{15}},
      {8, {16}, std::nullopt},
      {2, {1}, std::nullopt},
      {9, P(9, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_input_request(c.type, c.payload), c.want) << int(c.type);
    if (c.want) {
      const auto back = encode_input_request(*c.want);
      EXPECT_EQ(back.type, c.type);
      EXPECT_EQ(decode_input_request(back.type, back.payload), c.want);
    }
  }
}

TEST(HostLinkSecureCapture, RequestAndHandleRules) {
  const SecureCaptureRequest sized{3, 1920, 1080, false};
  auto encoded = encode_secure_capture_request(sized);
  EXPECT_EQ(decode_secure_capture_request(encoded), sized);
  struct Case {
    SecureCaptureRequest r;
    bool valid;
  };
  const Case cases[] = {
      {{0, 0, 0, true}, true},   {{32, 64, 8192, true}, true}, {{33, 0, 0, true}, false},
      {{0, 0, 64, true}, false}, {{0, 63, 64, true}, false},   {{0, 64, 8193, true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_secure_capture_request(encode_secure_capture_request(c.r)).has_value(),
              c.valid);
  }
  auto flag2 = encode_secure_capture_request({0, 0, 0, true});
  flag2[8] = 2;
  EXPECT_FALSE(decode_secure_capture_request(flag2));
  EXPECT_FALSE(decode_secure_capture_request(std::span(encoded).first(8)));

  const SecureHandleValues good{4, 8, 0xFFFFFFFC};
  EXPECT_EQ(decode_secure_handles(encode_secure_handles(good)), good);
  for (const SecureHandleValues bad :
       {SecureHandleValues{0, 8, 12}, SecureHandleValues{4, 6, 12},
        SecureHandleValues{4, 8, 0x100000000}, SecureHandleValues{4, 4, 12}}) {
    EXPECT_FALSE(decode_secure_handles(encode_secure_handles(bad)));
  }
}

}  // namespace
}  // namespace ostrel::windows_native
