// The browser sign-in's callback check on arbitrary request bytes: with the
// listener's own state, and with a state taken from the input's first line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "supporter/browser_sign_in.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const std::string kState(43, 'S');
  if (auto code = ostrel::agent::supporter::parse_sign_in_callback(bytes, kState)) {
    if (code->empty() || code->size() > ostrel::agent::supporter::kMaxSignInCode) {
      __builtin_trap();
    }
  }
  const auto nl = bytes.find('\n');
  if (nl != std::string_view::npos) {
    (void)ostrel::agent::supporter::parse_sign_in_callback(bytes.substr(nl + 1),
                                                           bytes.substr(0, nl));
  }
  return 0;
}
