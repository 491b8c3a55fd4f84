/*
 * Wraps OpenSSL for Ed25519 keys and signatures, SHA-256 and comparison of secret data. Private
 * keys come from a random seed, a given seed or a fixed 83-byte document, and all three routes end
 * in from_seed, which derives the public key. Seeds and exported documents travel in SecretBytes,
 * which overwrites its memory before giving it up. Loading and generating report a CryptoError,
 * while signing and hashing throw std::bad_alloc when OpenSSL fails.
 */
#include "ostrel/base/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <ostream>
#include <utility>

#include "ostrel/base/base64.hpp"

namespace ostrel::base {
namespace {

// The frame of the 83-byte document around the seed (bytes 16..47) and the
// public key (bytes 51..82).
constexpr std::array<std::uint8_t, 16> kPkcs8Head = {
    0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::array<std::uint8_t, 3> kPkcs8PublicTag = {0x81, 0x21, 0x00};
constexpr std::size_t kSeedOffset = 16;
// The three tag bytes fill 48..50, between the end of the seed (16 + 32 = 48) and the public key.
constexpr std::size_t kPublicTagOffset = 48;
constexpr std::size_t kPublicOffset = 51;
static_assert(kPublicOffset + kEd25519PublicKeySize == kEd25519Pkcs8Size);

EVP_PKEY* as_pkey(void* p) {
  return static_cast<EVP_PKEY*>(p);
}
EVP_MD_CTX* as_ctx(void* p) {
  return static_cast<EVP_MD_CTX*>(p);
}

// SHA-256 fetched once: OpenSSL 3 otherwise looks the algorithm up at every use.
const EVP_MD* sha256_md() {
  // The static is set up once even when threads race, and the digest is kept for the life of the
  // process. EVP_sha256 stands in if the fetch fails.
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

}  // namespace

const char* crypto_error_text(CryptoError e) {
  switch (e) {
    case CryptoError::RandomFailed:
      return "random source failed";
    case CryptoError::InvalidKey:
      return "invalid key";
    case CryptoError::InvalidDocument:
      return "invalid key document";
    case CryptoError::Primitive:
      return "crypto primitive failed";
  }
  return "crypto error";
}

std::ostream& operator<<(std::ostream& os, CryptoError e) {
  return os << crypto_error_text(e);
}

// --- SecretBytes ---

SecretBytes::SecretBytes(std::size_t size) : bytes_(size, 0) {}
SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes)
    : bytes_(bytes.begin(), bytes.end()) {}
SecretBytes::~SecretBytes() {
  wipe();
}
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  // Makes the source empty for certain, so that its size and its own later wipe do not rest on
  // what the member move left behind.
  other.bytes_.clear();
}
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old secret has to be overwritten first; after the move its bytes can no longer be
    // reached through this object.
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}
// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to be
// given up. It has to run before clear(), which sets the size to zero but does not overwrite the
// bytes.
void SecretBytes::wipe() {
  if (!bytes_.empty())
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}
bool operator==(const SecretBytes& a, const SecretBytes& b) {
  return constant_time_equal(a.view(), b.view());
}
// Prints the size alone, so streaming a secret into a log or a test message shows none of its
// content.
std::ostream& operator<<(std::ostream& os, const SecretBytes& s) {
  return os << "<secret, " << s.size() << " bytes>";
}
void PrintTo(const SecretBytes& s, std::ostream* os) {
  *os << s;
}

// --- Ed25519PrivateKey ---

expected<Ed25519PrivateKey, CryptoError> Ed25519PrivateKey::generate(Random& random) {
  // Held in SecretBytes so that the seed is wiped on both return paths.
  SecretBytes seed(kEd25519SeedSize);
  if (!random.fill(seed.mutable_view()))
    return unexpected(CryptoError::RandomFailed);
  return from_seed(seed.view());
}

