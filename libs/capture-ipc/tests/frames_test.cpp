/*
 * Checks the capture IPC's byte coding in both directions: commands to the helper, messages and
 * statuses back, and the length-prefixed framing that carries them. Bodies are built by the
 * encoders or by hand, so that a decoder is tested both against its writer and against bytes no
 * writer produces. Where a stream matters, a pipe stands in for the link, and most cases write
 * everything first and read it back on the same thread. That works only while the data fits in the
 * pipe's buffer, which is why the 4 MiB case needs a writer thread.
 */
#include "ostrel/capture-ipc/frames.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "../../video-frame/tests/units.hpp"

namespace ostrel::capture_ipc {
namespace {

namespace vt = video_frame::test;

// Owns both pipe ends. A closed end is set to -1, so a test may close one early to give the reader
// an end of stream, and the destructor will not close that number again after it may have been
// reused.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fds[0] >= 0)
      ::close(fds[0]);
    fds[0] = -1;
  }
  void close_write() {
    if (fds[1] >= 0)
      ::close(fds[1]);
    fds[1] = -1;
  }
  // One plain write with no retry, so it suits small buffers only. A failed assertion leaves just
  // this function, and the calling test runs on.
  void put(const Bytes& b) { ASSERT_EQ(::write(fds[1], b.data(), b.size()), ssize_t(b.size())); }
  Bytes drain(std::size_t n) {
    Bytes b(n);
    EXPECT_EQ(::read(fds[0], b.data(), n), ssize_t(n));
    return b;
  }
  int fds[2] = {-1, -1};
};

// Puts the four-byte big-endian length before the body, as the reader expects it; the length does
// not count itself. A body of 300 bytes gets the prefix 0, 0, 1, 44.
Bytes framed(const Bytes& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  Bytes b = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
             static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Builds a frame that the encoder accepts by default. Empty data selects a unit matching both kind
// and key; data given by the caller is used as it is, so a test can make the payload disagree with
// the key flag.
Frame frame(bool key, std::uint8_t kind = kKindH264, Bytes data = {}) {
  Frame f;
  if (data.empty()) {
    data = kind == kKindH264 ? (key ? vt::h264_key_unit() : vt::annexb({vt::h264_slice()}))
                             : (key ? vt::hevc_key_unit() : vt::annexb({vt::hevc_trail()}));
  }
  f.data = std::move(data);
  f.id = 3;
  f.start = 100;
  f.end = 200;
  f.generation = 1;
  f.width = 1280;
  f.height = 720;
  f.key = key;
  f.kind = kind;
  return f;
}

const MediaPolicy kPolicy = *MediaPolicy::create(1'000'000, 24, 540);

TEST(CaptureCommands, WritersAndDecoder) {
  Pipe p;
  const OptionFlags flags = {true, false, true, false, false, true};
  ASSERT_EQ(write_command_default(p.fds[1], 1, 99), kStatusUp);
  ASSERT_EQ(write_command_policy(p.fds[1], 2, 99, kPolicy), kStatusUp);
  ASSERT_EQ(write_command_flags(p.fds[1], 3, 99, kPolicy, flags), kStatusUp);
  ASSERT_EQ(write_command_viewer(p.fds[1], 4, 99, kPolicy, flags, 64, 8192), kStatusUp);
  ASSERT_EQ(write_command_viewer(p.fds[1], 5, 99, kPolicy, flags, 0, 0), kStatusUp);
  // One zero dimension is refused, while 0 x 0 above means no viewer size. Nothing may reach the
  // pipe here: the read after the loop expects the end of the stream directly after five commands.
  EXPECT_EQ(write_command_viewer(p.fds[1], 6, 99, kPolicy, flags, 0, 720), kStatusRefused);
  // Sizes on the wire, with the four length bytes: 21 is a 17-byte body, and the policy adds 7,
  // the flags 1 and the viewer size 4.
  const std::size_t sizes[] = {21, 28, 29, 33, 33};
  std::vector<HelperCommand> got;
  for (std::size_t n : sizes) {
    auto body = read_command_frame(p.fds[0]);
    ASSERT_TRUE(body && *body);
    EXPECT_EQ((*body)->size() + 4, n);
    auto c = decode_helper_command(**body);
    ASSERT_TRUE(c);
    got.push_back(*c);
  }
  // The default command carries no policy bytes, so the decoder fills in the initial policy.
  EXPECT_EQ(got[0].policy, MediaPolicy::initial());
  EXPECT_EQ(got[0].sequence, 1u);
  EXPECT_EQ(got[0].deadline, 99u);
  EXPECT_EQ(got[1].policy, kPolicy);
  EXPECT_EQ(got[2].flags, flags);
  EXPECT_EQ(got[3].viewer_size, (ViewerSize{64, 8192}));
  EXPECT_FALSE(got[4].viewer_size);
  // Without this close the next read would block, since the write end would still be open.
  p.close_write();
  auto end = read_command_frame(p.fds[0]);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

// Builds a command body with zero sequence and deadline. The policy sits at fixed offsets: 17 to
// 20 hold the bit rate (0x000f4240), 21 the frame rate and 22 to 23 the height (0x021c). A body
// shorter than 24 bytes gets no policy, and the length must be at least 1 for the type byte.
Bytes command(std::uint8_t type, std::size_t len) {
  Bytes b(len, 0);
  b[0] = type;
  if (len >= 24) {
    // 1,000,000 bit/s, 24 frames/s, 540 lines.
    b[17] = 0x00, b[18] = 0x0f, b[19] = 0x42, b[20] = 0x40, b[21] = 24, b[22] = 0x02, b[23] = 0x1c;
  }
  return b;
}

TEST(CaptureCommands, DecoderRefuses) {
  Bytes type3 = command(3, 22);  // 1,000,000 bit/s, 24 frames/s
  type3[18] = 0x0f, type3[19] = 0x42, type3[20] = 0x40, type3[21] = 24;
  Bytes type6_at_24 = command(6, 24);
  Bytes bad_flags = command(6, 25);
  // Six flags use bits 0 to 5, so 64 sets the first bit beyond them.
  bad_flags[24] = 64;
  Bytes viewer_0x720 = command(7, 29);
  // Bytes 25 to 26 are the width and 27 to 28 the height: 0x02d0 is 720, and the width stays 0.
  viewer_0x720[27] = 0x02, viewer_0x720[28] = 0xd0;
  Bytes viewer_63 = command(7, 29);
  viewer_63[26] = 63, viewer_63[28] = 64;
  Bytes bad_height = command(4, 24);
  bad_height[23] = 0x1d;
  Bytes bad_rate = command(4, 24);
  bad_rate[21] = 61;
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"type 6 at length 24", type6_at_24},
      {"type 1 at length 24", command(1, 24)},
      {"type 4 at length 17", command(4, 17)},
      {"flags 64", bad_flags},
      {"viewer 0 x 720", viewer_0x720},
      {"viewer 63", viewer_63},
      {"height 541", bad_height},
      {"frame rate 61", bad_rate},
      {"length 18", command(1, 18)},
      {"empty", {}},
      // Neither is a command the link sends: it stops the helper by ending
      // its process or its input, and writes only types 1, 4, 6 and 7. The
      // helper's reader takes the stop byte before decoding.
      {"stop byte alone", Bytes{2}},
      {"type 3 at length 22", type3},
  };
  for (const auto& [name, body] : cases) {
    EXPECT_FALSE(decode_helper_command(body)) << name;
  }
  // The counterpart to the refusals: 64 x 8192 (0x2000) passes with the same base body, so the
  // viewer cases above fail for their size alone.
  Bytes ok7 = command(7, 29);
  ok7[25] = 0, ok7[26] = 64, ok7[27] = 0x20, ok7[28] = 0;
  EXPECT_TRUE(decode_helper_command(ok7));
}

