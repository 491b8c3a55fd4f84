/*
 * Turns text, with an optional base URL, into a normalised http or https URL and answers questions
 * about its host, port and origin. Url::parse builds a one-use UrlParser, whose state machine
 * walks the cleaned input byte by byte, encoding credentials, path, query and fragment as it goes
 * and handing the host text to parse_host. Host and path stay in structured form until the loop
 * ends, then are written into the Url, and serialise builds href_ from the finished fields. A
 * failure returns a UrlError and no Url.
 */
#include "ostrel/base/url.hpp"

#include <cstddef>
#include <vector>

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/json_value.hpp"

namespace ostrel::base {

namespace {

// Input bytes are read as unsigned char before being compared with this, so 0xFF arrives as 255
// and cannot be mistaken for the end.
constexpr int kEof = -1;

// ---------------------------------------------------------------------------
// Code point classes and percent-encode sets (all decisions on ASCII; every
// byte of a non-ASCII code point is percent-encoded by every set).

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The argument must already have passed is_hex; other values fall through to the last line and
// give a meaningless number.
int hex_value(int c) {
  if (is_digit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return c - 'A' + 10;
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

enum class EncodeSet { Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_c0_control_set(unsigned char c) {
  return c < 0x20 || c > 0x7E;
}

// The percent sign belongs to none of these sets, so existing escapes such as %20 pass through
// unchanged and are not encoded twice.
bool in_set(unsigned char c, EncodeSet set) {
  if (in_c0_control_set(c)) {
    return true;
  }
  switch (set) {
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' ||
             c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' ||
             c == '`' || c == '{' || c == '}' || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void percent_encode(unsigned char c, EncodeSet set, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Also decides which explicit ports are dropped from the URL, so http with port 80 and http with
// no port serialise alike.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") {
    return 80;
  }
  if (scheme == "https") {
    return 443;
  }
  return std::nullopt;
}

// A dot can be written as %2e, in either case, so the encoded spellings must count too; otherwise
// /a/%2e/b would keep a segment that means the current directory.
bool is_single_dot(std::string_view s) {
  return s == "." || ascii_iequal(s, "%2e");
}
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequal(s, ".%2e") || ascii_iequal(s, "%2e.") ||
         ascii_iequal(s, "%2e%2e");
}

// Empty labels are kept and the result has at least one part, which lets callers use back()
// without a check. "1.2." gives "1", "2" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// ---------------------------------------------------------------------------
// Hosts.

struct Host {
  // Selects which of the three following members is meaningful; the others keep their defaults.
  HostKind kind = HostKind::Domain;
  std::string domain;
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
};

// The IPv4 number parser. Values above 2^32 saturate, which every caller
// refuses anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) {
    return std::nullopt;
  }
  int radix = 10;
  // A bare "0x" passes with no digits left and yields 0. "010" is octal and yields 8, while "0"
  // alone stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Growth stops once the value reaches 2^40, so the largest result is below 2^44 and no input
  // length can overflow 64 bits. Later digits are still checked, so a bad one is refused.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (const char ch : s) {
    int digit = 0;
    if (radix == 16 && is_hex(ch)) {
      digit = hex_value(ch);
    } else if (radix == 10 && is_digit(ch)) {
      digit = ch - '0';
    } else if (radix == 8 && ch >= '0' && ch <= '7') {
      digit = ch - '0';
    } else {
      return std::nullopt;
    }
    if (value < kCap) {
      value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    }
  }
  return value;
}

bool ends_in_a_number(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) {
      return false;
    }
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    // An all-digit label counts even when it is not a valid number: "09" is bad octal, yet
    // answering true makes parse_ipv4 refuse it instead of letting it pass as a domain.
    bool all_digits = true;
    for (const char ch : last) {
      all_digits = all_digits && is_digit(ch);
    }
    if (all_digits) {
      return true;
    }
  }
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, the last one filling all the bytes the others leave. "127.1" gives
// 127 << 24 plus 1, which is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) {
    parts.pop_back();
  }
  if (parts.size() > 4) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) {
      return std::nullopt;
    }
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  // With n parts the last may use 5 - n bytes: four parts give a limit of 2^8, two give 2^24, one
  // gives 2^32. The check also keeps the sum below within 32 bits.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) {
    return std::nullopt;
  }
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(ipv4);
}

