// The received-files index document: what reads writes back and reads again
// the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ostrel/file-transfer/received_index.hpp"

using namespace ostrel::file_transfer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = parse_received_document(text);
  if (!doc) {
    return 0;
  }
  auto back = received_document_text(*doc);
  if (!back || parse_received_document(*back) != doc) {
    std::abort();
  }
  return 0;
}