expected<Ed25519PrivateKey, CryptoError> Ed25519PrivateKey::from_seed(
    std::span<const std::uint8_t> seed) {
  if (seed.size() != kEd25519SeedSize)
    return unexpected(CryptoError::InvalidKey);
  EVP_PKEY* pkey =
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (pkey == nullptr)
    return unexpected(CryptoError::Primitive);
  Ed25519PrivateKey key;
  // The key object owns the handle from here on, so its destructor frees it if reading the public
  // key fails below.
  key.pkey_ = pkey;
  std::size_t len = key.public_key_.size();
  if (EVP_PKEY_get_raw_public_key(pkey, key.public_key_.data(), &len) != 1 ||
      len != kEd25519PublicKeySize) {
    return unexpected(CryptoError::Primitive);
  }
  return key;
}

// Accepts one fixed layout, not PKCS#8 in general: the size, the head and the tag must match byte
// for byte before the seed is used.
expected<Ed25519PrivateKey, CryptoError> Ed25519PrivateKey::from_pkcs8(
    std::span<const std::uint8_t> der) {
  if (der.size() != kEd25519Pkcs8Size)
    return unexpected(CryptoError::InvalidDocument);
  if (!std::equal(kPkcs8Head.begin(), kPkcs8Head.end(), der.begin())) {
    return unexpected(CryptoError::InvalidDocument);
  }
  if (!std::equal(kPkcs8PublicTag.begin(), kPkcs8PublicTag.end(), der.begin() + kPublicTagOffset)) {
    return unexpected(CryptoError::InvalidDocument);
  }
  auto key = from_seed(der.subspan(kSeedOffset, kEd25519SeedSize));
  if (!key)
    return unexpected(key.error() == CryptoError::InvalidKey ? CryptoError::InvalidDocument
                                                             : key.error());
  // The public key stored in the document must equal the one derived from the seed. Without this
  // check a document could pair a seed with a public key that does not belong to it.
  if (!constant_time_equal(key->public_key_, der.subspan(kPublicOffset, kEd25519PublicKeySize))) {
    return unexpected(CryptoError::InvalidDocument);
  }
  return key;
}

// Gives an empty SecretBytes when OpenSSL does not hand out the seed, so a caller has to check the
// size before storing the result.
SecretBytes Ed25519PrivateKey::to_pkcs8() const {
  SecretBytes out(kEd25519Pkcs8Size);
  std::copy(kPkcs8Head.begin(), kPkcs8Head.end(), out.data());
  std::size_t len = kEd25519SeedSize;
  if (EVP_PKEY_get_raw_private_key(as_pkey(pkey_), out.data() + kSeedOffset, &len) != 1 ||
      len != kEd25519SeedSize) {
    return SecretBytes();
  }
  std::copy(kPkcs8PublicTag.begin(), kPkcs8PublicTag.end(), out.data() + kPublicTagOffset);
  std::copy(public_key_.begin(), public_key_.end(), out.data() + kPublicOffset);
  return out;
}

// No digest is named to OpenSSL because Ed25519 does its own hashing, and the message has to be
// passed whole in one call. The context is freed before the throw, so a failure does not leak it.
Ed25519Signature Ed25519PrivateKey::sign(std::span<const std::uint8_t> message) const {
  Ed25519Signature sig{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = sig.size();
  // Ed25519 signing with a valid key only fails when memory runs out.
  const bool ok = ctx != nullptr &&
                  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, as_pkey(pkey_)) == 1 &&
                  EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size()) == 1 &&
                  len == sig.size();
  EVP_MD_CTX_free(ctx);
  if (!ok)
    throw std::bad_alloc();
  return sig;
}

Ed25519Signature Ed25519PrivateKey::sign(std::string_view message) const {
  return sign(text_bytes(message));
}