// Works on the text between the brackets. piece_index is the next 16-bit piece to write, and
// compress is the index just after the piece that "::" stands for, or -1 while none has been seen.
// Both a second "::" and a ninth piece are refused.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof;
  };
  // A leading colon is legal only as half of "::". Handling it here lets the loop treat a colon at
  // the start of a piece as the second half of a pair.
  if (at(p) == ':') {
    if (at(p + 1) != ':') {
      return std::nullopt;
    }
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != kEof) {
    if (piece_index == 8) {
      return std::nullopt;
    }
    if (at(p) == ':') {
      if (compress != -1) {
        return std::nullopt;
      }
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) {
        return std::nullopt;
      }
      // The digits just read as hex are really the first decimal number of an embedded IPv4
      // address, so step back and read them again. The address needs two pieces, hence an index of
      // at most 6.
      p -= length;
      if (piece_index > 6) {
        return std::nullopt;
      }
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) {
          return std::nullopt;
        }
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) {
            return std::nullopt;
          }
          ++p;
        }
        // Two decimal numbers share a piece: 192 then 168 gives 192 * 0x100 + 168, or 0xC0A8.
        address[static_cast<std::size_t>(piece_index)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 +
                                       static_cast<unsigned>(ipv4_piece));
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece_index;
        }
      }
      if (numbers_seen != 4) {
        return std::nullopt;
      }
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) {
        return std::nullopt;
      }
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end, leaving zeros in the gap. For "1::2"
    // compress is 2 and piece_index 3, so one swap puts address[2] into address[7].
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv4(std::uint32_t a) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((a >> (8 * i)) & 0xFF);
    if (i != 0) {
      out += '.';
    }
  }
  return out;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) {
      ++j;
    }
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    const std::uint16_t piece = a[static_cast<std::size_t>(i)];
    if (ignore0 && piece == 0) {
      continue;
    }
    ignore0 = false;
    if (compress == i) {
      // A written piece has already added its colon, so one more completes the pair, except at the
      // start where nothing precedes it. The pieces 1, six zeros and 2 give [1::2].
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) {
      out += ':';
    }
  }
  out += ']';
  return out;
}

// Settles the kind in order: brackets mean IPv6, a numeric last label means IPv4, and the rest is
// a lower-cased domain. The Host state refuses empty text before it gets here.
expected<Host, UrlError> parse_host(std::string_view input) {
  Host host;
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) {
      return make_unexpected(UrlError::Invalid);
    }
    const auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) {
      return make_unexpected(UrlError::Invalid);
    }
    host.kind = HostKind::Ipv6;
    host.ipv6 = *v6;
    return host;
  }
  // Percent-decode, then the ASCII path of domain-to-ASCII (lower-casing).
  std::string domain;
  domain.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_hex(input[i + 1]) && is_hex(input[i + 2])) {
      domain += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      // An incomplete or non-hex escape is copied as it stands, and its % is then refused by the
      // check below.
      domain += input[i];
    }
  }
  // A forbidden ASCII code point fails whatever IDNA processing would do with
  // the rest, so it is reported as invalid before the unsupported cases.
  bool ascii = true;
  for (const char ch : domain) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80 && is_forbidden_domain_code_point(b)) {
      return make_unexpected(UrlError::Invalid);
    }
    ascii = ascii && b < 0x80;
  }
  if (!ascii) {
    return make_unexpected(UrlError::UnsupportedHost);
  }
  // Punycode labels would need IDNA checks that are not done here, so they are refused instead of
  // being accepted unverified.
  for (const std::string_view label : split_dots(domain)) {
    if (label.size() >= 4 && ascii_iequal(label.substr(0, 4), "xn--")) {
      return make_unexpected(UrlError::UnsupportedHost);
    }
  }
  for (char& ch : domain) {
    ch = lower(ch);
  }
  // Has to follow decoding, so that 1.2.3.%34 is recognised as an address. A numeric ending that
  // fails to parse is an error, not a domain.
  if (ends_in_a_number(domain)) {
    const auto v4 = parse_ipv4(domain);
    if (!v4) {
      return make_unexpected(UrlError::Invalid);
    }
    host.kind = HostKind::Ipv4;
    host.ipv4 = *v4;
    return host;
  }
  host.domain = std::move(domain);
  return host;
}

}  // namespace

