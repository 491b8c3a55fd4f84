// Parses arbitrary input, absolutely and against a few bases, and checks that
// whatever the parser accepts serialises to a text that parses back to itself.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ostrel/base/url.hpp"

namespace {

void check(const ostrel::base::Url& url) {
  const auto again = ostrel::base::Url::parse(url.href());
  if (!again || again->href() != url.href() || again->origin() != url.origin() ||
      again->host_kind() != url.host_kind() || again->path() != url.path() ||
      again->query() != url.query() || again->fragment() != url.fragment()) {
    std::abort();
  }
  if (url.path().empty() || url.path().front() != '/') {
    std::abort();
  }
  if (url.origin_text() != url.origin() + "/") {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ostrel::base::Url bases[] = {
      *ostrel::base::Url::parse("https://example.com/"),
      *ostrel::base::Url::parse("http://u:p@[::1]:8080/a/b/c?q#f"),
      *ostrel::base::Url::parse("http://127.0.0.1/dir/"),
  };
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto url = ostrel::base::Url::parse(input)) {
    check(*url);
  }
  const auto& base = bases[size % 3];
  if (const auto url = ostrel::base::Url::parse(input, &base)) {
    check(*url);
    // Resolving the result's own text against any base gives the same URL.
    const auto same = base.resolve(url->href());
    if (!same || same->href() != url->href()) {
      std::abort();
    }
  }
  return 0;
}
