// Arbitrary text as a session description under each role, media and scope
// rule: the check never reads past the text, a refused description stays
// refused after the host-candidate filter, the filter is idempotent and
// never adds, and the line tests of the feature attributes agree with a
// plain search. The first byte chooses: bit 0 answer, bit 1 video, bit 2
// local, bits 3-4 the scope (loopback, LAN, internet).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ostrel/webrtc-transport/description_checks.hpp"
#include "ostrel/webrtc-transport/feature_attributes.hpp"

namespace {

using namespace ostrel::webrtc_transport;
namespace dc = ostrel::device_client;

const std::string& fingerprint() {
  static const std::string fp = [] {
    std::string f;
    for (int i = 0; i < 32; ++i) {
      f += i ? ":AB" : "AB";
    }
    return f;
  }();
  return fp;
}

const dc::NetworkScope& scope_of(unsigned which) {
  static const dc::NetworkScope loopback = dc::NetworkScope::loopback_bound();
  static const dc::NetworkScope lan(dc::ScopeMode::Lan, {dc::make_ipv4(10, 0, 0, 8)},
                                    {dc::make_ipv4(10, 0, 0, 1)}, dc::make_ipv4(10, 0, 0, 5));
  static const dc::NetworkScope internet(
      dc::ScopeMode::Internet, {}, {dc::make_ipv4(203, 0, 113, 4)}, dc::make_ipv4(192, 168, 1, 9));
  return which == 0 ? loopback : which == 1 ? lan : internet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const unsigned flags = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool is_answer = flags & 1;
  const bool video = flags & 2;
  const bool local = flags & 4;
  const auto& scope = scope_of((flags >> 3) % 3);

  const auto verdict = validate_description({text, fingerprint()}, is_answer, video, scope, local);
  const std::string filtered = filter_host_candidates(text, scope);
  if (filtered.size() > text.size() || filter_host_candidates(filtered, scope) != filtered) {
    std::abort();
  }
  if (scope.mode() != dc::ScopeMode::Internet && filtered != text) {
    std::abort();
  }
  // The filter only drops host candidates the local rule refuses, so with
  // the local rule it can only help a description, never hurt one.
  if (local && verdict &&
      !validate_description({filtered, fingerprint()}, is_answer, video, scope, local)) {
    std::abort();
  }
  // Whole-line tests agree with a search for the line between CR LFs.
  const std::string line = "a=x-ostrel-xfer:2";
  const std::string framed = "\r\n" + std::string(text) + "\r\n";
  if (description_has_line(text, line) !=
      (framed.find("\r\n" + line + "\r\n") != std::string::npos)) {
    std::abort();
  }
  (void)find_media_section_start(text);
  (void)has_fmtp_parameter(text, "profile-level-id=42e028");
  (void)has_high_profile_fmtp(text);
  (void)remote_offers_h265(text, flags & 1);
  (void)remote_audio_features(text);
  (void)has_relay_candidate(text, *ostrel::rtc::SocketAddress::parse("203.0.113.4:49152"));
  std::string inserted(text);
  if (insert_session_lines(inserted, {line}) != find_media_section_start(text).has_value()) {
    std::abort();
  }
  return 0;
}
