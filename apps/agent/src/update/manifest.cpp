/*
 * Turns a downloaded JSON body into a Manifest and decides whether it may be acted on.
 * read_manifest checks only the document's shape; verify_update_package then checks the values and
 * the signature over the text that manifest_signed_message rebuilds. A caller therefore needs both
 * to succeed, in that order, before it uses a field.
 */
#include "update/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/base/json_read.hpp"
#include "update/update_texts.hpp"

namespace ostrel::agent {

namespace json = base::json;

namespace {

// One piece of a version as Rust's u16 parser reads it (one leading "+"
// allowed), with that parser's texts.
expected<std::uint16_t, UpdateError> parse_u16_piece(std::string_view piece) {
  if (piece.empty()) {
    return make_unexpected(UpdateError::other("cannot parse integer from empty string"));
  }
  std::string_view digits = piece;
  // A lone "+" keeps its sign and so fails the digit test below.
  if (digits.size() > 1 && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return make_unexpected(UpdateError::other("invalid digit found in string"));
  }
  std::uint32_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so value is at most 65535 before the next step and 65535 * 10 + 9
    // fits 32 bits however long the piece is.
    if (value > 65535) {
      return make_unexpected(UpdateError::other("number too large to fit in target type"));
    }
  }
  return static_cast<std::uint16_t>(value);
}

const json::Reader<Manifest>& manifest_reader() {
  static const json::Reader<Manifest> reader = json::object<Manifest>(
      json::UnknownMembers::Refuse, json::member("platform", &Manifest::platform),
      json::member("version", &Manifest::version), json::member("size", &Manifest::size),
      json::member("sha256", &Manifest::sha256), json::member("signature", &Manifest::signature));
  return reader;
}

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

expected<UpdateVersion, UpdateError> parse_update_version(std::string_view text) {
  std::uint16_t numbers[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    // Once the text has run out, at is one past its size: "1.2" leaves at = 4 with size 3, and the
    // third round stops here, before substr could throw.
    if (at > text.size()) {
      return make_unexpected(UpdateError::other(update_text::kInvalidVersion));
    }
    const std::size_t dot = text.find('.', at);
    const std::string_view piece =
        text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    auto n = parse_u16_piece(piece);
    if (!n) {
      return make_unexpected(n.error());
    }
    // Writing the number back catches forms the piece parser lets through: "007" gives "7" and
    // "+5" gives "5", and neither equals its piece.
    if (std::to_string(*n) != piece) {
      return make_unexpected(UpdateError::other(update_text::kInvalidVersion));
    }
    numbers[i] = *n;
    at = dot == std::string_view::npos ? text.size() + 1 : dot + 1;
  }
  // "1.2.3" ends with at = 6 and size 5 and passes; "1.2.3." also ends with at = 6, but its size
  // is 6, so a trailing dot is refused too.
  if (at <= text.size()) {
    return make_unexpected(UpdateError::other(update_text::kInvalidVersion));  // a fourth piece
  }
  return UpdateVersion{numbers[0], numbers[1], numbers[2]};
}

expected<Manifest, UpdateError> read_manifest(std::string_view body) {
  auto m = json::read(body, manifest_reader());
  if (!m) {
    return make_unexpected(
        UpdateError{UpdateErrorKind::BadManifest, "update manifest: " + m.error().text()});
  }
  return std::move(*m);
}

// The bytes must match what was signed exactly: size in plain decimal, LF between the fields and
// none after the digest.
std::string manifest_signed_message(const Manifest& m) {
  std::string message(kUpdateSignedPrefix);
  message += '\n';
  message += m.platform;
  message += '\n';
  message += m.version;
  message += '\n';
  message += std::to_string(m.size);
  message += '\n';
  message += m.sha256;
  return message;
}

expected<void, UpdateError> verify_update_package(const Manifest& m,
                                                  std::span<const std::uint8_t> public_key) {
  if (m.platform != kUpdatePlatform || m.size < 1 || m.size > kMaxPackageSize ||
      !is_lower_hex_digest(m.sha256)) {
    return make_unexpected(UpdateError::other(update_text::kInvalidPackageInfo));
  }
  // Only the form matters here, and the numbers are dropped. The version later becomes part of a
  // download path, and nothing but digits and dots gets through.
  if (auto v = parse_update_version(m.version); !v) {
    return make_unexpected(v.error());
  }
  const std::string message = manifest_signed_message(m);
  const auto signature = base::decode_base64_strict(m.signature);
  if (!signature) {
    return make_unexpected(
        UpdateError{UpdateErrorKind::BadManifest, "update signature is not valid base64"});
  }
  // The sizes are tested first, so ed25519_verify runs only on a key and a signature of the right
  // length; the empty key of an unusable setting ends here.
  if (signature->size() != base::kEd25519SignatureSize ||
      public_key.size() != base::kEd25519PublicKeySize ||
      !base::ed25519_verify(public_key, message, *signature)) {
    return make_unexpected(UpdateError::other(update_text::kBadSignature));
  }
  return {};
}

std::vector<std::uint8_t> update_public_key_from_setting(std::string_view b64url) {
  auto key = base::decode_b64url_strict(b64url);
  if (!key || key->size() != base::kEd25519PublicKeySize) {
    return {};
  }
  return std::move(*key);
}

}  // namespace ostrel::agent
