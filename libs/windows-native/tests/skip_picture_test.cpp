#include "ostrel/windows-native/skip_picture.hpp"

#include <gtest/gtest.h>
#include <wels/codec_api.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/video-frame/annexb.hpp"
#include "ostrel/windows-native/encoder.hpp"
#include "ostrel/windows-native/transform.hpp"

namespace ostrel::windows_native {
namespace {

MediaPolicy policy() {
  return *MediaPolicy::create(2'600'000, 30, 720);
}

// An I420 picture with a pattern that moves with n.
Bytes picture(std::uint32_t w, std::uint32_t h, int n) {
  Bytes px(std::size_t{w} * h * 3 / 2, 128);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      px[std::size_t{y} * w + x] = static_cast<std::uint8_t>((x * 3 + y * 5 + n * 17) & 0xff);
    }
  }
  return px;
}

// The decoded luma of every unit, in order (empty for a unit that gave no
// picture or did not decode).
std::vector<Bytes> decode_all(const std::vector<Bytes>& units, std::uint32_t w, std::uint32_t h) {
  ISVCDecoder* dec = nullptr;
  WelsCreateDecoder(&dec);
  SDecodingParam p{};
  p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  p.eEcActiveIdc = ERROR_CON_DISABLE;
  dec->Initialize(&p);
  std::vector<Bytes> out;
  for (const Bytes& u : units) {
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    Bytes luma;
    if (dec->DecodeFrameNoDelay(u.data(), static_cast<int>(u.size()), planes, &info) ==
            dsErrorFree &&
        info.iBufferStatus == 1 && info.UsrData.sSystemBuffer.iWidth == static_cast<int>(w) &&
        info.UsrData.sSystemBuffer.iHeight == static_cast<int>(h)) {
      const int stride = info.UsrData.sSystemBuffer.iStride[0];
      for (std::uint32_t y = 0; y < h; ++y) {
        luma.insert(luma.end(), planes[0] + std::size_t{y} * stride,
                    planes[0] + std::size_t{y} * stride + w);
      }
    }
    out.push_back(std::move(luma));
  }
  dec->Uninitialize();
  WelsDestroyDecoder(dec);
  return out;
}

// The mean absolute difference of two pictures of the same size.
double mean_abs_diff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) {
    return 255.0;
  }
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sum += static_cast<std::uint64_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
  }
  return static_cast<double>(sum) / static_cast<double>(a.size());
}

struct Step {
  int pattern;     // the picture's pattern
  bool unchanged;  // said to be the same picture as the last one
  bool repeated;   // expected: a skipped picture, not the encoder's own
};

// The steps of a still spell and a change: each unchanged picture after one
// of the encoder's own is repeated; the next unchanged one is the encoder's
// again; a changed picture said to be unchanged is never taken here.
const std::vector<Step> kSteps = {
    {0, false, false}, {0, true, true},   {0, true, false}, {0, true, true},
    {1, false, false}, {1, true, true},   {1, true, false}, {1, false, false},
    {1, true, true},   {2, false, false}, {2, true, true},
};

// A software session at a size of one slice and one of several: an unchanged
// picture after one of the encoder's comes back as a short picture that no
// later picture refers to, decodes to the picture before it, and leaves the
// encoder's own units exactly as a run without it gives them.
TEST(SkipPicture, RepeatsTheLastPictureAndLeavesTheEncodersOwn) {
  for (const auto& [w, h] : {std::pair{64u, 64u}, std::pair{1280u, 720u}}) {
    auto with = open_software_h264(system_transforms(), w, h, policy(), true, false);
    auto without = open_software_h264(system_transforms(), w, h, policy(), true, false);
    ASSERT_TRUE(with && without);
    std::vector<Bytes> units, own, plain;
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
      const Step& s = kSteps[i];
      const std::uint64_t t = 1'000'000 + i * 33'000'000ull;
      with->input_unchanged = s.unchanged;
      auto f = with->encode_planar_frame(picture(w, h, s.pattern), t, false);
      ASSERT_TRUE(f) << f.error().debug();
      EXPECT_FALSE(with->input_unchanged);
      video_frame::NalList nals;
      ASSERT_TRUE(video_frame::split_annexb(f->data, nals));
      const bool reference = (nals.units[0][0] & 0x60) != 0;
      EXPECT_EQ(!reference, s.repeated) << w << "x" << h << " step " << i;
      if (s.repeated) {
        EXPECT_LT(f->data.size(), 24u) << i;
      } else {
        own.push_back(f->data);
        // The same picture at the same time without any repeat.
        auto g = without->encode_planar_frame(picture(w, h, s.pattern), t, false);
        ASSERT_TRUE(g);
        plain.push_back(g->data);
      }
      units.push_back(f->data);
    }
    // One slice on one thread codes alike in both runs; the encoder's own
    // threads place the slices of a large picture as their timing goes, so
    // there the decoded pictures are compared.
    if (w * h < 1280u * 720u) {
      EXPECT_EQ(own, plain) << w << "x" << h;
    }
    const auto pictures = decode_all(units, w, h);
    const auto plain_pictures = decode_all(plain, w, h);
    std::size_t k = 0;
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
      ASSERT_FALSE(pictures[i].empty()) << w << "x" << h << " step " << i;
      if (kSteps[i].repeated) {
        EXPECT_EQ(pictures[i], pictures[i - 1]) << w << "x" << h << " step " << i;
      } else {
        // Slices placed otherwise code otherwise: those pictures are near
        // (each lies about 2 from its source; a reference the decoder and
        // the encoder disagree on would carry its error from there on).
        if (w * h < 1280u * 720u) {
          EXPECT_EQ(pictures[i], plain_pictures[k]) << w << "x" << h << " step " << i;
        } else {
          EXPECT_LE(mean_abs_diff(pictures[i], plain_pictures[k]), 0.5)
              << w << "x" << h << " step " << i;
        }
        ++k;
      }
    }
  }
}

