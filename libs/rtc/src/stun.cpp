/*
 * Encodes and decodes STUN messages and protects them with an HMAC-SHA1 and a CRC. parse turns a
 * datagram into a Message and checks the CRC fingerprint itself, but it only records where the
 * integrity attribute sits. The caller then passes the same bytes, that Message and a key to
 * check_integrity. serialize goes the other way, writing the plain attributes first, then the
 * HMAC, then the CRC, since each of these covers the bytes before it. All integers on the wire are
 * big-endian and attributes are padded to four bytes.
 */
#include "ostrel/rtc/stun.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "crc32.hpp"

namespace ostrel::rtc::stun {

namespace {

constexpr std::uint16_t kAttrMappedAddress = 0x0001;
constexpr std::uint16_t kAttrUsername = 0x0006;
constexpr std::uint16_t kAttrMessageIntegrity = 0x0008;
constexpr std::uint16_t kAttrErrorCode = 0x0009;
constexpr std::uint16_t kAttrXorMappedAddress = 0x0020;
constexpr std::uint16_t kAttrPriority = 0x0024;
constexpr std::uint16_t kAttrUseCandidate = 0x0025;
constexpr std::uint16_t kAttrSoftware = 0x8022;
constexpr std::uint16_t kAttrFingerprint = 0x8028;
constexpr std::uint16_t kAttrIceControlled = 0x8029;
constexpr std::uint16_t kAttrIceControlling = 0x802A;
constexpr std::uint32_t kFingerprintXor = 0x5354554E;

// The rd helpers do no bounds check, so the caller must already know that the bytes exist. The
// bytes 0x01 0x02 give 0x0102, which is 258.
std::uint16_t rd16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
// Each of the three high bytes is widened to 32 bits before its shift; as a plain int, a first
// byte of 0x80 or more would be shifted into the sign bit.
std::uint32_t rd32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint64_t rd64(const std::uint8_t* p) {
  return (std::uint64_t{rd32(p)} << 32) | rd32(p + 4);
}
void wr16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x >> 8));
  v.push_back(static_cast<std::uint8_t>(x));
}
void wr32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  wr16(v, static_cast<std::uint16_t>(x >> 16));
  wr16(v, static_cast<std::uint16_t>(x));
}
// Overwrites two bytes in place, unlike wr16, which appends. It patches the header's length field
// at offset 2 once the size is known.
void put16(std::uint8_t* p, std::uint16_t x) {
  p[0] = static_cast<std::uint8_t>(x >> 8);
  p[1] = static_cast<std::uint8_t>(x);
}

// The two class bits are interleaved with the method: class bit 0 lands in bit 4 and class bit 1
// in bit 8, and the method bits are spread around them. Method 0x012 with class 1 gives 0x02 |
// 0x20 | 0x10 = 0x0032. parse undoes exactly this, so the masks and shifts must change together.
std::uint16_t message_type(Class c, std::uint16_t method) {
  const auto cls = static_cast<std::uint16_t>(c);
  return static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) |
                                    ((method & 0x0F80) << 2) | ((cls & 1) << 4) | ((cls & 2) << 7));
}

// The out buffer must have room for the full 20-byte SHA-1 digest.
void hmac_sha1(std::string_view key, const std::uint8_t* data, std::size_t len,
               std::uint8_t out[20]) {
  unsigned out_len = 20;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data, len, out, &out_len);
}

// The length field holds the unpadded size. A 5-byte value is written with length 5 and followed
// by three zero bytes.
void add_attr(std::vector<std::uint8_t>& v, std::uint16_t type, const void* data, std::size_t len) {
  wr16(v, type);
  wr16(v, static_cast<std::uint16_t>(len));
  const auto* p = static_cast<const std::uint8_t*>(data);
  v.insert(v.end(), p, p + len);
  // Padding by the size of the whole vector works because the header is 20 bytes and each earlier
  // attribute already ended on a multiple of four.
  while (v.size() % 4 != 0) {
    v.push_back(0);
  }
}

}  // namespace

