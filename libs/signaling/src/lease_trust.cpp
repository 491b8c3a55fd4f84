/*
 * Makes, checks and stores the document that names a lease issuer and its Ed25519 public key.
 * refresh_lease_trust_file brings the copy on disk in line with the built-in document, and the
 * TrustFileState it returns then tells load_session_lease_trust whether to read that copy or the
 * document in memory. Either way the text passes through parse_signing_key_document, which yields
 * a LeaseTrust only when issuer, key and key id agree.
 */
#include "ostrel/signaling/lease_trust.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/json_read.hpp"
#include "ostrel/base/json_write.hpp"
#include "ostrel/build_settings.hpp"

namespace ostrel::signaling {

namespace json = base::json;
namespace fs = std::filesystem;

namespace {

struct KeyDocument {
  std::string issuer;
  std::string key_id;
  std::string public_key;
};

}  // namespace

expected<LeaseTrust, LeaseError> parse_signing_key_document(std::span<const std::uint8_t> document,
                                                            std::string_view expected_issuer) {
  return parse_signing_key_document(
      std::string_view(reinterpret_cast<const char*>(document.data()), document.size()),
      expected_issuer);
}

expected<LeaseTrust, LeaseError> parse_signing_key_document(std::string_view document,
                                                            std::string_view expected_issuer) {
  const auto refused = make_unexpected(LeaseError::InvalidTrust);
  // The size is capped before any parsing. An empty expected issuer is refused, as it would
  // otherwise match a document whose issuer is empty.
  if (document.size() > kMaxSigningKeyDocumentBytes || expected_issuer.empty()) {
    return refused;
  }
  static const json::Reader<KeyDocument> reader = json::object<KeyDocument>(
      json::UnknownMembers::Refuse, json::member("issuer", &KeyDocument::issuer),
      json::member("key_id", &KeyDocument::key_id),
      json::member("public_key", &KeyDocument::public_key));
  const auto doc = json::read(document, reader);
  if (!doc) {
    return refused;
  }
  // The length check also protects the copy into trust.public_key further down, which writes as
  // many bytes as were decoded.
  const auto key = base::decode_b64url_strict(doc->public_key);
  if (!key || key->size() != base::kEd25519PublicKeySize) {
    return refused;
  }
  if (doc->issuer != expected_issuer) {
    return refused;
  }
  // The id must be the hash of the decoded key bytes, so a document cannot pair a key with the id
  // of another one.
  if (doc->key_id != base::sha256_base64url(*key)) {
    return refused;
  }
  LeaseTrust trust;
  trust.issuer = doc->issuer;
  trust.key_id = doc->key_id;
  std::copy(key->begin(), key->end(), trust.public_key.begin());
  return trust;
}

// A key that does not decode leaves key_id empty instead of failing here;
// parse_signing_key_document refuses such a document later.
std::string make_signing_key_document(std::string_view issuer, std::string_view public_key_b64) {
  std::string key_id;
  if (auto key = base::decode_b64url_strict(public_key_b64)) {
    key_id = base::sha256_base64url(*key);
  }
  json::Writer w;
  w.begin_object();
  w.member("issuer", issuer);
  w.member("key_id", key_id);
  w.member("public_key", public_key_b64);
  w.end_object();
  auto text = std::move(w).finish();
  std::string out = text ? std::move(*text) : std::string();
  // The newline belongs to the document: refresh_lease_trust_file compares whole texts, so a copy
  // without it counts as different.
  out += '\n';
  return out;
}

std::string builtin_lease_issuer() {
  std::string_view origin = build::default_server_origin;
  while (!origin.empty() && origin.back() == '/') {
    origin.remove_suffix(1);
  }
  return std::string(origin) + "/";
}

const std::string& builtin_signing_key_document() {
  static const std::string document =
      make_signing_key_document(builtin_lease_issuer(), build::lease_trust_public_key);
  return document;
}

expected<LeaseTrust, LeaseError> builtin_lease_trust() {
  auto trust = parse_signing_key_document(builtin_signing_key_document(), builtin_lease_issuer());
  if (trust) {
    return trust;
  }
  return parse_signing_key_document(builtin_signing_key_document(), build::default_server_origin);
}

namespace {

// Reads at most limit bytes of a regular file; none when it cannot be opened.
std::optional<std::string> read_bounded(const fs::path& path, std::size_t limit, bool* missing) {
  *missing = false;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. That is not
  // ENOENT, so such a file is reported as unreadable and not as missing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *missing = errno == ENOENT;
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  // A read may return fewer bytes than asked for, so the loop goes on until the limit or the end
  // of the file.
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Truncates an existing file at once, so a failure midway can leave a partial one. Mode 0600
// applies only when the file is created.
bool write_whole(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The fsync result is kept so that the descriptor is closed in either case; both calls must
  // succeed.
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

}  // namespace

expected<TrustFileState, TrustRefreshError> refresh_lease_trust_file(
    const fs::path& folder, std::string_view builtin_document) {
  const fs::path file = folder / kLeaseTrustFileName;
  bool missing = false;
  // One byte more than the built-in document tells a longer file apart.
  const auto current = read_bounded(file, builtin_document.size() + 1, &missing);
  if (current && *current == builtin_document) {
    return TrustFileState::InLine;
  }
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as an existing copy and
  // takes the staged path below.
  const bool copy_exists = !missing && fs::exists(fs::symlink_status(file, ec));
  if (!copy_exists) {
    if (write_whole(file, builtin_document)) {
      return TrustFileState::InLine;
    }
    return make_unexpected(TrustRefreshError{"lease-trust.json could not be written: " +
                                             std::string(std::strerror(errno))});
  }
  // The new text is staged beside the old copy, so the rename stays within one folder and replaces
  // the file in a single step. Writing in place would truncate the old copy before the new one is
  // complete.
  fs::path staged = file;
  staged += ".new";
  // Clears a leftover from an interrupted run; a leftover link would make write_whole's open fail.
  fs::remove(staged, ec);
  if (write_whole(staged, builtin_document)) {
    fs::rename(staged, file, ec);
    if (!ec) {
      return TrustFileState::InLine;
    }
  }
  fs::remove(staged, ec);
  // Not an error: the old copy is untouched, and load_session_lease_trust turns to the built-in
  // document for this state.
  return TrustFileState::StaleCopyKept;
}

expected<TrustFileState, TrustRefreshError> refresh_lease_trust_file(const fs::path& folder) {
  return refresh_lease_trust_file(folder, builtin_signing_key_document());
}

std::string session_trust_error_text(SessionTrustError e) {
  if (e == SessionTrustError::Missing) {
    return "yetki güven dosyası (lease-trust.json) bulunamadı";
  }
  return lease_error_text(LeaseError::InvalidTrust);
}

expected<LeaseTrust, SessionTrustError> load_session_lease_trust(
    const fs::path& folder, TrustFileState state, std::string_view expected_issuer,
    std::string_view builtin_document) {
  // The file is known to differ from the built-in document or to be unreadable, so it is not
  // consulted at all.
  if (state == TrustFileState::StaleCopyKept) {
    auto trust = parse_signing_key_document(builtin_document, expected_issuer);
    if (!trust) {
      return make_unexpected(SessionTrustError::Invalid);
    }
    return std::move(*trust);
  }
  bool missing = false;
  // The extra byte lets an overlong file reach the parser's size check. Reading only up to the cap
  // would cut it to a prefix that might pass.
  const auto bytes =
      read_bounded(folder / kLeaseTrustFileName, kMaxSigningKeyDocumentBytes + 1, &missing);
  if (!bytes) {
    return make_unexpected(missing ? SessionTrustError::Missing : SessionTrustError::Invalid);
  }
  auto trust = parse_signing_key_document(*bytes, expected_issuer);
  if (!trust) {
    return make_unexpected(SessionTrustError::Invalid);
  }
  return std::move(*trust);
}

expected<LeaseTrust, SessionTrustError> load_session_lease_trust(const fs::path& folder,
                                                                 TrustFileState state,
                                                                 std::string_view expected_issuer) {
  return load_session_lease_trust(folder, state, expected_issuer, builtin_signing_key_document());
}

}  // namespace ostrel::signaling
