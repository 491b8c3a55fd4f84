// Cursor-channel messages: decode, and re-encode what decodes.
#include <cstdint>
#include <cstdlib>

#include "ostrel/input-protocol/cursor_message.hpp"

// Aborts when a decoded message fails to encode or comes back as different bytes, so decoding may
// accept just one byte form for each message value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  if (auto m = ostrel::input_protocol::decode_cursor_channel_message(in)) {
    auto back = ostrel::input_protocol::encode_cursor_channel_message(*m);
    if (!back || *back != ostrel::input_protocol::Bytes(in.begin(), in.end())) {
      std::abort();
    }
  }
  return 0;
}
