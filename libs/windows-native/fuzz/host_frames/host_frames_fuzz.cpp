// Arbitrary bytes as the stream of the host link, read as frames in pieces
// of a size the first byte chooses. Every frame read is within the payload
// limit; a request that decodes encodes to the same type and length and
// decodes again to the same request, a secure-capture request or handle
// reply encodes back to the same bytes; a frame written and
// read again is the same frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ostrel/windows-native/host_link_wire.hpp"

namespace {

using namespace ostrel::windows_native;

class Stream final : public PipeStream {
 public:
  Stream(std::span<const std::uint8_t> input, std::size_t chunk) : input_(input), chunk_(chunk) {}
  ostrel::expected<std::size_t, NativeError> read_some(
      std::span<std::uint8_t> out, std::optional<ostrel::base::MonoTime>) override {
    const std::size_t n = std::min({out.size(), input_.size() - at_, chunk_});
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    at_ += n;
    return n;
  }
  ostrel::expected<std::size_t, NativeError> write_some(
      std::span<const std::uint8_t> data) override {
    const std::size_t n = std::min(data.size(), chunk_);
    written.insert(written.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  std::vector<std::uint8_t> written;

 private:
  std::span<const std::uint8_t> input_;
  std::size_t at_ = 0;
  std::size_t chunk_;
};

void check_message(const PipeMessage& m) {
  if (m.payload.size() > kMaxPipePayload) {
    std::abort();
  }
  if (auto request = decode_input_request(m.type, m.payload)) {
    // Flags are any nonzero byte on the wire and 1 when encoded.
    const auto again = encode_input_request(*request);
    if (again.type != m.type || again.payload.size() != m.payload.size() ||
        decode_input_request(again.type, again.payload) != request) {
      std::abort();
    }
  }
  if (auto capture = decode_secure_capture_request(m.payload)) {
    const auto again = encode_secure_capture_request(*capture);
    if (!std::equal(again.begin(), again.end(), m.payload.begin(), m.payload.end())) {
      std::abort();
    }
  }
  if (auto handles = decode_secure_handles(m.payload)) {
    const auto again = encode_secure_handles(*handles);
    if (!std::equal(again.begin(), again.end(), m.payload.begin(), m.payload.end())) {
      std::abort();
    }
  }
  Stream out({}, 1 + m.payload.size() % 7);
  if (!write_pipe_message(out, m.type, m.payload)) {
    std::abort();
  }
  Stream back(out.written, 3);
  auto read = read_pipe_message(back);
  if (!read || *read != m) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  Stream stream(std::span<const std::uint8_t>(data + 1, size - 1), 1 + data[0] % 16);
  for (int i = 0; i < 4096; ++i) {
    auto m = read_pipe_message(stream);
    if (!m) {
      break;
    }
    check_message(*m);
  }
  return 0;
}