// Copies share one OpenSSL key object through its reference count; each EVP_PKEY_free drops one
// reference and the last one releases the key.
Ed25519PrivateKey::Ed25519PrivateKey(const Ed25519PrivateKey& other)
    : pkey_(other.pkey_), public_key_(other.public_key_) {
  if (pkey_ != nullptr)
    EVP_PKEY_up_ref(as_pkey(pkey_));
}
Ed25519PrivateKey& Ed25519PrivateKey::operator=(const Ed25519PrivateKey& other) {
  if (this != &other) {
    // Two objects may already share the same handle. Taking the new reference before dropping the
    // old one keeps the count above zero throughout.
    if (other.pkey_ != nullptr)
      EVP_PKEY_up_ref(as_pkey(other.pkey_));
    EVP_PKEY_free(as_pkey(pkey_));
    pkey_ = other.pkey_;
    public_key_ = other.public_key_;
  }
  return *this;
}
// The source keeps its public key bytes but loses the handle, so its destructor passes null to
// EVP_PKEY_free, which does nothing.
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&& other) noexcept
    : pkey_(std::exchange(other.pkey_, nullptr)), public_key_(other.public_key_) {}
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&& other) noexcept {
  if (this != &other) {
    EVP_PKEY_free(as_pkey(pkey_));
    pkey_ = std::exchange(other.pkey_, nullptr);
    public_key_ = other.public_key_;
  }
  return *this;
}
Ed25519PrivateKey::~Ed25519PrivateKey() {
  EVP_PKEY_free(as_pkey(pkey_));
}

std::ostream& operator<<(std::ostream& os, const Ed25519PrivateKey& key) {
  return os << "Ed25519PrivateKey{public_key=" << encode_b64url(key.public_key()) << "}";
}
void PrintTo(const Ed25519PrivateKey& key, std::ostream* os) {
  *os << key;
}

// Returns false alike for wrong sizes, an unusable key, a failed allocation and a signature that
// does not match; callers cannot tell these apart.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize)
    return false;
  EVP_PKEY* pkey =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  if (pkey == nullptr)
    return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // OpenSSL may report errors as negative numbers, which would count as true, so each result is
  // compared with exactly 1.
  const bool ok =
      ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
      EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) ==
          1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::string_view message,
                    std::span<const std::uint8_t> signature) {
  return ed25519_verify(public_key, text_bytes(message), signature);
}

// --- SHA-256 ---

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, sha256_md(), nullptr) != 1 ||
      len != out.size()) {
    throw std::bad_alloc();
  }
  return out;
}

Sha256Digest sha256(std::string_view text) {
  return sha256(text_bytes(text));
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(as_ctx(ctx_), sha256_md(), nullptr) != 1) {
    // The destructor does not run for an object whose constructor throws, so the context is freed
    // here; null is accepted.
    EVP_MD_CTX_free(as_ctx(ctx_));
    throw std::bad_alloc();
  }
}
Sha256::~Sha256() {
  EVP_MD_CTX_free(as_ctx(ctx_));
}
void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(as_ctx(ctx_), bytes.data(), bytes.size()) != 1)
    throw std::bad_alloc();
}
void Sha256::update(std::string_view text) {
  update(text_bytes(text));
}
// Starts the context afresh after taking the digest, so the same object can hash another message
// with nothing carried over.
Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(as_ctx(ctx_), out.data(), &len) != 1 || len != out.size() ||
      EVP_DigestInit_ex(as_ctx(ctx_), sha256_md(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  return out;
}

// The 32-byte digest becomes 43 characters without padding.
std::string sha256_base64url(std::span<const std::uint8_t> bytes) {
  return encode_b64url(sha256(bytes));
}
std::string sha256_base64url(std::string_view text) {
  return sha256_base64url(text_bytes(text));
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // The length is not treated as secret: different sizes return at once, and only the content is
  // compared in constant time.
  if (a.size() != b.size())
    return false;
  // An empty span may hold a null pointer, so it is answered before CRYPTO_memcmp.
  if (a.empty())
    return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ostrel::base
