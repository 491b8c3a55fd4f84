// Version 2 control frames: what parses is a valid message, and its written
// form (when it fits one frame: the array form is shorter than the object
// form the writer uses) parses back to the same message.
#include <cstdint>
#include <cstdlib>

#include "ostrel/file-protocol/v2/control.hpp"

using namespace ostrel::file_protocol::v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = parse_xfer_control_frame({data, size});
  if (!m) {
    return 0;
  }
  if (!validate_control(*m)) {
    std::abort();
  }
  if (auto frame = encode_xfer_control_frame(*m); frame && parse_xfer_control_frame(*frame) != m) {
    std::abort();
  }
  return 0;
}
