#pragma once

// Data frames of version 2 ("ostrel-xfer-data-v2"): file content in chunks,
// the SHA-256 of each 1 MiB block and the SHA-256 of a prefix of the file
// (the whole file when its offset is the size). All numbers big-endian:
//
//   0x58 | kind | tid (u32, not 0) | ...
//   kind 1 chunk         offset (u64) | payload (1 to 65,522 bytes); offset +
//                        length below 2^53; 15 to 65,536 bytes in all
//   kind 2 block digest  index (u32) | sha256 (32 bytes); exactly 42 bytes
//   kind 3 prefix digest offset (u64, below 2^53) | sha256 (32); exactly 46 bytes
//
// Pure codecs; a refusal carries no reason.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "ostrel/base/crypto.hpp"
#include "ostrel/file-protocol/wire.hpp"

namespace ostrel::file_protocol::v2 {

inline constexpr std::uint8_t kFrameMagic = 0x58;
inline constexpr std::uint8_t kChunkKind = 1;
inline constexpr std::uint8_t kBlockDigestKind = 2;
inline constexpr std::uint8_t kPrefixDigestKind = 3;
inline constexpr std::size_t kChunkHeader = 14;
inline constexpr std::size_t kMaxDataFrame = 65536;
inline constexpr std::size_t kMaxChunkPayload = kMaxDataFrame - kChunkHeader;  // 65,522
inline constexpr std::size_t kBlockDigestFrame = 42;
inline constexpr std::size_t kPrefixDigestFrame = 46;
// Files travel in blocks of 1 MiB counted from offset 0; only the last one
// may be shorter.
inline constexpr std::uint64_t kBlockSize = 1048576;

using Digest = base::Sha256Digest;

struct Chunk {
  std::uint32_t tid = 0;
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> payload;  // a view into the parsed frame
};
struct BlockDigest {
  std::uint32_t tid = 0;
  std::uint32_t index = 0;
  Digest sha256{};
};
struct PrefixDigest {
  std::uint32_t tid = 0;
  std::uint64_t offset = 0;
  Digest sha256{};
};
using DataFrame = std::variant<Chunk, BlockDigest, PrefixDigest>;

// Nothing when tid is 0, the payload is empty or longer than 65,522 bytes, or
// offset + length overflows or reaches 2^53.
std::optional<Bytes> encode_xfer_chunk_frame(std::uint32_t tid, std::uint64_t offset,
                                             std::span<const std::uint8_t> payload);
// The same frame made in `frame` (its memory reused when it has the room)
// with a payload of `length` bytes left for the caller to fill: the span of
// the payload, or nothing on the same refusals, `frame` then untouched.
std::optional<std::span<std::uint8_t>> prepare_xfer_chunk_frame(Bytes& frame, std::uint32_t tid,
                                                                std::uint64_t offset,
                                                                std::size_t length);
// Nothing only when tid is 0.
std::optional<Bytes> encode_xfer_block_digest_frame(std::uint32_t tid, std::uint32_t index,
                                                    const Digest& sha256);
// Nothing when tid is 0 or the offset reaches 2^53.
std::optional<Bytes> encode_xfer_prefix_digest_frame(std::uint32_t tid, std::uint64_t offset,
                                                     const Digest& sha256);
// The frame's content; a Chunk's payload refers into `frame`.
std::optional<DataFrame> parse_xfer_data_frame(std::span<const std::uint8_t> frame);

}  // namespace ostrel::file_protocol::v2
