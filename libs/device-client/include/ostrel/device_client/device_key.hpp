#pragma once

// The device key: the computer's long-lived Ed25519 signing key, made once
// into its 83-byte PKCS#8 document (which the local stores keep protected as
// "device.pkcs8") and loaded from it. Immutable; one key may sign from several
// threads at once.

#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/crypto.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/device_client/api.hpp"

namespace ostrel::device_client {

class DeviceKey {
 public:
  explicit DeviceKey(base::Ed25519PrivateKey key) : key_(std::move(key)) {}
  const base::Ed25519PrivateKey& key_pair() const { return key_; }
  const base::Ed25519PublicKey& public_key() const { return key_.public_key(); }

 private:
  base::Ed25519PrivateKey key_;
};

// A new key pair from the secure random source as its PKCS#8 document;
// Crypto when the primitive fails, also when the key cannot be exported
// (never an empty or partial document).
expected<base::SecretBytes, ApiError> generate_device_key_pkcs8(
    base::Random& random = base::system_random());

namespace detail {
// The key's export to PKCS#8 (Ed25519PrivateKey::to_pkcs8, which gives no
// bytes when it fails).
using Pkcs8Export = base::SecretBytes (*)(const base::Ed25519PrivateKey& key);
// generate_device_key_pkcs8 with the export step given, so that tests can
// make it fail.
expected<base::SecretBytes, ApiError> generate_device_key_pkcs8_with(base::Random& random,
                                                                     Pkcs8Export export_pkcs8);
}  // namespace detail
// Crypto unless the bytes are the 83-byte document with a public key that
// belongs to its private key.
expected<DeviceKey, ApiError> load_device_key_pkcs8(std::span<const std::uint8_t> pkcs8);
// The public key as 43 base64url characters.
std::string device_public_key_b64(const DeviceKey& key);
// The Ed25519 signature of the bytes as 86 base64url characters.
std::string device_sign_b64url(const DeviceKey& key, std::string_view bytes);

}  // namespace ostrel::device_client
