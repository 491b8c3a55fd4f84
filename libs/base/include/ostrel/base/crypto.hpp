#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"

// Ed25519 (RFC 8032), SHA-256 and the 83-byte PKCS#8 key document, on OpenSSL 3.

namespace ostrel::base {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;
inline constexpr std::size_t kEd25519Pkcs8Size = 83;
inline constexpr std::size_t kSha256Size = 32;

using Ed25519PublicKey = std::array<std::uint8_t, kEd25519PublicKeySize>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

enum class CryptoError : std::uint8_t {
  RandomFailed,     // the random source failed
  InvalidKey,       // key bytes of the wrong size or form
  InvalidDocument,  // a PKCS#8 document not of the one accepted form
  Primitive,        // the library's primitive failed
};
const char* crypto_error_text(CryptoError e);
std::ostream& operator<<(std::ostream& os, CryptoError e);

// Secret bytes (key seeds, PKCS#8 documents): wiped when destroyed, move-only,
// never printed (PrintTo/operator<< show only the size).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const std::uint8_t> view() const { return bytes_; }
  std::span<std::uint8_t> mutable_view() { return bytes_; }
  // An explicit copy, for the few places that must hand the bytes on.
  SecretBytes clone() const { return SecretBytes(view()); }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b);

 private:
  void wipe();
  std::vector<std::uint8_t> bytes_;
};
std::ostream& operator<<(std::ostream& os, const SecretBytes& s);
void PrintTo(const SecretBytes& s, std::ostream* os);

// An Ed25519 key pair. Immutable; copies share the key, and one key may sign
// from several threads at once. The private half never leaves except as the
// PKCS#8 document.
class Ed25519PrivateKey {
 public:
  // A new key from the random source (32 seed bytes).
  static expected<Ed25519PrivateKey, CryptoError> generate(Random& random = system_random());
  // The key of a 32-byte seed (RFC 8032's private key).
  static expected<Ed25519PrivateKey, CryptoError> from_seed(std::span<const std::uint8_t> seed);
  // Reads the 83-byte document (RFC 5958 version 2 with the public key, RFC
  // 8410) strictly: every byte of its frame must be as written by to_pkcs8()
  // and the public key must belong to the seed; anything else is
  // InvalidDocument (version 1 documents without a public key included).
  static expected<Ed25519PrivateKey, CryptoError> from_pkcs8(std::span<const std::uint8_t> der);

  // The 83-byte document:
  //   30 51 | 02 01 01 | 30 05 06 03 2B 65 70 | 04 22 04 20 <seed 32>
  //   | 81 21 00 <public key 32>
  SecretBytes to_pkcs8() const;

  const Ed25519PublicKey& public_key() const { return public_key_; }
  Ed25519Signature sign(std::span<const std::uint8_t> message) const;
  Ed25519Signature sign(std::string_view message) const;

  Ed25519PrivateKey(const Ed25519PrivateKey& other);
  Ed25519PrivateKey& operator=(const Ed25519PrivateKey& other);
  Ed25519PrivateKey(Ed25519PrivateKey&& other) noexcept;
  Ed25519PrivateKey& operator=(Ed25519PrivateKey&& other) noexcept;
  ~Ed25519PrivateKey();

 private:
  Ed25519PrivateKey() = default;
  void* pkey_ = nullptr;  // EVP_PKEY*
  Ed25519PublicKey public_key_{};
};
std::ostream& operator<<(std::ostream& os, const Ed25519PrivateKey& key);
void PrintTo(const Ed25519PrivateKey& key, std::ostream* os);

// Verifies an Ed25519 signature; false for a key or signature of the wrong
// size, a key that is not a valid point, or a signature that does not verify.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::string_view message,
                    std::span<const std::uint8_t> signature);

// SHA-256, one-shot.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view text);

// SHA-256, incremental: update() any number of times, then finish() once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text);
  // The digest of everything given so far; the hasher starts over afterwards.
  Sha256Digest finish();

 private:
  void* ctx_;  // EVP_MD_CTX*
};

// The SHA-256 digest of the bytes as unpadded base64url: always 43 characters.
// Key identifiers are this over the 32 public-key bytes.
std::string sha256_base64url(std::span<const std::uint8_t> bytes);
std::string sha256_base64url(std::string_view text);

// Compares two byte strings in time that depends only on their lengths.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace ostrel::base
