// Differential test of the URL parser against Node's WHATWG URL class: a
// deterministic generator builds a few thousand inputs (tricky hosts, IPv4
// number forms, IPv6, ports, dot segments, percent escapes, backslashes,
// tabs and newlines, control characters, credentials, relative references
// against several bases); node reports for each whether it parses and its
// href and origin; our parser must agree on acceptance and on both texts.
// Skipped when node is not installed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel/base/url.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::base {
namespace {

namespace fs = std::filesystem;

std::string find_node() {
  if (const char* env = std::getenv("OSTREL_NODE"); env != nullptr && *env != '\0') {
    return env;
  }
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "node";
      if (::access(candidate.c_str(), X_OK) == 0) {
        return candidate.string();
      }
    }
  }
  return {};
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::uint64_t state_;
};

const std::vector<std::string> kSchemes = {
    "http:",  "https:", "HTTP:",  "hTTpS:", "https:", "http:",  "http:",  "https:",
    "https:", "http:",  "https:", "http:",  "HtTp:",  "https:", "ftp:",   "ws:",
    "file:",  "foo:",   "h+t:",   "",       "http",   "https;", "1http:", "ht tp:"};

const std::vector<std::string> kSlashes = {"//",   "//",  "//",  "//",  "/",   "",
                                           "\\\\", "/\\", "///", "\\/", "\t//"};

const std::vector<std::string> kUserinfo = {"",
                                            "",
                                            "",
                                            "",
                                            "user@",
                                            "user:pass@",
                                            "u%40:p@",
                                            "@",
                                            "a:b:c@",
                                            "a@b@",
                                            ":@",
                                            "us er@",
                                            "\xc3\xbc:\xc3\xa4@",
                                            "[]@",
                                            ":pw@",
                                            "user:@",
                                            "a\"<>`{}|@",
                                            "a^b;c=d@",
                                            "%zz@",
                                            "u\\v@",
                                            "::@",
                                            "a%3A:b@",
                                            "x/y@"};

const std::vector<std::string> kHosts = {
    "example.com",
    "EXAMPLE.COM",
    "ex%41mple.com",
    "Ex%2eample.com",
    "127.0.0.1",
    "0x7f.1",
    "2130706433",
    "127.1",
    "0177.0.0.1",
    "0x7F.0.0.0x1",
    "0X7f.00.0.01",
    "1.2.3.4.",
    "1.2.3.4..",
    "1.2.3.256",
    "256.1",
    "1.16777215",
    "1.16777216",
    "1.2.65535",
    "1.2.65536",
    "4294967295",
    "4294967296",
    "0x100000000",
    "0xffffffff",
    "99999999999999999999999",
    "09.1",
    "08",
    "0x",
    "0x.0x",
    "0x.0x.0",
    "1.2.3.4.5",
    "1.2.3.4.5.",
    "a.1",
    "1.a",
    "foo.0x",
    "foo.0x1g",
    "foo.09",
    "foo.1.",
    "1..2",
    ".1",
    "0..0x300",
    "[::1]",
    "[::]",
    "[1:2:3:4:5:6:7:8]",
    "[1:2:3:4:5:6:7:8:9]",
    "[1::]",
    "[::ffff:127.0.0.1]",
    "[0:0:0:0:0:ffff:7f00:1]",
    "[1:0:0:2:0:0:0:3]",
    "[1:0:0:0:2:0:0:3]",
    "[0:0:1:0:0:1:0:0]",
    "[::1.2.3.4]",
    "[::1.2.3.04]",
    "[::1.2.3]",
    "[::1.2.3.4.5]",
    "[::1.2.3.256]",
    "[1:2:3:4:5:6:1.2.3.4]",
    "[1:2:3:4:5:6:7:1.2.3.4]",
    "[1::2::3]",
    "[:1]",
    "[1:]",
    "[1:::2]",
    "[ABCD::EF]",
    "[12345::]",
    "[0012::]",
    "[::ffff:1.2.3.4.5]",
    "[::%31]",
    "[ ::1]",
    "[",
    "[]",
    "[::1",
    "::1]",
    "a[b]",
    "[::1]x",
    "exa mple",
    "exa%20mple",
    "a<b",
    "a%3cb",
    "a^b",
    "a|b",
    "a%00b",
    "a%7Fb",
    "a\x7f"
    "b",
    "%",
    "a%",
    "a%zz",
    "a%25",
    "%41%42",
    "",
    "xn--abc",
    "XN--nxasmq6b",
    "-a-.b_",
    "a..b",
    "a.",
    ".",
    "..",
    "localhost",
    "LOCALHOST",
    "ex\xc3\xa4mple.com",
    "ex%C3%A4mple.com",
    "a'b",
    "a\"b",
    "a{b}",
    "a`b",
    "a$b!c*d~e&f+g=h;i,j(k)",
    "a%2Fb",
    "a%5Cb",
    "a%3Ab",
    "a%40b",
    "h",
};

