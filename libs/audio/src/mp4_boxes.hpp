/*
 * Assembles MP4 boxes in memory, with numbers stored high byte first. BoxBytes collects a payload
 * through chained calls, and the two write functions put the box header in front of it. A box's
 * size is known only once its payload is complete, so inner boxes are built before outer ones.
 */
#pragma once

// Building ISO base media boxes bottom-up: each box is a complete byte
// string copied into its parent's payload.

#include <cstdint>
#include <string_view>
#include <vector>

#include "ostrel/audio/mp4_access_units.hpp"

namespace ostrel::audio::detail {

class BoxBytes {
 public:
  BoxBytes& u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  BoxBytes& u16(std::uint16_t v) {
    return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v));
  }
  // The top byte of v is dropped: 0x01020304 is written as 02 03 04.
  BoxBytes& u24(std::uint32_t v) {
    return u8(static_cast<std::uint8_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
  }
  BoxBytes& u32(std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
  }
  BoxBytes& u64(std::uint64_t v) {
    return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v));
  }
  BoxBytes& zeros(std::size_t n) {
    out_.insert(out_.end(), n, 0);
    return *this;
  }
  // Copies exactly four characters without checking, so t must have at least that many.
  BoxBytes& fourcc(std::string_view t) {
    out_.insert(out_.end(), t.begin(), t.begin() + 4);
    return *this;
  }
  BoxBytes& bytes(ByteView b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  // Moves the bytes out, so this is the last call on a builder.
  Bytes take() { return std::move(out_); }
  std::size_t size() const { return out_.size(); }

 private:
  Bytes out_;
};

// The size field counts its own 8 header bytes: a payload of 10 gives 18. It has 32 bits, so
// payload and header together must stay below 4 GiB.
inline Bytes write_box(std::string_view type, ByteView payload) {
  BoxBytes b;
  b.u32(static_cast<std::uint32_t>(payload.size() + 8)).fourcc(type).bytes(payload);
  return b.take();
}

// Here the header is 12 bytes: size, type, one byte of version and three of flags.
inline Bytes write_full_box(std::string_view type, std::uint8_t version, std::uint32_t flags,
                            ByteView payload) {
  BoxBytes b;
  b.u32(static_cast<std::uint32_t>(payload.size() + 12))
      .fourcc(type)
      .u8(version)
      .u24(flags)
      .bytes(payload);
  return b.take();
}

}  // namespace ostrel::audio::detail
