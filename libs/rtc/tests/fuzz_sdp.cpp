/*
 * Reads fuzzer bytes as a session description, traps if the rewritten text cannot be read, and
 * runs the codec matching helpers and the candidate parser on the same input.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec_match.hpp"
#include "ostrel/rtc/media/codecs.hpp"
#include "ostrel/rtc/sdp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = ostrel::rtc::parse_sdp(text);
  if (d) {
    // What the writer makes of a read description must read again.
    const std::string out = ostrel::rtc::write_sdp(*d);
    // Only a successful second parse is required; the two descriptions are not compared.
    if (!ostrel::rtc::parse_sdp(out)) {
      __builtin_trap();
    }
    // The codec parameters a peer wrote, matched against our table.
    static const auto table =
        ostrel::rtc::media::video_codec_table({.baseline_40 = true, .high = true, .hevc = true});
    for (const auto& m : d->media) {
      for (const auto& c : m.codecs) {
        for (const auto& ours : table) {
          // The helpers run only on pairs that match, and their results are dropped.
          if (ostrel::rtc::codec_matches(ours, c)) {
            (void)ostrel::rtc::same_level(ours, c);
            (void)ostrel::rtc::answer_fmtp(ours, c);
            (void)ostrel::rtc::negotiated_fmtp(ours, c.fmtp, true, false);
          }
        }
      }
    }
  }
  (void)ostrel::rtc::parse_candidate(text);
  return 0;
}
