// Arbitrary bytes as the hello reply's payload and as a lease reply's line.
// A reply text that decodes has a level of 1 to 4, a tag of at most 32
// printable bytes and a text of 1 to 128 printable bytes, and encodes back
// to the same bytes when its level byte was 2 to 4 (tagged) or the payload
// was plain; a client's hello level is always 1 to 4.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ostrel/windows-native/host_link_wire.hpp"

namespace {

bool printable(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 33 || c > 126) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::windows_native;
  const std::span<const std::uint8_t> payload(data, size);
  if (auto text = decode_host_message(payload)) {
    if (text->level < 1 || text->level > 4 || text->tag.size() > 32 || !printable(text->tag) ||
        text->text.empty() || text->text.size() > 128 || !printable(text->text)) {
      std::abort();
    }
    const bool tagged = payload[0] >= 2 && payload[0] <= 4;
    const bool plain = payload[0] >= 32;
    if (tagged || plain) {
      const auto again = encode_host_message(plain ? 1 : text->level, text->text, text->tag);
      if (!std::equal(again.begin(), again.end(), payload.begin(), payload.end())) {
        std::abort();
      }
    }
  }
  if (auto line = parse_reply_line(payload)) {
    if (!std::equal(line->begin(), line->end(), payload.begin(), payload.end())) {
      std::abort();
    }
  }
  const std::uint8_t level = client_protocol_level(payload);
  if (level < 1 || level > 4) {
    std::abort();
  }
  return 0;
}
