#pragma once

// The benchmarks' source files: pseudo-random bytes (xorshift), so that
// nothing on the way compresses or skips them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace ostrel::file_transfer::bench {

inline void write_pattern_file(const std::filesystem::path& p, std::uint64_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(1 << 20);
  std::uint64_t x = 88172645463325252ull;
  for (std::uint64_t done = 0; done < size; done += buffer.size()) {
    for (std::size_t i = 0; i < buffer.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(buffer.data() + i, &x, 8);
    }
    out.write(buffer.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), size - done)));
  }
}

}  // namespace ostrel::file_transfer::bench