TEST(CaptureStatus, Table) {
  struct C {
    const char* name;
    Bytes body;
    std::optional<HelperStatus> want;
  };
  const std::vector<C> cases = {
      {"value", {9, 1, 200}, StatusValue{200}},
      {"quantiser", {9, 2, 2, 51, 1, 0x01, 0x02}, QuantiserReport{2, 51, true, 0x102}},
      {"quantiser none", {9, 2, 0, 255, 0, 0, 0}, QuantiserReport{0, std::nullopt, false, 0}},
      {"quantiser 52", {9, 2, 0, 52, 0, 0, 0}, std::nullopt},
      {"category 3", {9, 2, 3, 1, 0, 0, 0}, std::nullopt},
      {"state 6", {9, 3, 6}, StateValue{6}},
      {"state 7", {9, 3, 7}, std::nullopt},
      {"flag 2", {9, 4, 2}, std::nullopt},
      {"hevc mode", {9, 5, 1}, HevcMode{1}},
      {"hevc mode 2 short", {9, 5, 2}, std::nullopt},
      {"hevc fallback", {9, 5, 3, 31, 15}, HevcFallback{3, 31, 15}},
      {"hevc stage 32", {9, 5, 2, 32, 0}, std::nullopt},
      {"pipeline 4", {9, 6, 4}, PipelineValue{4}},
      {"pipeline 5", {9, 6, 5}, std::nullopt},
      {"sub-type 2 short", {9, 2, 1}, std::nullopt},
      {"sub-type 3 long", {9, 3, 1, 0, 0, 0, 0}, std::nullopt},
      {"sub-type 1 mid", {9, 1, 1, 0, 0}, std::nullopt},
      {"type 10", {10, 1, 1}, std::nullopt},
  };
  // An empty want stands for a refusal, so one comparison covers accepted and refused bodies
  // alike.
  for (const C& c : cases) {
    EXPECT_EQ(decode_helper_status(c.body), c.want) << c.name;
  }
}

