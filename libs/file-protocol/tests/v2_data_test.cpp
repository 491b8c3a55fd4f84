/*
 * Pins the byte layout and limits of the three data frame kinds by encoding frames, parsing them
 * back and feeding the parser hand-built ones. The encoder and the parser are held to the same
 * bounds, so a value one refuses is mostly tried on the other too. A chunk can also be built
 * inside a caller's buffer, and that path is compared with the plain encoder case by case.
 */
#include <gtest/gtest.h>

#include "ostrel/file-protocol/v2/data_frames.hpp"

namespace ostrel::file_protocol::v2 {
namespace {

// Lays out a frame without the encoder, so the parser can be given frames the encoder refuses.
// Both integers go out high byte first, giving a 14-byte header: 2 + 4 + 8. For a block digest,
// whose index takes 4 bytes, the low half of `offset` falls into the digest.
Bytes raw(std::uint8_t kind, std::uint32_t tid, std::uint64_t offset, std::size_t total) {
  Bytes b = {kFrameMagic, kind};
  for (int i = 3; i >= 0; --i)
    b.push_back(static_cast<std::uint8_t>(tid >> (8 * i)));
  for (int i = 7; i >= 0; --i)
    b.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
  // `total` is the whole frame's length, header included; a total below 14 would cut the header.
  b.resize(total, 0x33);
  return b;
}

Digest digest_of(std::uint8_t v) {
  Digest d;
  d.fill(v);
  return d;
}

TEST(V2Data, Chunks) {
  const Bytes payload = {1, 2, 3};
  auto f = encode_xfer_chunk_frame(0x01020304, 0x0a0b, payload);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, (Bytes{0x58, 1, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0x0a, 0x0b, 1, 2, 3}));
  auto parsed = parse_xfer_data_frame(*f);
  ASSERT_TRUE(parsed);
  const auto& c = std::get<Chunk>(*parsed);
  EXPECT_EQ(c.tid, 0x01020304u);
  EXPECT_EQ(c.offset, 0x0a0bu);
  // The payload is a view into the frame, not a copy, so the frame must outlive the parsed chunk.
  EXPECT_EQ(c.payload.data(), f->data() + 14);
  EXPECT_EQ(c.payload.size(), 3u);

  // Length bounds: 14 bytes are a bare header and an empty chunk is refused; 65536 - 14 leaves
  // 65522 payload bytes at most.
  EXPECT_FALSE(parse_xfer_data_frame(raw(kChunkKind, 1, 0, 14)));
  EXPECT_EQ(std::get<Chunk>(*parse_xfer_data_frame(raw(kChunkKind, 1, 0, 15))).payload.size(), 1u);
  EXPECT_EQ(std::get<Chunk>(*parse_xfer_data_frame(raw(kChunkKind, 1, 0, 65536))).payload.size(),
            65522u);
  EXPECT_FALSE(parse_xfer_data_frame(raw(kChunkKind, 1, 0, 65537)));
  EXPECT_TRUE(encode_xfer_chunk_frame(1, 0, Bytes(65522, 0)));
  EXPECT_FALSE(encode_xfer_chunk_frame(1, 0, Bytes(65523, 0)));
  EXPECT_FALSE(encode_xfer_chunk_frame(1, 0, Bytes{}));
  EXPECT_FALSE(encode_xfer_chunk_frame(0, 0, payload));
  // The end of the chunk stays below 2^53.
  const Bytes one = {9};
  EXPECT_TRUE(encode_xfer_chunk_frame(1, kWireLimit - 2, one));
  EXPECT_FALSE(encode_xfer_chunk_frame(1, kWireLimit - 1, one));
  EXPECT_TRUE(parse_xfer_data_frame(raw(kChunkKind, 1, kWireLimit - 2, 15)));
  EXPECT_FALSE(parse_xfer_data_frame(raw(kChunkKind, 1, kWireLimit - 1, 15)));
  // The end wraps here: 2^64 - 2 plus 6 payload bytes is 4 in 64 bits, so a bare check of the sum
  // against the limit would let it pass.
  EXPECT_FALSE(parse_xfer_data_frame(raw(kChunkKind, 1, ~std::uint64_t{0} - 1, 20)));
  EXPECT_FALSE(encode_xfer_chunk_frame(1, ~std::uint64_t{0} - 1, Bytes(5, 0)));
}

// A frame made in place is the encoded frame, byte for byte, and is refused
// exactly where encoding is; a refusal leaves the frame as it was, and a
// frame with the room keeps its memory.
TEST(V2Data, ChunkMadeInPlace) {
  struct Case {
    std::uint32_t tid;
    std::uint64_t offset;
    std::size_t length;
  };
  const Case cases[] = {
      {0x01020304, 0x0a0b, 3},
      {1, 0, 1},
      {7, 1048576, 61681},
      {1, 0, 65522},
      {1, 0, 65523},
      {1, 0, 0},
      {0, 0, 3},
      {1, kWireLimit - 2, 1},
      {1, kWireLimit - 1, 1},
      {1, ~std::uint64_t{0} - 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tid << " " << c.offset << " " << c.length);
    Bytes payload(c.length);
    // Neighbouring bytes differ, so a payload copied to a shifted position fails the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) {
      payload[i] = static_cast<std::uint8_t>(i * 31 + 5);
    }
    const auto encoded = encode_xfer_chunk_frame(c.tid, c.offset, payload);
    // A used frame, larger than any chunk frame, with other bytes in it.
    Bytes frame(kMaxDataFrame + 100, 0xee);
    const std::uint8_t* memory = frame.data();
    const auto room = prepare_xfer_chunk_frame(frame, c.tid, c.offset, c.length);
    // Fatal on a mismatch, because `*encoded` is read below whenever there is room.
    ASSERT_EQ(room.has_value(), encoded.has_value());
    if (!room) {
      EXPECT_EQ(frame, Bytes(kMaxDataFrame + 100, 0xee));
      continue;
    }
    EXPECT_EQ(frame.data(), memory);
    ASSERT_EQ(room->size(), c.length);
    EXPECT_EQ(room->data(), frame.data() + kChunkHeader);
    // The caller supplies the payload through the returned span. Comparing whole frames afterwards
    // also proves that the old 0xee bytes and the surplus length are gone.
    std::copy(payload.begin(), payload.end(), room->begin());
    EXPECT_EQ(frame, *encoded);
  }
}

