#include "ostrel/base/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::base {
namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: refused
  UrlError error = UrlError::Invalid;
};

// Server addresses as the service clients see them, and the forms the
// standard gives them.
TEST(Url, ServerAddressTable) {
  const std::vector<Case> cases = {
      {"https://example.com", "https://example.com/"},
      {"https://example.com/", "https://example.com/"},
      {"https://example.com/api", "https://example.com/api"},
      {"https://example.com/?", "https://example.com/?"},
      {"https://example.com/#", "https://example.com/#"},
      {"https://user@example.com/", "https://user@example.com/"},
      {"https://:pw@example.com/", "https://:pw@example.com/"},
      {"HTTPS://EXAMPLE.COM:443", "https://example.com/"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://example.com:80/", "http://example.com/"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"http://127.9.8.7", "http://127.9.8.7/"},
      {"http://[::1]:9000", "http://[::1]:9000/"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1./", "http://127.0.0.1/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[ABCD:0:0:EF::]/", "http://[abcd:0:0:ef::]/"},
      {" \t https:\\\\Ex%41mple.com\\a\\.\\b\\..\\c\n ", "https://example.com/a/c"},
      {"https://h/%2e/a/%2E%2e/b", "https://h/b"},
      {"https://h/a b?c d'#e f", "https://h/a%20b?c%20d%27#e%20f"},
      {"https://h/\xc3\xa9", "https://h/%C3%A9"},
      {"https:", nullptr, UrlError::Invalid},
      {"https://", nullptr, UrlError::Invalid},
      {"https://a:65536/", nullptr, UrlError::Invalid},
      {"https://a b/", nullptr, UrlError::Invalid},
      {"https://1.2.3.256/", nullptr, UrlError::Invalid},
      {"https://[::1/", nullptr, UrlError::Invalid},
      {"https://[1::2::3]/", nullptr, UrlError::Invalid},
      {"example.com", nullptr, UrlError::Invalid},
      {"https://h\xff/", nullptr, UrlError::Invalid},
      {"ftp://example.com/", nullptr, UrlError::UnsupportedScheme},
      {"file:///etc/passwd", nullptr, UrlError::UnsupportedScheme},
      {"mailto:a@b", nullptr, UrlError::UnsupportedScheme},
      {"https://ex\xc3\xa4mple.com/", nullptr, UrlError::UnsupportedHost},
      {"https://ex%C3%A4mple.com/", nullptr, UrlError::UnsupportedHost},
      {"https://xn--nxasmq6b.com/", nullptr, UrlError::UnsupportedHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = Url::parse(c.input);
    if (c.href == nullptr) {
      ASSERT_FALSE(url.has_value()) << url->href();
      EXPECT_EQ(url.error(), c.error);
    } else {
      ASSERT_TRUE(url.has_value()) << to_text(url.error());
      EXPECT_EQ(url->href(), c.href);
      EXPECT_EQ(Url::parse(url->href())->href(), c.href);
    }
  }
}

TEST(Url, Components) {
  const auto a = Url::parse("https://User:P%41ss@Example.COM:8443/a/b?q=1#frag");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme(), "https");
  EXPECT_EQ(a->username(), "User");
  EXPECT_EQ(a->password(), "P%41ss");
  EXPECT_EQ(a->host(), "example.com");
  EXPECT_EQ(a->host_kind(), HostKind::Domain);
  EXPECT_FALSE(a->ipv4_address());
  EXPECT_EQ(a->port(), 8443);
  EXPECT_EQ(a->effective_port(), 8443);
  EXPECT_EQ(a->path(), "/a/b");
  EXPECT_EQ(a->query(), "q=1");
  EXPECT_EQ(a->fragment(), "frag");
  EXPECT_EQ(a->origin(), "https://example.com:8443");
  EXPECT_EQ(a->origin_text(), "https://example.com:8443/");

  const auto bare = Url::parse("https://example.com");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path(), "/");
  EXPECT_FALSE(bare->query());
  EXPECT_FALSE(bare->fragment());
  EXPECT_FALSE(bare->port());
  EXPECT_EQ(bare->effective_port(), 443);
  EXPECT_EQ(bare->origin_text(), bare->href());

  // Empty query and fragment are present, and distinct from absent ones.
  const auto empty = Url::parse("https://example.com/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->query(), std::string());
  EXPECT_EQ(empty->fragment(), std::string());

  const auto v4 = Url::parse("http://0x7f.1:8080");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host_kind(), HostKind::Ipv4);
  EXPECT_EQ(v4->ipv4_address(), (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_EQ(v4->origin_text(), "http://127.0.0.1:8080/");

  const auto v6 = Url::parse("http://[::1]:9000");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "[::1]");
  EXPECT_EQ(v6->host_kind(), HostKind::Ipv6);
  std::array<std::uint8_t, 16> loopback{};
  loopback[15] = 1;
  EXPECT_EQ(v6->ipv6_address(), loopback);
  EXPECT_FALSE(v6->ipv4_address());
  EXPECT_EQ(v6->effective_port(), 9000);

  const auto mapped = Url::parse("http://[::ffff:127.0.0.1]");
  ASSERT_TRUE(mapped);
  const std::array<std::uint8_t, 16> mapped_bytes{0, 0, 0,    0,    0,   0, 0, 0,
                                                  0, 0, 0xff, 0xff, 127, 0, 0, 1};
  EXPECT_EQ(mapped->ipv6_address(), mapped_bytes);
}

TEST(Url, ApiPathsResolveAgainstTheServerAddress) {
  struct Rel {
    const char* base;
    const char* reference;
    const char* href;
  };
  const std::vector<Rel> cases = {
      {"https://example.com", "api/v1/guest/device", "https://example.com/api/v1/guest/device"},
      {"https://example.com/",
       "api/v1/guest/caller?session=", "https://example.com/api/v1/guest/caller?session="},
      {"http://[::1]:9000/", "api/v1/x", "http://[::1]:9000/api/v1/x"},
      {"https://h/a/b?q#f", "", "https://h/a/b?q"},
      {"https://h/a/b?q#f", "?", "https://h/a/b?"},
      {"https://h/a/b?q#f", "#", "https://h/a/b?q#"},
      {"https://h/a/b?q#f", "c", "https://h/a/c"},
      {"https://h/a/b?q#f", "../../../c", "https://h/c"},
      {"https://h/a/b?q#f", "/c", "https://h/c"},
      {"https://h/a/b?q#f", "\\c", "https://h/c"},
      {"https://h/a/b?q#f", "//other:1/c", "https://other:1/c"},
      {"https://h/a/b?q#f", "https:c", "https://h/a/c"},
      {"https://h/a/b?q#f", "http:c", "http://c/"},
      {"https://u:p@h:99/a/b", "c", "https://u:p@h:99/a/c"},
  };
  for (const Rel& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    const auto base = Url::parse(c.base);
    ASSERT_TRUE(base);
    const auto url = base->resolve(c.reference);
    ASSERT_TRUE(url) << to_text(url.error());
    EXPECT_EQ(url->href(), c.href);
  }
  const auto base = Url::parse("https://example.com/");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->resolve("//").error(), UrlError::Invalid);
  EXPECT_EQ(base->resolve("mailto:x").error(), UrlError::UnsupportedScheme);
  EXPECT_EQ(base->resolve("//h:x/").error(), UrlError::Invalid);
}

TEST(Url, ErrorTexts) {
  EXPECT_EQ(to_text(UrlError::Invalid), "invalid URL");
  EXPECT_EQ(to_text(UrlError::UnsupportedScheme), "unsupported URL scheme");
  EXPECT_EQ(to_text(UrlError::UnsupportedHost), "unsupported host name");
}

}  // namespace
}  // namespace ostrel::base
