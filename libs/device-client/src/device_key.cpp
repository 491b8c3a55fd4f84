#include "ostrel/device_client/device_key.hpp"

#include "ostrel/base/base64.hpp"

namespace ostrel::device_client {

expected<base::SecretBytes, ApiError> generate_device_key_pkcs8(base::Random& random) {
  return detail::generate_device_key_pkcs8_with(
      random, [](const base::Ed25519PrivateKey& key) { return key.to_pkcs8(); });
}

namespace detail {

expected<base::SecretBytes, ApiError> generate_device_key_pkcs8_with(base::Random& random,
                                                                     Pkcs8Export export_pkcs8) {
  auto key = base::Ed25519PrivateKey::generate(random);
  if (!key) {
    return make_unexpected(ApiError::crypto());
  }
  base::SecretBytes pkcs8 = export_pkcs8(*key);
  if (pkcs8.size() != base::kEd25519Pkcs8Size) {
    return make_unexpected(ApiError::crypto());
  }
  return pkcs8;
}

}  // namespace detail

expected<DeviceKey, ApiError> load_device_key_pkcs8(std::span<const std::uint8_t> pkcs8) {
  auto key = base::Ed25519PrivateKey::from_pkcs8(pkcs8);
  if (!key) {
    return make_unexpected(ApiError::crypto());
  }
  return DeviceKey(std::move(*key));
}

std::string device_public_key_b64(const DeviceKey& key) {
  return base::encode_b64url(std::span<const std::uint8_t>(key.public_key()));
}

std::string device_sign_b64url(const DeviceKey& key, std::string_view bytes) {
  const base::Ed25519Signature signature = key.key_pair().sign(bytes);
  return base::encode_b64url(std::span<const std::uint8_t>(signature));
}

}  // namespace ostrel::device_client