const std::vector<std::string> kPorts = {
    "",    "",       "",       "",        ":",   ":80", ":443", ":8080",
    ":0",  ":65535", ":65536", ":000443", ":8a", ":-1", ": 80", ":99999999999999999999",
    ":08", ":1:2",   ":\t81"};

const std::vector<std::string> kPaths = {"",
                                         "",
                                         "/",
                                         "/",
                                         "/a/b/c",
                                         "/a/./b",
                                         "/a/../b",
                                         "/..",
                                         "/../..",
                                         "/a/%2e/b",
                                         "/a/%2E%2e/b",
                                         "/a/.%2e",
                                         "/a/%2e.",
                                         "/a/..\\b",
                                         "/a b",
                                         "/a%20b",
                                         "/%zz",
                                         "/\xc3\xa9",
                                         "/a^b{c}`d|e",
                                         "/a'b",
                                         "/./",
                                         "/a/..",
                                         "/a/.",
                                         "\\a\\b",
                                         "/a\tb",
                                         "/a\nb",
                                         "/\"<>",
                                         "/.%2",
                                         "/%2e%2",
                                         "/a/....",
                                         "/a//b",
                                         "//",
                                         "/a/b/",
                                         "/a/b/../../../..",
                                         "/;x=y",
                                         "/a#",
                                         "/@:!$&()*+,;=",
                                         "/\x01\x1f",
                                         "/\xe2\x82\xac",
                                         "/~_-."};

const std::vector<std::string> kQueries = {
    "",     "",   "",       "?",     "?a=b", "?a b'c\"d<e>f`g", "??", "?\xc3\xa9",
    "?%zz", "?#", "?a=\\b", "?{}|^", "?\x01"};

const std::vector<std::string> kFragments = {"",          "",   "",     "#",      "#a b", "#`<>\"",
                                             "#\xc3\xa9", "##", "#a#b", "#{}|^'", "#\x7f"};

const std::vector<std::string> kEdges = {"",     "",     "",   "",    " ",
                                         "\x01", "\x1f", "\t", "\n ", std::string("\0", 1)};

const std::vector<std::string> kReferences = {
    "api/v1/guest/device",
    "api/v1/guest/caller?session=",
    "api/v1/sessions/abc/end",
    "",
    "?",
    "#",
    "?x",
    "#y",
    "/abs",
    "//other.host/p",
    "\\\\other\\p",
    "..",
    "../..",
    "./a",
    "a/../../b",
    "http:rel",
    "https:rel",
    "http:/rel",
    "https:\\rel",
    "http://x",
    "%2e%2e/a",
    ".",
    "\\x",
    "//",
    "///x",
    "//[::1]:80/",
    "//u@h",
    "//@h",
    "//h:99999/",
    ":x",
    "1:x",
    "C:/x",
    "a:b",
    "mailto:x",
    "a b",
    "\xc3\xa9",
    "//0x7f.1",
    "?q#f",
    ";x",
    "g;x=1/../y",
    "/./g",
    "g.",
    ".g",
    "g..",
    "..g",
};

const std::vector<std::string> kBases = {
    "https://example.com/",
    "http://h.example:8080/a/b/c?q#f",
    "https://[::1]/x/",
    "http://127.0.0.1/dir/file.html?x=1",
    "https://user:pw@host.test/p/",
};

const std::vector<std::string> kInsertions = {"\t",
                                              "\n",
                                              "\r",
                                              " ",
                                              "\\",
                                              "/",
                                              "%",
                                              "%2e",
                                              ".",
                                              "..",
                                              ":",
                                              "@",
                                              "#",
                                              "?",
                                              "[",
                                              "]",
                                              std::string("\0", 1),
                                              "\x1f",
                                              "\x7f",
                                              "'",
                                              "\"",
                                              "^",
                                              "|",
                                              "0x",
                                              "\xc3\xa9",
                                              "%41",
                                              "%zz"};