std::string_view display_text(StunError e) {
  switch (e) {
    case StunError::TooShort:
      return "STUN message truncated";
    case StunError::NotStun:
      return "not a STUN message";
    case StunError::BadAttribute:
      return "malformed STUN attribute";
    case StunError::BadFingerprint:
      return "STUN fingerprint mismatch";
  }
  return "STUN error";
}

// A cheap test for telling STUN from other traffic on the same socket. It is stricter than parse
// on the first byte, which must be 0 to 3, but does not look at the length or the attributes.
bool looks_like_stun(std::span<const std::uint8_t> data) {
  return data.size() >= kHeaderSize && data[0] < 4 && rd32(data.data() + 4) == kMagicCookie;
}

// Returns either a complete Message or an error, never a partly filled one. Success says nothing
// about the HMAC, which needs a key and is left to check_integrity.
expected<Message, StunError> parse(std::span<const std::uint8_t> data) {
  if (data.size() < kHeaderSize) {
    return make_unexpected(StunError::TooShort);
  }
  const std::uint8_t* p = data.data();
  const std::uint16_t type = rd16(p);
  const std::uint16_t length = rd16(p + 2);
  // The top two bits of a STUN type are zero, and padding makes the length a multiple of four.
  if ((type & 0xC000) != 0 || rd32(p + 4) != kMagicCookie || length % 4 != 0) {
    return make_unexpected(StunError::NotStun);
  }
  // Bytes beyond the declared length are tolerated and ignored; only a buffer that is too short is
  // refused.
  if (kHeaderSize + length > data.size()) {
    return make_unexpected(StunError::TooShort);
  }
  Message m;
  // The inverse of message_type: 0x0101 gives method 1 and class 2.
  m.method =
      static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
  m.cls = static_cast<Class>(((type >> 4) & 1) | ((type >> 7) & 2));
  std::memcpy(m.transaction.data(), p + 8, 12);

  const std::size_t end = kHeaderSize + length;
  std::size_t pos = kHeaderSize;
  bool after_integrity = false;
  while (pos < end) {
    if (end - pos < 4) {
      return make_unexpected(StunError::BadAttribute);
    }
    const std::uint16_t at = rd16(p + pos);
    const std::uint16_t al = rd16(p + pos + 2);
    const std::size_t vpos = pos + 4;
    // Rounds the value length up to four, so 5 becomes 8. The sum is done in size_t, where a
    // 16-bit length near its maximum cannot wrap.
    const std::size_t padded = (std::size_t{al} + 3) & ~std::size_t{3};
    // The check above guarantees at least four bytes from pos, so end - vpos cannot underflow.
    // Passing here also makes the al bytes at v readable for the cases below.
    if (padded > end - vpos) {
      return make_unexpected(StunError::BadAttribute);
    }
    const std::uint8_t* v = p + vpos;
    if (at == kAttrFingerprint) {
      // The fingerprint must be the last attribute, ending exactly where the message does, so
      // leaving the loop afterwards skips nothing.
      if (al != 4 || vpos + 4 != end) {
        return make_unexpected(StunError::BadFingerprint);
      }
      // The CRC covers the message up to the attribute, with the length
      // field as it stands (it already includes the fingerprint).
      const std::uint32_t crc = crc32(p, pos) ^ kFingerprintXor;
      if (crc != rd32(v)) {
        return make_unexpected(StunError::BadFingerprint);
      }
      m.fingerprint = true;
      break;
    }
    if (after_integrity) {
      // Only FINGERPRINT may follow MESSAGE-INTEGRITY; anything else is ignored.
      pos = vpos + padded;
      continue;
    }
    switch (at) {
      case kAttrUsername:
        if (al > 513) {
          return make_unexpected(StunError::BadAttribute);
        }
        m.username = std::string(reinterpret_cast<const char*>(v), al);
        break;
      case kAttrMessageIntegrity:
        if (al != 20) {
          return make_unexpected(StunError::BadAttribute);
        }
        // Stores the offset of the attribute header, not of the HMAC value, which starts four
        // bytes later. Attributes after this one are skipped, so a second integrity attribute
        // cannot replace the offset.
        m.integrity_offset = pos;
        after_integrity = true;
        break;
      case kAttrXorMappedAddress:
      case kAttrMappedAddress: {
        // Guards the read of the family in v[1] and the port behind it.
        if (al < 4) {
          return make_unexpected(StunError::BadAttribute);
        }
        const std::uint8_t family = v[1];
        if (family == 0x01) {
          if (al != 8) {
            return make_unexpected(StunError::BadAttribute);
          }
          SocketAddress a;
          std::uint16_t port = rd16(v + 2);
          std::uint8_t ip[4];
          std::memcpy(ip, v + 4, 4);
          // The XOR form masks the port with the cookie's upper 16 bits and the address with all
          // 32, most significant byte first. serialize applies the same masks.
          if (at == kAttrXorMappedAddress) {
            port ^= static_cast<std::uint16_t>(kMagicCookie >> 16);
            for (int i = 0; i < 4; ++i) {
              ip[i] ^= static_cast<std::uint8_t>(kMagicCookie >> (24 - 8 * i));
            }
          }
          a.port = port;
          std::memcpy(a.ip.data(), ip, 4);
          // The XOR form wins whatever the order: it overwrites an earlier plain address, while a
          // plain one only fills an empty field.
          if (at == kAttrXorMappedAddress || !m.xor_mapped) {
            m.xor_mapped = a;
          }
        } else if (family != 0x02 || al != 20) {
          return make_unexpected(StunError::BadAttribute);
        }
        break;
      }
      case kAttrPriority:
        if (al != 4) {
          return make_unexpected(StunError::BadAttribute);
        }
        m.priority = rd32(v);
        break;
      case kAttrUseCandidate:
        if (al != 0) {
          return make_unexpected(StunError::BadAttribute);
        }
        m.use_candidate = true;
        break;
      case kAttrIceControlling:
      case kAttrIceControlled:
        if (al != 8) {
          return make_unexpected(StunError::BadAttribute);
        }
        (at == kAttrIceControlling ? m.ice_controlling : m.ice_controlled) = rd64(v);
        break;
      case kAttrErrorCode:
        if (al < 4 || al > 767) {
          return make_unexpected(StunError::BadAttribute);
        }
        // The hundreds digit and the remainder travel in separate bytes: 4 and 38 give 438.
        m.error_code = static_cast<std::uint16_t>((v[2] & 0x7) * 100 + v[3] % 100);
        m.error_reason = std::string(reinterpret_cast<const char*>(v + 4), al - 4u);
        break;
      case kAttrSoftware:
        if (al > 763) {
          return make_unexpected(StunError::BadAttribute);
        }
        m.software = std::string(reinterpret_cast<const char*>(v), al);
        break;
      default:
        // Types below 0x8000 are those a receiver must understand. They are collected for the
        // caller instead of failing the parse; unknown types from 0x8000 up are dropped silently.
        if (at < 0x8000) {
          m.unknown_required.push_back(at);
        }
        break;
    }
    pos = vpos + padded;
  }
  return m;
}

