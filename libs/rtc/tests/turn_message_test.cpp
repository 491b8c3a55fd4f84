/*
 * Checks the TURN message writer and parser against each other, the long-term key against a fixed
 * digest, and the framing of ChannelData and of a byte stream. Most refused messages are built by
 * the writer and then changed in one place, so that a single rule decides the expected error. The
 * stream cutter is driven in a fixed cycle: copy bytes into space(), commit their count, then call
 * next() until it has no whole message left. An empty result from next() means that more bytes are
 * needed, while an error means that the stream is refused.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "ostrel/rtc/turn.hpp"

namespace ostrel::rtc::turn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The result is dereferenced unchecked, so the text must be a valid address and port.
SocketAddress addr(std::string_view text) {
  return *SocketAddress::parse(text);
}

// Fills the id with consecutive bytes from the seed: txn(7) is 7, 8, 9 and so on. Different seeds
// give different ids, and a shifted or reordered id would not compare equal.
stun::TransactionId txn(std::uint8_t seed) {
  stun::TransactionId id{};
  std::iota(id.begin(), id.end(), seed);
  return id;
}

TEST(TurnMessage, RoundTripsEveryAttributeWithIntegrityAndFingerprint) {
  const LongTermKey key = long_term_key("user", "realm", "pass");
  // Five bytes need three of padding, as do the four-byte username and the five-byte realm and
  // nonce further on, so the round trip also shows that padding stays out of the values.
  const Bytes data{1, 2, 3, 4, 5};
  Bytes wire = MessageWriter(stun::Class::Request, kChannelBind, txn(7))
                   .channel_number(0x4001)
                   .xor_address(kAttrXorPeerAddress, addr("10.1.2.3:4567"))
                   .xor_address(kAttrXorRelayedAddress, addr("198.51.100.1:50000"))
                   .xor_address(kAttrXorMappedAddress, addr("192.0.2.1:1"))
                   .u32(kAttrLifetime, 600)
                   .requested_transport(kTransportUdp)
                   .bytes(kAttrData, data)
                   .text(kAttrUsername, "user")
                   .text(kAttrRealm, "realm")
                   .text(kAttrNonce, "n0nce")
                   .finish(&key, true);
  ASSERT_EQ(wire.size() % 4, 0u);
  auto m = parse(wire);
  ASSERT_TRUE(m) << display_text(m.error());
  EXPECT_EQ(m->cls, stun::Class::Request);
  EXPECT_EQ(m->method, kChannelBind);
  EXPECT_EQ(m->transaction, txn(7));
  EXPECT_EQ(m->channel_number, 0x4001);
  EXPECT_EQ(m->xor_peer, addr("10.1.2.3:4567"));
  EXPECT_EQ(m->xor_relayed, addr("198.51.100.1:50000"));
  EXPECT_EQ(m->xor_mapped, addr("192.0.2.1:1"));
  EXPECT_EQ(m->lifetime, 600u);
  EXPECT_EQ(m->requested_transport, kTransportUdp);
  ASSERT_TRUE(m->data);
  EXPECT_EQ(Bytes(m->data->begin(), m->data->end()), data);
  EXPECT_EQ(m->username, "user");
  EXPECT_EQ(m->realm, "realm");
  EXPECT_EQ(m->nonce, "n0nce");
  EXPECT_TRUE(m->fingerprint);
  // The wire bytes are passed along with the parsed message because the HMAC is computed over the
  // bytes as sent.
  EXPECT_TRUE(check_integrity(wire, *m, key));
  EXPECT_FALSE(check_integrity(wire, *m, long_term_key("user", "realm", "other")));

  // A changed byte before the integrity fails it (the fingerprint is made
  // again so that only the HMAC decides).
  Bytes tampered = MessageWriter(stun::Class::Request, kChannelBind, txn(7))
                       .channel_number(0x4002)
                       .finish(&key, false);
  auto t = parse(tampered);
  ASSERT_TRUE(t);
  // Skips the 4-byte attribute header and the high byte of the value, turning channel 0x4002 into
  // 0x4003. That is still well formed and there is no fingerprint, so parse accepts it and only
  // the integrity check fails.
  tampered[stun::kHeaderSize + 5] ^= 1;
  t = parse(tampered);
  ASSERT_TRUE(t);
  EXPECT_FALSE(check_integrity(tampered, *t, key));
}

TEST(TurnMessage, LongTermKeyIsTheMd5OfTheCredentialTriple) {
  // MD5("user:realm:pass") = 8493fbc53ba582fb4c044c456bdc40eb
  const LongTermKey key = long_term_key("user", "realm", "pass");
  const LongTermKey expected{0x84, 0x93, 0xfb, 0xc5, 0x3b, 0xa5, 0x82, 0xfb,
                             0x4c, 0x04, 0x4c, 0x45, 0x6b, 0xdc, 0x40, 0xeb};
  EXPECT_EQ(key, expected);
}

TEST(TurnMessage, ErrorCodesAndRefusedForms) {
  Bytes wire = MessageWriter(stun::Class::Error, kAllocate, txn(1))
                   .error_code(438, "Stale Nonce")
                   .text(kAttrNonce, "abc")
                   .finish(nullptr, false);
  auto m = parse(wire);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cls, stun::Class::Error);
  // On the wire the code is split into a class and a number: 4 * 100 + 38 = 438.
  EXPECT_EQ(m->error_code, 438);
  EXPECT_EQ(m->error_reason, "Stale Nonce");

  struct Case {
    const char* what;
    Bytes bytes;
    TurnError error;
  };
  // 28 bytes: a 20-byte header, whose length field says 8, and one attribute of 4 + 4 bytes. It
  // has no fingerprint, which would otherwise fail after each edit and could hide the error under
  // test.
  Bytes base = MessageWriter(stun::Class::Request, kAllocate, txn(2))
                   .u32(kAttrLifetime, 1)
                   .finish(nullptr, false);
  Bytes bad_cookie = base;
  // Byte 4 is the first byte of the magic cookie.
  bad_cookie[4] ^= 1;
  Bytes odd_length = base;
  odd_length[3] = 7;
  Bytes trailing = base;
  // One byte more than the header announces gives NotStun, whereas too few bytes give TooShort, as
  // the next case shows.
  trailing.push_back(0);
  Bytes short_length = base;
  short_length[3] = 12;  // claims one more attribute than there is
  Bytes bad_lifetime = base;
  // Two bytes are padded to four, so the attribute still ends where the message does, and only the
  // wrong size for a lifetime can be refused.
  bad_lifetime[stun::kHeaderSize + 3] = 2;  // LIFETIME of 2 bytes
  Bytes bad_family = MessageWriter(stun::Class::Request, kSend, txn(3))
                         .xor_address(kAttrXorPeerAddress, addr("1.2.3.4:5"))
                         .finish(nullptr, false);
  // The family byte follows the attribute header and one reserved byte. 1 is IPv4 and 2 is IPv6; 3
  // is neither.
  bad_family[stun::kHeaderSize + 5] = 3;
  Bytes bad_fingerprint = MessageWriter(stun::Class::Request, kAllocate, txn(4))
                              .u32(kAttrLifetime, 1)
                              .finish(nullptr, true);
  // The fingerprint comes last, so this changes the checksum itself and leaves what it covers
  // intact.
  bad_fingerprint.back() ^= 1;
  Bytes bad_class = MessageWriter(stun::Class::Error, kAllocate, txn(5))
                        .error_code(438, "")
                        .finish(nullptr, false);
  bad_class[stun::kHeaderSize + 6] = 1;  // class 1 is no error class
  const Case cases[] = {
      {"short header", Bytes(19, 0), TurnError::TooShort},
      {"cookie", bad_cookie, TurnError::NotStun},
      {"length not a multiple of 4", odd_length, TurnError::NotStun},
      {"trailing byte", trailing, TurnError::NotStun},
      {"length past the end", short_length, TurnError::TooShort},
      {"attribute length", bad_lifetime, TurnError::BadAttribute},
      {"address family", bad_family, TurnError::BadAttribute},
      {"fingerprint", bad_fingerprint, TurnError::BadFingerprint},
      {"error class", bad_class, TurnError::BadAttribute},
  };
  for (const Case& c : cases) {
    auto got = parse(c.bytes);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
  }
}

TEST(TurnMessage, AnIpv6AddressIsCheckedAndLeftOut) {
  Bytes wire = MessageWriter(stun::Class::Success, kAllocate, txn(9))
                   .xor_address(kAttrXorRelayedAddress, addr("1.2.3.4:5"))
                   .finish(nullptr, false);
  // Rewrite the attribute as a 20-byte IPv6 one.
  wire.resize(stun::kHeaderSize);
  // Type 0x0016, length 0x14 = 20, a reserved byte, family 2 and the port; the 16 address bytes
  // are appended below.
  const std::uint8_t v6[] = {0x00, 0x16, 0x00, 0x14, 0x00, 0x02, 0x12, 0x34};
  wire.insert(wire.end(), std::begin(v6), std::end(v6));
  wire.resize(wire.size() + 16, 0xAA);
  // The header still holds the length of the IPv4 form. The new one is 4 + 20 = 24 bytes, and
  // without this update the length would not match the buffer.
  wire[3] = 24;
  auto m = parse(wire);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->xor_relayed);
}

TEST(ChannelData, FramesPadAndRefuseShortLengths) {
  const Bytes data{1, 2, 3, 4, 5};
  Bytes padded;
  write_channel_data(0x4000, data, true, padded);
  EXPECT_EQ(padded.size(), 12u);  // 4 header, 5 data, 3 padding
  Bytes unpadded;
  write_channel_data(0x4000, data, false, unpadded);
  EXPECT_EQ(unpadded.size(), 9u);
  // The length field decides how much is data, so both forms must yield the same five bytes.
  for (const Bytes& b : {padded, unpadded}) {
    auto cd = parse_channel_data(b);
    ASSERT_TRUE(cd);
    EXPECT_EQ(cd->channel, 0x4000);
    EXPECT_EQ(Bytes(cd->data.begin(), cd->data.end()), data);
  }
  Bytes cut(padded.begin(), padded.begin() + 8);  // length 5, only 4 data bytes
  EXPECT_FALSE(parse_channel_data(cut));
  Bytes extra = padded;
  extra.push_back(0);  // 4 bytes after the data: more than padding
  EXPECT_FALSE(parse_channel_data(extra));
  EXPECT_FALSE(parse_channel_data(Bytes{0x80, 0, 0, 0}));
}

// --- the stream cutter --------------------------------------------------------

Bytes stun_of_length(std::uint16_t length) {
  // Only the type and length are filled in and the cookie stays zero: enough for the cutter, which
  // frames by the first 4 bytes, but not for parse.
  Bytes b(stun::kHeaderSize + length, 0);
  b[0] = 0x01;
  b[2] = static_cast<std::uint8_t>(length >> 8);
  b[3] = static_cast<std::uint8_t>(length);
  return b;
}

// Asks for padding, as a stream needs it: 5 data bytes make a message of 12, and 1,000 make 1,004.
Bytes channel_data_of(std::size_t size, std::uint8_t fill) {
  Bytes data(size, fill);
  Bytes out;
  write_channel_data(0x4000, data, true, out);
  return out;
}

TEST(StreamCutter, LimitsAndForms) {
  constexpr std::size_t kMax = 4'096;
  // Exactly one of size and error is set; the loop reads error without a check when size is empty.
  struct Case {
    const char* what;
    Bytes header;
    std::optional<std::size_t> size;
    std::optional<FrameError> error;
  };
  // The limit covers header and padding: 4,076 + 20 = 4,096 just fits, while 4,093 pads to 4,096
  // and with its header makes 4,100. A STUN length of 4,077 is both misaligned and too large, and
  // must be reported as Protocol.
  const Case cases[] = {
      {"STUN length 4,076: 4,096 in all", {0x00, 0x01, 0x0F, 0xEC}, 4'096, std::nullopt},
      {"STUN length 4,080", {0x00, 0x01, 0x0F, 0xF0}, std::nullopt, FrameError::TooLarge},
      {"STUN length 6", {0x00, 0x01, 0x00, 0x06}, std::nullopt, FrameError::Protocol},
      {"STUN length 4,077", {0x00, 0x01, 0x0F, 0xED}, std::nullopt, FrameError::Protocol},
      {"ChannelData length 5", {0x40, 0x00, 0x00, 0x05}, 12, std::nullopt},
      {"ChannelData length 4,092", {0x7F, 0xFF, 0x0F, 0xFC}, 4'096, std::nullopt},
      {"ChannelData length 4,093", {0x40, 0x00, 0x0F, 0xFD}, std::nullopt, FrameError::TooLarge},
      {"first byte 0x80", {0x80, 0x00, 0x00, 0x00}, std::nullopt, FrameError::Protocol},
      {"first byte 0xFF", {0xFF, 0x00, 0x00, 0x00}, std::nullopt, FrameError::Protocol},
  };
  for (const Case& c : cases) {
    auto got =
        StreamCutter::message_size(std::span<const std::uint8_t, 4>(c.header.data(), 4), kMax);
    if (c.size) {
      ASSERT_TRUE(got) << c.what;
      EXPECT_EQ(*got, *c.size) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), *c.error) << c.what;
    }
  }
  // A bad first byte is judged as soon as 4 bytes are in.
  StreamCutter cutter(kMax);
  const Bytes bad{0x80, 0, 0};
  std::copy(bad.begin(), bad.end(), cutter.space().begin());
  cutter.commit(3);
  auto none = cutter.next();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // space() now begins behind the three committed bytes, so index 0 is the fourth byte of the
  // message.
  cutter.space()[0] = 0;
  cutter.commit(1);
  auto refused = cutter.next();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), FrameError::Protocol);
}

// Two messages (a STUN one and a ChannelData one) and the following one,
// written in two reads split at every byte boundary, then all in one read.
TEST(StreamCutter, SplitsAndMergesAtEveryByteBoundary) {
  Bytes first = stun_of_length(8);
  // Marks the last header byte, as the rest of the message is nearly all zeros and a misplaced cut
  // could go unseen.
  first[19] = 0x11;
  const Bytes second = channel_data_of(5, 0x22);
  const Bytes third = channel_data_of(1'000, 0x33);
  Bytes stream = first;
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), third.begin(), third.end());
  // The stream is 28 + 12 + 1,004 = 1,044 bytes. Both ends are included, so one of the two reads
  // is empty there and commits 0 bytes.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    StreamCutter cutter(4'096);
    std::vector<Bytes> got;
    for (auto [from, to] : {std::pair{std::size_t{0}, split}, std::pair{split, stream.size()}}) {
      auto space = cutter.space();
      ASSERT_GE(space.size(), to - from);
      std::copy(stream.begin() + static_cast<std::ptrdiff_t>(from),
                stream.begin() + static_cast<std::ptrdiff_t>(to), space.begin());
      cutter.commit(to - from);
      // One read can complete several messages, so next() is called until it comes back empty.
      // With a split at 30, the first read gives one message and keeps 2 bytes of the second.
      while (true) {
        auto m = cutter.next();
        ASSERT_TRUE(m);
        if (!*m) {
          break;
        }
        // Copied at once, so the comparison below does not depend on how long the returned view
        // stays valid.
        got.emplace_back((*m)->begin(), (*m)->end());
      }
    }
    ASSERT_EQ(got.size(), 3u) << "split at " << split;
    EXPECT_EQ(got[0], first);
    EXPECT_EQ(got[1], second);
    EXPECT_EQ(got[2], third);
    // Padding belongs to the message it follows; if it were left behind, it would be counted here.
    EXPECT_EQ(cutter.buffered(), 0u);
  }
}

}  // namespace
}  // namespace ostrel::rtc::turn
