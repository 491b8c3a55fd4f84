// Version 2 data frames: what parses encodes back to the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "ostrel/file-protocol/v2/data_frames.hpp"

using namespace ostrel::file_protocol;
using namespace ostrel::file_protocol::v2;

// Rebuilds the frame from its decoded fields alone, through the encoder of its kind; input the
// parser refuses ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  auto f = parse_xfer_data_frame(in);
  if (!f) {
    return 0;
  }
  std::optional<Bytes> back;
  if (const auto* c = std::get_if<Chunk>(&*f)) {
    back = encode_xfer_chunk_frame(c->tid, c->offset, c->payload);
  } else if (const auto* b = std::get_if<BlockDigest>(&*f)) {
    back = encode_xfer_block_digest_frame(b->tid, b->index, b->sha256);
  } else {
    // std::get throws for any other alternative, so a new frame kind needs its own branch above.
    const auto& p = std::get<PrefixDigest>(*f);
    back = encode_xfer_prefix_digest_frame(p.tid, p.offset, p.sha256);
  }
  // An encoder refusal also aborts. The four-iterator std::equal compares lengths too, so an
  // accepted trailing byte that the encoder drops is caught.
  if (!back || !std::equal(back->begin(), back->end(), in.begin(), in.end())) {
    std::abort();
  }
  return 0;
}