// A forced key frame and a session without predicted frames never repeat.
TEST(SkipPicture, KeyFramesAreNeverRepeated) {
  auto inter = open_software_h264(system_transforms(), 64, 64, policy(), true, false);
  auto intra = open_software_h264(system_transforms(), 64, 64, policy(), false, false);
  ASSERT_TRUE(inter && intra);
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t t = 1'000'000 + i * 33'000'000ull;
    inter->input_unchanged = true;
    auto f = inter->encode_planar_frame(picture(64, 64, 0), t, true);
    intra->input_unchanged = true;
    auto g = intra->encode_planar_frame(picture(64, 64, 0), t, false);
    ASSERT_TRUE(f && g);
    EXPECT_TRUE(f->key) << i;
    EXPECT_TRUE(g->key) << i;
  }
}

// The parameters read from the encoder's own sets, and the numbering of the
// repeated picture, also where frame number and order count wrap.
TEST(SkipPicture, NumbersFromTheParameterSetsAndWraps) {
  auto enc = open_software_h264(system_transforms(), 1280, 720, policy(), true, false);
  ASSERT_TRUE(enc);
  auto f = enc->encode_planar_frame(picture(1280, 720, 0), 1'000'000, false);
  ASSERT_TRUE(f);
  const auto p = read_skip_parameters(f->data);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->macroblocks, 80u * 45u);
  EXPECT_TRUE(p->deblocking_control);
  EXPECT_GE(p->log2_max_frame_num, 4u);
  EXPECT_GE(p->log2_max_poc_lsb, 4u);
  const auto key = read_picture_stamp(*p, f->data);
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (PictureStamp{true, true, 0, 0}));
  const std::uint32_t max_frame = (1u << p->log2_max_frame_num) - 1;
  const std::uint32_t max_poc = (1u << p->log2_max_poc_lsb) - 1;
  struct Case {
    PictureStamp last;
    std::optional<PictureStamp> next;
  };
  const Case cases[] = {
      {{true, true, 0, 0}, PictureStamp{false, false, 1, 1}},
      {{true, false, 7, 14}, PictureStamp{false, false, 8, 15}},
      {{true, false, max_frame, max_poc - 1}, PictureStamp{false, false, 0, max_poc}},
      {{true, false, 3, max_poc}, PictureStamp{false, false, 4, 0}},
      {{false, false, 3, 7}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto unit = skip_picture(*p, c.last);
    ASSERT_EQ(unit.has_value(), c.next.has_value()) << c.last.frame_num;
    if (unit) {
      EXPECT_EQ(read_picture_stamp(*p, *unit), c.next) << c.last.frame_num;
      EXPECT_FALSE(video_frame::check_delta_unit(video_frame::Codec::H264, *unit));
    }
  }
}

// Parameter sets cut short at every length, or with a byte changed, read as
// none or as parameters; a picture stamp of cut units likewise. Nothing reads
// past the data (the sanitizers watch).
TEST(SkipPicture, CutAndChangedSetsAreRefusedOrRead) {
  auto enc = open_software_h264(system_transforms(), 64, 64, policy(), true, false);
  ASSERT_TRUE(enc);
  auto f = enc->encode_planar_frame(picture(64, 64, 0), 1'000'000, false);
  ASSERT_TRUE(f);
  const auto p = read_skip_parameters(f->data);
  ASSERT_TRUE(p);
  int refused = 0;
  for (std::size_t n = 0; n < f->data.size(); ++n) {
    const Bytes cut(f->data.begin(), f->data.begin() + static_cast<std::ptrdiff_t>(n));
    refused += read_skip_parameters(cut) ? 0 : 1;
    (void)read_picture_stamp(*p, cut);
    Bytes changed = f->data;
    changed[n] ^= 0xA5;
    (void)read_skip_parameters(changed);
    (void)read_picture_stamp(*p, changed);
  }
  EXPECT_GT(refused, 0);
  // Arithmetic coding is not followed: the same picture set with CABAC on.
  video_frame::NalList nals;
  ASSERT_TRUE(video_frame::split_annexb(f->data, nals));
  Bytes sets;
  for (const auto nal : nals) {
    if ((nal[0] & 0x1f) == 7 || (nal[0] & 0x1f) == 8) {
      sets.insert(sets.end(), {0, 0, 0, 1});
      sets.insert(sets.end(), nal.begin(), nal.end());
      if ((nal[0] & 0x1f) == 8) {
        // pps id 0 and sps id 0 are one bit each: the third bit is CABAC.
        ASSERT_EQ(nal[1] & 0xE0, 0xC0);
        sets[sets.size() - nal.size() + 1] |= 0x20;
      }
    }
  }
  EXPECT_FALSE(read_skip_parameters(sets));
}

}  // namespace
}  // namespace ostrel::windows_native
