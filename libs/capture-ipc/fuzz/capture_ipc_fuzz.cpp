// Capture IPC bodies: helper messages, commands and statuses decode without
// reading out of bounds, and what decodes encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "ostrel/capture-ipc/frames.hpp"

using namespace ostrel::capture_ipc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView in(data, size);
  const Bytes bytes(in.begin(), in.end());
  if (auto m = decode_helper_message(in)) {
    if (auto* f = std::get_if<Frame>(&*m)) {
      if (encode_frame_message(*f) != bytes || !ipc_frame_to_video_frame(*f)) {
        std::abort();
      }
    } else if (auto* h = std::get_if<Hello>(&*m)) {
      if (encode_hello(h->clock) != bytes) {
        std::abort();
      }
    } else if (auto* c = std::get_if<Cursor>(&*m)) {
      if (encode_cursor_message(c->message) != bytes) {
        std::abort();
      }
    } else if (auto* s = std::get_if<HelperStatus>(&*m)) {
      if (encode_helper_status(*s) != bytes) {
        std::abort();
      }
    }
  }
  (void)decode_helper_command(in);
  (void)decode_helper_status(in);
  return 0;
}
