// Extras messages: decode; what decodes re-encodes to the same bytes; the
// chat rule's result always fits the wire.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ostrel/session-extras/message.hpp"

using namespace ostrel::session_extras;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto m = decode_extras_message(in)) {
    auto back = encode_extras_message(*m);
    if (!back || *back != in || extras_message_size(*m) != in.size()) {
      std::abort();
    }
  }
  if (auto chat = normalize_chat_text(in)) {
    if (!encode_extras_message(ChatText{*chat})) {
      std::abort();
    }
  }
  (void)is_valid_tunnel_host(in);
  (void)extras_features_in_description(in);
  return 0;
}
