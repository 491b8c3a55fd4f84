/*
 * Keeps a device's private key and its binding as files in one folder. A new key is turned into
 * PKCS#8 bytes, sealed through dpapi_transform and written to device.pkcs8; loading runs those
 * steps backwards. The binding is stored beside it as JSON. Failures from the platform, file
 * system, crypto and JSON layers come back as a StoreError.
 */
#include "ostrel/local_stores/identity.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <system_error>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/platform/data_protection.hpp"
#include "ostrel/platform/private_files.hpp"

namespace ostrel::local_stores {
namespace json = base::json;
namespace fs = std::filesystem;

// The folder must be absent or empty, so that an identity already there is not overwritten. The
// confirmation is printed after the write has succeeded, so seeing it means write_identity_file
// reported no error.
expected<void, StoreError> create_device_key(const fs::path& folder, std::ostream& out) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    // Access rights are checked before the folder is listed, so a folder that fails the check is
    // rejected whatever it holds.
    if (auto ok = platform::check_private_acl_reclaiming(folder, true); !ok) {
      return make_unexpected(StoreError::native(ok.error()));
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      return make_unexpected(StoreError::file_system(ec.value()));
    }
    if (it != fs::directory_iterator()) {
      return make_unexpected(StoreError::text(std::string(kIdentityIncomplete)));
    }
  } else if (errno != ENOENT) {
    return make_unexpected(StoreError::file_system(errno));
  } else if (auto made = platform::create_private_dir(folder); !made) {
    return make_unexpected(StoreError::native(made.error()));
  }
  auto key = DeviceKey::generate();
  if (!key) {
    return make_unexpected(StoreError::crypto());
  }
  const base::SecretBytes pkcs8 = key->to_pkcs8();
  auto sealed = platform::dpapi_transform(pkcs8.view(), false);
  if (!sealed) {
    return make_unexpected(StoreError::native(sealed.error()));
  }
  if (auto w = write_identity_file(folder / "device.pkcs8", *sealed); !w) {
    return w;
  }
  out << kDeviceKeyCreated << '\n';
  return {};
}

expected<void, StoreError> create_device_key(const fs::path& folder) {
  return create_device_key(folder, std::cout);
}

expected<DeviceKey, StoreError> load_device_key(const fs::path& folder) {
  auto sealed = read_identity_file(folder / "device.pkcs8");
  if (!sealed) {
    return make_unexpected(sealed.error());
  }
  auto opened = platform::dpapi_transform(*sealed, true);
  if (!opened) {
    return make_unexpected(StoreError::native(opened.error()));
  }
  const base::SecretBytes pkcs8(*opened);
  // The wipe has to follow the construction of pkcs8, which takes its bytes from this buffer. In
  // the other order from_pkcs8 would be given zeros.
  std::fill(opened->begin(), opened->end(), std::uint8_t{0});
  auto key = DeviceKey::from_pkcs8(pkcs8.view());
  if (!key) {
    return make_unexpected(StoreError::crypto());
  }
  return std::move(*key);
}

std::string device_public_key_b64(const DeviceKey& key) {
  return base::encode_b64url(key.public_key());
}

expected<void, StoreError> save_binding(const fs::path& folder, const Binding& binding) {
  std::string text;
  if (!serialize_binding(binding, text)) {
    return make_unexpected(StoreError::text("binding text is not valid UTF-8"));
  }
  return write_identity_file(folder / "binding.json", as_bytes(text));
}

expected<Binding, StoreError> load_binding(const fs::path& folder) {
  struct stat st {};
  fs::path chosen = folder / "binding.json";
  // lstat does not follow links, so a dangling binding.json link still counts as present. The
  // guest file is tried when binding.json does not exist; one that exists but cannot be read or
  // parsed gives an error instead of falling back to the guest binding.
  if (::lstat(chosen.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return make_unexpected(StoreError::file_system(errno));
    }
    chosen = folder / "guest-binding.json";
  }
  auto bytes = read_identity_file(chosen);
  if (!bytes) {
    return make_unexpected(bytes.error());
  }
  auto binding = parse_binding(std::span<const std::uint8_t>(*bytes));
  if (!binding) {
    return make_unexpected(StoreError::json(binding.error().text()));
  }
  return std::move(*binding);
}

}  // namespace ostrel::local_stores
