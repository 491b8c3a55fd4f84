// Input-channel messages: decoding never reads out of bounds, and whatever
// decodes encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "ostrel/input-protocol/input_event.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  if (auto e = ostrel::input_protocol::decode_input_event(in)) {
    auto back = ostrel::input_protocol::encode_input_event(*e);
    if (!back || *back != ostrel::input_protocol::Bytes(in.begin(), in.end())) {
      std::abort();
    }
  }
  return 0;
}
