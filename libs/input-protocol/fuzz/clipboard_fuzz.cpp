// Clipboard chunks: the input is a sequence of messages, each preceded by a
// two-byte length; every one is decoded and fed to one reassembly.
#include <cstdint>
#include <cstdlib>

#include "ostrel/input-protocol/clipboard.hpp"

using namespace ostrel::input_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reassembly state;
  std::size_t pos = 0;
  while (pos + 2 <= size) {
    const std::size_t len = (std::size_t{data[pos]} << 8) | data[pos + 1];
    pos += 2;
    const std::size_t n = std::min(len, size - pos);
    const std::span<const std::uint8_t> msg(data + pos, n);
    pos += n;
    auto m = decode_clipboard_message(msg);
    if (!m) {
      continue;
    }
    auto back = encode_clipboard_chunk(*m);
    if (!back || *back != Bytes(msg.begin(), msg.end())) {
      std::abort();
    }
    auto r = reassemble_clipboard_chunk(state, *m);
    if (auto* done = std::get_if<ClipboardComplete>(&r)) {
      if (done->text.size() > kMaxClipboardText || !split_clipboard_text(1, done->text)) {
        std::abort();
      }
    }
  }
  return 0;
}
