// Arbitrary bytes as an encoder's parameter sets and as an access unit. Any
// parameters read give a repeated picture after a reference picture that
// reads back with the next frame number and order count, not as a reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ostrel/windows-native/skip_picture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::windows_native;
  const std::span<const std::uint8_t> input(data, size);
  const auto p = read_skip_parameters(input);
  if (!p) {
    return 0;
  }
  if (p->macroblocks == 0 || p->log2_max_frame_num < 4 || p->log2_max_frame_num > 16 ||
      p->log2_max_poc_lsb < 4 || p->log2_max_poc_lsb > 16) {
    std::abort();
  }
  auto stamp = read_picture_stamp(*p, input);
  const PictureStamp last = stamp ? *stamp : PictureStamp{true, false, 5, 9};
  PictureStamp as_reference = last;
  as_reference.reference = true;
  const auto unit = skip_picture(*p, as_reference);
  if (!unit) {
    std::abort();
  }
  const auto again = read_picture_stamp(*p, *unit);
  const std::uint32_t frame_mask = (1u << p->log2_max_frame_num) - 1;
  const std::uint32_t poc_mask = (1u << p->log2_max_poc_lsb) - 1;
  if (!again || again->reference || again->idr ||
      again->frame_num != ((as_reference.frame_num + 1) & frame_mask) ||
      again->poc_lsb != ((as_reference.poc_lsb + 1) & poc_mask)) {
    std::abort();
  }
  return 0;
}
