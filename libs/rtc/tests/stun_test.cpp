/*
 * Feeds the STUN parser three published sample messages with known field values, then messages
 * made by the serializer, then damaged ones, and ends by putting data-channel open and acknowledge
 * messages through similar round trips and damage. Parsing takes no password: it judges the form
 * and the fingerprint, while check_integrity is a separate step that needs the raw bytes, the
 * parsed message and the password. The sample arrays are constant and shared, so a test that
 * damages one works on its own copy.
 */
#include "ostrel/rtc/stun.hpp"

#include <gtest/gtest.h>

#include "ostrel/rtc/dcep.hpp"

namespace ostrel::rtc {
namespace {

// RFC 5769 section 2.1: sample request (short-term credentials).
const std::vector<std::uint8_t> kRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

// RFC 5769 section 2.2: sample IPv4 response.
const std::vector<std::uint8_t> kResponse4 = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// RFC 5769 section 2.3: sample IPv6 response.
const std::vector<std::uint8_t> kResponse6 = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};

// One password serves all three samples. It is the key of the HMAC and is not carried in the
// messages, so it has to be supplied apart from them.
constexpr std::string_view kPassword = "VOgYmcXo6WrTqBz/QlBxDz";

TEST(Stun, ReadsTheSampleRequest) {
  ASSERT_TRUE(stun::looks_like_stun(kRequest));
  auto m = stun::parse(kRequest);
  ASSERT_TRUE(m) << display_text(m.error());
  EXPECT_EQ(m->cls, stun::Class::Request);
  EXPECT_EQ(m->method, stun::kBinding);
  // The attribute gives its length as 9 but fills 12 bytes, the last three being 0x20. A reader
  // that took the padding in would end the name with spaces.
  EXPECT_EQ(m->username, "evtj:h6vY");
  EXPECT_EQ(m->software, "STUN test client");
  EXPECT_EQ(m->priority, 0x6e0001ffu);
  EXPECT_EQ(m->ice_controlled, 0x932ff9b151263b36ull);
  EXPECT_TRUE(m->fingerprint);
  EXPECT_TRUE(stun::check_integrity(kRequest, *m, kPassword));
  EXPECT_FALSE(stun::check_integrity(kRequest, *m, "wrong"));
}

TEST(Stun, ReadsTheSampleResponses) {
  auto r4 = stun::parse(kResponse4);
  ASSERT_TRUE(r4);
  EXPECT_EQ(r4->cls, stun::Class::Success);
  ASSERT_TRUE(r4->xor_mapped);
  // Port and address are XORed with the magic cookie 0x2112a442: 0xa147 ^ 0x2112 = 0x8055 = 32853,
  // and e1 12 a6 43 becomes c0 00 02 01.
  EXPECT_EQ(r4->xor_mapped->to_string(), "192.0.2.1:32853");
  EXPECT_TRUE(stun::check_integrity(kResponse4, *r4, kPassword));
  // IPv6 mapped addresses are read (and checked) but not reported.
  auto r6 = stun::parse(kResponse6);
  ASSERT_TRUE(r6);
  EXPECT_FALSE(r6->xor_mapped);
  EXPECT_TRUE(r6->fingerprint);
  EXPECT_TRUE(stun::check_integrity(kResponse6, *r6, kPassword));
}

TEST(Stun, WritesWhatItReads) {
  stun::Message m;
  m.cls = stun::Class::Request;
  m.transaction = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  m.username = "abc:defgh";
  m.priority = 1845494271;
  m.use_candidate = true;
  m.ice_controlling = 0x0102030405060708ull;
  const auto bytes = stun::serialize(m, "secret", true);
  auto back = stun::parse(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->username, m.username);
  EXPECT_EQ(back->priority, m.priority);
  EXPECT_TRUE(back->use_candidate);
  EXPECT_EQ(back->ice_controlling, m.ice_controlling);
  EXPECT_EQ(back->transaction, m.transaction);
  EXPECT_TRUE(back->fingerprint);
  EXPECT_TRUE(stun::check_integrity(bytes, *back, "secret"));

  stun::Message e;
  e.cls = stun::Class::Error;
  e.error_code = 487;
  e.error_reason = "Role Conflict";
  e.xor_mapped = SocketAddress::parse("10.0.0.1:5000");
  // With no password there is no integrity to check, and parse must still accept the message.
  auto eb = stun::parse(stun::serialize(e, std::nullopt, true));
  ASSERT_TRUE(eb);
  EXPECT_EQ(eb->error_code, 487);
  EXPECT_EQ(eb->xor_mapped, e.xor_mapped);
}

TEST(Stun, RefusesDamagedMessages) {
  // A flipped bit anywhere before the fingerprint breaks it.
  auto bad = kRequest;
  // Byte 30 lies inside the text of the first attribute, so types and lengths stay valid and only
  // the checksum can notice the change.
  bad[30] ^= 1;
  EXPECT_EQ(stun::parse(bad).error(), stun::StunError::BadFingerprint);
  // Every truncation is refused without reading past the end.
  for (std::size_t n = 0; n < kRequest.size(); ++n) {
    // Each prefix gets a vector of its own size, so a read past the end would leave the
    // allocation, where a memory checker can see it. The full 108 bytes are left out because they
    // parse.
    std::vector<std::uint8_t> cut(kRequest.begin(), kRequest.begin() + n);
    EXPECT_FALSE(stun::parse(cut)) << n;
  }
  // An attribute whose length runs past the message.
  auto longattr = kResponse4;
  // This is the low byte of the first attribute's length: 11 becomes 255 with only 56 bytes left.
  // The change also spoils the fingerprint, so the expected error shows that the length is judged
  // first.
  longattr[23] = 0xff;
  EXPECT_EQ(stun::parse(longattr).error(), stun::StunError::BadAttribute);
  // The top two bits of 0x16 are zero, as in STUN, so the first byte alone would not rule this
  // out; the cookie does.
  EXPECT_FALSE(stun::looks_like_stun(std::vector<std::uint8_t>(20, 0x16)));
}

TEST(Dcep, RoundTripsAndRefusesBadInput) {
  dcep::Open o;
  o.type = dcep::ChannelType::PartialReliableRexmitUnordered;
  o.reliability = 0;
  o.label = "ostrel-audio-v1";
  auto bytes = dcep::serialize(o);
  auto back = dcep::parse(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<dcep::Open>(*back), o);
  EXPECT_FALSE(std::get<dcep::Open>(*back).ordered());
  EXPECT_TRUE(std::holds_alternative<dcep::Ack>(*dcep::parse(dcep::serialize(dcep::Ack{}))));

  // Starts at the empty input and stops one short of the whole message, which is the only length
  // that parses.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(dcep::parse(std::span(bytes.data(), n))) << n;
  }
  auto trailing = bytes;
  trailing.push_back(0);
  EXPECT_EQ(dcep::parse(trailing).error(), dcep::DcepError::TrailingBytes);
  auto type = bytes;
  // Byte 0 stays a valid message type, so the refusal must come from the channel type in byte 1.
  type[1] = 0x03;
  EXPECT_EQ(dcep::parse(type).error(), dcep::DcepError::BadChannelType);
  EXPECT_EQ(dcep::parse(std::vector<std::uint8_t>{0x07}).error(), dcep::DcepError::UnknownType);
}

}  // namespace
}  // namespace ostrel::rtc
