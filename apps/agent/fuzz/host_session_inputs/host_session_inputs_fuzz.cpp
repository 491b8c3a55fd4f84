// What the host session reads from outside: the viewer's offer SDP (its
// view-size line) and the local description file of the signaling-only
// answer. The first byte picks the reader; the rest is the input. A view
// size is always within its bounds; a description that parses keeps the
// limits it was checked against.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/session/negotiation.hpp"
#include "host/session/webrtc_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::agent;
  if (size == 0) {
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    if (const auto v = offer_view_size(text)) {
      if (v->width < 640 || v->width > 1920 || v->height < 480 || v->height > 1080) {
        std::abort();
      }
    }
  } else if (const auto d = parse_local_description(text)) {
    if (d->sdp.empty() || d->sdp.size() > kMaxLocalSdpBytes || d->fingerprint.empty()) {
      std::abort();
    }
  }
  return 0;
}
