// Version 1 request frames: what parses is a valid request, and its written
// form parses back to the same request.
#include <cstdint>
#include <cstdlib>

#include "ostrel/file-protocol/v1/frames.hpp"

using namespace ostrel::file_protocol::v1;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = parse_control_frame({data, size});
  if (!r) {
    return 0;
  }
  if (!validate_request(*r)) {
    std::abort();
  }
  auto json = encode_file_op(*r);
  if (!json || decode_file_request(*json) != r) {
    std::abort();
  }
  if (auto frame = encode_file_control_frame(*r); frame && parse_control_frame(*frame) != r) {
    std::abort();
  }
  return 0;
}