// The data must be the buffer that m was parsed from, since the stored offset is used on it
// directly. A message without an integrity attribute yields false. The 24 bytes are the 4-byte
// attribute header plus the 20-byte HMAC.
bool check_integrity(std::span<const std::uint8_t> data, const Message& m, std::string_view key) {
  if (!m.integrity_offset || *m.integrity_offset + 24 > data.size() ||
      *m.integrity_offset < kHeaderSize) {
    return false;
  }
  const std::size_t off = *m.integrity_offset;
  // The hash covers the header (length adjusted to end after the integrity
  // attribute) and every attribute before it.
  std::vector<std::uint8_t> copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(off));
  // The sender computed the HMAC before any fingerprint was added, so the length must be set back
  // to end at the integrity attribute. With that attribute at offset 44 the length becomes 44 + 24
  // - 20 = 48.
  put16(copy.data() + 2, static_cast<std::uint16_t>(off + 24 - kHeaderSize));
  std::uint8_t mac[20];
  hmac_sha1(key, copy.data(), copy.size(), mac);
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
  // reveal how much of the HMAC matched.
  return CRYPTO_memcmp(mac, data.data() + off + 4, 20) == 0;
}

// Without a key no integrity attribute is written. The error reason goes out only together with an
// error code.
std::vector<std::uint8_t> serialize(const Message& m, std::optional<std::string_view> key,
                                    bool fingerprint) {
  std::vector<std::uint8_t> v;
  v.reserve(128);
  wr16(v, message_type(m.cls, m.method));
  // A placeholder for the length, which put16 fills in later.
  wr16(v, 0);
  wr32(v, kMagicCookie);
  v.insert(v.end(), m.transaction.begin(), m.transaction.end());
  if (m.username) {
    add_attr(v, kAttrUsername, m.username->data(), m.username->size());
  }
  if (m.software) {
    add_attr(v, kAttrSoftware, m.software->data(), m.software->size());
  }
  if (m.error_code) {
    std::vector<std::uint8_t> e{0, 0, static_cast<std::uint8_t>(*m.error_code / 100),
                                static_cast<std::uint8_t>(*m.error_code % 100)};
    e.insert(e.end(), m.error_reason.begin(), m.error_reason.end());
    add_attr(v, kAttrErrorCode, e.data(), e.size());
  }
  if (m.xor_mapped) {
    std::uint8_t a[8] = {0, 1};
    put16(a + 2, static_cast<std::uint16_t>(m.xor_mapped->port ^ (kMagicCookie >> 16)));
    for (int i = 0; i < 4; ++i) {
      a[4 + i] = static_cast<std::uint8_t>(m.xor_mapped->ip[i] ^ (kMagicCookie >> (24 - 8 * i)));
    }
    add_attr(v, kAttrXorMappedAddress, a, 8);
  }
  if (m.priority) {
    std::uint8_t a[4] = {
        static_cast<std::uint8_t>(*m.priority >> 24), static_cast<std::uint8_t>(*m.priority >> 16),
        static_cast<std::uint8_t>(*m.priority >> 8), static_cast<std::uint8_t>(*m.priority)};
    add_attr(v, kAttrPriority, a, 4);
  }
  if (m.use_candidate) {
    add_attr(v, kAttrUseCandidate, nullptr, 0);
  }
  for (auto [type, value] : {std::pair{kAttrIceControlling, m.ice_controlling},
                             std::pair{kAttrIceControlled, m.ice_controlled}}) {
    if (value) {
      std::uint8_t a[8];
      for (int i = 0; i < 8; ++i) {
        a[i] = static_cast<std::uint8_t>(*value >> (56 - 8 * i));
      }
      add_attr(v, type, a, 8);
    }
  }
  if (key) {
    // The length has to count the 24 bytes of the integrity attribute before they exist, because
    // the HMAC covers the header and check_integrity rebuilds the same value.
    put16(v.data() + 2, static_cast<std::uint16_t>(v.size() + 24 - kHeaderSize));
    std::uint8_t mac[20];
    hmac_sha1(*key, v.data(), v.size(), mac);
    add_attr(v, kAttrMessageIntegrity, mac, 20);
  }
  if (fingerprint) {
    // The same applies to the fingerprint's 8 bytes: the CRC is taken over a header that already
    // includes them, as parse expects.
    put16(v.data() + 2, static_cast<std::uint16_t>(v.size() + 8 - kHeaderSize));
    const std::uint32_t crc = crc32(v.data(), v.size()) ^ kFingerprintXor;
    std::uint8_t a[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                         static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
    add_attr(v, kAttrFingerprint, a, 4);
  }
  // Needed when neither trailer was written; otherwise it stores the same value again.
  put16(v.data() + 2, static_cast<std::uint16_t>(v.size() - kHeaderSize));
  return v;
}

}  // namespace ostrel::rtc::stun
