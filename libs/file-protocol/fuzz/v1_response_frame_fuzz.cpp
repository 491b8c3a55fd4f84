// Version 1 response frames: what parses is a valid response, and its
// written form parses back to the same response.
#include <cstdint>
#include <cstdlib>

#include "ostrel/file-protocol/v1/frames.hpp"

using namespace ostrel::file_protocol::v1;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = parse_response_frame({data, size});
  if (!r) {
    return 0;
  }
  if (!validate_response(*r)) {
    std::abort();
  }
  auto json = encode_file_response(*r);
  if (!json || decode_file_response(*json) != r) {
    std::abort();
  }
  if (auto frame = encode_file_response_frame(*r); frame && parse_response_frame(*frame) != r) {
    std::abort();
  }
  return 0;
}