struct Input {
  std::string text;
  int base = -1;
};

std::string absolute(Generator& g) {
  std::string s = g.pick(kEdges) + g.pick(kSchemes) + g.pick(kSlashes);
  if (g.chance(25)) {
    s += g.pick(kUserinfo);
  }
  s += g.pick(kHosts) + g.pick(kPorts) + g.pick(kPaths);
  if (g.chance(40)) {
    s += g.pick(kQueries);
  }
  if (g.chance(30)) {
    s += g.pick(kFragments);
  }
  return s + g.pick(kEdges);
}

std::string reference(Generator& g) {
  std::string s = g.pick(kReferences);
  if (g.chance(30)) {
    s += g.pick(kPaths);
  }
  if (g.chance(20)) {
    s += g.pick(kQueries);
  }
  if (g.chance(15)) {
    s += g.pick(kFragments);
  }
  return s;
}

void mutate(Generator& g, std::string& s) {
  const int rounds = 1 + static_cast<int>(g.below(3));
  for (int r = 0; r < rounds; ++r) {
    // Work at code point boundaries so that the text stays UTF-8.
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
        cuts.push_back(i);
      }
    }
    const std::size_t at = cuts[g.below(cuts.size())];
    if (g.chance(60) || at == s.size()) {
      s.insert(at, g.pick(kInsertions));
    } else if (static_cast<unsigned char>(s[at]) < 0x80) {
      s.erase(at, 1);
    }
  }
}

std::vector<Input> corpus() {
  std::vector<Input> inputs;
  for (const std::string& host : kHosts) {
    inputs.push_back({"http://" + host + "/", -1});
    inputs.push_back({"HTTPS://" + host + ":8080/p?q#f", -1});
    inputs.push_back({"//" + host + "/x", 0});
  }
  for (const std::string& ref : kReferences) {
    for (int b = 0; b < static_cast<int>(kBases.size()); ++b) {
      inputs.push_back({ref, b});
    }
  }
  Generator g(20261226);
  for (int i = 0; i < 4000; ++i) {
    inputs.push_back({absolute(g), g.chance(20) ? static_cast<int>(g.below(kBases.size())) : -1});
  }
  for (int i = 0; i < 1200; ++i) {
    inputs.push_back({reference(g), static_cast<int>(g.below(kBases.size()))});
  }
  const std::size_t plain = inputs.size();
  for (int i = 0; i < 2500; ++i) {
    Input m = inputs[g.below(plain)];
    mutate(g, m.text);
    inputs.push_back(std::move(m));
  }
  return inputs;
}

