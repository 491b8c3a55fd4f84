// The per-transfer state document: what reads writes back and reads again
// the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ostrel/file-transfer/state.hpp"

using namespace ostrel::file_transfer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = parse_state_document(text);
  if (!state) {
    return 0;
  }
  (void)state->is_consistent(size);
  auto back = state_document_text(*state);
  if (!back || parse_state_document(*back) != state) {
    std::abort();
  }
  return 0;
}