TEST(V2Data, Digests) {
  // The index may use all 32 bits; only a tid of zero is refused.
  auto b = encode_xfer_block_digest_frame(5, 0xffffffff, digest_of(7));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), 42u);
  auto pb = parse_xfer_data_frame(*b);
  ASSERT_TRUE(pb);
  EXPECT_EQ(std::get<BlockDigest>(*pb).index, 0xffffffffu);
  EXPECT_EQ(std::get<BlockDigest>(*pb).sha256, digest_of(7));
  EXPECT_FALSE(encode_xfer_block_digest_frame(0, 1, digest_of(7)));

  // An offset has no payload after it, so the largest wire value itself is allowed, and so is
  // zero.
  auto p = encode_xfer_prefix_digest_frame(6, kMaxWireValue, digest_of(8));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size(), 46u);
  auto pp = parse_xfer_data_frame(*p);
  ASSERT_TRUE(pp);
  EXPECT_EQ(std::get<PrefixDigest>(*pp).offset, kMaxWireValue);
  EXPECT_EQ(std::get<PrefixDigest>(*pp).sha256, digest_of(8));
  EXPECT_TRUE(encode_xfer_prefix_digest_frame(6, 0, digest_of(8)));
  EXPECT_FALSE(encode_xfer_prefix_digest_frame(6, kWireLimit, digest_of(8)));
  EXPECT_FALSE(encode_xfer_prefix_digest_frame(0, 1, digest_of(8)));
  EXPECT_FALSE(parse_xfer_data_frame(raw(kPrefixDigestKind, 1, kWireLimit, 46)));

  // Digest frames have one exact length, 42 or 46 bytes; one byte either way is refused.
  for (std::size_t n : {41, 43}) {
    EXPECT_FALSE(parse_xfer_data_frame(raw(kBlockDigestKind, 1, 0, n))) << n;
  }
  for (std::size_t n : {45, 47}) {
    EXPECT_FALSE(parse_xfer_data_frame(raw(kPrefixDigestKind, 1, 0, n))) << n;
  }
}

TEST(V2Data, Headers) {
  for (std::uint8_t kind : {kChunkKind, kBlockDigestKind, kPrefixDigestKind}) {
    // 20 is an arbitrary valid chunk length, with 6 payload bytes; the digest kinds need their
    // exact sizes.
    const std::size_t size = kind == kChunkKind ? 20 : kind == kBlockDigestKind ? 42 : 46;
    EXPECT_TRUE(parse_xfer_data_frame(raw(kind, 1, 0, size))) << int(kind);
    EXPECT_FALSE(parse_xfer_data_frame(raw(kind, 0, 0, size))) << int(kind);
    Bytes wrong = raw(kind, 1, 0, size);
    wrong[0] = 0x46;
    EXPECT_FALSE(parse_xfer_data_frame(wrong)) << int(kind);
  }
  // 42 bytes would suit a chunk or a block digest, so the unknown kind alone causes the refusal.
  EXPECT_FALSE(parse_xfer_data_frame(raw(0, 1, 0, 42)));
  EXPECT_FALSE(parse_xfer_data_frame(raw(4, 1, 0, 42)));
  EXPECT_FALSE(parse_xfer_data_frame(raw(0xff, 1, 0, 42)));
  // Ends inside the tid, so the length has to be checked before the fields are read.
  EXPECT_FALSE(parse_xfer_data_frame(Bytes{0x58, 1, 0, 0, 1}));
  EXPECT_FALSE(parse_xfer_data_frame(Bytes{}));
}

}  // namespace
}  // namespace ostrel::file_protocol::v2
