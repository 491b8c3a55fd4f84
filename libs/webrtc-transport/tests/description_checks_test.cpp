// The description check's table: size, characters, sections, setup,
// fingerprint, direction, candidates, canonical addresses and scope; and
// the internet scope's filter of host candidates.

#include "ostrel/webrtc-transport/description_checks.hpp"

#include <gtest/gtest.h>

#include "peer_fixture.hpp"

namespace ostrel::webrtc_transport {
namespace {

using testing::fingerprint_of;
using testing::make_sdp;
using testing::SdpShape;
namespace dc = device_client;
using F = DescriptionFault;

const std::string kFp = fingerprint_of(0xAB);

std::string replace(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string with_candidates(std::vector<std::string> lines, bool answer = false) {
  SdpShape s;
  s.answer = answer;
  s.candidates = std::move(lines);
  return make_sdp(s);
}

struct Row {
  std::string name;
  std::string sdp;
  bool is_answer = false;
  bool video = true;
  std::optional<F> fault;  // none: accepted
};

TEST(DescriptionChecks, TheTable) {
  const std::string offer = make_sdp({});
  const std::string answer = make_sdp({.answer = true});
  const std::string no_video = make_sdp({.video = false});
  const std::string cand = "a=candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host";
  const Row table[] = {
      {"offer", offer, false, true, std::nullopt},
      {"answer", answer, true, true, std::nullopt},
      {"data only", no_video, false, false, std::nullopt},
      {"empty", "", false, true, F::Size},
      {"8193 bytes",
       offer.substr(0, offer.size() - 2) + "a=x:" + std::string(8193 - offer.size() - 4, 'y') +
           "\r\n",
       false, true, F::Size},
      {"no final CR LF", offer.substr(0, offer.size() - 2), false, true, F::Size},
      {"tab", replace(offer, "s=-", "s=\t-"), false, true, F::Characters},
      {"lone LF", replace(offer, "s=-\r\n", "s=-\n"), false, true, F::Characters},
      {"lone CR", replace(offer, "s=-\r\n", "s=-\r"), false, true, F::Characters},
      {"non-ASCII", replace(offer, "s=-", "s=\xc3\xa9"), false, true, F::Characters},
      {"sctp-init", replace(offer, "a=mid:0", "a=mid:0\r\na=sctp-init"), false, true, F::SctpInit},
      {"SCTP-Init with value", replace(offer, "a=mid:0", "a=mid:0\r\na=SCTP-Init:xyz"), false, true,
       F::SctpInit},
      {"offer with setup active", replace(offer, "a=setup:actpass", "a=setup:active"), false, true,
       F::Setup},
      {"answer with setup actpass", replace(answer, "a=setup:active", "a=setup:actpass"), true,
       true, F::Setup},
      {"answer with setup passive", replace(answer, "a=setup:active", "a=setup:passive"), true,
       true, std::nullopt},
      {"second setup line", replace(offer, "a=mid:0", "a=mid:0\r\na=setup:actpass"), false, true,
       F::Setup},
      {"video sendrecv in an offer", replace(offer, "a=recvonly", "a=sendrecv"), false, true,
       F::Direction},
      {"video recvonly in an answer", replace(answer, "a=sendonly", "a=recvonly"), true, true,
       F::Direction},
      {"no direction line", replace(offer, "a=recvonly\r\n", ""), false, true, F::Incomplete},
      {"two direction lines", replace(offer, "a=recvonly", "a=recvonly\r\na=recvonly"), false, true,
       F::Direction},
      {"direction at session level is just a line", replace(offer, "t=0 0", "t=0 0\r\na=sendrecv"),
       false, true, std::nullopt},
      {"second application section", offer + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n",
       false, true, F::Section},
      {"audio section",
       replace(offer, "m=video 9 UDP/TLS/RTP/SAVPF", "m=audio 9 UDP/TLS/RTP/SAVPF"), false, true,
       F::Section},
      {"video in a data-only session", offer, false, false, F::Section},
      {"application port 0", replace(offer, "m=application 9", "m=application 0"), false, true,
       F::Section},
      {"application port +9", replace(offer, "m=application 9", "m=application +9"), false, true,
       std::nullopt},
      {"application port -9", replace(offer, "m=application 9", "m=application -9"), false, true,
       F::Section},
      {"application port 65536", replace(offer, "m=application 9", "m=application 65536"), false,
       true, F::Section},
      {"application with five fields", replace(offer, "webrtc-datachannel", "webrtc-datachannel x"),
       false, true, F::Section},
      {"double space", replace(offer, "m=application 9 ", "m=application  9 "), false, true,
       F::Section},
      {"video with another profile", replace(offer, "UDP/TLS/RTP/SAVPF", "RTP/AVP"), false, true,
       F::Section},
      {"missing video section", no_video, false, true, F::Incomplete},
      {"fingerprint differs in one letter's case", replace(offer, "AB:AB:AB", "Ab:AB:AB"), false,
       true, F::FingerprintLine},
      {"second fingerprint line",
       replace(offer, "a=mid:0", "a=mid:0\r\na=fingerprint:sha-256 " + kFp), false, true,
       F::FingerprintLine},
      {"fingerprint of another hash",
       replace(offer, "a=fingerprint:sha-256", "a=fingerprint:sha-1"), false, true,
       F::FingerprintLine},
      {"no setup line",
       replace(replace(offer, "a=setup:actpass\r\n", ""), "a=setup:actpass\r\n", ""), false, true,
       F::Incomplete},
      {"offer without candidates", with_candidates({}), false, true, std::nullopt},
      {"answer without candidates", with_candidates({}, true), true, true, F::Incomplete},
      {"component 2", with_candidates({replace(cand, " 1 udp", " 2 udp")}), false, true,
       F::Candidate},
      {"transport tcp", with_candidates({replace(cand, "udp", "tcp")}), false, true, F::Candidate},
      {"transport UDP", with_candidates({replace(cand, "udp", "UDP")}), false, true, std::nullopt},
      {"type prflx", with_candidates({replace(cand, "typ host", "typ prflx")}), false, true,
       F::Candidate},
      {"type srflx and relay",
       with_candidates({replace(cand, "typ host", "typ srflx raddr 0.0.0.0 rport 0"),
                        replace(cand, "typ host", "typ relay")}),
       false, true, std::nullopt},
      {"IPv6", with_candidates({replace(cand, "127.0.0.1", "::1")}), false, true, F::Candidate},
      {"leading zeros", with_candidates({replace(cand, "127.0.0.1", "127.000.0.1")}), false, true,
       F::Candidate},
      {"port with sign", with_candidates({replace(cand, " 5000 ", " +5000 ")}), false, true,
       F::Candidate},
      {"port 0", with_candidates({replace(cand, " 5000 ", " 0 ")}), false, true, F::Candidate},
      {"outside the scope", with_candidates({replace(cand, "127.0.0.1", "10.0.0.7")}), false, true,
       F::Candidate},
      {"seven fields", with_candidates({"a=candidate:1 1 udp 2130706431 127.0.0.1 5000 typ"}),
       false, true, F::Candidate},
      {"eight candidates", with_candidates(std::vector<std::string>(8, cand)), false, true,
       std::nullopt},
      {"nine candidates", with_candidates(std::vector<std::string>(9, cand)), false, true,
       F::Candidate},
  };
  const auto scope = dc::NetworkScope::loopback_bound();
  for (const auto& row : table) {
    const auto result =
        validate_description({row.sdp, kFp}, row.is_answer, row.video, scope, false);
    if (row.fault) {
      ASSERT_FALSE(result) << row.name;
      EXPECT_EQ(result.error(), *row.fault)
          << row.name << ": " << description_fault_name(result.error());
    } else {
      EXPECT_TRUE(result) << row.name << ": " << description_fault_name(result.error());
    }
  }
  // The fingerprint text itself must be 32 upper-case pairs.
  std::string lower = kFp;
  lower[0] = 'a';
  EXPECT_EQ(validate_description({offer, lower}, false, true, scope, false).error(),
            F::Fingerprint);
  // 8,192 bytes exactly pass.
  std::string full = offer.substr(0, offer.size() - 2);
  full += "a=x:" + std::string(8192 - full.size() - 6, 'y') + "\r\n";
  ASSERT_EQ(full.size(), 8192u);
  EXPECT_TRUE(validate_description({full, kFp}, false, true, scope, false));
}

TEST(DescriptionChecks, LocalAndRemoteCandidateRules) {
  // A LAN scope: the peer 10.0.0.8 may be remote; locally only the bind address.
  const dc::NetworkScope lan(dc::ScopeMode::Lan, {dc::make_ipv4(10, 0, 0, 8)},
                             {dc::make_ipv4(10, 0, 0, 1)}, dc::make_ipv4(10, 0, 0, 5));
  EXPECT_TRUE(candidate_address_allowed("10.0.0.8", "5000", lan, false));
  EXPECT_FALSE(candidate_address_allowed("10.0.0.8", "5000", lan, true));
  EXPECT_TRUE(candidate_address_allowed("10.0.0.5", "5000", lan, true));
  EXPECT_TRUE(candidate_address_allowed("10.0.0.1", "3478", lan, true));
  EXPECT_FALSE(candidate_address_allowed("10.0.0.5", "5000", lan, false));
  EXPECT_FALSE(candidate_address_allowed("010.0.0.8", "5000", lan, false));
  EXPECT_FALSE(candidate_address_allowed("10.0.0.8", "05000", lan, false));
  EXPECT_FALSE(candidate_address_allowed("10.0.0.8", "0", lan, false));
  EXPECT_FALSE(candidate_address_allowed("[::1]", "5000", lan, false));
}

TEST(DescriptionChecks, TheInternetScopeDropsHostCandidatesItDoesNotAllow) {
  const std::vector<std::string> lines = {
      "a=candidate:1 1 udp 2130706431 10.0.0.5 5000 typ host",     // private, not bound
      "a=candidate:2 1 udp 2130706431 192.168.1.9 5001 typ host",  // the bind address
      "a=candidate:3 1 udp 2130706431 8.8.4.4 5002 typ host",      // global
      "a=candidate:4 1 udp 1694498815 10.0.0.6 5003 typ srflx raddr 10.0.0.5 rport 5000",
      "a=candidate:5 1 udp 16777215 10.0.0.7 5004 typ relay",
      "a=candidate:6 1 udp 2130706431 203.0.113.4 5005 typ host",  // listed relay
  };
  const std::string text = with_candidates(lines);
  const dc::NetworkScope internet(dc::ScopeMode::Internet, {}, {dc::make_ipv4(203, 0, 113, 4)},
                                  dc::make_ipv4(192, 168, 1, 9));
  const std::string filtered = filter_host_candidates(text, internet);
  EXPECT_EQ(filtered.find(lines[0]), std::string::npos);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(filtered.find(lines[i]), std::string::npos) << lines[i];
  }
  EXPECT_TRUE(filtered.ends_with("\r\n"));
  EXPECT_EQ(filtered.size(), text.size() - lines[0].size() - 2);
  // The LAN and loopback scopes filter nothing.
  const dc::NetworkScope lan(dc::ScopeMode::Lan, {}, {}, dc::make_ipv4(192, 168, 1, 9));
  EXPECT_EQ(filter_host_candidates(text, lan), text);
  EXPECT_EQ(filter_host_candidates(text, dc::NetworkScope::loopback_bound()), text);
  EXPECT_TRUE(keep_candidate_line("a=candidate:1 1 udp 1 10.0.0.5 5000 typ", internet));
  EXPECT_FALSE(keep_candidate_line(lines[0], internet));
}

}  // namespace
}  // namespace ostrel::webrtc_transport
