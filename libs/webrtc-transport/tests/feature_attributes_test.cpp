// The line helpers of the feature attributes and the codec tests.

#include "ostrel/webrtc-transport/feature_attributes.hpp"

#include <gtest/gtest.h>

namespace ostrel::webrtc_transport {
namespace {

// Feeds small literal session descriptions to the free functions that read or edit them and checks
// exact results, with no peer or stack involved. The functions differ in strictness: whole-line
// lookup splits at CR LF and compares bytes exactly, while the fmtp and H265 lookups can also work
// on lines ended by a bare LF. Only the insertion changes its input, and it must leave the text
// untouched when it finds no place to insert.
TEST(FeatureAttributes, WholeLinesOnly) {
  const std::string text = "v=0\r\na=x-ostrel-power:1\r\na=x-ostrel-print:1 \r\nm=video 9\r\nlast";
  EXPECT_TRUE(description_has_line(text, "a=x-ostrel-power:1"));
  EXPECT_FALSE(description_has_line(text, "a=x-ostrel-print:1"));  // trailing blank
  EXPECT_FALSE(description_has_line(text, "a=X-ostrel-power:1"));
  EXPECT_FALSE(description_has_line(text, "a=x-ostrel-power:2"));
  EXPECT_TRUE(description_has_line(text, "last"));  // the piece after the last CR LF
  // A bare LF does not split here, so it stays part of the piece and the comparison fails.
  EXPECT_FALSE(description_has_line("a=x-ostrel-power:1\n", "a=x-ostrel-power:1"));
  // Each recognised line sets its own bit and the bits are ORed together.
  EXPECT_EQ(remote_audio_features("a=x-ostrel-rec:1\r\na=x-ostrel-audio:1\r\n"),
            (1u << 0) | (1u << 16));
  EXPECT_EQ(remote_extras_features("a=x-ostrel-terminal:1\r\n"), 1u << 8);
}

TEST(FeatureAttributes, InsertionGoesBeforeTheFirstMediaLine) {
  std::string text = "v=0\r\nt=0 0\r\nm=application 9\r\nm=video 9\r\n";
  // Offset 10 is the CR LF that ends the t= line, not the "m" at 12.
  EXPECT_EQ(find_media_section_start(text), 10u);
  // Both lines go in at the same offset, so the later one lands first; the next call searches
  // again and lands directly before the media line.
  ASSERT_TRUE(insert_session_lines(text, {"a=one", "a=two"}));
  ASSERT_TRUE(insert_session_lines(text, {"a=three"}));
  EXPECT_EQ(text, "v=0\r\nt=0 0\r\na=two\r\na=one\r\na=three\r\nm=application 9\r\nm=video 9\r\n");
  std::string none = "v=0\r\nt=0 0\r\n";
  EXPECT_FALSE(insert_session_lines(none, {"a=one"}));
  EXPECT_EQ(none, "v=0\r\nt=0 0\r\n");
  std::string first = "m=video 9\r\n";  // a media line with no CR LF before it
  EXPECT_FALSE(find_media_section_start(first));
}

TEST(FeatureAttributes, FmtpParameters) {
  const std::string sdp =
      "a=fmtp:98 packetization-mode=1 ; PROFILE-LEVEL-ID=42E028\r\n"
      "a=fmtp:profile-level-id=640c28 x=1\n"
      "a=rtpmap:102 h265/90000\r\n";
  // Matches although the case differs and blanks surround the semicolon.
  EXPECT_TRUE(has_fmtp_parameter(sdp, "profile-level-id=42e028"));
  EXPECT_TRUE(has_fmtp_parameter(sdp, "packetization-mode=1"));
  // Before the first space of the line (the payload-type field): not a parameter.
  EXPECT_FALSE(has_fmtp_parameter(sdp, "profile-level-id=640c28"));
  EXPECT_TRUE(has_high_profile_fmtp("a=fmtp:100 packetization-mode=1;profile-level-id=640c28\n"));
  EXPECT_FALSE(has_high_profile_fmtp("a=fmtp:100 profile-level-id=640C28\n"));
  EXPECT_TRUE(remote_offers_h265(sdp, false));
  EXPECT_FALSE(remote_offers_h265(sdp, true));  // that line follows a bare LF
  EXPECT_TRUE(remote_offers_h265("v=0\r\na=rtpmap:102 h265/90000\r\n", true));
  EXPECT_TRUE(remote_offers_h265("a=rtpmap:102 H265/90000\n", false));
  EXPECT_FALSE(remote_offers_h265("a=rtpmap:102 H265/90000\n", true));  // not a CR LF line
  EXPECT_FALSE(remote_offers_h265("a=rtpmap:102 H265/48000\r\n", true));
}

TEST(FeatureAttributes, RelayCandidates) {
  const std::string sdp =
      "a=candidate:1 1 udp 2130706431 10.0.0.5 5000 typ host\r\n"
      "a=candidate:2 1 udp 16777215 203.0.113.4 +49152 typ relay raddr 1.2.3.4 rport 9\r\n";
  // The port written as +49152 is read as 49152.
  EXPECT_TRUE(has_relay_candidate(sdp, *rtc::SocketAddress::parse("203.0.113.4:49152")));
  EXPECT_FALSE(has_relay_candidate(sdp, *rtc::SocketAddress::parse("203.0.113.4:49153")));
  // This address is in the text, but its candidate is of type host.
  EXPECT_FALSE(has_relay_candidate(sdp, *rtc::SocketAddress::parse("10.0.0.5:5000")));
}

}  // namespace
}  // namespace ostrel::webrtc_transport
