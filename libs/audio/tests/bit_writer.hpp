#pragma once

// Builds bit strings for synthetic parameter sets in tests.

#include <cstdint>
#include <vector>

namespace ostrel::audio::test {

class BitWriter {
 public:
  BitWriter& bits(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      bit(((value >> i) & 1) != 0);
    }
    return *this;
  }
  BitWriter& bit(bool b) {
    if (used_ == 0) {
      out_.push_back(0);
    }
    if (b) {
      out_.back() = static_cast<std::uint8_t>(out_.back() | (0x80 >> used_));
    }
    used_ = (used_ + 1) % 8;
    return *this;
  }
  BitWriter& ue(std::uint32_t v) {
    const std::uint64_t x = std::uint64_t{v} + 1;
    unsigned n = 0;
    while ((x >> (n + 1)) != 0) {
      ++n;
    }
    bits(0, n);
    return bits(x, n + 1);
  }
  BitWriter& se(std::int32_t v) {
    return ue(v > 0 ? static_cast<std::uint32_t>(2 * v - 1) : static_cast<std::uint32_t>(-2 * v));
  }
  // The RBSP stop bit and zero padding.
  std::vector<std::uint8_t> finish() {
    bit(true);
    while (used_ != 0) {
      bit(false);
    }
    return out_;
  }

 private:
  std::vector<std::uint8_t> out_;
  unsigned used_ = 0;
};

// Emulation prevention: a 0x03 after two zero bytes before any byte up to 3.
inline std::vector<std::uint8_t> escape(const std::vector<std::uint8_t>& rbsp) {
  std::vector<std::uint8_t> out;
  int zeros = 0;
  for (std::uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

struct H264SpsSpec {
  std::uint8_t profile = 66;
  std::uint32_t width_mbs = 20;   // 320
  std::uint32_t height_mbs = 15;  // 240
  bool crop = false;
  std::uint32_t crop_right = 0, crop_bottom = 0;
  bool scaling_matrix = false;
};

// An SPS NAL unit (header byte 0x67) for the spec.
inline std::vector<std::uint8_t> h264_sps(const H264SpsSpec& s) {
  BitWriter w;
  w.bits(0x67, 8).bits(s.profile, 8).bits(0xC0, 8).bits(30, 8);
  w.ue(0);
  if (s.profile == 100) {
    w.ue(1).ue(0).ue(0).bit(false).bit(s.scaling_matrix);
    if (s.scaling_matrix) {
      for (int i = 0; i < 8; ++i) {
        w.bit(i == 0);  // the first list present: 16 deltas
        if (i == 0) {
          for (int j = 0; j < 16; ++j) {
            w.se(j == 15 ? -8 : 1);
          }
        }
      }
    }
  }
  w.ue(0).ue(2).ue(1).bit(false).ue(s.width_mbs - 1).ue(s.height_mbs - 1).bit(true).bit(true);
  w.bit(s.crop);
  if (s.crop) {
    w.ue(0).ue(s.crop_right).ue(0).ue(s.crop_bottom);
  }
  w.bit(false);  // no VUI
  return escape(w.finish());
}

struct HevcSpsSpec {
  unsigned sub_layers_minus1 = 0;
  bool nesting = true;
  std::uint32_t width = 320, height = 240;
};

// An HEVC SPS NAL unit (type 33) for the spec: Main profile, level 3.1.
inline std::vector<std::uint8_t> hevc_sps(const HevcSpsSpec& s) {
  BitWriter w;
  w.bits(0x4201, 16).bits(0, 4).bits(s.sub_layers_minus1, 3).bit(s.nesting);
  w.bits(0x01, 8).bits(0x60000000, 32).bits(0x900000000000, 48).bits(93, 8);  // general PTL
  if (s.sub_layers_minus1 > 0) {
    for (unsigned i = 0; i < s.sub_layers_minus1; ++i) {
      w.bit(i == 0).bit(true);  // sub-layer 0 with a profile; every one with a level
    }
    w.bits(0, 2 * (8 - s.sub_layers_minus1));
    for (unsigned i = 0; i < s.sub_layers_minus1; ++i) {
      if (i == 0) {
        w.bits(0, 32).bits(0, 32).bits(0, 24);
      }
      w.bits(90, 8);
    }
  }
  w.ue(0).ue(1).ue(s.width).ue(s.height).bit(false).ue(0).ue(0);
  return escape(w.finish());
}

// Annex B of the units, 4-byte start codes.
inline std::vector<std::uint8_t> annexb(std::initializer_list<std::vector<std::uint8_t>> units) {
  std::vector<std::uint8_t> out;
  for (const auto& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

}  // namespace ostrel::audio::test
