// The outgoing queue document: what reads writes back (when its local paths
// are UTF-8, which they are after reading JSON) and reads again the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ostrel/file-transfer/send_queue.hpp"

using namespace ostrel::file_transfer::send_queue;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = parse_document(text);
  if (!doc) {
    return 0;
  }
  auto back = document_text(*doc);
  if (!back || parse_document(*back) != doc) {
    std::abort();
  }
  return 0;
}
