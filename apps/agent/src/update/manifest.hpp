#pragma once

// The signed update manifest and the version rule.
//
// The manifest is one JSON object with exactly the members platform,
// version, size, sha256 and signature (any other, missing or repeated member
// refuses the document). Its signature is standard base64 of an Ed25519
// signature over
//   "kavrin-update-v1" LF platform LF version LF size LF sha256
// made with the update signer's key; the program holds the public half as a
// build setting.

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "update/update_error.hpp"

namespace ostrel::agent {

inline constexpr std::string_view kUpdateSignedPrefix = "kavrin-update-v1";
// The platform and artefact names of the service's downloads (wire names):
// each build asks for the package of its own system, so it never fetches or
// installs a program it cannot run.
#ifdef _WIN32
inline constexpr std::string_view kUpdatePlatform = "windows";
inline constexpr std::string_view kUpdateArtefact = "windows-x64.exe";
#else
inline constexpr std::string_view kUpdatePlatform = "linux";
inline constexpr std::string_view kUpdateArtefact = "linux-x64";
#endif
inline constexpr std::size_t kManifestLimit = 4096;
inline constexpr std::uint64_t kMaxPackageSize = 134'217'728;

struct UpdateVersion {
  std::uint16_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const UpdateVersion&, const UpdateVersion&) = default;
};

// Three canonical decimals 0..65535 separated by "." ("Geçersiz sürüm" for
// a missing or fourth piece, a leading zero or a sign; the number parser's
// own text for an empty piece, another character or a value above 65535).
expected<UpdateVersion, UpdateError> parse_update_version(std::string_view text);

struct Manifest {
  std::string platform;
  std::string version;
  std::uint64_t size = 0;
  std::string sha256;
  std::string signature;
};

// The document read strictly (BadManifest when it is not a manifest).
expected<Manifest, UpdateError> read_manifest(std::string_view body);

// The text the signature covers.
std::string manifest_signed_message(const Manifest& m);

// The checks of a manifest: platform, size and digest form ("Geçersiz paket
// bilgisi"), the version, the signature's base64 (BadManifest) and the
// signature itself against the public key ("Güncelleme imzası
// doğrulanamadı"; so also for a key that is not 32 bytes).
expected<void, UpdateError> verify_update_package(const Manifest& m,
                                                  std::span<const std::uint8_t> public_key);

// The public key of a build setting (unpadded base64url); empty when the
// setting is not a 32-byte key, which no signature verifies against.
std::vector<std::uint8_t> update_public_key_from_setting(std::string_view b64url);

}  // namespace ostrel::agent