TEST(CaptureStatus, EncoderClampsAndRefuses) {
  // Out-of-range values are treated differently by field: a quantiser of 60 is written as 255, the
  // byte for none, while the fallback's 40 and 20 are clamped to 31 and 15. States, pipeline
  // values and categories out of range are refused.
  EXPECT_EQ(encode_helper_status(QuantiserReport{1, 60, true, 7}), (Bytes{9, 2, 1, 255, 1, 0, 7}));
  EXPECT_EQ(encode_helper_status(QuantiserReport{1, std::nullopt, false, 7}),
            (Bytes{9, 2, 1, 255, 0, 0, 7}));
  EXPECT_EQ(encode_helper_status(HevcFallback{2, 40, 20}), (Bytes{9, 5, 2, 31, 15}));
  EXPECT_EQ(encode_helper_status(HelperFlag{true}), (Bytes{9, 4, 1}));
  EXPECT_FALSE(encode_helper_status(StateValue{7}));
  EXPECT_FALSE(encode_helper_status(PipelineValue{5}));
  // The two HEVC records share sub-type 5 and are told apart by the mode byte: 0 and 1 stand
  // alone, 2 and 3 need two more bytes. Each record therefore refuses the other's values.
  EXPECT_FALSE(encode_helper_status(HevcMode{2}));
  EXPECT_FALSE(encode_helper_status(HevcFallback{1, 0, 0}));
  EXPECT_FALSE(encode_helper_status(QuantiserReport{3, 1, false, 0}));
  for (const HelperStatus& s : std::vector<HelperStatus>{
           StatusValue{3}, QuantiserReport{0, 0, false, 65535}, StateValue{0}, HelperFlag{false},
           HevcMode{0}, HevcFallback{3, 1, 2}, PipelineValue{2}}) {
    auto b = encode_helper_status(s);
    ASSERT_TRUE(b);
    EXPECT_EQ(decode_helper_status(*b), s);
  }
}

TEST(CaptureMessages, BodyRules) {
  Bytes hello_v2 = encode_hello(5);
  // Bytes 1 and 2 hold the version, high byte first, so this turns version 1 into 2.
  hello_v2[2] = 2;
  Bytes key57 = *encode_frame_message(frame(true));
  ASSERT_GE(key57.size(), 57u);
  Bytes key56(56, 0);
  key56[0] = 5;
  // The fields before the payload take 41 bytes, so these 5 bytes of data give a 46-byte body.
  Bytes delta46 = *encode_frame_message(frame(false, kKindH264, Bytes{0, 0, 1, 0x41, 0x9a}));
  // The smallest key unit: 16 bytes, a 57-byte body.
  Bytes key57_exact = *encode_frame_message(
      frame(true, kKindH264, Bytes{0, 0, 1, 0x67, 66, 0x40, 30, 0, 0, 1, 0x68, 1, 0, 0, 1, 0x65}));
  EXPECT_EQ(key57_exact.size(), 57u);
  Bytes position = {2, 0, 0, 0, 1, 0, 10, 0, 20, 1};
  Bytes size_msg = {3, 0, 0, 0, 0};
  Bytes big9(300, 0);
  big9[0] = 9;
  Bytes status7(7, 0);
  // The status decoder refuses this length for sub-type 3, yet the message decoder returns
  // alternative 5 instead of an error, so such a status does not end the stream. At 300 bytes a
  // status is malformed.
  status7[0] = 9, status7[1] = 3;
  Bytes type12(10, 0);
  type12[0] = 12;
  struct C {
    const char* name;
    Bytes body;
    int want;  // -1 malformed, else the variant index
  };
  const std::vector<C> cases = {
      {"hello", encode_hello(42), 0},
      {"hello version 2", hello_v2, -1},
      {"hello short", {1, 0, 1}, -1},
      {"key frame", key57, 1},
      {"key 56 bytes", key56, -1},
      {"key 57 bytes", key57_exact, 1},
      {"delta 46 bytes", delta46, 1},
      {"hevc key", *encode_frame_message(frame(true, kKindHevc)), 1},
      {"cursor position", *encode_cursor_message(position), 2},
      {"cursor size",
       [&] {
         // Wrapped by hand in type 7, because the cursor encoder refuses a size message, as
         // checked at the end of this test.
         Bytes b{7};
         b.insert(b.end(), size_msg.begin(), size_msg.end());
         return b;
       }(),
       -1},
      {"report 63 31", {8, 63, 31}, 3},
      {"report 64", {8, 64, 0}, -1},
      {"report 32", {8, 0, 32}, -1},
      {"status", {9, 6, 1}, 4},
      {"status 300 bytes", big9, -1},
      {"status 7 bytes sub-type 3", status7, 5},
      {"type 12 of 10 bytes", type12, 5},
      {"type 2", {2, 0}, -1},
      {"type 40", {40}, -1},
  };
  for (const C& c : cases) {
    auto m = decode_helper_message(c.body);
    if (c.want < 0) {
      EXPECT_FALSE(m) << c.name;
    } else {
      ASSERT_TRUE(m) << c.name;
      // Compares positions in the message variant, so reordering its alternatives means changing
      // the table as well.
      EXPECT_EQ(static_cast<int>(m->index()), c.want) << c.name;
    }
  }
  auto cursor = decode_helper_message(*encode_cursor_message(position));
  EXPECT_EQ(std::get<Cursor>(*cursor).message, position);
  EXPECT_FALSE(encode_cursor_message(size_msg));
  EXPECT_FALSE(encode_cursor_message(Bytes{10, 1}));
}

