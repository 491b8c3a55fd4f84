#include "usage/diagnostic_codes.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>

#include "ostrel/base/utf8.hpp"
#include "usage/capture_exit_record.hpp"

namespace ostrel::agent {

namespace {

// One rule: any of the needles in the lowered text gives the code.
struct Rule {
  std::array<std::string_view, 3> needles;  // empty ones are unused
  std::string_view code;
};

// A code that is not a constant text but decided further (rules 4 and 11).
constexpr std::string_view kByLeaseWord = "?lease word";
constexpr std::string_view kByCaptureExit = "?capture exit";

// In order; the first rule that matches wins.
constexpr std::array<Rule, 23> kRules{{
    {{"automatic approval suspended"}, "auto_approval_suspended"},
    {{"kimliği değişti", "anahtarı değişti"}, "peer_key_changed"},
    {{"kimlik kayıtları"}, "peer_pins_unreadable"},
    {{"lease rejected: "}, kByLeaseWord},
    {{"session policy"}, "lease"},
    {{"closed by the viewer: relay_certificate"}, "peer_relay_certificate"},
    {{"closed by the viewer: relay_clock"}, "peer_relay_clock"},
    {{"stopped: relayclock"}, "relay_clock"},
    {{"stopped: relaycertificate"}, "relay_certificate"},
    {{"mediastalled"}, "media_stalled"},
    {{"sourcestopped"}, kByCaptureExit},
    {{"liveness"}, "peer_health"},
    {{"stopped: binding"}, "binding"},
    {{"stopped: resources"}, "resources"},
    {{"(identity_incomplete)"}, "identity_incomplete"},
    {{"401", "403"}, "authorization"},
    {{"409"}, "conflict"},
    {{"permission", "izin", "erişilebilirlik"}, "permission"},
    {{"timeout", "timed out"}, "timeout"},
    {{"transport", "network", "connection failed"}, "network"},
    {{"capture", "yakalama"}, "capture"},
    {{"encoder", "decoder"}, "codec"},
    {{"kapatıldı", "closed"}, "closed"},
}};

// Unicode's White_Space property.
bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of the character at `at` and whether it is white space; a byte
// that starts no valid sequence counts as one character that is not.
std::pair<std::size_t, bool> char_at(std::string_view text, std::size_t at) {
  const auto seq = base::decode_utf8_at(text, at);
  if (seq.length == 0) {
    return {1, false};
  }
  return {seq.length, is_unicode_space(seq.code_point)};
}

// The word after the first "lease rejected: " (up to a second one): leading
// white space skipped, then everything up to the next white space.
std::string_view lease_code(std::string_view lowered) {
  constexpr std::string_view kMarker = "lease rejected: ";
  std::string_view piece = lowered.substr(lowered.find(kMarker) + kMarker.size());
  if (const auto next = piece.find(kMarker); next != std::string_view::npos) {
    piece = piece.substr(0, next);
  }
  std::size_t at = 0;
  while (at < piece.size()) {
    const auto [len, space] = char_at(piece, at);
    if (!space) {
      break;
    }
    at += len;
  }
  std::size_t end = at;
  while (end < piece.size()) {
    const auto [len, space] = char_at(piece, end);
    if (space) {
      break;
    }
    end += len;
  }
  const std::string_view word = piece.substr(at, end - at);
  if (word == "expired") {
    return "lease_expired";
  }
  if (word == "context") {
    return "lease_context";
  }
  if (word == "signature") {
    return "lease_signature";
  }
  if (word == "notyetvalid") {
    return "lease_early";
  }
  if (word == "invalidtoken") {
    return "lease_token";
  }
  if (word == "invalidtrust") {
    return "lease_trust";
  }
  return "lease";
}

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

}  // namespace

std::string unicode_lower(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: the default mapping, without the Turkish or
  // Lithuanian rules.
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status) || !map) {
    return std::string(text);
  }
  std::string out(text.size() + text.size() / 2 + 8, '\0');
  for (int round = 0; round < 2; ++round) {
    status = U_ZERO_ERROR;
    const std::int32_t n =
        ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                             text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && round == 0 && n > 0) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status) || n < 0) {
      return std::string(text);
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

std::string_view diagnostic_code_of_text(std::string_view error_text) {
  const std::string lowered = unicode_lower(error_text);
  const std::string_view text(lowered);
  for (const Rule& rule : kRules) {
    bool found = false;
    for (std::string_view needle : rule.needles) {
      if (!needle.empty() && text.find(needle) != std::string_view::npos) {
        found = true;
        break;
      }
    }
    if (!found) {
      continue;
    }
    if (rule.code == kByLeaseWord) {
      return lease_code(text);
    }
    if (rule.code == kByCaptureExit) {
      return capture_exit_reason_tag().value_or("capture");
    }
    return rule.code;
  }
  return "other";
}

}  // namespace ostrel::agent