bool may_need_idna(std::string s) {
  std::erase_if(s, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80 || s[i] == '%') {
      return true;
    }
    if (i + 4 <= s.size() && (s[i] == 'x' || s[i] == 'X') && (s[i + 1] == 'n' || s[i + 1] == 'N') &&
        s[i + 2] == '-' && s[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

// The Standard added "^" to the path percent-encode set in 2025; Node 20 still
// leaves it raw in paths. Our parser follows the Standard, so a raw "^" in the
// path of node's href is compared as "%5E". (A raw "^" can reach node's path
// only from the input; query and fragment leave it raw in both, userinfo
// encodes it in both, hosts forbid it.)
std::string with_caret_encoded_in_path(const std::string& href, int& adjusted) {
  const std::size_t authority = href.find("://");
  if (authority == std::string::npos) {
    return href;
  }
  const std::size_t path = href.find('/', authority + 3);
  if (path == std::string::npos) {
    return href;
  }
  const std::size_t end = std::min(href.find('?', path), href.find('#', path));
  std::string out = href.substr(0, path);
  bool changed = false;
  for (std::size_t i = path; i < href.size(); ++i) {
    if (i < end && href[i] == '^') {
      out += "%5E";
      changed = true;
    } else {
      out += href[i];
    }
  }
  if (changed) {
    ++adjusted;
  }
  return out;
}

std::string printable(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(UrlDifferential, AgreesWithNode) {
  const std::string node = find_node();
  if (node.empty()) {
    GTEST_SKIP() << "node not found (install Debian's nodejs or set OSTREL_NODE); the URL "
                    "differential test is skipped";
  }
  const fs::path oracle = testing::source_dir() / "libs/base/tests/url_oracle.js";
  ASSERT_TRUE(fs::exists(oracle)) << oracle;

  const std::vector<Input> inputs = corpus();
  nlohmann::json doc;
  doc["bases"] = kBases;
  doc["cases"] = nlohmann::json::array();
  for (const Input& in : inputs) {
    doc["cases"].push_back({in.text, in.base});
  }
  testing::TempDir dir("ostrel-url-diff");
  const fs::path request = dir / "cases.json";
  const fs::path reply = dir / "node.json";
  {
    std::ofstream out(request, std::ios::binary);
    out << doc.dump();
  }
  const std::string command = quoted(node) + " " + quoted(oracle.string()) + " " +
                              quoted(request.string()) + " > " + quoted(reply.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(reply, std::ios::binary);
  const nlohmann::json results = nlohmann::json::parse(in);
  ASSERT_EQ(results.size(), inputs.size());

  std::vector<Url> bases;
  for (const std::string& b : kBases) {
    bases.push_back(*Url::parse(b));
  }

  int accepted = 0;
  int refused = 0;
  int unsupported_scheme = 0;
  int unsupported_host = 0;
  int mismatches = 0;
  int caret_adjusted = 0;
  int ignored = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Input& input = inputs[i];
    const auto& r = results[i];
    const bool node_ok = r[0].get<bool>();
    const std::string node_href =
        with_caret_encoded_in_path(r[1].get<std::string>(), caret_adjusted);
    const std::string node_origin = r[2].get<std::string>();
    const std::string node_protocol = r[3].get<std::string>();
    const auto ours = Url::parse(
        input.text, input.base < 0 ? nullptr : &bases[static_cast<std::size_t>(input.base)]);

    std::string problem;
    if (ours) {
      ++accepted;
      if (!node_ok) {
        problem = "we accept, node refuses";
      } else if (ours->href() != node_href) {
        problem = "href differs";
      } else if (ours->origin() != node_origin || ours->origin_text() != node_origin + "/") {
        problem = "origin differs";
      } else if (ours->username() != r[4].get<std::string>() ||
                 ours->password() != r[5].get<std::string>() ||
                 ours->host() != r[6].get<std::string>() ||
                 (ours->port() ? std::to_string(*ours->port()) : std::string()) !=
                     r[7].get<std::string>() ||
                 ours->path() !=
                     with_caret_encoded_in_path("x://h" + r[8].get<std::string>(), ignored)
                         .substr(5)) {
        problem = "a component differs";
      }
    } else if (ours.error() == UrlError::Invalid) {
      ++refused;
      if (node_ok) {
        problem = "we refuse, node accepts";
      }
    } else if (ours.error() == UrlError::UnsupportedScheme) {
      ++unsupported_scheme;
      if (node_ok && (node_protocol == "http:" || node_protocol == "https:")) {
        problem = "we call the scheme unsupported, node parses it as http(s)";
      }
    } else {
      ++unsupported_host;
      // Refusing is right only for hosts that need IDNA; where node accepts
      // one, its host comes out in punycode.
      if (!may_need_idna(input.text)) {
        problem = "unsupported host without non-ASCII or xn-- label";
      } else if (node_ok && node_origin.find("xn--") == std::string::npos) {
        problem = "unsupported host, node gives a plain ASCII host";
      }
    }
    if (!problem.empty()) {
      ++mismatches;
      ADD_FAILURE() << problem << "\n  input: " << printable(input.text) << " base: "
                    << (input.base < 0 ? std::string("none")
                                       : kBases[static_cast<std::size_t>(input.base)])
                    << "\n  ours:  "
                    << (ours ? ours->href() + " | " + ours->origin()
                             : std::string(to_text(ours.error())))
                    << "\n  node:  " << (node_ok ? node_href + " | " + node_origin : "refused");
      if (mismatches >= 40) {
        FAIL() << "too many mismatches; stopping";
      }
    }
  }
  std::printf(
      "url differential: %zu inputs, %d accepted, %d refused, %d unsupported scheme, %d "
      "unsupported host, %d compared with "
      "\"^\" encoded in node's path\n",
      inputs.size(), accepted, refused, unsupported_scheme, unsupported_host, caret_adjusted);
  // The corpus must exercise both sides.
  EXPECT_GT(accepted, static_cast<int>(inputs.size()) / 3);
  EXPECT_GT(refused, static_cast<int>(inputs.size()) / 10);
}

}  // namespace
}  // namespace ostrel::base