TEST(CaptureMessages, FrameFieldsAndConversion) {
  const Frame f = frame(true, kKindHevc);
  auto body = encode_frame_message(f);
  ASSERT_TRUE(body);
  auto m = decode_helper_message(*body);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<Frame>(*m), f);
  auto vf = ipc_frame_to_video_frame(std::get<Frame>(*m));
  ASSERT_TRUE(vf);
  EXPECT_EQ(vf->codec(), video_frame::Codec::Hevc);
  EXPECT_TRUE(vf->key());
  // The frame writer refuses what the reader refuses.
  Frame bad = frame(true);
  bad.width = 2561;
  EXPECT_FALSE(encode_frame_message(bad));
  bad = frame(false);
  bad.start = 0;
  EXPECT_FALSE(encode_frame_message(bad));
  // The key flag is checked against the payload: a lone slice without parameter sets cannot be
  // sent as a key frame.
  bad = frame(true, kKindH264, vt::annexb({vt::h264_slice()}));
  EXPECT_FALSE(encode_frame_message(bad));
}

TEST(CaptureReader, StreamEnds) {
  {
    Pipe p;
    p.close_write();
    auto r = read_helper_message(p.fds[0]);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);  // end of stream at a frame start
  }
  // A stream that ends inside the length is an error, unlike one that ends before its first byte.
  for (std::size_t n : {1, 2, 3}) {
    Pipe p;
    p.put(Bytes(n, 0));
    p.close_write();
    auto r = read_helper_message(p.fds[0]);
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error(), ReadError::Malformed) << n;
  }
  {
    Pipe p;
    p.put(framed(encode_hello(1)));
    // Announces 11 bytes but delivers 2. The whole hello before it must still be returned, and
    // only the second read fails.
    p.put(Bytes{0, 0, 0, 11, 1, 0});  // body cut short
    p.close_write();
    auto r = read_helper_message(p.fds[0]);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(std::get<Hello>(**r).clock, 1u);
    r = read_helper_message(p.fds[0]);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ReadError::Malformed);
  }
  {
    Pipe p;
    const int bad = p.fds[1];  // reading from the write end fails
    auto r = read_helper_message(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ReadError::Io);
  }
}

TEST(CaptureReader, LengthBounds) {
  for (std::uint32_t len : {0u, 4'194'305u}) {
    Pipe p;
    p.put(Bytes{static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
                static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
    p.close_write();
    auto r = read_helper_message(p.fds[0]);
    ASSERT_FALSE(r) << len;
    EXPECT_EQ(r.error(), ReadError::Malformed);
  }
  // 4 MiB is read, then judged by its type (a type-5 body that large is malformed).
  Pipe p;
  // Even at 1 MiB the pipe cannot hold the 4 MiB body, so the write blocks until the reader drains
  // it; hence the separate thread. This assertion comes before the thread starts, so a failure
  // leaves none running.
  ASSERT_EQ(::fcntl(p.fds[1], F_SETPIPE_SZ, 1 << 20) > 0, true);
  Bytes body(kMaxBody, 0);
  body[0] = 5;
  std::thread writer([&] {
    EXPECT_TRUE(write_frame(p.fds[1], body));
    p.close_write();
  });
  auto r = read_helper_message(p.fds[0]);
  // Join before asserting: a failed assertion returns from the test, and destroying a thread that
  // is still joinable terminates the process. It also orders the writer's close of the pipe before
  // any later use of it here.
  writer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ReadError::Malformed);
  Bytes too_big(kMaxBody + 1, 1);
  EXPECT_FALSE(write_frame(p.fds[1], too_big));
  EXPECT_FALSE(write_frame(p.fds[1], {}));
}

}  // namespace
}  // namespace ostrel::capture_ipc
