#pragma once

// Two SHA-256 digests of the same bytes at once, as the receiving worker and
// the reading worker take them: the digest of each 1 MiB block ("first",
// finished and started again at every block's end) and the digest of the
// whole file ("second"). On a processor with the SHA extensions both run in
// one pass whose message schedule they share and whose rounds interleave, so
// the two cost about as much as one; elsewhere (or when `simd` is false, as
// the tests ask) each is a base::Sha256 of its own. Either way the digests
// are the plain SHA-256 of what each was fed since it (re)started.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "ostrel/base/crypto.hpp"

namespace ostrel::file_transfer {

class TwinSha256 {
 public:
  // Without `with_second` only the first digest is taken (a resumed file,
  // whose whole digest is read back at the end instead).
  explicit TwinSha256(bool with_second, bool simd = true);
  ~TwinSha256();
  TwinSha256(const TwinSha256&) = delete;
  TwinSha256& operator=(const TwinSha256&) = delete;

  // Feeds both digests (the first only, without a second).
  void update(std::span<const std::uint8_t> bytes);
  // The digest of what the first was fed since it started; it starts again.
  base::Sha256Digest finish_first();
  // The same of the second (the digest of nothing without a second).
  base::Sha256Digest finish_second();

  // Whether this processor runs the two in one pass.
  static bool simd_available();

 private:
  struct Lane {
    std::array<std::uint32_t, 8> state{};
    std::array<std::uint8_t, 64> buffer{};
    std::size_t buffered = 0;
    std::uint64_t total = 0;
  };
  static void restart(Lane& lane);
  static void feed(Lane& lane, std::span<const std::uint8_t> bytes);
  static base::Sha256Digest finish(Lane& lane);

  bool with_second_;
  bool simd_;
  Lane first_;
  Lane second_;
  std::unique_ptr<base::Sha256> plain_first_;
  std::unique_ptr<base::Sha256> plain_second_;
};

}  // namespace ostrel::file_transfer
