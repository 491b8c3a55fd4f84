// The stream cutter: the input is fed in reads whose sizes come from the
// input itself; every message cut must be whole, within the limit, and the
// messages must be the stream's bytes in order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ostrel/rtc/turn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::rtc::turn;
  if (size < 1) {
    return 0;
  }
  constexpr std::size_t kMax = 4'096;
  const std::size_t step = 1 + data[0] % 97;
  const std::uint8_t* p = data + 1;
  std::size_t left = size - 1;
  std::size_t consumed = 0;  // bytes of messages cut so far
  StreamCutter cutter(kMax);
  while (left > 0) {
    auto space = cutter.space();
    const std::size_t n = std::min({step, left, space.size()});
    if (n == 0) {
      __builtin_trap();  // a full buffer always holds a whole message or an error
    }
    std::memcpy(space.data(), p, n);
    cutter.commit(n);
    p += n;
    left -= n;
    while (true) {
      auto m = cutter.next();
      if (!m) {
        return 0;
      }
      if (!*m) {
        break;
      }
      if ((*m)->size() > kMax || (*m)->size() < 4 ||
          std::memcmp((*m)->data(), data + 1 + consumed, (*m)->size()) != 0) {
        __builtin_trap();
      }
      consumed += (*m)->size();
    }
  }
  if (consumed + cutter.buffered() != size - 1) {
    __builtin_trap();
  }
  return 0;
}
