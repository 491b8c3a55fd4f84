/*
 * Reads and writes TURN messages and ChannelData, and cuts both out of a byte stream. Received
 * bytes go through parse, which checks the framing, and the CRC when a FINGERPRINT is present, but
 * only notes where MESSAGE-INTEGRITY starts; check_integrity then needs the same bytes, that
 * Message and the key from long_term_key. Outgoing messages are built by a MessageWriter, which
 * appends attributes in call order, with finish last because it signs what is there. On a stream,
 * StreamCutter runs in the cycle space, commit, next, and the first byte tells the two kinds of
 * message apart.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "crc32.hpp"
#include "ostrel/rtc/turn.hpp"

namespace ostrel::rtc::turn {

namespace {

constexpr std::uint32_t kFingerprintXor = 0x5354554E;
constexpr std::size_t kIntegrityAttribute = 24;  // header + 20 bytes of HMAC-SHA1
constexpr std::size_t kFingerprintAttribute = 8;

// Reads bytewise in network order, so p needs no alignment. The caller has to make sure that the
// bytes exist.
std::uint16_t rd16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t rd32(const std::uint8_t* p) {
  // The bytes are widened first: p[0] alone would promote to int, where shifting 0x80 or more by
  // 24 reaches the sign bit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
void put16(std::uint8_t* p, std::uint16_t x) {
  p[0] = static_cast<std::uint8_t>(x >> 8);
  p[1] = static_cast<std::uint8_t>(x);
}
void put32(std::uint8_t* p, std::uint32_t x) {
  put16(p, static_cast<std::uint16_t>(x >> 16));
  put16(p + 2, static_cast<std::uint16_t>(x));
}

// The class bits sit between the method bits: class bit 0 goes to bit 4, class bit 1 to bit 8, and
// the method is split into 4, 3 and 5 bits around them. Method 0x003 with class value 3 gives
// 0x0003 | 0x0010 | 0x0100 = 0x0113. parse undoes the same mapping.
std::uint16_t message_type(stun::Class c, std::uint16_t method) {
  const auto cls = static_cast<std::uint16_t>(c);
  return static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) |
                                    ((method & 0x0F80) << 2) | ((cls & 1) << 4) | ((cls & 2) << 7));
}

void hmac_sha1(const LongTermKey& key, const std::uint8_t* data, std::size_t length,
               std::uint8_t out[20]) {
  unsigned out_length = 20;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data, length, out, &out_length);
}

std::string_view text_of(const std::uint8_t* v, std::size_t length) {
  return {reinterpret_cast<const char*>(v), length};
}

// An XOR-*-ADDRESS value: IPv4 read, IPv6 checked and left out.
expected<std::optional<SocketAddress>, TurnError> read_xor_address(const std::uint8_t* v,
                                                                   std::size_t length) {
  if (length < 4) {
    return make_unexpected(TurnError::BadAttribute);
  }
  const std::uint8_t family = v[1];
  // IPv6 gives a success holding an empty optional, so parse carries on without an address; a
  // wrong length or another family fails the whole message.
  if (family == 0x02) {
    if (length != 20) {
      return make_unexpected(TurnError::BadAttribute);
    }
    return std::optional<SocketAddress>();
  }
  if (family != 0x01 || length != 8) {
    return make_unexpected(TurnError::BadAttribute);
  }
  SocketAddress a;
  // The port is masked with the upper half of the magic cookie 0x2112A442: 0x2C84 ^ 0x2112 =
  // 0x0D96, port 3478. The address bytes take the cookie from its top byte down, so a first byte
  // 0xE1 ^ 0x21 is 192.
  a.port = static_cast<std::uint16_t>(rd16(v + 2) ^ (stun::kMagicCookie >> 16));
  for (int i = 0; i < 4; ++i) {
    a.ip[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(v[4 + i] ^ (stun::kMagicCookie >> (24 - 8 * i)));
  }
  return std::optional<SocketAddress>(a);
}

}  // namespace

// MD5 over "username:realm:password", the long-term credential key of STUN. The same key serves
// check_integrity and MessageWriter::finish.
LongTermKey long_term_key(std::string_view username, std::string_view realm,
                          std::string_view password) {
  std::string text;
  // The exact size, with 2 for the colons, keeps the appends from reallocating and leaving pieces
  // of the text in freed memory that the cleanse below would not reach.
  text.reserve(username.size() + realm.size() + password.size() + 2);
  text.append(username).append(":").append(realm).append(":").append(password);
  LongTermKey key{};
  unsigned length = 0;
  EVP_Digest(text.data(), text.size(), key.data(), &length, EVP_md5(), nullptr);
  OPENSSL_cleanse(text.data(), text.size());
  return key;
}

std::string_view display_text(TurnError e) {
  switch (e) {
    case TurnError::TooShort:
      return "TURN message truncated";
    case TurnError::NotStun:
      return "not a STUN message";
    case TurnError::BadAttribute:
      return "malformed TURN attribute";
    case TurnError::BadFingerprint:
      return "TURN fingerprint mismatch";
  }
  return "TURN error";
}

// Takes exactly one whole message. The Message's data is a view into bytes, so the buffer has to
// outlive it.
expected<Message, TurnError> parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < stun::kHeaderSize) {
    return make_unexpected(TurnError::TooShort);
  }
  const std::uint8_t* p = bytes.data();
  const std::uint16_t type = rd16(p);
  const std::uint16_t length = rd16(p + 2);
  // The two top bits of a STUN type are zero, and the length is a multiple of 4 because attributes
  // are padded to that.
  if ((type & 0xC000) != 0 || rd32(p + 4) != stun::kMagicCookie || length % 4 != 0) {
    return make_unexpected(TurnError::NotStun);
  }
  if (stun::kHeaderSize + length > bytes.size()) {
    return make_unexpected(TurnError::TooShort);
  }
  // Surplus bytes are refused too, so one buffer cannot hold a message and the start of another;
  // on a stream StreamCutter has to split them first.
  if (stun::kHeaderSize + length < bytes.size()) {
    return make_unexpected(TurnError::NotStun);
  }
  Message m;
  m.method =
      static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
  m.cls = static_cast<stun::Class>(((type >> 4) & 1) | ((type >> 7) & 2));
  std::memcpy(m.transaction.data(), p + 8, m.transaction.size());

  const std::size_t end = stun::kHeaderSize + length;
  std::size_t pos = stun::kHeaderSize;
  bool after_integrity = false;
  while (pos < end) {
    if (end - pos < 4) {
      return make_unexpected(TurnError::BadAttribute);
    }
    const std::uint16_t at = rd16(p + pos);
    const std::size_t al = rd16(p + pos + 2);
    const std::size_t vpos = pos + 4;
    // The length field leaves out the padding: a value of 5 bytes takes up 8. The comparison below
    // subtracts from end, which vpos cannot exceed after the check above.
    const std::size_t padded = (al + 3) & ~std::size_t{3};
    if (padded > end - vpos) {
      return make_unexpected(TurnError::BadAttribute);
    }
    const std::uint8_t* v = p + vpos;
    // FINGERPRINT has to be the last attribute. Its CRC covers the pos bytes before it, including
    // a header length that already counts the fingerprint itself.
    if (at == kAttrFingerprint) {
      if (al != 4 || vpos + 4 != end) {
        return make_unexpected(TurnError::BadFingerprint);
      }
      if ((crc32(p, pos) ^ kFingerprintXor) != rd32(v)) {
        return make_unexpected(TurnError::BadFingerprint);
      }
      m.fingerprint = true;
      break;
    }
    // Advanced before the skip below, so that continue still moves on to the next attribute.
    pos = vpos + padded;
    if (after_integrity) {
      continue;  // only FINGERPRINT counts after MESSAGE-INTEGRITY
    }
    switch (at) {
      case kAttrUsername:
        if (al > 513) {
          return make_unexpected(TurnError::BadAttribute);
        }
        m.username = text_of(v, al);
        break;
      case kAttrRealm:
      case kAttrNonce:
        if (al > 763) {
          return make_unexpected(TurnError::BadAttribute);
        }
        (at == kAttrRealm ? m.realm : m.nonce) = text_of(v, al);
        break;
      case kAttrMessageIntegrity:
        if (al != 20) {
          return make_unexpected(TurnError::BadAttribute);
        }
        // pos is already past the attribute, so its start is recovered from vpos. The HMAC is not
        // compared here, as that takes the key.
        m.integrity_offset = vpos - 4;
        after_integrity = true;
        break;
      case kAttrErrorCode: {
        if (al < 4 || al > 767) {
          return make_unexpected(TurnError::BadAttribute);
        }
        // The hundreds digit is in the low three bits and the rest in the next byte: 4 and 38 make
        // 438. Codes outside 300 to 699 are refused.
        const int cls = v[2] & 0x7;
        if (cls < 3 || cls > 6 || v[3] > 99) {
          return make_unexpected(TurnError::BadAttribute);
        }
        m.error_code = static_cast<std::uint16_t>(cls * 100 + v[3]);
        m.error_reason = text_of(v + 4, al - 4);
        break;
      }
      case kAttrLifetime:
        if (al != 4) {
          return make_unexpected(TurnError::BadAttribute);
        }
        m.lifetime = rd32(v);
        break;
      case kAttrChannelNumber:
        if (al != 4) {
          return make_unexpected(TurnError::BadAttribute);
        }
        m.channel_number = rd16(v);
        break;
      case kAttrRequestedTransport:
        if (al != 4) {
          return make_unexpected(TurnError::BadAttribute);
        }
        m.requested_transport = v[0];
        break;
      case kAttrXorPeerAddress:
      case kAttrXorRelayedAddress:
      case kAttrXorMappedAddress: {
        auto a = read_xor_address(v, al);
        if (!a) {
          return make_unexpected(a.error());
        }
        if (*a) {
          auto& slot = at == kAttrXorPeerAddress      ? m.xor_peer
                       : at == kAttrXorRelayedAddress ? m.xor_relayed
                                                      : m.xor_mapped;
          // The first address of each kind is kept, whereas a repeated text or number attribute
          // replaces the earlier one. An IPv6 address leaves the slot free for a later IPv4 one.
          if (!slot) {
            slot = **a;
          }
        }
        break;
      }
      case kAttrData:
        m.data = std::span<const std::uint8_t>(v, al);
        break;
      case kAttrSoftware:
        if (al > 763) {
          return make_unexpected(TurnError::BadAttribute);
        }
        break;
      default:
        // Types below 0x8000 are those a receiver must understand, so they are collected for the
        // caller, up to 16; further ones are dropped. Unknown types from 0x8000 up are ignored.
        if (at < 0x8000 && m.unknown_required.size() < 16) {
          m.unknown_required.push_back(at);
        }
        break;
    }
  }
  return m;
}

bool check_integrity(std::span<const std::uint8_t> bytes, const Message& m,
                     const LongTermKey& key) {
  // The lower bound guarantees that the copy below holds a full header for the length to be
  // written into.
  if (!m.integrity_offset || *m.integrity_offset < stun::kHeaderSize ||
      *m.integrity_offset + kIntegrityAttribute > bytes.size()) {
    return false;
  }
  const std::size_t off = *m.integrity_offset;
  // The HMAC covers the header, with the length ending after the integrity
  // attribute, and every attribute before it.
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(off));
  // The received length may also count a FINGERPRINT. With the attribute at offset 60 and a
  // fingerprint after it, the header says 72, but the sender signed 60 + 24 - 20 = 64.
  put16(copy.data() + 2, static_cast<std::uint16_t>(off + kIntegrityAttribute - stun::kHeaderSize));
  std::uint8_t mac[20];
  hmac_sha1(key, copy.data(), copy.size(), mac);
  // The comparison takes the same time wherever the bytes differ; + 4 skips the attribute's type
  // and length.
  return CRYPTO_memcmp(mac, bytes.data() + off + 4, sizeof mac) == 0;
}

MessageWriter::MessageWriter(stun::Class cls, std::uint16_t method,
                             const stun::TransactionId& transaction) {
  out_.reserve(160);
  // The new bytes are zero, and the length field stays so until finish fills it in.
  out_.resize(stun::kHeaderSize);
  put16(out_.data(), message_type(cls, method));
  put32(out_.data() + 4, stun::kMagicCookie);
  std::memcpy(out_.data() + 8, transaction.data(), transaction.size());
}

// Writes the unpadded length and zero padding up to a multiple of 4. value must not point into
// out_, since the resize may move it.
void MessageWriter::attribute(std::uint16_t type, const std::uint8_t* value, std::size_t length) {
  const std::size_t at = out_.size();
  out_.resize(at + 4 + ((length + 3) & ~std::size_t{3}), 0);
  put16(out_.data() + at, type);
  put16(out_.data() + at + 2, static_cast<std::uint16_t>(length));
  if (length > 0) {
    std::memcpy(out_.data() + at + 4, value, length);
  }
}

MessageWriter& MessageWriter::text(std::uint16_t type, std::string_view value) {
  attribute(type, reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
  return *this;
}

MessageWriter& MessageWriter::bytes(std::uint16_t type, std::span<const std::uint8_t> value) {
  attribute(type, value.data(), value.size());
  return *this;
}

MessageWriter& MessageWriter::u32(std::uint16_t type, std::uint32_t value) {
  std::uint8_t v[4];
  put32(v, value);
  attribute(type, v, sizeof v);
  return *this;
}

MessageWriter& MessageWriter::xor_address(std::uint16_t type, const SocketAddress& address) {
  // The second byte is the family, IPv4; the first is reserved and stays zero.
  std::uint8_t v[8] = {0, 0x01};
  put16(v + 2, static_cast<std::uint16_t>(address.port ^ (stun::kMagicCookie >> 16)));
  for (int i = 0; i < 4; ++i) {
    v[4 + i] = static_cast<std::uint8_t>(address.ip[static_cast<std::size_t>(i)] ^
                                         (stun::kMagicCookie >> (24 - 8 * i)));
  }
  attribute(type, v, sizeof v);
  return *this;
}

MessageWriter& MessageWriter::channel_number(std::uint16_t channel) {
  std::uint8_t v[4] = {0, 0, 0, 0};
  put16(v, channel);
  attribute(kAttrChannelNumber, v, sizeof v);
  return *this;
}

MessageWriter& MessageWriter::requested_transport(std::uint8_t protocol) {
  const std::uint8_t v[4] = {protocol, 0, 0, 0};
  attribute(kAttrRequestedTransport, v, sizeof v);
  return *this;
}

MessageWriter& MessageWriter::error_code(std::uint16_t code, std::string_view reason) {
  // Two reserved bytes, then the hundreds and the remainder, as parse expects: 438 becomes 4 and
  // 38.
  std::vector<std::uint8_t> v{0, 0, static_cast<std::uint8_t>(code / 100),
                              static_cast<std::uint8_t>(code % 100)};
  v.insert(v.end(), reason.begin(), reason.end());
  attribute(kAttrErrorCode, v.data(), v.size());
  return *this;
}

// Call it once, after the last attribute: out_ is moved away. The integrity comes before the
// fingerprint because the CRC covers it as well.
std::vector<std::uint8_t> MessageWriter::finish(const LongTermKey* key, bool fingerprint) {
  if (key) {
    // The HMAC covers a header whose length already includes the attribute not yet appended: 60
    // bytes so far are signed with length 64, the value check_integrity rebuilds.
    put16(out_.data() + 2,
          static_cast<std::uint16_t>(out_.size() + kIntegrityAttribute - stun::kHeaderSize));
    std::uint8_t mac[20];
    hmac_sha1(*key, out_.data(), out_.size(), mac);
    attribute(kAttrMessageIntegrity, mac, sizeof mac);
  }
  if (fingerprint) {
    // Same advance for the CRC: 84 bytes with the integrity in place give 84 + 8 - 20 = 72.
    put16(out_.data() + 2,
          static_cast<std::uint16_t>(out_.size() + kFingerprintAttribute - stun::kHeaderSize));
    std::uint8_t v[4];
    put32(v, crc32(out_.data(), out_.size()) ^ kFingerprintXor);
    attribute(kAttrFingerprint, v, sizeof v);
  }
  // Needed when neither attribute was added; otherwise it writes the same length again.
  put16(out_.data() + 2, static_cast<std::uint16_t>(out_.size() - stun::kHeaderSize));
  return std::move(out_);
}

// --- ChannelData ------------------------------------------------------------

bool looks_like_channel_data(std::span<const std::uint8_t> bytes) {
  return !bytes.empty() && bytes[0] >= 0x40 && bytes[0] <= 0x7F;
}

// Up to 3 bytes of padding may follow the payload: length 5 with 8 bytes after the header passes,
// with 9 it does not. The result is a view into bytes.
std::optional<ChannelData> parse_channel_data(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kChannelDataHeader || !looks_like_channel_data(bytes)) {
    return std::nullopt;
  }
  const std::size_t length = rd16(bytes.data() + 2);
  const std::size_t rest = bytes.size() - kChannelDataHeader;
  if (length > rest || rest - length > 3) {
    return std::nullopt;
  }
  return ChannelData{rd16(bytes.data()), bytes.subspan(kChannelDataHeader, length)};
}

// Replaces the contents of out, which data must not point into. StreamCutter counts padding in, so
// a message meant for a stream needs pad set.
void write_channel_data(std::uint16_t channel, std::span<const std::uint8_t> data, bool pad,
                        std::vector<std::uint8_t>& out) {
  const std::size_t body = pad ? (data.size() + 3) & ~std::size_t{3} : data.size();
  out.resize(kChannelDataHeader + body);
  put16(out.data(), channel);
  put16(out.data() + 2, static_cast<std::uint16_t>(data.size()));
  if (!data.empty()) {
    std::memcpy(out.data() + kChannelDataHeader, data.data(), data.size());
  }
  // resize keeps old bytes when out is reused, so the padding is cleared explicitly.
  std::memset(out.data() + kChannelDataHeader + data.size(), 0, body - data.size());
}

// --- streams ----------------------------------------------------------------

StreamCutter::StreamCutter(std::size_t max_message) : buffer_(max_message), max_(max_message) {}

// Moves the unread bytes to the front, so views returned by next end here. Since a message larger
// than the buffer is refused, an incomplete one leaves room for more once next has returned
// nothing.
std::span<std::uint8_t> StreamCutter::space() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  return std::span<std::uint8_t>(buffer_).subspan(end_);
}

void StreamCutter::commit(std::size_t count) {
  end_ = std::min(end_ + count, buffer_.size());
}

// Works from the first 4 bytes alone, so an oversized message is refused before its body arrives.
// A ChannelData length of 5 counts as 8 after the header.
expected<std::size_t, FrameError> StreamCutter::message_size(
    std::span<const std::uint8_t, 4> header, std::size_t max_message) {
  const std::size_t length = rd16(header.data() + 2);
  std::size_t size = 0;
  if (header[0] <= 0x3F) {
    if (length % 4 != 0) {
      return make_unexpected(FrameError::Protocol);
    }
    size = stun::kHeaderSize + length;
  } else if (header[0] <= 0x7F) {
    size = kChannelDataHeader + ((length + 3) & ~std::size_t{3});
  } else {
    return make_unexpected(FrameError::Protocol);
  }
  if (size > max_message) {
    return make_unexpected(FrameError::TooLarge);
  }
  return size;
}

bool StreamCutter::has_message() const {
  if (end_ - begin_ < 4) {
    return false;
  }
  auto size = message_size(std::span<const std::uint8_t, 4>(buffer_.data() + begin_, 4), max_);
  // A bad header also counts as a message, so that the caller goes on to next and gets the error.
  return !size || end_ - begin_ >= *size;
}

// An empty optional means more bytes are needed. On an error begin_ stays put, so calling again
// gives the same error.
expected<std::optional<std::span<const std::uint8_t>>, FrameError> StreamCutter::next() {
  using Result = std::optional<std::span<const std::uint8_t>>;
  if (end_ - begin_ < 4) {
    return Result();
  }
  auto size = message_size(std::span<const std::uint8_t, 4>(buffer_.data() + begin_, 4), max_);
  if (!size) {
    return make_unexpected(size.error());
  }
  if (end_ - begin_ < *size) {
    return Result();
  }
  const std::span<const std::uint8_t> message(buffer_.data() + begin_, *size);
  begin_ += *size;
  if (begin_ == end_) {
    begin_ = end_ = 0;  // the view stays valid: nothing is moved before the next call
  }
  return Result(message);
}

}  // namespace ostrel::rtc::turn