// ---------------------------------------------------------------------------
// The basic URL parser, restricted to the special schemes http and https.

class UrlParser {
 public:
  // The parser keeps a copy of the cleaned input but only a pointer to base, which must outlive
  // run.
  UrlParser(std::string_view input, const Url* base) : base_(base) {
    // Strip leading and trailing C0 control or space, then drop every ASCII
    // tab or newline.
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) {
      ++begin;
    }
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) {
      --end;
    }
    input_.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') {
        input_ += input[i];
      }
    }
  }

  expected<Url, UrlError> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    PathStart,
    Path,
    Query,
    Fragment,
  };

  int at(std::ptrdiff_t i) const {
    return (i >= 0 && static_cast<std::size_t>(i) < input_.size())
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  bool remaining_starts_with(char ch) const { return at(pointer_ + 1) == ch; }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    host_ = base_host();
    url_.port_ = base_->port_;
  }
  // Rebuilds the structured host from the stored bytes, since run writes the result from host_ and
  // not from the base's text. Bytes 0x20 and 0x01 become the piece 0x2001.
  Host base_host() const {
    Host h;
    h.kind = base_->host_kind_;
    if (h.kind == HostKind::Domain) {
      h.domain = base_->host_;
    } else if (h.kind == HostKind::Ipv4) {
      const auto& a = base_->address_;
      h.ipv4 = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) |
               (std::uint32_t{a[2]} << 8) | std::uint32_t{a[3]};
    } else {
      for (std::size_t i = 0; i < 8; ++i) {
        h.ipv6[i] =
            static_cast<std::uint16_t>((base_->address_[2 * i] << 8) | base_->address_[2 * i + 1]);
      }
    }
    return h;
  }
  // The base path "/a/b/" becomes "a", "b" and "", the inverse of the joining at the end of run.
  // The empty last segment matters: shorten_path removes it and so keeps the directory.
  void copy_path_from_base() {
    path_.clear();
    std::string_view p = base_->path_;
    p.remove_prefix(1);  // always starts with "/"
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = p.find('/', start);
      if (slash == std::string_view::npos) {
        path_.emplace_back(p.substr(start));
        break;
      }
      path_.emplace_back(p.substr(start, slash - start));
      start = slash + 1;
    }
  }
  // Shortening an empty path does nothing, so surplus ".." segments stop at the root.
  void shorten_path() {
    if (!path_.empty()) {
      path_.pop_back();
    }
  }
  expected<void, UrlError> finish_host(std::string_view text) {
    auto h = parse_host(text);
    if (!h) {
      return make_unexpected(h.error());
    }
    host_ = std::move(*h);
    return {};
  }

  const Url* base_;
  std::string input_;
  // Signed, because states step back and can reach -1 before the loop's increment.
  std::ptrdiff_t pointer_ = 0;
  Url url_;
  Host host_;
  std::vector<std::string> path_;
};

