// Arbitrary bytes as an error text (valid UTF-8 or not): the diagnostic code
// is always one of the closed vocabulary, and lower-casing never fails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "usage/diagnostic_codes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::agent;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view code = diagnostic_code_of_text(text);
  if (std::find(kDiagnosticCodes.begin(), kDiagnosticCodes.end(), code) == kDiagnosticCodes.end()) {
    std::abort();
  }
  (void)unicode_lower(text);
  return 0;
}
