#pragma once

// The device identity: the device's Ed25519 key ("device.pkcs8", protected
// by the user-scope data protection) and its binding to the service
// ("binding.json" or "guest-binding.json"), all in the private identity folder.

#include <filesystem>
#include <iosfwd>
#include <string>

#include "ostrel/base/crypto.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/local_stores/binding.hpp"
#include "ostrel/local_stores/store_error.hpp"

namespace ostrel::local_stores {

using DeviceKey = base::Ed25519PrivateKey;

inline constexpr std::string_view kIdentityIncomplete =
    "Cihaz anahtarı eksik ve kimlik klasörü boş değil. Mevcut dosyalar korundu "
    "(identity_incomplete).";
inline constexpr std::string_view kDeviceKeyCreated =
    "Device key created; the user's data-protection key and a private folder protect the "
    "identity directory.";

// Creates the folder privately when missing (its parent must exist), makes a
// key, protects it and writes "device.pkcs8"; prints the confirmation line to out.
expected<void, StoreError> create_device_key(const std::filesystem::path& folder,
                                             std::ostream& out);
expected<void, StoreError> create_device_key(const std::filesystem::path& folder);
expected<DeviceKey, StoreError> load_device_key(const std::filesystem::path& folder);
// The 32-byte public key as 43 base64url characters.
std::string device_public_key_b64(const DeviceKey& key);

expected<void, StoreError> save_binding(const std::filesystem::path& folder,
                                        const Binding& binding);
expected<Binding, StoreError> load_binding(const std::filesystem::path& folder);

}  // namespace ostrel::local_stores
