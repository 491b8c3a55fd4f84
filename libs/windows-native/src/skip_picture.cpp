#include "ostrel/windows-native/skip_picture.hpp"

#include <limits>

#include "ostrel/video-frame/annexb.hpp"

namespace ostrel::windows_native {

namespace {

// The payload bits of one NAL unit (its header byte and emulation
// prevention bytes dropped). A read past the end or of a value too large
// marks the reader failed; later reads give 0.
class BitReader {
 public:
  explicit BitReader(ByteView nal) {
    int zeros = 0;
    for (std::size_t i = 1; i < nal.size(); ++i) {
      if (zeros >= 2 && nal[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = nal[i] == 0 ? zeros + 1 : 0;
      rbsp_.push_back(nal[i]);
    }
  }
  std::uint32_t u(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (failed_ || pos_ >= rbsp_.size() * 8) {
        failed_ = true;
        return 0;
      }
      v = (v << 1) | ((rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
      ++pos_;
    }
    return v;
  }
  // Exp-Golomb; values beyond 2^31 - 2 are refused.
  std::uint32_t ue() {
    int zeros = 0;
    while (!failed_ && u(1) == 0) {
      if (++zeros > 31) {
        failed_ = true;
      }
    }
    if (failed_ || zeros > 30) {
      failed_ = true;
      return 0;
    }
    return (1u << zeros) - 1 + u(zeros);
  }
  std::int32_t se() {
    const std::uint32_t k = ue();
    return (k & 1) != 0 ? static_cast<std::int32_t>((k + 1) / 2)
                        : -static_cast<std::int32_t>(k / 2);
  }
  bool failed() const { return failed_; }

 private:
  Bytes rbsp_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

class BitWriter {
 public:
  void u(int n, std::uint32_t v) {
    for (int i = n - 1; i >= 0; --i) {
      bit((v >> i) & 1u);
    }
  }
  void ue(std::uint32_t v) {
    const std::uint64_t x = std::uint64_t{v} + 1;
    int len = 0;
    while ((x >> len) > 1) {
      ++len;
    }
    u(len, 0);
    for (int i = len; i >= 0; --i) {
      bit(static_cast<std::uint32_t>((x >> i) & 1u));
    }
  }
  // The stop bit and the zero bits up to the byte's end.
  Bytes finish() {
    bit(1);
    while (used_ != 0) {
      bit(0);
    }
    return std::move(rbsp_);
  }

 private:
  void bit(std::uint32_t b) {
    if (used_ == 0) {
      rbsp_.push_back(0);
    }
    rbsp_.back() = static_cast<std::uint8_t>(rbsp_.back() | (b << (7 - used_)));
    used_ = (used_ + 1) % 8;
  }
  Bytes rbsp_;
  int used_ = 0;
};

// Skips a scaling list of `size` entries.
void skip_scaling_list(BitReader& b, int size) {
  std::int32_t last = 8, next = 8;
  for (int j = 0; j < size && !b.failed(); ++j) {
    if (next != 0) {
      next = (last + b.se() + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

struct Sps {
  std::uint32_t id = 0;
  std::uint32_t log2_max_frame_num = 0;
  std::uint32_t log2_max_poc_lsb = 0;
  std::uint32_t macroblocks = 0;
};

std::optional<Sps> read_sps(ByteView nal) {
  BitReader b(nal);
  const std::uint32_t profile = b.u(8);
  b.u(16);  // constraint flags, level
  Sps s;
  s.id = b.ue();
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
      profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
      profile == 139 || profile == 134 || profile == 135) {
    const std::uint32_t chroma = b.ue();
    if (chroma == 3) {
      b.u(1);
    }
    b.ue();  // bit depths
    b.ue();
    b.u(1);
    if (b.u(1) != 0) {
      // Scaling matrices are read past; they do not touch skipped blocks.
      const int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists && !b.failed(); ++i) {
        if (b.u(1) != 0) {
          skip_scaling_list(b, i < 6 ? 16 : 64);
        }
      }
    }
  }
  const std::uint32_t frame_num_bits = b.ue() + 4;
  const std::uint32_t poc_type = b.ue();
  if (poc_type != 0) {
    return std::nullopt;
  }
  const std::uint32_t poc_bits = b.ue() + 4;
  b.ue();  // reference frames
  b.u(1);  // gaps in frame_num
  const std::uint32_t w = b.ue() + 1;
  const std::uint32_t h = b.ue() + 1;
  const bool frame_mbs_only = b.u(1) != 0;
  if (b.failed() || !frame_mbs_only || s.id > 31 || frame_num_bits > 16 || poc_bits > 16 ||
      w > 2048 || h > 2048) {
    return std::nullopt;
  }
  s.log2_max_frame_num = frame_num_bits;
  s.log2_max_poc_lsb = poc_bits;
  s.macroblocks = w * h;
  return s;
}

struct Pps {
  std::uint32_t id = 0;
  std::uint32_t sps_id = 0;
  bool deblocking_control = false;
};

std::optional<Pps> read_pps(ByteView nal) {
  BitReader b(nal);
  Pps p;
  p.id = b.ue();
  p.sps_id = b.ue();
  const bool cabac = b.u(1) != 0;
  const bool bottom_field_order = b.u(1) != 0;
  const std::uint32_t slice_groups = b.ue() + 1;
  if (b.failed() || cabac || bottom_field_order || slice_groups != 1) {
    return std::nullopt;
  }
  b.ue();  // default reference counts
  b.ue();
  const bool weighted = b.u(1) != 0;
  const std::uint32_t bipred = b.u(2);
  b.se();  // initial QP, QS, chroma offset
  b.se();
  b.se();
  p.deblocking_control = b.u(1) != 0;
  b.u(1);  // constrained intra
  const bool redundant = b.u(1) != 0;
  if (b.failed() || weighted || bipred != 0 || redundant || p.id > 255 || p.sps_id > 31) {
    return std::nullopt;
  }
  return p;
}

// Emulation prevention: a 3 after two zero bytes that precede a byte of 3
// or less.
Bytes escape(const Bytes& rbsp) {
  Bytes out;
  out.reserve(rbsp.size() + rbsp.size() / 2);
  int zeros = 0;
  for (const std::uint8_t byte : rbsp) {
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace

std::optional<SkipPictureParameters> read_skip_parameters(ByteView annexb) {
  video_frame::NalList nals;
  if (!video_frame::split_annexb(annexb, nals)) {
    return std::nullopt;
  }
  std::optional<Sps> sps;
  std::optional<Pps> pps;
  for (const ByteView nal : nals) {
    if (nal.empty()) {
      continue;
    }
    const int type = nal[0] & 0x1f;
    if (type == 7 && !sps) {
      sps = read_sps(nal);
      if (!sps) {
        return std::nullopt;
      }
    } else if (type == 8 && !pps) {
      pps = read_pps(nal);
      if (!pps) {
        return std::nullopt;
      }
    }
  }
  if (!sps || !pps || pps->sps_id != sps->id) {
    return std::nullopt;
  }
  return SkipPictureParameters{sps->log2_max_frame_num, sps->log2_max_poc_lsb, sps->macroblocks,
                               pps->id, pps->deblocking_control};
}

std::optional<PictureStamp> read_picture_stamp(const SkipPictureParameters& p, ByteView annexb) {
  video_frame::NalList nals;
  if (!video_frame::split_annexb(annexb, nals) || p.log2_max_frame_num < 4 ||
      p.log2_max_frame_num > 16 || p.log2_max_poc_lsb < 4 || p.log2_max_poc_lsb > 16) {
    return std::nullopt;
  }
  for (const ByteView nal : nals) {
    if (nal.empty()) {
      continue;
    }
    const int type = nal[0] & 0x1f;
    if (type != 1 && type != 5) {
      continue;
    }
    BitReader b(nal);
    b.ue();  // first macroblock
    b.ue();  // slice type
    const std::uint32_t pps_id = b.ue();
    PictureStamp s;
    s.reference = (nal[0] & 0x60) != 0;
    s.idr = type == 5;
    s.frame_num = b.u(static_cast<int>(p.log2_max_frame_num));
    if (s.idr) {
      b.ue();
    }
    s.poc_lsb = b.u(static_cast<int>(p.log2_max_poc_lsb));
    if (b.failed() || pps_id != p.pps_id) {
      return std::nullopt;
    }
    return s;
  }
  return std::nullopt;
}

std::optional<Bytes> skip_picture(const SkipPictureParameters& p, const PictureStamp& last) {
  if (!last.reference || p.macroblocks == 0 || p.log2_max_frame_num < 4 ||
      p.log2_max_frame_num > 16 || p.log2_max_poc_lsb < 4 || p.log2_max_poc_lsb > 16) {
    return std::nullopt;
  }
  const std::uint32_t frame_mask = (1u << p.log2_max_frame_num) - 1;
  const std::uint32_t poc_mask = (1u << p.log2_max_poc_lsb) - 1;
  BitWriter w;
  w.ue(0);  // first macroblock
  w.ue(5);  // P, every slice of the picture
  w.ue(p.pps_id);
  w.u(static_cast<int>(p.log2_max_frame_num), (last.frame_num + 1) & frame_mask);
  w.u(static_cast<int>(p.log2_max_poc_lsb), (last.poc_lsb + 1) & poc_mask);
  w.u(1, 0);  // the default reference count
  w.u(1, 0);  // the list as it is
  // nal_ref_idc 0: no reference marking.
  w.ue(0);  // QP delta (0 in the signed code)
  if (p.deblocking_control) {
    w.ue(1);  // no loop filter
  }
  w.ue(p.macroblocks);          // every macroblock skipped
  Bytes out{0, 0, 0, 1, 0x01};  // nal_ref_idc 0, a non-IDR slice
  const Bytes payload = escape(w.finish());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace ostrel::windows_native
