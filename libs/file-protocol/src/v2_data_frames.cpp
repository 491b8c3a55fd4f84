#include <algorithm>

#include "big_endian.hpp"
#include "ostrel/file-protocol/v2/data_frames.hpp"

namespace ostrel::file_protocol::v2 {
namespace {

void put_header(std::uint8_t* frame, std::uint8_t kind, std::uint32_t tid) {
  frame[0] = kFrameMagic;
  frame[1] = kind;
  put_be32(frame + 2, tid);
}

Bytes header(std::size_t size, std::uint8_t kind, std::uint32_t tid) {
  Bytes frame(size);
  put_header(frame.data(), kind, tid);
  return frame;
}

// offset + length, when it neither overflows nor reaches 2^53.
bool end_below_wire_limit(std::uint64_t offset, std::uint64_t length) {
  return offset < kWireLimit && length < kWireLimit - offset;
}

}  // namespace

std::optional<std::span<std::uint8_t>> prepare_xfer_chunk_frame(Bytes& frame, std::uint32_t tid,
                                                                std::uint64_t offset,
                                                                std::size_t length) {
  if (tid == 0 || length == 0 || length > kMaxChunkPayload ||
      !end_below_wire_limit(offset, length)) {
    return std::nullopt;
  }
  frame.resize(kChunkHeader + length);
  put_header(frame.data(), kChunkKind, tid);
  put_be64(frame.data() + 6, offset);
  return std::span<std::uint8_t>(frame).subspan(kChunkHeader);
}

std::optional<Bytes> encode_xfer_chunk_frame(std::uint32_t tid, std::uint64_t offset,
                                             std::span<const std::uint8_t> payload) {
  Bytes frame;
  const auto room = prepare_xfer_chunk_frame(frame, tid, offset, payload.size());
  if (!room) {
    return std::nullopt;
  }
  std::copy(payload.begin(), payload.end(), room->begin());
  return frame;
}

std::optional<Bytes> encode_xfer_block_digest_frame(std::uint32_t tid, std::uint32_t index,
                                                    const Digest& sha256) {
  if (tid == 0) {
    return std::nullopt;
  }
  Bytes frame = header(kBlockDigestFrame, kBlockDigestKind, tid);
  put_be32(frame.data() + 6, index);
  std::copy(sha256.begin(), sha256.end(), frame.begin() + 10);
  return frame;
}

std::optional<Bytes> encode_xfer_prefix_digest_frame(std::uint32_t tid, std::uint64_t offset,
                                                     const Digest& sha256) {
  if (tid == 0 || offset >= kWireLimit) {
    return std::nullopt;
  }
  Bytes frame = header(kPrefixDigestFrame, kPrefixDigestKind, tid);
  put_be64(frame.data() + 6, offset);
  std::copy(sha256.begin(), sha256.end(), frame.begin() + 14);
  return frame;
}

std::optional<DataFrame> parse_xfer_data_frame(std::span<const std::uint8_t> frame) {
  if (frame.size() < 6 || frame.size() > kMaxDataFrame || frame[0] != kFrameMagic) {
    return std::nullopt;
  }
  const std::uint32_t tid = get_be32(frame.data() + 2);
  if (tid == 0) {
    return std::nullopt;
  }
  switch (frame[1]) {
    case kChunkKind: {
      if (frame.size() <= kChunkHeader) {
        return std::nullopt;
      }
      Chunk c;
      c.tid = tid;
      c.offset = get_be64(frame.data() + 6);
      c.payload = frame.subspan(kChunkHeader);
      if (!end_below_wire_limit(c.offset, c.payload.size())) {
        return std::nullopt;
      }
      return DataFrame(c);
    }
    case kBlockDigestKind: {
      if (frame.size() != kBlockDigestFrame) {
        return std::nullopt;
      }
      BlockDigest d;
      d.tid = tid;
      d.index = get_be32(frame.data() + 6);
      std::copy(frame.begin() + 10, frame.end(), d.sha256.begin());
      return DataFrame(d);
    }
    case kPrefixDigestKind: {
      if (frame.size() != kPrefixDigestFrame) {
        return std::nullopt;
      }
      PrefixDigest d;
      d.tid = tid;
      d.offset = get_be64(frame.data() + 6);
      if (d.offset >= kWireLimit) {
        return std::nullopt;
      }
      std::copy(frame.begin() + 14, frame.end(), d.sha256.begin());
      return DataFrame(d);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace ostrel::file_protocol::v2
