// Version 1 data frames: what parses encodes back to the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "ostrel/file-protocol/v1/frames.hpp"

using namespace ostrel::file_protocol::v1;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  auto f = parse_data_frame(in);
  if (!f) {
    return 0;
  }
  auto back = encode_data_frame(f->id, f->offset, f->payload);
  if (!back || !std::equal(back->begin(), back->end(), in.begin(), in.end())) {
    std::abort();
  }
  return 0;
}
