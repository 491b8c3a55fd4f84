#pragma once

// User-scope data protection in place of the Windows data-protection API.
//
// Bytes are sealed with AES-256-GCM under a per-user master key. The key is
// 32 random bytes in the file "user.key" (mode 0600) in the private folder
// "ostrel-keys" (mode 0700) under the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config), that is outside the client data folder:
// a copy of the data folder alone reveals nothing. Both must be owned by the
// effective user and pass the private-file checks; the user id is bound into
// every sealed blob as associated data, so a blob or key taken to another
// account does not open there. This protects against copies of the data
// folder, not against the user's own account (or root).
//
// Sealed form: "ODP" 0x01, a 12-byte nonce, the ciphertext, a 16-byte tag.
// The interface and failures are those of the Windows backend:
// "win_dpapi_input" for an input of 0 or more than 4096 bytes,
// "win_dpapi_encrypt" / "win_dpapi_decrypt" (Api, errno in HRESULT form) when
// sealing or opening fails (a missing or foreign key, damaged bytes), and
// "win_dpapi_output" for a result of 0 or more than 4096 bytes.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"

namespace ostrel::platform {

// The folder of the master key for the current environment, or an empty
// path when neither XDG_CONFIG_HOME nor a home folder is known.
std::filesystem::path data_protection_key_dir();

// Protect (decrypt false) or unprotect (decrypt true) with the current user's key.
expected<std::vector<std::uint8_t>, NativeError> dpapi_transform(
    std::span<const std::uint8_t> bytes, bool decrypt);

// The same with the key kept in a given folder (created privately when a
// protect finds none; its parent must exist or is created).
expected<std::vector<std::uint8_t>, NativeError> dpapi_transform_in(
    const std::filesystem::path& key_dir, std::span<const std::uint8_t> bytes, bool decrypt);

}  // namespace ostrel::platform