// A state that hands the current byte to the next one decrements pointer_, cancelling the loop's
// increment. The result is moved out of url_, so an instance is good for one call.
expected<Url, UrlError> UrlParser::run() {
  // Checked once up front, after which bytes can be handled one at a time: every byte of a
  // non-ASCII character is at least 0x80 and cannot match a delimiter.
  if (!json::is_valid_utf8(input_)) {
    return make_unexpected(UrlError::Invalid);
  }
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  for (pointer_ = 0;; ++pointer_) {
    const int c = at(pointer_);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer_;
        }
        break;

      case State::Scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          if (buffer != "http" && buffer != "https") {
            return make_unexpected(UrlError::UnsupportedScheme);
          }
          url_.scheme_ = buffer;
          buffer.clear();
          // Sharing the base's scheme allows "http:page" to be relative to it; otherwise the
          // slashes are optional and what follows is an authority.
          if (base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else {
            state = State::SpecialAuthoritySlashes;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // No colon ended the scheme, so the text was not one; start again from the first byte as
          // a relative reference. The loop's increment turns -1 into 0.
          pointer_ = -1;
        }
        break;

      case State::NoScheme:
        if (base_ == nullptr) {
          return make_unexpected(UrlError::Invalid);
        }
        state = State::Relative;
        --pointer_;
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = State::Relative;
          --pointer_;
        }
        break;

      case State::Relative:
        url_.scheme_ = base_->scheme_;
        if (c == '/' || c == '\\') {
          state = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          copy_path_from_base();
          // Kept for an empty reference or one starting with #; a ? replaces it and a path clears
          // it.
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // The last segment is the base document's own name: "c" against /a/b leaves "a", then
            // adds "c", giving /a/c.
            shorten_path();
            state = State::Path;
            --pointer_;
          }
        }
        break;

      case State::RelativeSlash:
        if (c == '/' || c == '\\') {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else {
          // A single slash keeps the authority but not the path: path_ stays empty, so the
          // reference replaces the whole path.
          copy_authority_from_base();
          state = State::Path;
          --pointer_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) {
            // Only the last @ ends the credentials, so the earlier one turns out to be data. For
            // "a@b@host" the username gets "a", then "%40b".
            buffer.insert(0, "%40");
          }
          at_sign_seen = true;
          for (const char ch : buffer) {
            // The first colon splits name from password; later ones are data and become %3A.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(static_cast<unsigned char>(ch), EncodeSet::Userinfo,
                           password_token_seen ? url_.password_ : url_.username_);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          if (at_sign_seen && buffer.empty()) {
            return make_unexpected(UrlError::Invalid);
          }
          // The buffered bytes were the host and port. Going back by their count plus one makes
          // the loop land on the first of them: with "host" starting at 7 and pointer_ at 11, 11 -
          // 5 is 6, then 7.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) {
            return make_unexpected(UrlError::Invalid);
          }
          if (auto r = finish_host(buffer); !r) {
            return make_unexpected(r.error());
          }
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          --pointer_;
          if (buffer.empty()) {
            return make_unexpected(UrlError::Invalid);
          }
          if (auto r = finish_host(buffer); !r) {
            return make_unexpected(r.error());
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') {
            inside_brackets = true;
          } else if (c == ']') {
            inside_brackets = false;
          }
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char ch : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(ch - '0');
              // Tested on each digit so that a long run of digits is refused before port can
              // overflow.
              if (port > 65535) {
                return make_unexpected(UrlError::Invalid);
              }
            }
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer_;
        } else {
          return make_unexpected(UrlError::Invalid);
        }
        break;

      case State::PathStart:
        state = State::Path;
        if (c != '/' && c != '\\') {
          // With no slash the byte is handed on unread; at the end of input this makes Path push
          // one empty segment, so the path becomes "/".
          --pointer_;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const bool slash = c == '/' || c == '\\';
          // A dot segment that ends the path leaves an empty segment, so the trailing slash stays:
          // both /a/b/.. and /a/. give /a/.
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) {
              path_.emplace_back();
            }
          } else if (is_single_dot(buffer)) {
            if (!slash) {
              path_.emplace_back();
            }
          } else {
            path_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          percent_encode(static_cast<unsigned char>(c), EncodeSet::Path, buffer);
        }
        break;

      case State::Query:
        if (c == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          // query_ is set to an empty string before this state is entered, which the dereference
          // relies on; the same holds for fragment_ below.
          percent_encode(static_cast<unsigned char>(c), EncodeSet::SpecialQuery, *url_.query_);
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          percent_encode(static_cast<unsigned char>(c), EncodeSet::Fragment, *url_.fragment_);
        }
        break;
    }
    // Some states step back on the end marker, so c alone is not enough: the loop stops only when
    // pointer_ was left at the end.
    if (c == kEof && pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) {
      break;
    }
  }

  // Host and path into their serialised forms.
  url_.host_kind_ = host_.kind;
  // All 16 bytes are zeroed first; IPv4 then fills the first four and a domain none.
  url_.address_ = {};
  switch (host_.kind) {
    case HostKind::Domain:
      url_.host_ = std::move(host_.domain);
      break;
    case HostKind::Ipv4:
      url_.host_ = serialise_ipv4(host_.ipv4);
      for (std::size_t i = 0; i < 4; ++i) {
        url_.address_[i] = static_cast<std::uint8_t>(host_.ipv4 >> (8 * (3 - i)));
      }
      break;
    case HostKind::Ipv6:
      url_.host_ = serialise_ipv6(host_.ipv6);
      for (std::size_t i = 0; i < 8; ++i) {
        url_.address_[2 * i] = static_cast<std::uint8_t>(host_.ipv6[i] >> 8);
        url_.address_[2 * i + 1] = static_cast<std::uint8_t>(host_.ipv6[i] & 0xFF);
      }
      break;
  }
  url_.path_.clear();
  for (const std::string& segment : path_) {
    url_.path_ += '/';
    url_.path_ += segment;
  }
  if (url_.path_.empty()) {
    url_.path_ = "/";
  }
  url_.serialise();
  return std::move(url_);
}

