#pragma once

// The signing-key document that names the service's lease key, the built-in
// copy the program carries, and the client data folder's copy
// "lease-trust.json" with the start-up rule that keeps it equal to the
// built-in one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/signaling/lease.hpp"

namespace ostrel::signaling {

inline constexpr std::size_t kMaxSigningKeyDocumentBytes = 4'096;
inline constexpr std::string_view kLeaseTrustFileName = "lease-trust.json";

// {"issuer", "key_id", "public_key"}: all strings, nothing else; the issuer
// byte-equal to the expected one, the key 32 bytes of unpadded base64url and
// the key id its SHA-256 in the same form. Every failure is InvalidTrust.
expected<LeaseTrust, LeaseError> parse_signing_key_document(std::span<const std::uint8_t> document,
                                                            std::string_view expected_issuer);
expected<LeaseTrust, LeaseError> parse_signing_key_document(std::string_view document,
                                                            std::string_view expected_issuer);

// The signing-key document for a key: one line of compact JSON (issuer,
// key_id, public_key) and a line feed.
std::string make_signing_key_document(std::string_view issuer, std::string_view public_key_b64);

// The default server origin of the build with any trailing "/" removed and
// one "/" appended: the issuer of the built-in document.
std::string builtin_lease_issuer();
// The built-in document: the build's lease-trust key under builtin_lease_issuer().
const std::string& builtin_signing_key_document();

// How start-up left lease-trust.json.
enum class TrustFileState : std::uint8_t {
  InLine,         // the file holds exactly the built-in document
  StaleCopyKept,  // rewriting failed and an older, different copy is still there
};

// Why start-up could not go on: the file could not be written and no copy
// of it exists.
struct TrustRefreshError {
  std::string detail;
};

// Makes lease-trust.json in the folder equal to the built-in document: a
// missing file is written; a differing one is replaced through a sibling
// "lease-trust.json.new" (any stale one removed first) renamed over it.
// When writing fails while a copy still exists the result is StaleCopyKept
// (the caller records the usage event trust_refresh and goes on); when no
// copy exists it is an error.
expected<TrustFileState, TrustRefreshError> refresh_lease_trust_file(
    const std::filesystem::path& folder, std::string_view builtin_document);
expected<TrustFileState, TrustRefreshError> refresh_lease_trust_file(
    const std::filesystem::path& folder);

// Why the host session has no trusted lease key.
enum class SessionTrustError : std::uint8_t {
  Missing,  // lease-trust.json does not exist
  Invalid,  // the document was refused (InvalidTrust)
};
// "yetki güven dosyası (lease-trust.json) bulunamadı" for Missing; the
// lease error text (InvalidTrust) otherwise.
std::string session_trust_error_text(SessionTrustError e);

// The trust the host session verifies leases with. When start-up brought the
// file in line, the file is read (at most 4,097 bytes) and parsed with the
// binding's server origin as the expected issuer. When it could not
// (StaleCopyKept), the file is not trusted: the built-in document held in
// memory is parsed instead, so that a lease key known to differ from the
// built-in one never authorises a session.
expected<LeaseTrust, SessionTrustError> load_session_lease_trust(
    const std::filesystem::path& folder, TrustFileState state, std::string_view expected_issuer,
    std::string_view builtin_document);
expected<LeaseTrust, SessionTrustError> load_session_lease_trust(
    const std::filesystem::path& folder, TrustFileState state, std::string_view expected_issuer);

// The LocalSystem host's trust: the built-in document under the issuer
// builtin_lease_issuer(), else once more under the default origin unchanged.
expected<LeaseTrust, LeaseError> builtin_lease_trust();

}  // namespace ostrel::signaling
