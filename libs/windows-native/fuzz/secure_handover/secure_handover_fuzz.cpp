// Arbitrary bytes as what the secure-desktop hand-over reads: a received
// control buffer (the descriptors are only listed, never used or closed), an
// authority file's entries, and a secure-capture reply's handle values
// matched with three received descriptors. A cookie lies inside the file, a
// match takes all three descriptors and gives each place once.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ostrel/platform/secure_desktop.hpp"
#include "ostrel/windows-native/secure_desktop.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)platform::descriptors_in_control(bytes);

  if (auto cookie = platform::find_display_cookie(bytes, "6")) {
    if (cookie->empty() || cookie->size() > size) {
      std::abort();
    }
  }

  if (auto values = windows_native::decode_secure_handles(bytes)) {
    std::vector<platform::UniqueFd> received;
    for (int i = 0; i < 3; ++i) {
      received.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    const int first = received[0].get();
    if (auto matched = windows_native::match_secure_descriptors(*values, received)) {
      if (!received.empty()) {
        std::abort();
      }
      const std::uint64_t got[3] = {matched->stdin_write, matched->stdout_read, matched->process};
      for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
          if (got[i] == got[j]) {
            std::abort();
          }
        }
        if (got[i] < static_cast<std::uint64_t>(first) ||
            got[i] > static_cast<std::uint64_t>(first) + 64) {
          std::abort();
        }
      }
      for (const auto v : got) {
        ::close(static_cast<int>(v));
      }
    }
  }
  return 0;
}
