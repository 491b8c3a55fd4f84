// Access units: every check, the normalisation, the classifier and the
// length-prefixed conversion on arbitrary bytes, for both codecs. The first
// byte picks the codec and where the configuration ends.
#include <cstdint>
#include <cstdlib>

#include "ostrel/video-frame/annexb.hpp"
#include "ostrel/video-frame/length_prefixed.hpp"

using namespace ostrel::video_frame;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  const Codec codec = (data[0] & 1) != 0 ? Codec::Hevc : Codec::H264;
  const std::size_t split = std::min<std::size_t>(size - 1, data[0] >> 1);
  // The configuration gets a buffer of its own, so that a read past its end is seen.
  const Bytes config(data + 1, data + 1 + split);
  const ByteView sample(data + 1 + split, size - 1 - split);
  (void)extract_parameter_sets(codec, sample);
  (void)check_delta_unit(codec, sample);
  const Bytes norm = normalize_annexb(codec, sample);
  // Normalised data has four-byte start codes only and no empty unit.
  if (!norm.empty() && start_code_at(norm, 0) == 4) {
    NalList nals;
    if (split_annexb(norm, nals)) {
      for (ByteView n : nals) {
        if (n.empty()) {
          std::abort();
        }
      }
    }
  }
  (void)delta_unit_from_encoder(codec, sample);
  (void)classify_key_failure(codec, config, sample);
  (void)length_prefixed_to_annexb(codec, config, sample);
  (void)avcc_parameter_sets(sample);
  (void)hvcc_parameter_sets(sample);
  (void)patch_sps_constraints(sample);
  (void)h264_sps_profile(sample);
  (void)scan_hevc_nal_types(sample);
  Bytes copy(sample.begin(), sample.end());
  mark_constrained_high(copy);
  return 0;
}
