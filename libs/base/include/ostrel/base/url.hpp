#pragma once

// URL parsing and serialisation for the http and https schemes, following the
// WHATWG URL Standard's basic URL parser and serialisers, so that texts such as
// a server origin come out byte-for-byte as every other conforming
// implementation writes them.
//
// Covered: C0-control-or-space stripping, tab/newline removal, backslash as
// slash, scheme case folding, credentials, host parsing with percent-decoding,
// forbidden code points, the IPv4 number forms ("0x7f.1", "2130706433",
// "127.1"), IPv6 with compression and embedded IPv4, default ports, dot
// segments, percent-encoding of path, query and fragment, present-but-empty
// query and fragment, and resolution of relative references against a base.
//
// Refused on purpose:
//  - every other scheme (ftp, ws, wss, file and all non-special schemes):
//    UrlError::UnsupportedScheme;
//  - hosts that would need internationalised domain name processing (any
//    non-ASCII code point, also after percent-decoding, or a label starting
//    with "xn--"): UrlError::UnsupportedHost;
//  - input that is not valid UTF-8: UrlError::Invalid.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"

namespace ostrel::base {

enum class UrlError {
  Invalid,            // the URL Standard's parser fails on the input
  UnsupportedScheme,  // a scheme other than http or https
  UnsupportedHost,    // a host that needs internationalised domain name processing
};

// "invalid URL", "unsupported URL scheme", "unsupported host name".
std::string_view to_text(UrlError error);

enum class HostKind { Domain, Ipv4, Ipv6 };

// A parsed absolute http or https URL. Immutable; copyable; every accessor
// returns the component as the serialiser writes it.
class Url {
 public:
  // Parses input as an absolute URL or, when base is given, as a reference
  // that may be relative to base ("api/v1/x?y=", "../z", "//other.host/").
  static expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

  // Resolves a reference against this URL (parse(reference, this)).
  expected<Url, UrlError> resolve(std::string_view reference) const {
    return parse(reference, this);
  }

  // "http" or "https".
  const std::string& scheme() const { return scheme_; }
  // Percent-encoded as serialised; empty when absent.
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  // The serialised host: lower-case domain, dotted IPv4, or bracketed
  // canonical IPv6 such as "[::1]".
  const std::string& host() const { return host_; }
  HostKind host_kind() const { return host_kind_; }
  // The address for HostKind::Ipv4 (4 bytes, network order) or Ipv6 (16 bytes,
  // network order); empty for a domain.
  std::optional<std::array<std::uint8_t, 4>> ipv4_address() const;
  std::optional<std::array<std::uint8_t, 16>> ipv6_address() const;

  // The port as written, absent when none was written or it was the scheme's
  // default (80 for http, 443 for https).
  std::optional<std::uint16_t> port() const { return port_; }
  // port() or the scheme's default.
  std::uint16_t effective_port() const;

  // The serialised path, always starting with "/".
  const std::string& path() const { return path_; }
  // Without the leading "?" / "#". An empty value means present but empty
  // ("https://h/?" has the query ""); nullopt means absent.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The whole serialised URL.
  const std::string& href() const { return href_; }
  // The origin's serialisation: scheme "://" host, then ":" port when the
  // port is not the default ("https://example.com:8443").
  std::string origin() const;
  // origin() followed by "/": the text of a URL made of the origin alone.
  std::string origin_text() const { return origin() + "/"; }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  Url() = default;
  void serialise();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  HostKind host_kind_ = HostKind::Domain;
  std::array<std::uint8_t, 16> address_{};
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

}  // namespace ostrel::base