// ---------------------------------------------------------------------------

std::string_view to_text(UrlError error) {
  switch (error) {
    case UrlError::Invalid:
      return "invalid URL";
    case UrlError::UnsupportedScheme:
      return "unsupported URL scheme";
    case UrlError::UnsupportedHost:
      return "unsupported host name";
  }
  return "invalid URL";
}

// Without a base, relative input fails as Invalid.
expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
  return UrlParser(input, base).run();
}

std::optional<std::array<std::uint8_t, 4>> Url::ipv4_address() const {
  if (host_kind_ != HostKind::Ipv4) {
    return std::nullopt;
  }
  return std::array<std::uint8_t, 4>{address_[0], address_[1], address_[2], address_[3]};
}

std::optional<std::array<std::uint8_t, 16>> Url::ipv6_address() const {
  if (host_kind_ != HostKind::Ipv6) {
    return std::nullopt;
  }
  return address_;
}

std::uint16_t Url::effective_port() const {
  // port_ is unset when it equals the scheme's default, so the default is looked up here; a scheme
  // without one gives 0.
  return port_ ? *port_ : default_port(scheme_).value_or(0);
}

// Credentials are left out, and a port appears only when it is not the default. An IPv6 host_
// already has its brackets.
std::string Url::origin() const {
  std::string out = scheme_ + "://" + host_;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

// Must run again after a component changes, or href_ goes stale. Unset and empty differ for query
// and fragment: an empty query still writes its "?".
void Url::serialise() {
  href_ = scheme_ + "://";
  if (!username_.empty() || !password_.empty()) {
    href_ += username_;
    if (!password_.empty()) {
      href_ += ':';
      href_ += password_;
    }
    href_ += '@';
  }
  href_ += host_;
  if (port_) {
    href_ += ':';
    href_ += std::to_string(*port_);
  }
  href_ += path_;
  if (query_) {
    href_ += '?';
    href_ += *query_;
  }
  if (fragment_) {
    href_ += '#';
    href_ += *fragment_;
  }
}

}  // namespace ostrel::base
