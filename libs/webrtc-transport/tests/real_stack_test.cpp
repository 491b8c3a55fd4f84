// A viewer and a host peer on the real stack over loopback UDP in one
// process: the signed descriptions bind, DTLS comes up with the fingerprint
// check, the host opens exactly the negotiated channels, messages cross
// within their channels' limits and health pongs count up on both sides.

#include <gtest/gtest.h>

#include "real_pair.hpp"

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;

TEST(RealStack, TwoPeersConnectAndExchange) {
  testing::RealPair pair;
  ASSERT_TRUE(pair.negotiate()) << peer_code_name(*pair.failure);
  ASSERT_TRUE(pair.drive_until([&] { return pair.channels_open(7, 7); }, 10s))
      << (pair.failure ? peer_code_name(*pair.failure) : "time-out");
  const std::vector<std::string_view> expected = {
      "ostrel-health-v1", "ostrel-files-v1",    "ostrel-input-v1",    "ostrel-cursor-v1",
      "x-ostrel-extras",  "ostrel-xfer-ctl-v2", "ostrel-xfer-data-v2"};
  EXPECT_EQ(pair.viewer.get()->channel_labels(), expected);
  EXPECT_EQ(pair.host.get()->channel_labels(), expected);
  EXPECT_TRUE(pair.viewer.get()->connected());
  EXPECT_TRUE(pair.host.get()->connected());
  EXPECT_TRUE(pair.host.get()->features().cursor_feature);
  EXPECT_TRUE(pair.viewer.get()->features().xfer_active);

  // Input from the viewer; files both ways.
  const std::vector<std::uint8_t> move = {1, 0, 10, 0, 20, 0, 0};
  ASSERT_EQ(peer_send_input(pair.viewer, move), true);
  const std::vector<std::uint8_t> files = {'F', 0, '{', '}'};
  ASSERT_EQ(peer_send_files_message(pair.host, files), true);
  std::optional<Bytes> input;
  std::optional<Bytes> file;
  ASSERT_TRUE(pair.drive_until(
      [&] {
        if (!input) {
          if (auto m = peer_next_input_message(pair.host); m && *m) {
            input = **m;
          }
        }
        if (!file) {
          if (auto m = peer_next_files_message(pair.viewer); m && *m) {
            file = **m;
          }
        }
        return input && file;
      },
      5s));
  EXPECT_EQ(*input, move);
  EXPECT_EQ(*file, files);

  // Health pings once a second, answered.
  ASSERT_TRUE(pair.drive_until(
      [&] {
        return pair.viewer.get()->status().pongs_received >= 2 &&
               pair.host.get()->status().pongs_received >= 2;
      },
      6s))
      << (pair.failure ? peer_code_name(*pair.failure) : "time-out");
  EXPECT_EQ(pair.viewer.get()->status().path_kind, PathKind::Direct);
  EXPECT_GT(pair.host.get()->status().datagrams_accepted, 0u);
  // The host has video: its round trips give a minimum.
  EXPECT_TRUE(pair.host.get()->status().min_rtt_ms);
}

}  // namespace
}  // namespace ostrel::webrtc_transport
