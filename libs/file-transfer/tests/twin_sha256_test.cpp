#include "ostrel/file-transfer/twin_sha256.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/base/crypto.hpp"
#include "ostrel/file-transfer/disk.hpp"

namespace {

using ostrel::base::sha256;
using ostrel::base::Sha256Digest;
using ostrel::file_transfer::TwinSha256;

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = 2463534242u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return v;
}

Sha256Digest plain(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t to) {
  return sha256(std::span<const std::uint8_t>(v.data() + from, to - from));
}

// Bytes fed in pieces of `piece`, the first digest finished every `every`
// bytes (as at each block's end) and at the end; the second covers all.
// Each digest must be SHA-256 of exactly its own bytes, on either path.
TEST(TwinSha256, BothDigestsAreThoseOfTheirBytes) {
  struct C {
    std::size_t size, piece, every;
  };
  const std::vector<C> cases = {
      {0, 1, 1048576},
      {1, 1, 1048576},
      {55, 7, 1048576},
      {56, 56, 1048576},
      {63, 64, 1048576},
      {64, 64, 1048576},
      {65, 13, 1048576},
      {119, 119, 1048576},
      {128, 5, 1048576},
      {4096, 4096, 1048576},
      {3 * 1048576 + 5, 61681, 1048576},
      {1048576, 65522, 1048576},
      // the first finished off a 64-byte boundary, so the two stand at
      // different places in their blocks from then on
      {1000, 100, 300},
      {70000, 4096, 100},
      {200000, 61681, 70001},
  };
  for (const bool simd : {true, false}) {
    for (const C& c : cases) {
      SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.piece) + "/" +
                   std::to_string(c.every) + (simd ? " one pass" : " plain"));
      const auto bytes = pattern(c.size);
      TwinSha256 twin(true, simd);
      std::size_t start = 0;
      std::size_t at = 0;
      while (at < c.size) {
        const std::size_t n = std::min({c.piece, c.size - at, start + c.every - at});
        twin.update(std::span<const std::uint8_t>(bytes.data() + at, n));
        at += n;
        if (at - start == c.every) {
          EXPECT_EQ(twin.finish_first(), plain(bytes, start, at));
          start = at;
        }
      }
      EXPECT_EQ(twin.finish_first(), plain(bytes, start, c.size));
      EXPECT_EQ(twin.finish_second(), plain(bytes, 0, c.size));
      // Both start again, empty.
      EXPECT_EQ(twin.finish_first(), plain(bytes, 0, 0));
      EXPECT_EQ(twin.finish_second(), plain(bytes, 0, 0));
    }
  }
}

// Without a second only the first is taken; the second reads as empty.
TEST(TwinSha256, WithoutASecond) {
  const auto bytes = pattern(2 * 1048576 + 3);
  for (const bool simd : {true, false}) {
    TwinSha256 one(false, simd);
    one.update(std::span<const std::uint8_t>(bytes.data(), 1048576));
    EXPECT_EQ(one.finish_first(), plain(bytes, 0, 1048576));
    one.update(std::span<const std::uint8_t>(bytes.data() + 1048576, bytes.size() - 1048576));
    EXPECT_EQ(one.finish_first(), plain(bytes, 1048576, bytes.size()));
    EXPECT_EQ(one.finish_second(), plain(bytes, 0, 0));
  }
}

// The standard's own examples.
TEST(TwinSha256, KnownDigests) {
  const std::string abc = "abc";
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (const bool simd : {true, false}) {
    TwinSha256 twin(true, simd);
    twin.update(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()));
    EXPECT_EQ(ostrel::file_transfer::hex_lower(twin.finish_first()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    twin.update(std::span(reinterpret_cast<const std::uint8_t*>(two.data()), two.size()));
    EXPECT_EQ(ostrel::file_transfer::hex_lower(twin.finish_first()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  }
}

}  // namespace
